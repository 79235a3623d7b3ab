/*
 * Turns the particles of one scene node into colours at shaded points. Update, under the write
 * lock, copies each particle's position, radius, amplitude and shift into an array, builds the
 * tree over it and prepares the optional channel reader and gradient. EvalColor, under the read
 * lock, carries the shaded point into the particles' space and either asks the tree for the
 * nearest particles or sends a Collector through a sphere of searchRadius. Tree indices are array
 * slots, whereas Particle::index numbers the particle within its system. A change notice resets
 * lastUpdateTime, so the next Update gathers again even at the same time.
 */
#include "max/render/KestrixParticleTexMax.h"

#include <cmath>
#include <new>

#include "kyxutils/Log.h"
#include "max/render/ParticleTexChannelReaders.h"
#include "max/render/TextureSampler.h"
#include "max/runcontrol/scene/ParticleGather3dsMax.h"
#include "max/simulator/KestrixIds.h"
#include "platform/host/Hold.h"
#include "platform/host/INode.h"
#include "platform/host/ParamBlockDesc2.h"
#include "platform/host/ParticleInterfaceIds.h"
#include "shading/CurveReaders.h"

using KestrixParticleTexBase::Particle;

namespace {

// Sums at or below this count as empty, which keeps the divisions in EvalColor away from zero.
constexpr float kNoSum = 1e-30f;
// Practically unlimited, yet its square, 1e34, still fits in a float.
constexpr float kVoronoiReach = 1e17f;
constexpr float kSmallestVoronoiWeight = 1e-6f;

// Rows of a translation by -position: the particle's own space for a sub-map.
void particleSpaceRows(const Particle& p, float rows[12]) {
  const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (int k = 0; k < 9; ++k) rows[k] = identity[k];
  // The translation sits in the last three floats: for a particle at (2, 0, 0) they are (-2, 0,
  // 0), which takes the point (5, 0, 0) to (3, 0, 0). That is the same local point particleColor
  // passes as q minus the particle's position.
  for (int k = 0; k < 3; ++k) rows[9 + k] = -p.position[k];
}

void matrixRows(const Matrix3& m, float rows[12]) {
  for (int r = 0; r < 4; ++r) {
    const Point3 row = m.GetRow(r);
    rows[3 * r] = row.x, rows[3 * r + 1] = row.y, rows[3 * r + 2] = row.z;
  }
}

Point3 particlePoint(const Particle& p) {
  return Point3(p.position[0], p.position[1], p.position[2]);
}

}  // namespace

// Blends every particle whose sphere holds the point, as the tree finds them.
class KestrixParticleTexMax::Collector : public KYXUtils::KyxKDTree::TraverseControl {
 public:
  // Takes its mode and blend rule from the texture as Update left them, so it must live entirely
  // under the read lock EvalColor holds. One collector serves one shaded point, because the sums
  // in blend start afresh here.
  Collector(KestrixParticleTexMax& owner, ShadeContext& context, const Point3& at)
      : texture(owner), sc(context), q(at) {
    blend.settings = owner.flags & kShiftMode ? KestrixParticleTexBase::kVectorMode : 0u;
    blend.blendMode = owner.blending;
    blend.point[0] = q.x, blend.point[1] = q.y, blend.point[2] = q.z;
    // The proportional blend normalises its alpha by the weight sum, so it must start empty.
    blend.transmittance = owner.blending == kBlendProportional ? 0.0f : 1.0f;
  }
  bool found(int index, float distSq, int) override {
    const Particle& p = texture.particles[index];
    const KestrixParticleTexBase::ParticleSample sample{
        p.radius, p.amplitude, p.shift, {p.position[0], p.position[1], p.position[2]}};
    // The tree reports squared distances, so d goes into the falloff squared. The falloff and the
    // accumulation then share d and w, and a particle the falloff rejects costs no sub-map
    // evaluation.
    float d = distSq, w = 0.0f;
    if (!KestrixParticleTexBase::particleFalloff(blend, sample, d, w)) return false;
    float rgba[4];
    texture.particleColor(p, q, sc, rgba);
    KestrixParticleTexBase::accumulateParticleColor(blend, rgba, w, d);
    return false;
  }

  KestrixParticleTexMax& texture;
  ShadeContext& sc;
  Point3 q;
  KestrixParticleTexBase::ParticleCollector blend;
};

LmUtils::Vector KestrixParticleTexMax::KDTree::getObjectCenter(int index) {
  const Particle& p = texture.particles[index];
  return {p.position[0], p.position[1], p.position[2]};
}

