// Particle systems of a blended frame: same-named systems of the neighbour frames A (weight 1 - b) and B
// (weight b) are paired and blended either by particle id (every channel interpolated; particles of one frame
// only survive by a chance drawn from their id and move along their velocity) or by dissolving (no
// interpolation; each particle of A or B survives by the same chance, so the population cross-fades).
#pragma once

#include <cstdint>

#include "cache/FrameBlend.h"

class KestrixFrameData;
class KestrixFramePartSys;

// The chance in [0, 1] that goes with a particle id, the same in every frame and call.
float particleKeepChance(int64_t id);

// Starts the output system of a pair (A's name, no particles) and answers whether the pair is blended. A pair
// whose systems carry particles without any channel gets the mean count and no channels; a pair where a
// system with particles lacks the id channel is not blended and reported (code, system names) in the result.
bool prepareParticleBlend(KestrixFramePartSys* a, KestrixFramePartSys* b, KestrixFramePartSys* out,
                          KestrixFrameData* outFrame, int idChannel, int code, FrameLoadResult& result);

// Blends by id into new systems of the output frame. Positions become blended-grid cells: A's position minus
// offA, B's minus offB (A cell = blended cell + offA). The result starts as code 6 with an empty message.
FrameLoadResult& blendParticlesById(FrameLoadResult& result, KestrixFrameData* a, KestrixFrameData* b,
                                    KestrixFrameData* out, float weight, const int32_t* offA,
                                    const int32_t* offB);
// Cross-fades into new systems of the output frame, whose transform must be set: positions of a frame with
// another transform are carried into the output frame's voxel coordinates.
FrameLoadResult& blendParticlesByDissolve(FrameLoadResult& result, KestrixFrameData* a, KestrixFrameData* b,
                                          KestrixFrameData* out, float weight);

// Maps voxel coordinates of one grid transform into another (three rows and a translation each): the
// inverse of the first in double precision, then the second. False when the first cannot be inverted.
bool voxelToVoxelTransform(const float* from, const float* to, float* out);
// The 3x3 inverse of a transform's matrix in double precision, rounded to float; false when singular.
bool invertMatrix3(const float* m, float* inverse);
