// The ocean and foam textures at render time: the ocean configures its wave set for the update time and
// evaluates it at the shaded point; the foam map reads its ocean's waves and keeps the last result of every
// render thread.
#include <cmath>

#include "gui/win32/MessageBox.h"
#include "kyxutils/VectorOps.h"
#include "lmutils/base/MathTypes.h"
#include "max/render/Atmos.h"
#include "max/render/OceanTextureSampler.h"
#include "max/render/RendererBridge.h"
#include "max/render/TextureMaps.h"
#include "max/simulator/KestrixIds.h"
#include "max/simulator/ParamServices.h"
#include "platform/host/Interface.h"

namespace {

LmUtils::Transform oceanTransformOf(const Matrix3& m) {
  LmUtils::Transform out;
  for (int r = 0; r < 3; ++r) {
    const Point3 row = m.GetRow(r);
    // The host multiplies row vectors, so its rows become columns here: in both forms p.x scales
    // row 0, p.y row 1 and p.z row 2, and the translation is added last.
    out.matrix.col[r] = {row.x, row.y, row.z};
  }
  const Point3 tr = m.GetTrans();
  out.offset = {tr.x, tr.y, tr.z};
  return out;
}

// The displacement limits the ocean's vector displacement needs.
constexpr float kOceanDisplacementLimit = 1000.0f;

}  // namespace

// Reacts when a displacement modifier takes this texture as its map. While a scene loads it does
// nothing, so opening a file raises no question.
void OceanTex::RefAdded(RefMakerHandle rm) {
  if (loading || !rm) return;
  ReferenceMaker* maker = rm;
  // A map held in a parameter is referenced by the parameter block, so the modifier itself is the
  // block's owner.
  if (maker->SuperClassID() == PARAMETER_BLOCK2_CLASS_ID)
    maker = static_cast<IParamBlock2*>(maker)->GetOwner();
  if (!maker || maker->ClassID() != kMakerDisplacementModClassId) return;
  IParamBlock2 *maxBlock = nullptr, *minBlock = nullptr, *vectorBlock = nullptr;
  ParamID maxId = -1, minId = -1, vectorId = -1;
  // All three parameters have to be found before any is read; otherwise the modifier is left as it
  // is.
  if (!lookupParamByName("texmap_max", maker, maxBlock, maxId) ||
      !lookupParamByName("texmap_min", maker, minBlock, minId) ||
      !lookupParamByName("vectorDisplacement", maker, vectorBlock, vectorId))
    return;
  // The lower limit is compared by adding: -1000 + 1000 gives 0, while a limit of -50 gives 950
  // and counts as unsuitable.
  const bool needed = std::fabs(maxBlock->GetFloat(maxId, 0) - kOceanDisplacementLimit) > 0.001f ||
                      std::fabs(minBlock->GetFloat(minId, 0) + kOceanDisplacementLimit) > 0.001f ||
                      vectorBlock->GetInt(vectorId, 0) != 1;
  if (!needed) return;
  if (showMessageBox("The displacement modifier's settings do not suit the connected ocean texture. Set its "
                     "texture map limits to -1000 and 1000 and switch vector displacement on?",
                     MB_YESNO | MB_ICONQUESTION) != IDYES)
    return;
  maxBlock->SetValue(maxId, 0, kOceanDisplacementLimit);
  minBlock->SetValue(minId, 0, -kOceanDisplacementLimit);
  vectorBlock->SetValue(vectorId, 0, 1);
}

// Costs little when repeated for one time, because Update returns at once if t is already current.
// The validity interval is discarded.
const Ocean& OceanTex::oceanAt(TimeValue t) {
  Interval valid = FOREVER;
  Update(t, valid);
  return ocean;
}

Texmap* OceanTex::waveScaleMap() {
  return pblock ? pblock->GetTexmap(otx_scaletex, 0) : nullptr;
}

