/*
 * Scales a world point's displacement by the product of up to three fades: distance to chosen
 * objects, liquid speed and height. setup stores the flags, the inverse fade widths and the
 * transforms between grid cells and world that factor then reads, so it has to run first. The
 * frame pointer is kept but not owned, so the frame must outlive the calls to factor.
 */
#include "sim/mesher/DisplacementFade.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "kyxutils/MeshDistanceMeasurerDll.h"
#include "kyxutils/VectorOps.h"
#include "sim/core/frame/KestrixFrameData.h"
#include "sim/mesher/MesherParams.h"

using LmUtils::Vector;
namespace VectorOps = KYXUtils::VectorOps;

namespace {

// 1 / v within [0, 1000]; a zero gives the upper end.
float clampedInverse(float v) {
  if (v == 0.0f) return 1000.0f;
  // A negative v ends at 0, and a positive one below 0.001 at 1000.
  return std::clamp(1.0f / v, 0.0f, 1000.0f);
}

}  // namespace

DisplacementFade::DisplacementFade()
    : byLevel(0),
      byVelocity(0),
      levelHeight(0),
      levelFade(0),
      invLevelFade(0),
      invVelocityFade(0),
      frame(nullptr),
      fadeObjects(nullptr),
      geometryFade(0) {
  worldToCells.matrix.col[0] = {1, 0, 0};
  worldToCells.matrix.col[1] = {0, 1, 0};
  worldToCells.matrix.col[2] = {0, 0, 1};
  worldToCells.offset = {0, 0, 0};
  cellsToWorld = worldToCells;
}

DisplacementFade::~DisplacementFade() {
  if (fadeObjects != nullptr) KYXUtils::MeshDistanceMeasurerDll::destroy(fadeObjects);
  fadeObjects = nullptr;
}

void DisplacementFade::setup(KestrixFrameData* frameArg, float oceanLevelPercent, float levelFadePercent,
                             float velocityFade, float geometryFadeArg, bool byLevelArg, bool byVelocityArg,
                             const int32_t* gridSize, const LmUtils::Transform& nodeToGrid,
                             const LmUtils::Transform& nodeTransform, int upAxisIndex) {
  geometryFade = geometryFadeArg;
  byLevel = byLevelArg;
  byVelocity = byVelocityArg;
  frame = frameArg;
  LmUtils::Transform gridToNode = nodeToGrid;
  gridToNode.makeInverse();
  cellsToWorld = mesherTransformProduct(gridToNode, nodeTransform);
  worldToCells = cellsToWorld;
  worldToCells.makeInverse();
  if (byVelocity) {
    // factor reads three channels starting at 4, so the fade is dropped if one is missing. A null
    // frame leaves the flag set; factor tests for that itself.
    if (frame != nullptr && !(frame->hasChannel(4) && frame->hasChannel(5) && frame->hasChannel(6)))
      byVelocity = 0;
    invVelocityFade = clampedInverse(velocityFade);
  }
  if (byLevel) {
    const Vector* r = cellsToWorld.matrix.col;
    const Vector extent = VectorOps::add(VectorOps::add(VectorOps::scale(r[0], float(gridSize[0])),
                                                        VectorOps::scale(r[1], float(gridSize[1]))),
                                         VectorOps::scale(r[2], float(gridSize[2])));
    // One percent of the grid diagonal's component on the up axis. With a component of 200, e is
    // 2, so a level of 50 percent gives 100 and a fade of 10 percent gives 20.
    const float e = 0.01f * VectorOps::at(extent, upAxisIndex);
    levelHeight = e * oceanLevelPercent;
    levelFade = e * levelFadePercent;
    up = VectorOps::normaliseUnlessVanishing(nodeTransform.matrix.col[upAxisIndex]);
    invLevelFade = clampedInverse(levelFade);
  }
}

float DisplacementFade::factor(const Vector& point, int) const {
  float f = 1.0f;
  if (fadeObjects != nullptr && fadeObjects->isReady()) {
    const float p[3] = {point.x, point.y, point.z};
    if (fadeObjects->isInside(p)) return 0.0f;
    if (geometryFade > 1e-6f) {
      float distance = 0.0f;
      if (fadeObjects->query(p, geometryFade, 0, nullptr, &distance) != MeshDistanceMeasurer::kNothing) {
        // Smoothstep from 0 at the surface to 1 at geometryFade: c = 0.25 gives 2.5 * 0.0625 =
        // 0.156.
        const float c = distance / geometryFade;
        f = (3.0f - 2.0f * c) * c * c;
      }
    }
  }
  if (byVelocity && frame != nullptr) {
    const Vector q = VectorOps::transformPoint(worldToCells, point);
    const float qc[3] = {q.x, q.y, q.z};
    int32_t cell[3];
    bool inside = true;
    for (int a = 0; a < 3 && inside; ++a) {
      // floor sends -0.5 to cell -1, which is rejected below; a plain cast would put it in cell 0.
      const float c = std::floor(qc[a]);
      // A position beyond the integers (or not a number) names no cell.
      if (!(c >= float(INT_MIN) && c < float(INT_MAX))) {
        inside = false;
        break;
      }
      cell[a] = int32_t(c);
      inside = cell[a] >= 0 && cell[a] < frame->gridBox[3 + a] - frame->gridBox[a];
    }
    if (inside) {
      float v[3] = {0, 0, 0};
      frame->getVoxelValuesAtCell(cell, 4, 3, v);
      // The frame's grid motion: the velocity at which a point standing still in the scene moves through
      // the grid.
      const float* m = frame->gridMotion[0];
      float speed2 = 0.0f;
      for (int k = 0; k < 3; ++k) {
        // gridMotion is read as three rows of three followed by a translation row, applied to the
        // position in cells.
        const float r = q.x * m[k] + q.y * m[3 + k] + q.z * m[6 + k] + m[9 + k];
        speed2 += (v[k] - r) * (v[k] - r);
      }
      f *= std::clamp(1.0f - std::sqrt(speed2) * invVelocityFade, 0.0f, 1.0f);
    }
  }
  if (byLevel) {
    // Height is measured from the grid's origin along up. With levelHeight 100 and levelFade 20,
    // the fade is 1 up to h = 100, 0.5 at 110 and 0 from 120.
    const float h = VectorOps::dot(VectorOps::sub(point, cellsToWorld.offset), up);
    f *= std::clamp((levelHeight + levelFade - h) * invLevelFade, 0.0f, 1.0f);
  }
  return f;
}
