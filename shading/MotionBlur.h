// The grid motion blur: splatting of vectors into dense vector grids and the blur kernel of the motion-blur
// grid (VolumeShader::buildMotionBlur).
#pragma once

#include "lmutils/base/MathTypes.h"

// Adds a vector with trilinear weights into a dense grid of three floats per cell (x fastest). Corners
// outside [0, size) are skipped; each addition is atomic, so several jobs may splat into one grid at once.
// weights, when given, receives the weight of every corner.
void splatVectorTrilinear(float* grid, const int size[3], const float position[3],
                          const LmUtils::Vector& vector, float* weights);

// The 2R + 1 entries of the smoothing kernel of radius R, summing to 1 (R = 3: (1, 3, 6, 7, 6, 3, 1) / 27).
// False for R < 1, which means no blur.
bool makeMotionBlurKernel(int radius, float* out);
