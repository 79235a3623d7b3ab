/*
 * Gives the k-d trees their view of the particles, as points for nearest-neighbour searches or as
 * spheres for ray hits, and builds the tree that the render mode calls for. The trees refer to
 * particles by index and read them from the shared arrays, so those arrays must keep their order
 * and storage while a tree is in use. After a build the root box goes to the owning shader; in
 * point mode the fresh tree is also searched to derive the render and shadow steps from the point
 * spacing.
 */
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "kyxutils/Log.h"
#include "shading/ParticleShader.h"
#include "shading/Transform12.h"
#include "sim/core/bodies/VoxelGeometry.h"

using KYXUtils::KyxKDTree;
using KYXUtils::logMessage;
using LmUtils::Vector;

// ---------------------------------------------------------------------------------------------------------
// PointTree

void ParticleShaderCommon::PointTree::getObjectBox(int index, LmUtils::Box& out) {
  const float* p = points[index].position;
  const float e = common->ptSizeExtra;
  out.pmin = {p[0] - e, p[1] - e, p[2] - e};
  out.pmax = {p[0] + e, p[1] + e, p[2] + e};
}

Vector ParticleShaderCommon::PointTree::getObjectCenter(int index) {
  const float* p = points[index].position;
  return {p[0], p[1], p[2]};
}

float ParticleShaderCommon::PointTree::getDistanceSq(int index, const Vector& q) {
  const float* p = points[index].position;
  const float dx = p[0] - q.x, dy = p[1] - q.y, dz = p[2] - q.z;
  return dx * dx + dy * dy + dz * dz;
}

void ParticleShaderCommon::PointTree::getObjectTransform(int, LmUtils::Transform&) {}

bool ParticleShaderCommon::PointTree::checkAbort(int progressValue) {
  return shader != nullptr && shader->progressUpdate(progressValue, KyxKDTree::kProgressTotal);
}

// ---------------------------------------------------------------------------------------------------------
// SphereTree

void ParticleShaderCommon::SphereTree::getObjectBox(int index, LmUtils::Box& out) {
  const PRT& s = common->prts[index];
  const float r = s.radius;
  out.pmin = {s.position[0] - r, s.position[1] - r, s.position[2] - r};
  out.pmax = {s.position[0] + r, s.position[1] + r, s.position[2] + r};
}

// Stretches the sphere along its blurred path. With v = (4, 0, 0), duration 1 and radius 1 the
// half path is 2 and the third axis (3, 0, 0), which reaches from the middle of the path to the
// far surface at its end. The offset is the centre that intersectObject uses at t = 0.5.
void ParticleShaderCommon::SphereTree::getObjectTransform(int index, LmUtils::Transform& out) {
  const PRT& s = common->prts[index];
  const VolumeShaderSettings& st = shader->settings;
  Vector v = {0.0f, 0.0f, 0.0f};
  if (index < common->velocities.count) v = common->velocities[index];
  const float half = 0.5f * st.motionBlurDuration;
  const Vector h = {v.x * half, v.y * half, v.z * half};
  const float hh = h.x * h.x + h.y * h.y + h.z * h.z;
  // The threshold also keeps len above zero for the division below. With radius 1, a half path
  // shorter than about 0.032 counts as standing still.
  if (hh > 0.001f * s.radiusSq) {
    Vector basis[3];
    makeOrthoBasis(h, basis, true);
    const float len = std::sqrt(hh);
    const float k = (len + s.radius) / len;
    out.matrix.col[0] = {basis[0].x * s.radius, basis[0].y * s.radius, basis[0].z * s.radius};
    out.matrix.col[1] = {basis[1].x * s.radius, basis[1].y * s.radius, basis[1].z * s.radius};
    out.matrix.col[2] = {h.x * k, h.y * k, h.z * k};
    const float c = st.motionBlurCenter;
    out.offset = {s.position[0] + v.x * c, s.position[1] + v.y * c, s.position[2] + v.z * c};
  } else {
    out.matrix.col[0] = {s.radius, 0.0f, 0.0f};
    out.matrix.col[1] = {0.0f, s.radius, 0.0f};
    out.matrix.col[2] = {0.0f, 0.0f, s.radius};
    out.offset = {s.position[0], s.position[1], s.position[2]};
  }
}

