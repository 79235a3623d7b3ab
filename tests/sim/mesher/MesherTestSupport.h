// Parameters and fields for the mesher tests: a parameters double whose displacement map is a procedure,
// level-set sphere fields, and mesh checks.
#pragma once

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <utility>

#include "sim/mesher/Mesher.h"

namespace MesherTest {

class ProceduralParams : public MesherParams {
 public:
  LmUtils::Color sampleDisplacementMap(const LmUtils::Vector& point, KestrixFrameData*) override {
    ++samples;
    return map ? map(point) : LmUtils::Color{0, 0, 0};
  }
  // The displacement at a point; without one the parameters' own.
  LmUtils::Vector getDisplacement(int upAxis, const LmUtils::Vector& point, float filterSize,
                                  int jobIndex) override {
    return displace ? displace(point) : MesherParams::getDisplacement(upAxis, point, filterSize, jobIndex);
  }
  std::function<LmUtils::Color(const LmUtils::Vector&)> map;
  std::function<LmUtils::Vector(const LmUtils::Vector&)> displace;
  int samples = 0;
};

inline LmUtils::Transform identity() {
  LmUtils::Transform t;
  t.matrix.col[0] = {1, 0, 0};
  t.matrix.col[1] = {0, 1, 0};
  t.matrix.col[2] = {0, 0, 1};
  t.offset = {0, 0, 0};
  return t;
}

// Default render values (mesh mode 4 unless given), then a grid of n cells per axis without a frame.
inline void prepare(MesherParams& p, const int32_t* size, int renderMode = 4, int solidBelow = 0) {
  p.setValues(renderMode, 22, 0.5f, solidBelow, 0, 0, 0.5f, 50.0f, 0.0f, 0, 0.0f, 0.0f, 0.1f, 0.06f, true,
              20.0f, false, 20.0f, false, 20.0f, 0, 0.0f);
  p.setGrid(nullptr, size, identity(), identity(), false, true, 1.0f, nullptr, {0, 0, 1});
}

// A level set of a sphere: 0.5 on the sphere, rising by 0.25 per cell inwards, clamped to [0, 1].
inline KYXUtils::KyxArray<float, int64_t> sphereField(const int32_t* size, const float* centre,
                                                      float radius) {
  KYXUtils::KyxArray<float, int64_t> field;
  field.setSize(int64_t(size[0]) * size[1] * size[2]);
  for (int z = 0; z < size[2]; ++z)
    for (int y = 0; y < size[1]; ++y)
      for (int x = 0; x < size[0]; ++x) {
        const float dx = x - centre[0], dy = y - centre[1], dz = z - centre[2];
        const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
        field[x + int64_t(size[0]) * (y + int64_t(size[1]) * z)] =
            std::fmin(1.0f, std::fmax(0.0f, 0.5f + 0.25f * (radius - d)));
      }
  return field;
}

inline LmUtils::Vector pos(const KyxModifiableMesh& m, int v) {
  const float* p = m.vertices[v].pos;
  return {p[0], p[1], p[2]};
}

inline LmUtils::Vector triangleCross(const KyxModifiableMesh& m, int64_t t) {
  const auto& tri = m.triangles[t];
  const LmUtils::Vector a = pos(m, tri.v[0]), b = pos(m, tri.v[1]), c = pos(m, tri.v[2]);
  const LmUtils::Vector u = {b.x - a.x, b.y - a.y, b.z - a.z}, w = {c.x - a.x, c.y - a.y, c.z - a.z};
  return {u.y * w.z - u.z * w.y, u.z * w.x - u.x * w.z, u.x * w.y - u.y * w.x};
}

inline double area(const KyxModifiableMesh& m) {
  double total = 0;
  for (int64_t t = 0; t < m.triangles.count; ++t) {
    const LmUtils::Vector c = triangleCross(m, t);
    total += 0.5 * std::sqrt(double(c.x) * c.x + double(c.y) * c.y + double(c.z) * c.z);
  }
  return total;
}

// True when every edge is used by exactly two triangles, once in each direction (closed and consistently
// wound).
inline bool closedAndOriented(const KyxModifiableMesh& m) {
  std::map<std::pair<int, int>, int> directed;
  for (int64_t t = 0; t < m.triangles.count; ++t)
    for (int k = 0; k < 3; ++k) ++directed[{m.triangles[t].v[k], m.triangles[t].v[(k + 1) % 3]}];
  for (const auto& [edge, count] : directed) {
    if (count != 1) return false;
    const auto back = directed.find({edge.second, edge.first});
    if (back == directed.end() || back->second != 1) return false;
  }
  return !directed.empty();
}

// The twelve triangles of an axis-aligned box, wound so that (P1 - P0) x (P2 - P0) points outwards, in a KD
// tree whose ray test is the mesher's segment test with the orientation bits set by vertex index.
class BoxCutterTree : public KYXUtils::KyxKDTree {
 public:
  BoxCutterTree(const LmUtils::Vector& lo, const LmUtils::Vector& hi) {
    for (int i = 0; i < 8; ++i) corners[i] = {i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z};
    // Quads seen from outside, counter-clockwise.
    const int quads[6][4] = {{0, 4, 6, 2}, {1, 3, 7, 5}, {0, 1, 5, 4},
                             {2, 6, 7, 3}, {0, 2, 3, 1}, {4, 5, 7, 6}};
    for (int q = 0; q < 6; ++q) {
      const int* c = quads[q];
      const int a[3] = {c[0], c[1], c[2]}, b[3] = {c[0], c[2], c[3]};
      for (int k = 0; k < 3; ++k) {
        tris[2 * q][k] = a[k];
        tris[2 * q + 1][k] = b[k];
      }
    }
    EXPECT_TRUE(build(12, false, false, false));
  }
  void getObjectBox(int index, LmUtils::Box& out) override {
    out.pmin = {1e30f, 1e30f, 1e30f};
    out.pmax = {-1e30f, -1e30f, -1e30f};
    for (int k = 0; k < 3; ++k) {
      const LmUtils::Vector& p = corners[tris[index][k]];
      out.pmin = {std::fmin(out.pmin.x, p.x), std::fmin(out.pmin.y, p.y), std::fmin(out.pmin.z, p.z)};
      out.pmax = {std::fmax(out.pmax.x, p.x), std::fmax(out.pmax.y, p.y), std::fmax(out.pmax.z, p.z)};
    }
  }
  int intersectObject(int index, Ray& ray, float) override {
    const LmUtils::Vector p[3] = {corners[tris[index][0]], corners[tris[index][1]], corners[tris[index][2]]};
    int flags = 0;
    for (int k = 0; k < 3; ++k)
      if (tris[index][(k + 1) % 3] < tris[index][k]) flags |= 1 << k;
    return KYXUtils::segmentTriangleOrientation(p, ray, flags);
  }
  LmUtils::Vector getObjectNormal(int index, const Ray&) override {
    const LmUtils::Vector a = corners[tris[index][0]], b = corners[tris[index][1]],
                          c = corners[tris[index][2]];
    const LmUtils::Vector u = {b.x - a.x, b.y - a.y, b.z - a.z}, w = {c.x - a.x, c.y - a.y, c.z - a.z};
    LmUtils::Vector n = {u.y * w.z - u.z * w.y, u.z * w.x - u.x * w.z, u.x * w.y - u.y * w.x};
    const float len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    return {n.x / len, n.y / len, n.z / len};
  }

  LmUtils::Vector corners[8];
  int tris[12][3];
};

}  // namespace MesherTest
