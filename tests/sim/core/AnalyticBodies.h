// Scene bodies with exact geometry for the rigid-body tests: a sphere and an axis-aligned box, in voxel units
// of the solver grid (the body transform is not applied to the geometry). Both emit a configurable source
// record and count the queries made of them.
#pragma once

#include <algorithm>
#include <cmath>
#include <mutex>

#include "kyxutils/VectorOps.h"
#include "sim/core/bodies/HitPoint.h"
#include "sim/core/bodies/SceneRigidBody.h"

namespace CoreTest {

class AnalyticBody : public SceneRigidBody {
 public:
  AnalyticBody() {
    emission = HitPoint{};
    emission.channelMask = 0;
    emission.index = -1;
  }

  MeshTreeMax* getGeometry() override { return nullptr; }
  void detach() override { ++detachCalls; }
  bool takesPartInStep() override { return true; }
  bool isVolumeBody() override { return false; }

  // Fills the channels the caller asks for (hit.channelMask on input) that the body emits; the scalar too.
  void getEmissionAtCell(int /*time*/, const int cell[3], HitPoint& hit, int face) override {
    {
      // The voxelizator's jobs ask at once.
      std::lock_guard<std::mutex> hold(queryLock);
      ++emissionQueries;
      lastFace = face;
      for (int a = 0; a < 3; ++a) lastCell[a] = cell ? cell[a] : 0;
    }
    const uint32_t mask = uint32_t(hit.channelMask) & uint32_t(emission.channelMask);
    for (int n = 0; n < 26; ++n) {
      if ((mask >> n) & 1) hit.values[n] = emission.values[n];
    }
    hit.channelMask = int32_t(mask);
    hit.scalar = emission.scalar;
    hit.flags |= emission.flags;
  }

  // Signed distance (negative inside) and outward normal at a point.
  virtual float signedDistance(const LmUtils::Vector& p) const = 0;
  virtual LmUtils::Vector normalAt(const LmUtils::Vector& p) const = 0;

  bool isInside(const LmUtils::Vector& p, int /*time*/) override { return signedDistance(p) < 0.0f; }

  // The nearest surface point, margin further out along the normal; the face is 0.
  bool pushOut(const LmUtils::Vector& p, int /*time*/, float margin, LmUtils::Vector* out,
               int* outId) override {
    namespace V = KYXUtils::VectorOps;
    const LmUtils::Vector n = normalAt(p);
    const float d = signedDistance(p);
    if (out) *out = V::add(p, V::scale(n, margin - d));
    if (outId) *outId = 0;
    return true;
  }

  // Records of this body's hits carry its emission flags and the face index.
  void stampHit(HitPoint& hit, float t, const LmUtils::Vector& normal, int face) const {
    hit.distance = t;
    hit.normal[0] = normal.x;
    hit.normal[1] = normal.y;
    hit.normal[2] = normal.z;
    hit.index = face;
    hit.flags = (hit.flags & ~HitPoint::kEmitting) | (emission.flags & HitPoint::kEmitting);
  }

  HitPoint emission;
  // Query bookkeeping, written under queryLock; read once the run is over.
  int emissionQueries = 0;
  int lastFace = 0;
  int lastCell[3] = {0, 0, 0};
  std::mutex queryLock;
  int detachCalls = 0;
};

class SphereBody : public AnalyticBody {
 public:
  SphereBody(const LmUtils::Vector& c, float r) : centre(c), radius(r) {}

  void getBoundingBox(LmUtils::Box* out, int /*time*/) override {
    out->pmin = {centre.x - radius, centre.y - radius, centre.z - radius};
    out->pmax = {centre.x + radius, centre.y + radius, centre.z + radius};
  }

  float signedDistance(const LmUtils::Vector& p) const override {
    namespace V = KYXUtils::VectorOps;
    const LmUtils::Vector r = V::sub(p, centre);
    return std::sqrt(V::dot(r, r)) - radius;
  }

  LmUtils::Vector normalAt(const LmUtils::Vector& p) const override {
    namespace V = KYXUtils::VectorOps;
    const LmUtils::Vector r = V::sub(p, centre);
    const float l = std::sqrt(V::dot(r, r));
    return l > 0.0f ? V::scale(r, 1.0f / l) : LmUtils::Vector{0.0f, 0.0f, 1.0f};
  }