// Returns 0 for a miss, 1 for a hit on entering and 2 for one on leaving. A hit shortens ray.tmax,
// so a sphere tested later counts only if it is nearer.
int ParticleShaderCommon::SphereTree::intersectObject(int index, Ray& ray, float t) {
  const PRT& s = common->prts[index];
  Vector c = {s.position[0], s.position[1], s.position[2]};
  const VolumeShaderSettings& st = shader->settings;
  if (st.motionBlurOn && index < common->velocities.count) {
    const Vector& v = common->velocities[index];
    // With duration 2 and centre 0, t = 0 gives k = -1 and t = 1 gives k = 1.
    const float k = (t - 0.5f) * st.motionBlurDuration + st.motionBlurCenter;
    c = {c.x + v.x * k, c.y + v.y * k, c.z + v.z * k};
  }
  const Vector o = {ray.origin.x - c.x, ray.origin.y - c.y, ray.origin.z - c.z};
  const Vector& d = ray.direction;
  const Vector x = {o.y * d.z - o.z * d.y, o.z * d.x - o.x * d.z, o.x * d.y - o.y * d.x};
  // The squared cross product is T times the squared distance of the ray's line from the centre,
  // so the miss test needs neither a division nor a unit direction.
  const float m = x.x * x.x + x.y * x.y + x.z * x.z;
  const float T = d.x * d.x + d.y * d.y + d.z * d.z;
  if (m > T * s.radiusSq) return 0;
  const float disc = T * s.radiusSq - m;
  const float b = o.x * d.x + o.y * d.y + o.z * d.z;
  const float e = o.x * o.x + o.y * o.y + o.z * o.z - s.radiusSq;
  // Bubbles get no wider limit than other spheres: a leaving hit beyond tmax would replace a nearer hit that
  // another bubble of the leaf gave, and the surface in between would be lost.
  const float u = ray.tmax;
  float enter, leave;
  // Each branch forms q from terms of like sign and takes the other root from e, which avoids
  // cancellation. For o = (0, 0, -5), d = (0, 0, 1) and radius 2, q is 7 and e is 21, so enter is
  // 3 and leave is 7.
  if (b >= 0.0f) {
    const float q = -b - std::sqrt(disc);
    enter = q / T;
    leave = e / q;
  } else {
    const float q = std::sqrt(disc) - b;
    enter = e / q;
    leave = q / T;
  }
  int result = 0;
  float hit = 0.0f;
  // The leaving side is tried only when the entry is outside the interval, as for a ray that
  // starts inside the sphere.
  if (ray.tmin < enter && enter < u) {
    result = 1;
    hit = enter;
  } else if (ray.tmin < leave && leave < u) {
    result = 2;
    hit = leave;
  }
  if (result == 0) return 0;
  ray.tmax = hit;
  return result;
}

bool ParticleShaderCommon::SphereTree::checkAbort(int progressValue) {
  return shader != nullptr && shader->progressUpdate(progressValue, KyxKDTree::kProgressTotal);
}

// ---------------------------------------------------------------------------------------------------------
// buildParticleTree

namespace {

// The mean distance of sampled points to their nearest other point; `bad` counts the nearly coincident ones.
double estimateSpacing(ParticleShaderCommon::PointTree& tree, int n, int& bad) {
  bad = 0;
  if (n < 2) return 1.0;
  constexpr int kSamples = 1000;
  // The fixed seed makes the estimate repeatable for the same tree. Points are drawn with
  // repetition, so 1000 searches run even for two points.
  uint32_t state = 16941351u;
  double sum = 0.0;
  for (int k = 0; k < kSamples; ++k) {
    const uint32_t s1 = particleLcg(state);
    const uint32_t s2 = particleLcg(s1);
    state = s2;
    // Joins the upper halves of two draws: s1 = 0x12345678 and s2 = 0x9abcdef0 give 0x9abc1234
    // before the modulo.
    const uint32_t index = ((s2 & 0xFFFF0000u) + (s1 >> 16)) % uint32_t(n);
    // Without the skip, a point would find itself at distance 0.
    KyxKDTree::Skip self{int(index)};
    KyxKDTree::PT found[1];
    const Vector p = tree.getObjectCenter(int(index));
    const int hits = tree.findNearest(p, found, 1, 1e17f, &self);
    // A search without a hit leaves 0 here, which lowers the mean and counts as bad.
    float dist = 0.0f;
    if (hits > 0) dist = std::sqrt(found[0].distSq);
    sum += double(dist);
    if (dist < 0.001f) ++bad;
  }
  return sum / double(kSamples);
}

}  // namespace