// The box has no extent because a particle's radius is not stored in the tree. A search therefore
// has to bring a radius large enough for the biggest particle, which is what searchRadius holds.
void KestrixParticleTexMax::KDTree::getObjectBox(int index, LmUtils::Box& out) {
  const LmUtils::Vector c = getObjectCenter(index);
  out.pmin = c;
  out.pmax = c;
}

float KestrixParticleTexMax::KDTree::getDistanceSq(int index, const LmUtils::Vector& p) {
  const Particle& particle = texture.particles[index];
  const float dx = p.x - particle.position[0], dy = p.y - particle.position[1],
              dz = p.z - particle.position[2];
  return dx * dx + dy * dy + dz * dz;
}

void KestrixParticleTexMax::TCC::TimeChanged(TimeValue) {
  if (texture) texture->refreshRollout();
}

KestrixParticleTexMax::KestrixParticleTexMax(bool isLoading) : loading(isLoading) {
  makeReferences(!isLoading);
  GetCOREInterface()->RegisterTimeChangeCallback(&timeCallback);
  pointTransform.IdentityMatrix();
  if (xyzGen) xyzGen->SetCoordSystem(XYZ_WORLD_COORDS);
  // Both lists need their two entries before index 1 can be written, hence the counts first.
  if (!isLoading) {
    setCount("partcolor_p", 2);
    setFloat("partcolor_p", 0.0, 0.0f, 0);
    setFloat("partcolor_p", 0.0, 1.0f, 1);
    setCount("partcolor_c", 2);
    setPoint3("partcolor_c", 0.0, LmUtils::Vector{0.0f, 0.0f, 1.0f}, 0);
    setPoint3("partcolor_c", 0.0, LmUtils::Vector{1.0f, 0.0f, 0.0f}, 1);
  }
  version = kCurrentVersion;
}

// Unregistering comes first, so no time change can reach a texture that is being torn down. The
// channel reader is owned here and has no other deleter than this, clearParticleData and Update.
KestrixParticleTexMax::~KestrixParticleTexMax() {
  GetCOREInterface()->UnRegisterTimeChangeCallback(&timeCallback);
  tree.clear();
  delete colorChannel.channel;
  colorChannel.channel = nullptr;
}

Texmap* KestrixParticleTexMax::GetSubTexmap(int i) {
  return i == 0 && pblock ? pblock->GetTexmap(ptx_map, 0) : nullptr;
}

void KestrixParticleTexMax::SetSubTexmap(int i, Texmap* m) {
  if (i == 0 && pblock) pblock->SetValue(ptx_map, 0, m);
}

ParamID KestrixParticleTexMax::findParam(const char* name, IParamBlock2*& block) {
  return findParamInBlocks(name, &pblock, 1, block);
}

// Takes no lock itself: Update calls it with the write lock held, since render threads read all of
// this data. Forgetting the update time makes the next Update gather even if the time has not
// moved.
void KestrixParticleTexMax::clearParticleData() {
  particles.setSize(0);
  tree.clear();
  searchRadius = 0.0f;
  lastUpdateTime = TIME_NegInfinity;
  delete colorChannel.channel;
  colorChannel.channel = nullptr;
  colorChannel.gradient = nullptr;
  gradientValid = false;
}

void KestrixParticleTexMax::refreshRollout() {
  getKestrixParticleTexMaxDesc()->InvalidateUI();
}

int KestrixParticleTexMax::RenderBegin(TimeValue, ULONG renderFlags) {
  if (!(renderFlags & RENDERBEGIN_IN_MEDIT)) flags |= kRendering;
  return 1;
}

int KestrixParticleTexMax::RenderEnd(TimeValue) {
  flags &= ~kRendering;
  return 1;
}

RefResult KestrixParticleTexMax::NotifyRefChanged(const Interval& changeInt, RefTargetHandle hTarget,
                                                  PartID& partID, RefMessage message, BOOL propagate) {
  BaseTexture::NotifyRefChanged(changeInt, hTarget, partID, message, propagate);
  // Any notice invalidates the gathered data, whichever reference sent it, because Update skips
  // its work while lastUpdateTime equals the requested time.
  lastUpdateTime = TIME_NegInfinity;
  if ((hTarget == pblock && pblock && pblock->LastNotifyParamID() == ptx_map) || theHold.RestoreOrRedoing())
    refreshRollout();
  return REF_SUCCEED;
}