void OceanTex::Update(TimeValue t, Interval& valid) {
  if (t == lastUpdateTime) return;
  Matrix3 G;
  bool coordinateFlag = true;
  if (xyzGen) {
    xyzGen->Update(t, valid);
    if (auto* standard = dynamic_cast<StdXYZGen*>(xyzGen)) G = standard->GetTransform(t);
    coordinateFlag = xyzGen->GetCoordSystem() != XYZ_COORDS;
  }
  windOn = pblock->GetInt(otx_usewind, 0);
  const float metresPerUnit = static_cast<float>(GetSystemUnitScale(UNITS_METERS));
  const TimeValue frame = GetTicksPerFrame();
  // The time curve is also read one frame to either side. At 30 frames per second a frame is 160
  // ticks, so t = 800 reads ticks 640, 800 and 960.
  const float directTime = pblock->GetFloat(otx_t2f, t);
  const float directBefore = pblock->GetFloat(otx_t2f, t - frame);
  const float directAfter = pblock->GetFloat(otx_t2f, t + frame);
  // Values read at time 0, such as the seed and the level of detail, ignore animation; those read
  // at t follow it.
  ocean.configure(
      pblock->GetInt(otx_vector, 0) != 0, coordinateFlag, pblock->GetFloat(otx_sharpness, t),
      pblock->GetFloat(otx_crest, t), pblock->GetFloat(otx_velcoh, t), pblock->GetInt(otx_seed, 0),
      metresPerUnit, windOn != 0, pblock->GetFloat(otx_wind, t), pblock->GetFloat(otx_velmult, 0),
      pblock->GetInt(otx_lod, 0), pblock->GetFloat(otx_rgbmult, t), pblock->GetFloat(otx_rgboffset, t),
      pblock->GetInt(otx_animmode, t), directTime, pblock->GetFloat(otx_loopLength, t), oceanTransformOf(G));
  ocean.setFrameTimes(directBefore, directAfter);
  if (Texmap* scale = pblock->GetTexmap(otx_scaletex, 0)) scale->Update(t, valid);
  lastUpdateTime = t;
  // There are 4800 ticks in a second, so tick 2400 becomes 0.5.
  timeSeconds = static_cast<float>(t) / 4800.0f;
  // Overwrites whatever the generator and the scale map put into the interval, so the result holds
  // for one tick past t at most.
  valid.Set(t, t + 1);
}

AColor OceanTex::EvalColor(ShadeContext& sc) {
  const Point3 p = getTexturePoint(xyzGen, sc);
  float filterWidth = -1.0f;
  // The class is checked before the cast, since only this sampler carries a filter width. Other
  // contexts pass -1.
  if (sc.ClassID() == OCEAN_TEXTURE_SAMPLER_CLASS_ID)
    filterWidth = static_cast<OceanTextureSampler&>(sc).filterWidth;
  const LmUtils::Vector r = ocean.textureValue({p.x, p.y, p.z}, timeSeconds, 2, filterWidth);
  Texmap* scale = pblock ? pblock->GetTexmap(otx_scaletex, 0) : nullptr;
  if (!scale) return AColor(r.x, r.y, r.z, 1.0f);
  const AColor s = scale->EvalColor(sc);
  // The first two channels are scaled about 0.5, their neutral value: 0.75 with a scale of 0.5
  // becomes 0.625, and a scale of 0 gives 0.5. The third channel is scaled directly from 0.
  return AColor(((r.x - 0.5f) * 2.0f * s.r + 1.0f) * 0.5f, ((r.y - 0.5f) * 2.0f * s.g + 1.0f) * 0.5f,
                r.z * s.b, 1.0f);
}