  // The nearest crossing with t in [hit.distance, maxDistance].
  bool intersect(const LmUtils::Vector& origin, const LmUtils::Vector& direction, float maxDistance,
                 HitPoint& hit) override {
    namespace V = KYXUtils::VectorOps;
    const LmUtils::Vector o = V::sub(origin, centre);
    const double a = V::dot(direction, direction);
    const double b = 2.0 * V::dot(o, direction);
    const double c = double(V::dot(o, o)) - double(radius) * radius;
    const double disc = b * b - 4.0 * a * c;
    if (a <= 0.0 || disc < 0.0) return false;
    const double root = std::sqrt(disc);
    const double ts[2] = {(-b - root) / (2.0 * a), (-b + root) / (2.0 * a)};
    for (double t : ts) {
      if (t >= hit.distance && t <= maxDistance) {
        const LmUtils::Vector p = V::add(origin, V::scale(direction, float(t)));
        stampHit(hit, float(t), normalAt(p), 0);
        return true;
      }
    }
    return false;
  }

  LmUtils::Vector centre;
  float radius;
};

class BoxBody : public AnalyticBody {
 public:
  explicit BoxBody(const LmUtils::Box& b) : box(b) {}

  void getBoundingBox(LmUtils::Box* out, int /*time*/) override { *out = box; }

  float signedDistance(const LmUtils::Vector& p) const override {
    namespace V = KYXUtils::VectorOps;
    float outside = 0.0f;
    float inside = -1e30f;
    for (int a = 0; a < 3; ++a) {
      const float d = std::max(V::at(box.pmin, a) - V::at(p, a), V::at(p, a) - V::at(box.pmax, a));
      if (d > 0.0f) outside += d * d;
      inside = std::max(inside, d);
    }
    return outside > 0.0f ? std::sqrt(outside) : inside;
  }

  // The normal of the face nearest to p (inside) or of the side p lies beyond (outside).
  LmUtils::Vector normalAt(const LmUtils::Vector& p) const override {
    namespace V = KYXUtils::VectorOps;
    int bestAxis = 0;
    float bestSide = -1.0f;
    float best = -1e30f;
    for (int a = 0; a < 3; ++a) {
      const float low = V::at(box.pmin, a) - V::at(p, a);
      const float high = V::at(p, a) - V::at(box.pmax, a);
      if (low > best) {
        best = low;
        bestAxis = a;
        bestSide = -1.0f;
      }
      if (high > best) {
        best = high;
        bestAxis = a;
        bestSide = 1.0f;
      }
    }
    LmUtils::Vector n = {0.0f, 0.0f, 0.0f};
    V::at(n, bestAxis) = bestSide;
    return n;
  }

  // Slab crossings; the face index is 2 * axis + (1 for the high face).
  bool intersect(const LmUtils::Vector& origin, const LmUtils::Vector& direction, float maxDistance,
                 HitPoint& hit) override {
    namespace V = KYXUtils::VectorOps;
    double entry = -1e30, exit = 1e30;
    int entryFace = 0, exitFace = 0;
    for (int a = 0; a < 3; ++a) {
      const double o = V::at(origin, a);
      const double d = V::at(direction, a);
      const double lo = V::at(box.pmin, a);
      const double hi = V::at(box.pmax, a);
      if (d == 0.0) {
        if (o < lo || o > hi) return false;
        continue;
      }
      double t0 = (lo - o) / d, t1 = (hi - o) / d;
      int f0 = 2 * a, f1 = 2 * a + 1;
      if (t0 > t1) {
        std::swap(t0, t1);
        std::swap(f0, f1);
      }
      if (t0 > entry) {
        entry = t0;
        entryFace = f0;
      }
      if (t1 < exit) {
        exit = t1;
        exitFace = f1;
      }
    }
    if (entry > exit) return false;
    const double ts[2] = {entry, exit};
    const int faces[2] = {entryFace, exitFace};
    for (int i = 0; i < 2; ++i) {
      if (ts[i] >= hit.distance && ts[i] <= maxDistance) {
        LmUtils::Vector n = {0.0f, 0.0f, 0.0f};
        V::at(n, faces[i] / 2) = (faces[i] & 1) ? 1.0f : -1.0f;
        stampHit(hit, float(ts[i]), n, faces[i]);
        return true;
      }
    }
    return false;
  }

  LmUtils::Box box;
};

}  // namespace CoreTest
