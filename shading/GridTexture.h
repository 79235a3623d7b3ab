// What the grid texture of the render integration needs to read a simulation at a shaded point: one channel
// of the frame, or the volume shader's own evaluation, with coordinate tiling, the preloading of the channels
// a type reads, and a per-thread guard that answers black when a texture is evaluated inside the shading of
// the very shader and type it samples (a grid texture used in its own volume's emission, for instance).
#pragma once

#include <cstdint>

#include "kyxutils/KyxArray.h"
#include "platform/win32/WinTypes.h"

class KestrixFrameData;
class VolumeShader;

namespace KestrixGridTexBase {

// Channel types: 0 emission, 1 diffuse colour, 2 opacity, 3 velocity, 4 colour, 5 temperature, 6 smoke,
// 7 fuel, 8 speed, 9 viscosity.
enum ChannelType : int32_t {
  kEmission = 0,
  kDiffuse = 1,
  kOpacity = 2,
  kVelocity = 3,
  kColour = 4,
  kTemperature = 5,
  kSmoke = 6,
  kFuel = 7,
  kSpeed = 8,
  kViscosity = 9,
};

// A shader and type being evaluated on the calling thread.
struct CachedShader {
  VolumeShader* shader;
  int32_t type;
};

typedef KYXUtils::KyxArray<CachedShader> CachedShaderList;

// The grid texture's settings for one evaluation.
struct GridTextureSettings {
  int32_t type = kSmoke;
  // 0 reject outside the grid, 1 clamp, 2 wrap (also wraps the samplers), 3 mirror.
  int32_t tilingMode = 0;
  bool noDisplacement = false;
  bool alphaFromMean = false;
  float scale = 1.0f;
  float offset = 0.0f;
  int32_t sampler = 1;
};

// The list of the calling thread in a thread-local slot (TlsAlloc), made empty at its first use on a thread;
// null when it cannot be made.
CachedShaderList* getThreadCachedShaders(DWORD slot);
// False when the shader and type are on the list already; types that read only the frame (3 and above except
// 4) are never listed and always answer true.
bool addCachedShader(VolumeShader* shader, int type, CachedShaderList& list);
void removeCachedShader(VolumeShader* shader, int type, CachedShaderList& list);

// Maps voxel coordinates by the tiling mode over a grid of `sizes` cells; false when mode 0 rejects the
// point.
bool applyTextureTiling(int mode, float coords[3], const int sizes[3]);

// The channel of a type at a grid point (rgb = value * scale + offset; alpha the mean of rgb or 1). Nothing
// is read (rgb = offset) without a frame or for an unknown type. The frame's channels are read as
// preloadGridTextureChannels left them, without the frame's channel lock: render threads sample at once.
void sampleGridTextureChannel(float rgba[4], int type, const float gridPoint[3], VolumeShader* shader,
                              KestrixFrameData* frame, bool wrapAll, bool noDisplacement, bool alphaFromMean,
                              float scale, float offset, float time, int sampler);

// Expands the channels a type will read before render threads sample them; the colour type binds the
// shader's empty colour slots to the frame's colour channels when the shader has a grid box.
void preloadGridTextureChannels(int type, KestrixFrameData* frame, VolumeShader* shader);

// One evaluation as the grid texture drives it: tiling over the frame's grid, then the channel under the
// thread's recursion guard. `voxelPoint` is in the frame's voxel coordinates. Black with alpha 0 when the
// tiling rejects the point or the evaluation is nested.
void evaluateGridTexture(float rgba[4], const GridTextureSettings& settings, const float voxelPoint[3],
                         VolumeShader* shader, KestrixFrameData* frame, float time, DWORD slot);

}  // namespace KestrixGridTexBase