void FoamTex::Update(TimeValue t, Interval& valid) {
  // Cleared first, so that both early exits for a missing or foreign map leave EvalColor returning
  // transparent black.
  ocean = nullptr;
  Texmap* map = pblock ? pblock->GetTexmap(ftx_ocean, 0) : nullptr;
  if (!map || map->ClassID() != KestrixIds::kOceanTexClassId) return;
  ocean = static_cast<OceanTex*>(map);
  // Both times must match: the ocean may have been updated by another user or reset since this
  // texture last read it.
  if (t == ocean->lastUpdateTime && t == lastUpdateTime) return;
  ocean->Update(t, valid);
  // Cached results are recognised by position and time alone, so they have to be dropped whenever
  // the foam or wave settings may have changed.
  cache.setSize(0);
  Ocean::FoamResult empty{{0.0f, 0.0f, 0.0f}, -1e20f, {0.0f, 0.0f, 0.0f}, 0.0f};
  // Without memory for the entries the foam still works, only uncached, because EvalColor checks
  // the thread index against the count.
  if (!cache.setSize(kCacheEntries)) cache.freeMem();
  for (Ocean::FoamResult& entry : cache) entry = empty;
  foam.lifetime = pblock->GetFloat(ftx_life, 0);
  foam.patternStrength = pblock->GetFloat(ftx_ptrn, 0);
  foam.patternFade = pblock->GetFloat(ftx_uwfoam, 0);
  const Point3 tint = pblock->GetPoint3(ftx_tint, 0);
  const Point3 colour = pblock->GetPoint3(ftx_foamcolor, 0);
  for (int k = 0; k < 3; ++k) {
    foam.baseColor[k] = tint[k];
    foam.foamColor[k] = colour[k];
  }
  useUndisplaced = pblock->GetInt(ftx_useuvw, 0);
  foam.patternScaleY = 1.0f / (pblock->GetFloat(ftx_ptrnszx, 0) + 0.0001f);
  foam.patternScaleX = 1.0f / (pblock->GetFloat(ftx_ptrnszy, 0) + 0.0001f);
  // The threshold follows the update time, as the ocean it is compared with does.
  foam.threshold = pblock->GetFloat(ftx_thr, t);
  lastUpdateTime = t;
}

AColor FoamTex::EvalColor(ShadeContext& sc) {
  if (!ocean) return AColor(0.0f, 0.0f, 0.0f, 0.0f);
  Point3 p;
  // Takes the point from map channel 3 as an object position instead of the shaded, displaced one.
  // This needs a world-space ocean and the shade context class tested here; any other case uses
  // the ocean's own generator.
  if (useUndisplaced && ocean->xyzGen && ocean->xyzGen->GetCoordSystem() == XYZ_WORLD_COORDS &&
      sc.ClassID() == kMakerShadeContextClassId) {
    const Point3 object = sc.UVW(3);
    const Point3 world = sc.PointTo(sc.PointFrom(object, REF_OBJECT), REF_WORLD);
    // Applied by hand, because this branch bypasses the generator that getTexturePoint would use.
    const LmUtils::Vector q =
        KYXUtils::VectorOps::transformPoint(ocean->ocean.transform, {world.x, world.y, world.z});
    p = Point3(q.x, q.y, q.z);
  } else {
    p = getTexturePoint(ocean->xyzGen, sc);
  }
  int thread = -1;
  getLumoThreadIndex(sc, &thread);
  // A thread index of -1 or one beyond the table evaluates without the cache. Each index has an
  // entry of its own, so threads with different indices need no lock.
  const bool cached = thread >= 0 && thread < cache.count;
  if (cached) {
    const Ocean::FoamResult& entry = cache[thread];
    // Exact comparison is intended to hit only when the very same point is asked for again at the
    // same time; the slightest difference evaluates anew.
    if (entry.position[0] == p.x && entry.position[1] == p.y && entry.position[2] == p.z &&
        entry.time == ocean->timeSeconds)
      return AColor(entry.color[0], entry.color[1], entry.color[2], entry.amount);
  }
  // Counts real evaluations, not cache hits. Relaxed order is enough for a counter that guards no
  // other data.
  evaluations.fetch_add(1, std::memory_order_relaxed);
  const Ocean::FoamResult result = ocean->ocean.foam(2, {p.x, p.y, p.z}, ocean->timeSeconds, foam);
  if (cached) cache[thread] = result;
  return AColor(result.color[0], result.color[1], result.color[2], result.amount);
}