RefTargetHandle KestrixParticleTexMax::Clone(RemapDir& remap) {
  auto* clone = static_cast<KestrixParticleTexMax*>(BaseTexture::Clone(remap));
  // The flags word is otherwise rebuilt from the parameters in Update. The rendering bit has no
  // parameter behind it, so a copy made during a render would lose it and, with ptx_render_time
  // on, come out empty.
  if (clone) clone->flags = (clone->flags & ~kRendering) | (flags & kRendering);
  return clone;
}

void KestrixParticleTexMax::Update(TimeValue t, Interval& valid) {
  valid.Set(t, t + 1);
  INode* system = pblock ? pblock->GetINode(ptx_system, t) : nullptr;
  // With ptx_render_time on, particles exist only between RenderBegin and RenderEnd. Clearing also
  // resets lastUpdateTime, so a render starting at the same time still gathers.
  if (!system || (pblock->GetInt(ptx_render_time, 0) && !(flags & kRendering))) {
    dataLock.lockWrite();
    clearParticleData();
    dataLock.unlockWrite();
    return;
  }
  // Stands after the test above, so a system that was removed empties the texture even when the
  // time is unchanged.
  if (t == lastUpdateTime) return;
  dataLock.lockWrite();
  particles.setSize(0);
  pointTransform.IdentityMatrix();
  blending = pblock->GetInt(ptx_blending, 0);
  const auto bit = [&](ParamID id, uint32_t b) { return pblock->GetInt(id, 0) ? b : 0u; };
  // All bits but kRendering are replaced by the current parameters; that one belongs to
  // RenderBegin and RenderEnd.
  flags = (flags & kRendering) | bit(ptx_blend_alpha, kBlendAlpha) | bit(ptx_radius_time, kRadiusTime) |
          bit(ptx_amplitude_time, kAmplitudeTime) | bit(ptx_shift_time, kShiftTime) |
          bit(ptx_shift_mode, kShiftMode) | bit(ptx_mulbysz, kMulBySize);
  const float shift = pblock->GetFloat(ptx_shift, t);
  const float amplitude = pblock->GetFloat(ptx_amplitude, t);
  const float radius = pblock->GetFloat(ptx_radius, t);
  searchRadius = radius;
  map = pblock->GetTexmap(ptx_map, t);
  if (map) map->Update(t, valid);

  KYXUtils::KyxArray<int> indices;
  ParticleObject* legacy = nullptr;
  IParticleObjectExt* ext = nullptr;
  ParticleGather3dsMax gather;
  const int n = gather.evaluate(system, &legacy, t, indices, nullptr, &ext, nullptr);
  // Rejects a failed gather, a failed allocation, an index list too short for n and a system
  // without either particle interface. An empty index list is valid and means that particle i has
  // index i. Zero particles also pass, and EvalColor then answers opaque black.
  if (n < 0 || !particles.setSize(n) || (indices.count != 0 && indices.count < n) ||
      (n > 0 && !ext && !legacy)) {
    clearParticleData();
    dataLock.unlockWrite();
    return;
  }
  const bool perAge = (flags & (kRadiusTime | kAmplitudeTime | kShiftTime)) != 0;
  for (int i = 0; i < n; ++i) {
    const int m = indices.count ? indices[i] : i;
    Particle& p = particles[i];
    p.index = m;
    // A particle without a position is stored at the origin, so the n array slots stay filled and
    // match the n objects the tree is built from.
    const Point3* at = ext ? ext->GetParticlePositionByIndex(m) : nullptr;
    const Point3 position = ext ? (at ? *at : Point3(0.0f, 0.0f, 0.0f)) : legacy->ParticlePosition(t, m);
    p.position[0] = position.x, p.position[1] = position.y, p.position[2] = position.z;
    // The particle's age serves as the time at which an age-driven parameter is read: a particle
    // 800 ticks old takes the radius keyed at tick 800. Parameters without their age bit keep the
    // value read once at t.
    TimeValue age = t;
    if (perAge) age = ext ? ext->GetParticleAgeByIndex(m) : legacy->ParticleAge(t, m);
    // The shift is entered in percent: 25 becomes 0.25.
    p.shift = (flags & kShiftTime ? pblock->GetFloat(ptx_shift, age) : shift) * 0.01f;
    p.amplitude = flags & kAmplitudeTime ? pblock->GetFloat(ptx_amplitude, age) : amplitude;
    p.radius = flags & kRadiusTime ? pblock->GetFloat(ptx_radius, age) : radius;
    // Tracks the largest radius, starting from the common one. With a common radius of 10 and one
    // particle at 25, the search covers 25, and the falloff then tests each particle against its
    // own radius.
    searchRadius = std::fmax(searchRadius, p.radius);
    if (flags & kMulBySize) p.amplitude *= ext ? ext->GetParticleScaleByIndex(m) : legacy->ParticleSize(t, m);
  }
  // Must follow the loop, because the tree asks for positions through getObjectCenter.
  if (!tree.build(n, false, true, true)) {
    KYXUtils::logMessage(2, "KestrixParticleTexMax::Update out of memory\n");
    clearParticleData();
    dataLock.unlockWrite();
    return;
  }

  // The old reader belongs to the previous gather. The gradient pointer is dropped along with it,
  // before readSpline rewrites the ramp it points to.
  delete colorChannel.channel;
  colorChannel.channel = nullptr;
  colorChannel.gradient = nullptr;
  gradientValid = false;
  const KYXUtils::KyxString channelName = getString("colpartchan", t, 0);
  if (pblock->GetInt(ptx_colfrompartchan, t) && channelName.c_str()[0])
    colorChannel.channel = createParticleTexChannelReader(channelName, system, t);
  if (colorChannel.channel) {
    // Taking the smaller limit and the absolute difference lets the two limits be entered in
    // either order.
    const float lo = std::fmin(pblock->GetFloat(ptx_partcolmin, t), pblock->GetFloat(ptx_partcolmax, t));
    const float range = std::fabs(pblock->GetFloat(ptx_partcolmax, t) - pblock->GetFloat(ptx_partcolmin, t));
    // [min, max] maps onto [0, 1].
    colorChannel.scale = range >= 1e-6f ? 1.0f / range : 0.0f;
    // For limits 2 and 6 the scale is 0.25 and the offset -0.5, so a channel value of 4 becomes
    // 0.5. A range under 1e-6 gets a scale of 0 in place of a huge quotient.
    colorChannel.offset = range >= 1e-6f ? -lo / range : lo;
    if (pblock->GetInt(ptx_partcolremap, t)) {
      gradientValid = readSpline(*this, remapGradient, t, "partcolor_p", "partcolor_c");
      if (gradientValid) {
        colorChannel.gradient = &remapGradient;
        KestrixParticleTexBase::buildParticleChannelLut(colorChannel, n, pblock->GetInt(ptx_remapcolcomp, t));
      }
    }
  }
  lastUpdateTime = t;
  if (xyzGen) {
    xyzGen->Update(t, valid);
    // In object coordinates the shaded point is carried by the system's object matrix. For other
    // coordinate systems pointTransform keeps the identity set above.
    if (xyzGen->GetCoordSystem() == XYZ_COORDS) pointTransform = system->GetObjectTM(t);
  }
  dataLock.unlockWrite();
}

