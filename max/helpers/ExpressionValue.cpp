/*
 * Works out one leaf of a condition for a cell or particle, writes its label and readies the
 * outside data it reads. prepare has to run before the step's evaluations: it stores the grid's
 * placement and size for texture samples, fills the distance measurer and updates the texture
 * tree. evaluate is const and works from those members and the context it is given, falling back
 * to a fixed value where a source needs a position and has none. The source field picks the branch
 * in evaluate, getText and prepare alike.
 */
#include "max/helpers/ExpressionValue.h"

#include <cmath>
#include <cstring>

#include "kyxutils/MeshDistanceMeasurerDll.h"
#include "max/runcontrol/TextureSampling.h"
#include "max/simulator/ChannelCodes.h"
#include "max/simulator/DistanceToGeometry.h"
#include "max/simulator/NodeMeshMeasurer.h"
#include "max/simulator/VoxelRandom.h"
#include "platform/host/INode.h"
#include "platform/host/Texmap.h"
#include "sim/core/solver/FluidCoreBase.h"

using KYXUtils::KyxString;

namespace {

// The map and its sub-maps brought to t before the simulation threads sample them.
void expressionTextureUpdate(Texmap* map, TimeValue t) {
  // Update narrows this interval, but the result is dropped, so each call updates the whole tree
  // again even if t has not moved.
  Interval valid = FOREVER;
  map->LoadMapFiles(t);
  map->Update(t, valid);
  // Empty sub-map slots come back null and are skipped. The recursion reaches maps at any depth.
  for (int i = 0; i < map->NumSubTexmaps(); ++i)
    if (Texmap* sub = map->GetSubTexmap(i)) expressionTextureUpdate(sub, t);
}

}  // namespace

// The measurer is owned through a raw pointer, which is why copying is deleted: two copies would
// destroy the same one.
ExpressionValue::~ExpressionValue() {
  if (measurer) KYXUtils::MeshDistanceMeasurerDll::destroy(measurer);
}

float expressionRandomValue(const LmUtils::Vector& position, FluidCoreBase* core, float low, float high) {
  // The core keeps no cumulative grid offset: its cells are counted from its current corner.
  const int32_t origin[3] = {0, 0, 0};
  // Without a core the step counter counts as 0, so a cell then keeps one number from step to
  // step.
  const float p[3] = {position.x, position.y, position.z};
  return voxelRandom(p, origin, core ? core->stats.stepCount : 0, low, high);
}

float ExpressionValue::evaluate(const ExpressionContext& context) const {
  switch (source) {
    case kNumber:
      return number;
    case kRandom:
      // With no position there is no cell to draw for, so the lower bound stands in.
      return context.position ? expressionRandomValue(*context.position, context.core, randomMin, randomMax)
                              : randomMin;
    // Component -1 asks for a vector's length, which only particle channel 1 offers here. It
    // passes stride * channel as the channel and 1 as the stride: with a stride of 8 that is slot
    // 8, step 1. Other cases give 0.
    case kChannel:
      // The length of a vector is read from its first component's slot on.
      if (component == -1)
        return mode == kParticleChannelCodes && channel == 1 && context.values
                   ? pickChannelValue(mode, context.values, context.stride * channel, 1, -1)
                   : 0.0f;
      return pickChannelValue(mode, context.values, channel, context.stride, component);
    case kDistance: {
      if (!context.position) return kNoGeometryDistance;
      const float p[3] = {context.position->x, context.position->y, context.position->z};
      return distanceToGeometry(p, measurer);
    }
    case kTexture: {
      if (!texture || !context.position) return 0.0f;
      const Point3 p(context.position->x, context.position->y, context.position->z);
      const Box3 box(Point3(0.0f, 0.0f, 0.0f), Point3(float(gridSize[0]), float(gridSize[1]), float(gridSize[2])));
      TextureSamplePoint at;
      at.coords = p;
      at.point = p;
      at.time = context.time;
      at.pointTransformRows = gridToWorldRows;
      at.objectTransformRows = gridToWorldRows;
      at.box = &box;
      return sampleTextureMono(texture, at);
    }
    default:
      return 0.0f;
  }
}

void ExpressionValue::getText(KyxString& text, bool shortForm) {
  switch (source) {
    case kNumber:
      text.format("%.3f", double(number));
      break;
    case kRandom:
      text.format(shortForm ? "[%.3f : %.3f]" : "Rand %.3f : %.3f", double(randomMin), double(randomMax));
      break;
    case kChannel:
      channelDisplayName(text, mode == kParticleChannelCodes, channel, component);
      break;
    case kDistance:
      if (distanceNode)
        text = (shortForm ? "[" : "[Distance to ") + KyxString(distanceNode->GetName()) + "]";
      else
        text = "[No node]";
      break;
    case kTexture:
      if (texture)
        text = (shortForm ? "[" : "[Intensity of ") + KyxString(texture->GetName().data()) + "]";
      else
        text = "[No texture]";
      break;
    default:
      text = "";
  }
}

void ExpressionValue::prepare(TimeValue t, const LmUtils::Transform& worldToGrid,
                              const LmUtils::Transform& gridToWorld, const int* size) {
  // Each axis fills three consecutive floats and the translation takes entries 9 to 11, the layout
  // evaluate hands to the texture sampler.
  for (int r = 0; r < 3; ++r) {
    gridToWorldRows[3 * r] = gridToWorld.matrix.col[r].x;
    gridToWorldRows[3 * r + 1] = gridToWorld.matrix.col[r].y;
    gridToWorldRows[3 * r + 2] = gridToWorld.matrix.col[r].z;
  }
  gridToWorldRows[9] = gridToWorld.offset.x;
  gridToWorldRows[10] = gridToWorld.offset.y;
  gridToWorldRows[11] = gridToWorld.offset.z;
  // A null size keeps the grid size of the previous call.
  if (size)
    for (int k = 0; k < 3; ++k) gridSize[k] = size[k];
  if (source == kDistance) {
    const Matrix3 tm(Point3(worldToGrid.matrix.col[0].x, worldToGrid.matrix.col[0].y, worldToGrid.matrix.col[0].z),
                     Point3(worldToGrid.matrix.col[1].x, worldToGrid.matrix.col[1].y, worldToGrid.matrix.col[1].z),
                     Point3(worldToGrid.matrix.col[2].x, worldToGrid.matrix.col[2].y, worldToGrid.matrix.col[2].z),
                     Point3(worldToGrid.offset.x, worldToGrid.offset.y, worldToGrid.offset.z));
    // A failed update also empties the measurer, or the mesh of an earlier step would go on being
    // measured.
    if (!distanceNode || !updateNodeMesh(measurerHelper, &measurer, distanceNode, tm, t))
      measurerHelper.initMeasurer(&measurer);
  }
  if (source == kTexture && texture) expressionTextureUpdate(texture, t);
}
