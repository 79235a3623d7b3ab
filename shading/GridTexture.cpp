/*
 * Evaluates a texture at one voxel position, either from a simulation frame's channels or through
 * a volume shader. evaluateGridTexture drives one sample: it tiles the point, enters the shader
 * and type in the thread's list, samples, and takes the entry out again. The list sits in a
 * thread-local slot, so threads share no guard state. preloadGridTextureChannels has to run before
 * sampling starts, because the direct channel reads take an unallocated handle as no data.
 */
#include "shading/GridTexture.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "platform/win32/Threads.h"
#include "shading/VolumeShader.h"
#include "sim/core/frame/KestrixFrameData.h"
#include "sim/core/grid/ChannelSampling.h"

namespace KestrixGridTexBase {

// A slot not yet set on this thread reads as null, which triggers the creation. The list then
// stays in the slot, and later calls on the thread get the same one.
CachedShaderList* getThreadCachedShaders(DWORD slot) {
  auto* list = static_cast<CachedShaderList*>(TlsGetValue(slot));
  if (list) return list;
  list = new (std::nothrow) CachedShaderList();
  // If the slot refuses the pointer, nothing else would hold the list, so it is freed here.
  if (list && !TlsSetValue(slot, list)) {
    delete list;
    list = nullptr;
  }
  return list;
}

// After true for a listed type the caller must call removeCachedShader, or the next evaluation of
// the same pair on this thread would be taken for a nested one.
bool addCachedShader(VolumeShader* shader, int type, CachedShaderList& list) {
  for (const CachedShader& c : list)
    if (c.shader == shader && c.type == type) return false;
  if (type >= 3 && type != 4) return true;
  return list.append(CachedShader{shader, type});
}

// Compacts in place and keeps the order of the rest. A pair that was never listed changes nothing,
// so callers need not know which types are guarded.
void removeCachedShader(VolumeShader* shader, int type, CachedShaderList& list) {
  int kept = 0;
  for (int i = 0; i < list.count; ++i)
    if (!(list[i].shader == shader && list[i].type == type)) list[kept++] = list[i];
  list.setSize(kept);
}

bool applyTextureTiling(int mode, float c[3], const int n[3]) {
  for (int a = 0; a < 3; ++a) {
    const float size = float(n[a]);
    switch (mode) {
      case 0:
        if (c[a] < 0.0f || c[a] > size - 1.0f) return false;
        break;
      case 1:
        c[a] = std::min(std::max(c[a], 0.0f), size - 1.0f);
        break;
      case 2:
        // fmod keeps the sign of its first argument, hence the correction: with 10 cells, -3 stays
        // -3 and then becomes 7.
        c[a] = std::fmod(c[a], size);
        if (c[a] < 0.0f) c[a] += size;
        break;
      case 3: {
        float r = std::fmod(c[a], size);
        if (r < 0.0f) r += size;
        // The floor counts whole tiles, negative ones included, and odd tiles run backwards. With
        // 10 cells, 12 lies in tile 1 with r = 2 and gives 8; -3 lies in tile -1 with r = 7 and
        // gives 3.
        const float period = std::floor(c[a] / size);
        c[a] = std::fmod(period, 2.0f) != 0.0f ? size - r : r;
        // Reflecting the start of an odd tile lands on n, one cell past the last.
        c[a] = std::min(c[a], size - 1.0f);
        break;
      }
      default:
        break;
    }
  }
  return true;
}

namespace {

// One channel of the frame at p with the given sampler kind; 0 when the channel holds no data. The public
// handle is read as the preloading left it: every render thread samples it at once, and getGridChannel would
// have them queue for the frame's channel lock on every sample.
float frameChannel(KestrixFrameData& frame, int id, const float p[3], int sampler, int wrap) {
  GridChannelProxy<float>* channel = &frame.channels[id];
  if (!channel->allocated) return 0.0f;
  float v = 0.0f;
  // The table is laid out with eight wrap variants per sampler: sampler 2 with wrap 7 picks entry
  // 23.
  channelSamplerTable[sampler * 8 + wrap](channel, p, &v, 1, 1, 0, 0);
  return v;
}

}  // namespace

void sampleGridTextureChannel(float rgba[4], int type, const float p[3], VolumeShader* shader,
                              KestrixFrameData* frame, bool wrapAll, bool noDisplacement, bool alphaFromMean,
                              float scale, float offset, float time, int sampler) {
  const int request = (wrapAll ? 0xE0000 : 0) | (noDisplacement ? VolumeShader::kRequestNoDisplacement : 0);
  const int wrap = wrapAll ? 7 : 0;
  if (sampler != 1 && sampler != 2) sampler = 0;
  float v[3] = {0.0f, 0.0f, 0.0f};
  if (frame && type >= 0 && type <= 9) {
    VolumeSample s;
    switch (type) {
      case kEmission:
        if (shader) {
          shader->sample(p, &s, request | 0x1, nullptr, time, sampler);
          const LmUtils::Color c = shader->emission(s, 1.0f);
          v[0] = c.r, v[1] = c.g, v[2] = c.b;
        }
        break;
      case kDiffuse:
        if (shader && (shader->flags & VolumeShader::kDiffuse)) {
          shader->sample(p, &s, request | 0x2, nullptr, time, sampler);
          const LmUtils::Color c = shader->diffuseColor(s);
          v[0] = c.r, v[1] = c.g, v[2] = c.b;
        }
        break;
      case kOpacity:
        if (shader) {
          shader->sample(p, &s, request | 0x4, nullptr, time, sampler);
          v[0] = v[1] = v[2] = shader->transparency(s, 1.0f).r;
        }
        break;
      case kVelocity:
        frame->getVoxelValues(p, 4, 3, v);
        break;
      case kColour:
        if (shader && (shader->flags & VolumeShader::kGridBoxSet)) {
          // Bits 4 to 6 of the request match the values 4 to 6 read next, whose slots the
          // preloading binds to frame channels 7 to 9.
          shader->sample(p, &s, request | 0x70, nullptr, time, sampler);
          v[0] = s.values[4], v[1] = s.values[5], v[2] = s.values[6];
        } else {
          // The preloading expanded the colour (7 .. 9) and the smoke (2) that weights it.
          GridChannelProxy<float>* colour = &frame->channels[7];
          if (colour->allocated && frame->channels[8].allocated && frame->channels[9].allocated) {
            // The frame's handles are one array by id: smoke (2) weights the colour (7 .. 9).
            channelSamplerTable[sampler * 8 + wrap](colour, p, v, 3, 0, 7, 2 - 7);
          }
        }
        break;
      case kSpeed: {
        float velocity[3] = {0.0f, 0.0f, 0.0f};
        frame->getVoxelValues(p, 4, 3, velocity);
        v[0] = v[1] = v[2] =
            std::sqrt(velocity[0] * velocity[0] + velocity[1] * velocity[1] + velocity[2] * velocity[2]);
        break;
      }
      default: {
        const int id = type == kTemperature ? 1 : type == kSmoke ? 2 : type == kFuel ? 10 : 22;
        v[0] = v[1] = v[2] = frameChannel(*frame, id, p, sampler, wrap);
        break;
      }
    }
  }
  // The mean is taken after scale and offset: 0.2, 0.4, 0.6 with scale 2 and offset 0.1 give 0.5,
  // 0.9, 1.3 and alpha 0.9.
  for (int c = 0; c < 3; ++c) rgba[c] = v[c] * scale + offset;
  rgba[3] = alphaFromMean ? (rgba[0] + rgba[1] + rgba[2]) / 3.0f : 1.0f;
}

// The cases must match the channel ids that sampleGridTextureChannel reads for the same type.
// Emission, diffuse and opacity fall to the default and load nothing.
void preloadGridTextureChannels(int type, KestrixFrameData* frame, VolumeShader* shader) {
  if (!frame) return;
  switch (type) {
    case kVelocity:
    case kSpeed:
      for (int id : {4, 5, 6}) frame->getGridChannel(id);
      break;
    case kColour:
      if (shader && (shader->flags & VolumeShader::kGridBoxSet)) {
        // Slots that already hold data keep their binding.
        for (int c = 0; c < 3; ++c)
          if (!shader->channels[4 + c].allocated)
            shader->bindChannel(frame, 4 + c, *frame->getGridChannel(7 + c));
      } else {
        for (int id : {7, 8, 9, 2}) frame->getGridChannel(id);
      }
      break;
    case kSmoke:
      frame->getGridChannel(2);
      break;
    case kTemperature:
      frame->getGridChannel(1);
      break;
    case kFuel:
      frame->getGridChannel(10);
      break;
    case kViscosity:
      frame->getGridChannel(22);
      break;
    default:
      break;
  }
}

void evaluateGridTexture(float rgba[4], const GridTextureSettings& settings, const float voxelPoint[3],
                         VolumeShader* shader, KestrixFrameData* frame, float time, DWORD slot) {
  rgba[0] = rgba[1] = rgba[2] = rgba[3] = 0.0f;
  float p[3] = {voxelPoint[0], voxelPoint[1], voxelPoint[2]};
  if (frame) {
    const int sizes[3] = {frame->gridBox[3] - frame->gridBox[0], frame->gridBox[4] - frame->gridBox[1],
                          frame->gridBox[5] - frame->gridBox[2]};
    if (!applyTextureTiling(settings.tilingMode, p, sizes)) return;
  }
  // The guard is entered after the tiling, so a rejected point leaves no entry behind. A return
  // added between here and removeCachedShader would leave the pair listed.
  CachedShaderList* list = getThreadCachedShaders(slot);
  if (!list || !addCachedShader(shader, settings.type, *list)) return;
  sampleGridTextureChannel(rgba, settings.type, p, shader, frame, settings.tilingMode == 2,
                           settings.noDisplacement, settings.alphaFromMean, settings.scale, settings.offset,
                           time, settings.sampler);
  removeCachedShader(shader, settings.type, *list);
}

}  // namespace KestrixGridTexBase