void KestrixParticleTexMax::particleColor(const Particle& particle, const Point3& q, ShadeContext& sc,
                                          float rgba[4]) {
  if (colorChannel.channel) {
    // Takes the particle's index in its system, not its array slot, since the gather may have
    // skipped or reordered particles.
    KestrixParticleTexBase::particleChannelColor(colorChannel, particle.index, rgba);
    return;
  }
  if (!map) {
    rgba[0] = rgba[1] = rgba[2] = rgba[3] = 1.0f;
    return;
  }
  TextureSampler sampler;
  float rows[12];
  particleSpaceRows(particle, rows);
  sampler.node = sc.Node();
  sampler.setSamplePoint(q - particlePoint(particle), q, lastUpdateTime, nullptr, rows);
  const AColor c = map->EvalColor(sampler);
  rgba[0] = c.r, rgba[1] = c.g, rgba[2] = c.b, rgba[3] = c.a;
}

AColor KestrixParticleTexMax::evalVoronoi(const Point3& q, ShadeContext& sc) {
  const AColor none(0.0f, 0.0f, 0.0f, 1.0f);
  if (!map) return none;
  KYXUtils::KyxKDTree::PT nearest[kVoronoiNeighbours];
  // The neighbour count is also the size of the local arrays, so found cannot be allowed to exceed
  // it.
  const int found = tree.findNearest({q.x, q.y, q.z}, nearest, kVoronoiNeighbours, kVoronoiReach, nullptr);
  if (found <= 0) return none;
  float distance[kVoronoiNeighbours], weight[kVoronoiNeighbours];
  int32_t index[kVoronoiNeighbours];
  for (int k = 0; k < found; ++k) {
    distance[k] = std::sqrt(nearest[k].distSq);
    index[k] = nearest[k].index;
  }
  KestrixParticleTexBase::voronoiWeights(found, distance, index, weight);
  AColor sum(0.0f, 0.0f, 0.0f, 0.0f);
  bool contributed = false;
  // Stops at the first weight below 1e-6 and does not look past it. Weights of 0.7, 0.3 and 0
  // evaluate two colours. Alpha comes from whether anything contributed, not from the particles'
  // own alpha.
  for (int k = 0; k < found && weight[k] >= kSmallestVoronoiWeight; ++k) {
    float rgba[4];
    particleColor(particles[index[k]], q, sc, rgba);
    sum.r += weight[k] * rgba[0], sum.g += weight[k] * rgba[1], sum.b += weight[k] * rgba[2];
    contributed = true;
  }
  sum.a = contributed ? 1.0f : 0.0f;
  return sum;
}

