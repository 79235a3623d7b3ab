// The grid texture at render time: its update prepares the named simulator's render data for the update
// time, and its evaluation maps the shaded point into the simulator's grid and samples the chosen channel.
#include <array>
#include <atomic>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "kyxutils/Log.h"
#include "max/render/KestrixGridTexMax.h"
#include "max/render/RendererBridge.h"
#include "max/simulator/BaseObjMax.h"
#include "max/simulator/KestrixRendDataInterface.h"
#include "platform/host/INode.h"
#include "platform/host/WideFormat.h"
#include "platform/win32/Threads.h"
#include "shading/GridTexture.h"
#include "shading/VolumeShader.h"
#include "sim/core/frame/FrameDataArray.h"
#include "sim/core/frame/KestrixFrameData.h"

namespace {

using KestrixGridTexBase::CachedShaderList;

// The lists a thread made for grid textures, freed when the thread ends; a texture's destructor takes its
// own thread's list away first.
struct GridTexThreadLists {
  // Each entry owns its list. A thread-local slot from TlsAlloc runs no destructor of its own, so
  // this record is what frees the lists when a thread ends.
  std::vector<std::pair<DWORD, CachedShaderList*>> lists;
  ~GridTexThreadLists() {
    for (auto& entry : lists) delete entry.second;
  }
};

thread_local GridTexThreadLists gridTexThreadLists;

// Creates the calling thread's list on first use and records it for deletion; a filled slot is
// returned as it is, so no list is recorded twice.
CachedShaderList* gridTexThreadList(DWORD slot) {
  if (auto* list = static_cast<CachedShaderList*>(TlsGetValue(slot))) return list;
  CachedShaderList* list = KestrixGridTexBase::getThreadCachedShaders(slot);
  if (list) gridTexThreadLists.lists.emplace_back(slot, list);
  return list;
}

std::string gridTexName(KestrixGridTexMax& tex) {
  return HostText::toUtf8(tex.GetName().c_str());
}

// The logo: a ring of fire colours on black, drawn once per process.
struct GridTexLogo {
  std::array<uint32_t, KestrixGridTexMax::kLogoSize * KestrixGridTexMax::kLogoSize> pixels{};
  GridTexLogo() {
    const int n = KestrixGridTexMax::kLogoSize;
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        // Coordinates are taken at pixel centres and run from just above -0.5 to just below 0.5.
        // The ring is brightest at radius 0.32 and fades to black 0.125 to either side.
        const float dx = (x + 0.5f) / n - 0.5f, dy = (y + 0.5f) / n - 0.5f;
        const float r = std::sqrt(dx * dx + dy * dy);
        const float ring = std::fmax(0.0f, 1.0f - std::fabs(r - 0.32f) * 8.0f);
        // Upper rows have negative dy and so burn hotter. On the ring's peak, dy of -0.32 gives
        // 1.52, cut to 1, while dy of 0.32 gives 0.88, which makes red 224, green 138 and blue 52.
        const float heat = std::fmin(1.0f, ring * (1.2f - dy));
        const uint32_t red = static_cast<uint32_t>(255.0f * heat);
        const uint32_t green = static_cast<uint32_t>(255.0f * heat * heat * 0.7f);
        const uint32_t blue = static_cast<uint32_t>(255.0f * heat * heat * heat * 0.3f);
        pixels[static_cast<size_t>(y) * n + x] = (red << 16) | (green << 8) | blue;
      }
  }
};

std::atomic<int> gridTexLogoBuilds{0};

const GridTexLogo& gridTexLogo() {
  // Two render threads that come first at once: the second waits for the first's bitmap.
  static const GridTexLogo logo = [] {
    // Counted inside the initialiser, so the counter shows bitmaps really drawn, not requests.
    gridTexLogoBuilds.fetch_add(1);
    return GridTexLogo();
  }();
  return logo;
}

int clampLogoIndex(int i) {
  return i < 0 ? 0 : (i >= KestrixGridTexMax::kLogoSize ? KestrixGridTexMax::kLogoSize - 1 : i);
}

// Decides in Update whether the full shader data is prepared or just a cache frame loaded.
bool usesVolumeShader(int channel) {
  return channel == KestrixGridTexBase::kEmission || channel == KestrixGridTexBase::kDiffuse ||
         channel == KestrixGridTexBase::kOpacity || channel == KestrixGridTexBase::kColour;
}

}  // namespace