void ParticleShaderCommon::buildParticleTree(ParticleShaderBasic& owner) {
  logMessage(0, "#build tree %llx mode:%d\n",
             static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(this)), renderMode);
  owner.settings.velocityAvailable = true;
  freeLightCachePool();
  for (int i = 0; i < 2; ++i) steps[i] = collected[i] = cycles[i] = 0;

  if (renderMode == kPoints) {
    const int n = points.count;
    logMessage(0, "#point tree n:%d\n", n);
    if (n == 0) return;
    // Must be set before the build, whose callbacks read through it. It is a bare pointer, so it
    // has to be set again if the array is reallocated.
    pointTree.points = points.data;
    if (!pointTree.build(n, false, true, ptSizeExtra == 0.0f)) {
      stopFlag.store(1);
      logMessage(2, "ParticleShaderCommon::buildParticleTree 1 out of memory\n");
      return;
    }
    // An abort leaves the owner's box and steps as they were and, unlike a failed build, does not
    // set stopFlag here.
    if (pointTree.modeFlags & KyxKDTree::kModeAborted) {
      logMessage(0, "#point tree aborted \n");
      return;
    }
    const LmUtils::Box box = pointTree.root.box;
    const float dx = box.pmax.x - box.pmin.x, dy = box.pmax.y - box.pmin.y, dz = box.pmax.z - box.pmin.z;
    float grow = 0.001f * std::sqrt(dx * dx + dy * dy + dz * dz);
    // Points on a line or a plane make a flat box, which would cut every ray's segment to nothing: such a
    // box is grown by at least the largest particle's size on every axis.
    float radius = ptSizeExtra;
    for (int i = 0; i < n; ++i) radius = std::max(radius, points[i].size);
    // Points on a plane with size 0.5 have one side of 0, which is below 1, so every face moves
    // out by at least 0.5.
    if (std::min({dx, dy, dz}) < 2.0f * radius) grow = std::max(grow, radius);
    owner.gridBoxF[0] = box.pmin.x - grow;
    owner.gridBoxF[1] = box.pmin.y - grow;
    owner.gridBoxF[2] = box.pmin.z - grow;
    owner.gridBoxF[3] = box.pmax.x + grow;
    owner.gridBoxF[4] = box.pmax.y + grow;
    owner.gridBoxF[5] = box.pmax.z + grow;
    int bad = 0;
    // Has to follow the build, because it searches the finished tree.
    const double step = estimateSpacing(pointTree, n, bad);
    owner.settings.renderStep = float(step);
    owner.settings.shadowStep = float(2.0 * step);
    logMessage(0, "# point mode spec. n:%d step:%f badprt:%d bbox %f %f %f / %f %f %f\n", n, step, bad,
               double(box.pmin.x), double(box.pmin.y), double(box.pmin.z), double(box.pmax.x),
               double(box.pmax.y), double(box.pmax.z));
    owner.flags |= 0x2002u;
    if (owner.flags & VolumeShader::kLightCache) {
      lcPrts.freeMem();
      const LCprt empty;
      if (!lcPrts.setSize(n, &empty, true)) {
        stopFlag.store(1);
        logMessage(2, "ParticleShaderCommon::buildParticleTree 1 out of memory\n");
      }
    }
    return;
  }

  const int n = prts.count;
  sphereTree.bubbles = renderMode == kBubbles;
  if (!sphereTree.build(n, owner.settings.motionBlurOn, true, false)) {
    stopFlag.store(1);
    logMessage(2, "ParticleShaderCommon::buildParticleTree 2 out of memory\n");
    return;
  }
  const LmUtils::Box box = sphereTree.root.box;
  logMessage(0, "#particles %d, negativeDisplacement:%d bbox:%f %f %f / %f %f %f\n", n,
             negativeDisplacements.count, double(box.pmin.x), double(box.pmin.y), double(box.pmin.z),
             double(box.pmax.x), double(box.pmax.y), double(box.pmax.z));
  float identity[12];
  Transform12::identity(identity);
  owner.setTransforms(identity, identity, identity);
  owner.gridBoxF[0] = box.pmin.x;
  owner.gridBoxF[1] = box.pmin.y;
  owner.gridBoxF[2] = box.pmin.z;
  owner.gridBoxF[3] = box.pmax.x;
  owner.gridBoxF[4] = box.pmax.y;
  owner.gridBoxF[5] = box.pmax.z;
  // With no spheres the box written above bounds nothing, so the flag is cleared even if an
  // earlier build had set it.
  if (n > 0)
    owner.flags |= VolumeShader::kGridBoxSet;
  else
    owner.flags &= ~VolumeShader::kGridBoxSet;
}