AColor KestrixParticleTexMax::evalShifted(const Point3& offset, const Point3& q, ShadeContext& sc) {
  if (!map) return AColor(0.0f, 0.0f, 0.0f, 0.0f);
  TextureSampler sampler;
  // Subtracting the offset moves the picture along it: with an offset of (1, 0, 0), the point (5,
  // 0, 0) shows what the map has at (4, 0, 0).
  const Point3 shifted = q - offset;
  sampler.node = sc.Node();
  // The inverse object matrix gives the sampler its way into the node's object space. Without a
  // node there is no such space, and the sampler gets the point alone.
  if (INode* node = sc.Node()) {
    float rows[12];
    matrixRows(Inverse(node->GetObjectTM(lastUpdateTime)), rows);
    sampler.setSamplePoint(shifted, shifted, lastUpdateTime, nullptr, rows);
  } else {
    sampler.setSamplePoint(shifted, shifted, lastUpdateTime);
  }
  return map->EvalColor(sampler);
}

AColor KestrixParticleTexMax::EvalColor(ShadeContext& sc) {
  // Held over the whole evaluation, because the particles, tree, map and channel reader are all
  // replaced by Update. Every return below has to release it.
  dataLock.lockRead();
  if (particles.count == 0) {
    dataLock.unlockRead();
    return AColor(0.0f, 0.0f, 0.0f, 1.0f);
  }
  const Point3 q = getTexturePoint(xyzGen, sc) * pointTransform;
  AColor result;
  if (blending == kBlendVoronoi) {
    result = evalVoronoi(q, sc);
  } else {
    Collector collector(*this, sc, q);
    tree.root.traverseSphere(tree, {q.x, q.y, q.z}, searchRadius, collector);
    KestrixParticleTexBase::ParticleCollector& c = collector.blend;
    if (flags & kShiftMode) {
      Point3 offset(c.vectorSum[0], c.vectorSum[1], c.vectorSum[2]);
      // Turns the summed displacement into an average. With no particle found the offset is left
      // as summed.
      if (c.count > kNoSum) offset = offset * (1.0f / c.count);
      result = evalShifted(offset, q, sc);
    } else {
      // Dividing by the weight sum makes a weighted mean: a red sum of 0.25 over weights totalling
      // 0.5 gives 0.5.
      if (blending == kBlendProportional && c.weightSum > kNoSum) {
        for (float& v : c.rgb) v /= c.weightSum;
        c.transmittance /= c.weightSum;
      }
      result = AColor(c.rgb[0], c.rgb[1], c.rgb[2], flags & kBlendAlpha ? 1.0f - c.transmittance : 1.0f);
    }
  }
  dataLock.unlockRead();
  return result;
}

BOOL KestrixParticleTexMax::Validator::Validate(PB2Value& v) {
  if (!v.r) return TRUE;
  // Must precede the cast, since the value can refer to any kind of scene object. The node is then
  // judged by the object it evaluates to at the current time.
  if (v.r->SuperClassID() != BASENODE_CLASS_ID) return FALSE;
  Object* obj = static_cast<INode*>(v.r)->EvalWorldState(GetCOREInterface()->GetTime()).obj;
  if (!obj) return FALSE;
  const Class_ID cid = obj->ClassID();
  if (obj->IsParticleSystem() || cid == KestrixIds::kThinkingParticlesClassId ||
      cid == KestrixIds::kPrtLoaderClassId)
    return TRUE;
  return obj->GetInterface(PARTICLEOBJECTEXT_INTERFACE) ? TRUE : FALSE;
}

void KestrixParticleTexMax::SystemExpander::OnNodeSelect(ReferenceMaker* owner) {
  IParamBlock2* pb = owner ? owner->GetParamBlock(blockIndex) : nullptr;
  if (pb) pb->SetValue(ptx_colpartchan, 0, u"");
}