// The record is erased before the list is deleted, or the thread's end would delete it again.
// Clearing the slot keeps gridTexThreadList from returning the dead pointer. Lists made by other
// threads are left to those threads.
void releaseGridTexThreadList(DWORD slot) {
  auto* list = static_cast<CachedShaderList*>(TlsGetValue(slot));
  if (!list) return;
  auto& lists = gridTexThreadLists.lists;
  for (size_t i = 0; i < lists.size(); ++i)
    if (lists[i].second == list) {
      lists.erase(lists.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  delete list;
  TlsSetValue(slot, nullptr);
}

uint32_t KestrixGridTexMax::logoPixel(int x, int y) {
  return gridTexLogo().pixels[static_cast<size_t>(clampLogoIndex(y)) * kLogoSize + clampLogoIndex(x)];
}

int KestrixGridTexMax::logoBuildCount() {
  return gridTexLogoBuilds.load();
}

// Without a node or render component the old data is dropped, but lastUpdateTime stays as it was,
// so a later call searches again.
void KestrixGridTexMax::Update(TimeValue t, Interval& valid) {
  const std::string name = gridTexName(*this);
  KYXUtils::logMessage(0, "KestrixGridTexMax: %s update, time %d\n", name.c_str(), t);
  INode* node = findSimulatorNode();
  if (!node) {
    KYXUtils::logMessage(0, "KestrixGridTexMax: %s no node\n", name.c_str());
    releaseRenderData();
    return;
  }
  KestrixRendDataInterface* component = rendDataOf(node);
  if (!component) {
    KYXUtils::logMessage(2, "KestrixGridTexMax: %s not containing a Kestrix render component\n",
                         name.c_str());
    releaseRenderData();
    return;
  }
  const TimeValue lastMesh = component->meshBuildTime();
  // Blocks the update only when the mesh was built at the gizmo's update time and that time is not
  // t. With both at 0, a call for 160 keeps the old data; with both at 160 it goes ahead.
  const bool meshAllows =
      lastMesh == TIME_NegInfinity || lastMesh != component->gizmoUpdateTime() || lastMesh == t;
  if (t == lastUpdateTime || !meshAllows) return;
  lastUpdateTime = t;
  valid.Set(t, t + 1);
  // Must come before the new shader and frame are stored, since overwriting the pointers would
  // lose what they hold.
  releaseRenderData();
  KYXUtils::logMessage(0, "KestrixGridTexMax: %s target Simulator node %s\n", name.c_str(),
                       HostText::toUtf8(node->GetName()).c_str());
  // Settings are copied into members here, so evaluation reads them without touching the parameter
  // block and they stay fixed between updates.
  channel = pblock->GetInt(pb_gt_channel, t);
  tiling = pblock->GetInt(pb_gt_tiling, t);
  sampler = pblock->GetInt(pb_gt_sampler_type, t);
  flags = (pblock->GetInt(pb_gt_skip_fine_displ, t) ? kFlagSkipFineDispl : 0u) |
          (pblock->GetInt(pb_gt_alpha_intensity, t) ? kFlagAlphaIntensity : 0u);
  outputScale = pblock->GetFloat(pb_gt_output_scale, t);
  outputOffset = pblock->GetFloat(pb_gt_output_offset, t);
  // Made for raw channels as well; EvalColor takes the motion blur setting from it.
  shader = createVolumeShader3dsMax(node, component->ownerObject());
  if (usesVolumeShader(channel)) {
    component->prepareShaderData(shader, t, true, false, kPrepareGridTexture);
  } else {
    const DWORD state = component->state();
    // All three conditions must hold: the rendering bit is set, the material editor bit is clear
    // and the component reports an active render.
    const bool production = (state & KestrixRendComponentInterface::kStateRendering) != 0 &&
                            (state & KestrixRendComponentInterface::kStateMaterialEditor) == 0 &&
                            component->isRenderingActive();
    component->loadCacheFrame(t, production ? 1 : 0);
  }
  KYXUtils::logMessage(0, "KestrixGridTexMax: %s channel:%d tiling:%d sampler:%d\n", name.c_str(), channel,
                       tiling, sampler);
  KestrixFrameData* current = component->getCurrentFrame();
  // The shader stays but the frame is null, so EvalColor falls back to the logo in the material
  // editor and to transparent black elsewhere.
  if (!current) {
    KYXUtils::logMessage(0, "KestrixGridTexMax: %s Kestrix Texture - no frame data\n", name.c_str());
    return;
  }
  // This reference belongs to the texture and is given back in releaseRenderData.
  frame = addFrameDataRef(current, false);
  KestrixGridTexBase::preloadGridTextureChannels(channel, frame,
                                                 shader ? shader->getVolumeShader() : nullptr);
  // gridTransform is still the identity from releaseRenderData, and EvalColor then uses the
  // object-space point as it is.
  if (!xyzGen) return;
  xyzGen->Update(t, valid);
  Matrix3 G;
  // The frame stores twelve floats, three to a row, so row 3, the translation, is elements 9 to
  // 11.
  for (int r = 0; r < 4; ++r)
    G.SetRow(r, Point3(frame->gridTransform[3 * r], frame->gridTransform[3 * r + 1],
                       frame->gridTransform[3 * r + 2]));
  switch (xyzGen->GetCoordSystem()) {
    case XYZ_COORDS:
      gridTransform = G;
      break;
    case XYZ_WORLD_COORDS:
      // Points are row vectors, so the left factor acts first: world to object space, then object
      // space to grid.
      gridTransform = Inverse(node->GetObjectTM(t)) * G;
      break;
    // Other coordinate systems keep the identity, so their coordinates are used directly as grid
    // positions.
    default:
      break;
  }
}

AColor KestrixGridTexMax::EvalColor(ShadeContext& sc) {
  if (!frame) {
    if (!sc.InMtlEditor()) return AColor(0.0f, 0.0f, 0.0f, 0.0f);
    const Point3 uvw = sc.UVW(0);
    const int x = static_cast<int>(std::floor(uvw.x * kLogoSize + 0.5f));
    // Bitmap rows run downwards while v runs upwards. At v = 1 the row is 0; at v = 0 it is 48,
    // one past the end, which logoPixel clamps to 47.
    const int y = kLogoSize - static_cast<int>(std::floor(uvw.y * kLogoSize + 0.5f));
    const uint32_t c = logoPixel(x, y);
    return AColor(((c >> 16) & 255) / 255.0f, ((c >> 8) & 255) / 255.0f, (c & 255) / 255.0f, 1.0f);
  }
  // A frame may still be held after a change has marked it stale, and it is not sampled until
  // Update has run again.
  if (lastUpdateTime == TIME_NegInfinity) return AColor(0.0f, 0.0f, 0.0f, 0.0f);
  Point3 p;
  if (xyzGen) {
    Point3 dp;
    xyzGen->GetXYZ(sc, p, dp);
  } else {
    p = sc.PObj();
  }
  p = p * gridTransform;
  VolumeShader* volume = shader ? shader->getVolumeShader() : nullptr;
  float time = 0.0f;
  // Time stays 0 without a shader or with motion blur off.
  if (volume && volume->settings.motionBlurOn) getLumoMotionBlurTime(sc, &time);
  // Built on the stack for each call, so threads shading at once share just the members they read.
  KestrixGridTexBase::GridTextureSettings settings;
  settings.type = channel;
  settings.tilingMode = tiling;
  settings.noDisplacement = (flags & kFlagSkipFineDispl) != 0;
  settings.alphaFromMean = (flags & kFlagAlphaIntensity) != 0;
  settings.scale = outputScale;
  settings.offset = outputOffset;
  settings.sampler = sampler;
  // Called for its side effect: the thread's list is made and recorded for deletion before the
  // evaluation uses the same slot. Without a list the result is transparent black.
  if (!gridTexThreadList(threadSlot)) return AColor(0.0f, 0.0f, 0.0f, 0.0f);
  const float point[3] = {p.x, p.y, p.z};
  float rgba[4];
  KestrixGridTexBase::evaluateGridTexture(rgba, settings, point, volume, frame, time, threadSlot);
  return AColor(rgba[0], rgba[1], rgba[2], rgba[3]);
}
