// The cutter carves the channel with scene geometry before the marching cubes: every grid line is cast as a
// ray through the cutter's triangle tree; the cells on the cut-away side are emptied and the two values that
// straddle each cut are rewritten so that linear interpolation at 0.5 crosses exactly at the cut, leaning
// with the cutter's normal. The iso-value 0.5 is the cutter's own, whatever the surface level.
#include <cmath>

#include "kyxutils/VectorOps.h"
#include "sim/mesher/Mesher.h"

using KYXUtils::Job;
using KYXUtils::KyxKDTree;
using LmUtils::Vector;
namespace VectorOps = KYXUtils::VectorOps;

namespace {

constexpr int kMaxHitsPerLine = 10000;
constexpr char kCutAway = char(0x80);

// The transpose of the inverse of the 3x3 part, negated for a mirroring transform: it carries normals.
LmUtils::Matrix normalMatrix(const LmUtils::Transform& m) {
  const Vector* c = m.matrix.col;
  const double det = double(c[0].x) * (double(c[1].y) * c[2].z - double(c[1].z) * c[2].y) -
                     double(c[0].y) * (double(c[1].x) * c[2].z - double(c[1].z) * c[2].x) +
                     double(c[0].z) * (double(c[1].x) * c[2].y - double(c[1].y) * c[2].x);
  LmUtils::Matrix inv = m.matrix;
  inv.makeInverse();
  LmUtils::Matrix t;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) VectorOps::at(t.col[i], j) = VectorOps::at(inv.col[j], i);
  if (det < 0)
    for (auto& col : t.col) col = VectorOps::scale(col, -1.0f);
  return t;
}

// A boundary value goes into a cell that has none yet on any axis, or whose value is below it.
inline void writeBoundary(float* values, char* flags, int64_t cell, float w, int axis) {
  if (!(flags[cell] & 7) || !(values[cell] >= w)) values[cell] = w;
  flags[cell] = char(flags[cell] | (1 << axis));
}

}  // namespace

void Mesher::cutterJob(Job* job) {
  const MesherBuildArgs& args = *static_cast<MesherBuildArgs*>(buildArgs);
  const MesherCutter& cutter = *args.cutter;
  const MesherParams& params = *args.params;
  KyxKDTree& tree = *cutter.tree;
  float* values = channelData;
  char* flags = cellFlags.data;
  const int32_t* size = params.gridSize;
  const int64_t stride[3] = {1, size[0], int64_t(size[0]) * size[1]};
  const int jobs = jobSet != nullptr && jobSet->count > 0 ? jobSet->count : 1;
  const bool invert = cutter.invert != 0;

  const LmUtils::Transform m = mesherTransformProduct(
      mesherTransformProduct(cutter.cutterToWorld, cutter.worldToNode), cutter.nodeToGrid);
  LmUtils::Transform gridToCutter = m;
  gridToCutter.makeInverse();
  const LmUtils::Matrix normals = normalMatrix(m);

  for (int a = 0; a < 3; ++a) {
    const int b = (a + 1) % 3, c = (a + 2) % 3;
    const int32_t length = size[a];
    Vector step = {0, 0, 0};
    VectorOps::at(step, a) = 1.0f;
    const Vector direction = VectorOps::transformVector(gridToCutter, step);
    for (int32_t u = job->index; u < size[b]; u += jobs) {
      for (int32_t w = 0; w < size[c]; ++w) {
        Vector start = {0, 0, 0};
        VectorOps::at(start, b) = float(u);
        VectorOps::at(start, c) = float(w);
        const int64_t first = int64_t(u) * stride[b] + int64_t(w) * stride[c];
        KyxKDTree::Ray ray;
        ray.origin = VectorOps::transformPoint(gridToCutter, start);
        ray.direction = direction;
        ray.computeInverseDirection();
        ray.tmin = 0.0f;
        ray.tmax = 1e18f;
        int32_t s = 0;
        int64_t boundary = -1;
        bool boundaryBelow = false;
        float boundaryOld = 0.0f;
        for (int hit = 0; hit < kMaxHitsPerLine; ++hit) {
          int hitType = 0;
          const int object = tree.root.intersectRay(tree, ray, nullptr, 0.0f, &hitType);
          bool marked;
          int32_t e;
          const float d = ray.tmax;
          if (object < 0) {
            marked = !invert;
            e = length;
            if (boundary >= 0 && marked != boundaryBelow) {
              values[boundary] = boundaryOld;
              flags[boundary] = char(flags[boundary] & ~(1 << a));
            }
          } else {
            marked = invert == (hitType != 1);
            e = d < float(length) ? int32_t(d) : length;
          }
          if (marked) {
            for (int32_t i = s; i < e; ++i) {
              const int64_t cell = first + i * stride[a];
              flags[cell] = char(flags[cell] | kCutAway);
            }
            s = e;
          }
          if (e == length) break;
          Vector n = tree.getObjectNormal(object, ray);
          n = VectorOps::normaliseUnlessVanishing(
              VectorOps::transformVector(LmUtils::Transform{normals, {0, 0, 0}}, n));
          if (invert) n = VectorOps::scale(n, -1.0f);
          s = e;
          if (e < length - 1) {
            float f = d - float(e);
            const int64_t ce = first + e * stride[a], cn = ce + stride[a];
            if (f * values[cn] + (1.0f - f) * values[ce] > 0.5f) {
              if (invert) f = hitType == 1 ? f + (1.0f - f) * 0.1f : f * 0.9f;
              const float na = VectorOps::at(n, a);
              writeBoundary(values, flags, ce, f * 0.5f * na + 0.5f, a);
              boundaryOld = values[cn];
              writeBoundary(values, flags, cn, (f - 1.0f) * 0.5f * na + 0.5f, a);
              boundary = cn;
              boundaryBelow = (f - 1.0f) * 0.5f * na < 0.0f;
              s = e + 2;
            }
          }
          ray.tmin = float(e + 1);
          ray.tmax = 1e10f;
        }
      }
    }
    if (barrier()) return;
  }

  const int64_t cells = int64_t(size[0]) * size[1] * size[2];
  for (int64_t i = job->begin; i < job->end && i < cells; ++i) {
    if ((flags[i] & kCutAway) && !(flags[i] & 7)) values[i] = 0.0f;
  }
}
