/*
 * Samples scene forces into three dense channels, so that the voxel preview can evaluate them like
 * its other channels. prepareForcePreview collects the nodes, chooses the grid and hands both to
 * setUp; prepare then allocates the force handles and runs the sampling node by node. setUp has to
 * come before prepare and getStamp, which read the time, size and matrices it stores.
 */
#include "max/simulator/PreviewDataReaderForcesMax.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "max/simulator/ForcePreviewSampler.h"
#include "max/simulator/SimComponentMax.h"
#include "max/simulator/SimNodeFunctions.h"
#include "platform/host/Interface.h"
#include "platform/win32/TimeApi.h"
#include "shading/KestrixParams.h"
#include "sim/core/frame/KestrixFrameData.h"

namespace {

Matrix3 fromRows(const float* m) {
  return Matrix3(Point3(m[0], m[1], m[2]), Point3(m[3], m[4], m[5]), Point3(m[6], m[7], m[8]),
                 Point3(m[9], m[10], m[11]));
}

// Keeps the exact bit pattern, so that getStamp also notices changes that a conversion to an
// integer would drop.
uint32_t bitsOf(float v) {
  uint32_t out;
  std::memcpy(&out, &v, sizeof out);
  return out;
}

}  // namespace

float PreviewDataReaderForcesMax::forceScale(int ticksPerFrame) {
  // There are 4800 ticks in a second: 160 ticks per frame last 1/30 s and give a scale of 48000.
  const float duration = float(ticksPerFrame) / 4800.0f;
  return duration != 0.0f ? 1600.0f / duration : 0.0f;
}

void PreviewDataReaderForcesMax::setUp(TimeValue t, const KYXUtils::KyxArray<INode*>& nodes,
                                       const int64_t size[3], const Matrix3& grid,
                                       const Matrix3& node) {
  time = float(t);
  forceNodes.setSize(0);
  for (INode* node : nodes) forceNodes.append(node);
  for (int a = 0; a < 3; ++a) gridSize[a] = size[a];
  gridTransform = grid;
  gridInverse = Inverse(grid);
  nodeTransform = node;
  // Points are row vectors, so the left factor applies first: cell to object space, then object
  // space to world.
  cellToWorld = gridInverse * node;
  worldToCell = Inverse(cellToWorld);
  // The base class indexes with nx, ny and nz while getStamp reads gridSize, so the two must be
  // set together.
  nx = size[0];
  ny = size[1];
  nz = size[2];
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 3; ++c) objectToGrid[r * 3 + c] = grid.GetRow(r)[c];
  invertPreviewTransform(objectToGrid, gridToObject);
}

void PreviewDataReaderForcesMax::emptyForceHandles() {
  for (int c = 0; c < 3; ++c) channels[kForceX + c].release();
  // Binding again drops the cached pointers into the storage just released.
  bindChannels();
}

bool PreviewDataReaderForcesMax::prepare(const PreviewChannelParams&) {
  for (GridChannelProxy<float>& handle : channels) handle.release();
  const int box[6] = {0, 0, 0, int(nx), int(ny), int(nz)};
  const int64_t n = nx * ny * nz;
  for (int c = 0; c < 3; ++c) {
    GridChannelProxy<float>& handle = channels[kForceX + c];
    // If a later component fails, those already allocated are released too, so the preview has all
    // three components or none.
    if (n <= 0 || nx > INT32_MAX || ny > INT32_MAX || nz > INT32_MAX || !handle.allocate(box, objectToGrid)) {
      // Without its grids the preview shows no forces, which is no failure of the read.
      emptyForceHandles();
      return true;
    }
    std::fill(forceValues(c), forceValues(c) + n, 0.0f);
  }
  // The values are written after this call but into the same storage, so the cached pointers see
  // them.
  bindChannels();
  const float scale = forceScale(GetTicksPerFrame());
  bool cutShort = false;
  sampleCounter = 0;
  for (INode* node : forceNodes) {
    Object* object = node ? node->EvalWorldState(TimeValue(time)).obj : nullptr;
    if (!object) continue;
    if (object->SuperClassID() != WSM_OBJECT_CLASS_ID) {
      // The plug-in's forces are sampled through the very operators a simulation prepares and then applies
      // in its step; preparing one for the preview in between would make that step apply the preview's
      // settings. While a simulation runs they show nothing.
      if (SimComponentMax::runningNode) continue;
      cutShort = !sampleOperatorForces(*this, ForcePreviewSampler::of(object), node, TimeValue(time));
    }
    else if (auto* warp = dynamic_cast<WSMObject*>(object))
      cutShort = !sampleSpaceWarpForces(*this, warp, node, TimeValue(time), scale);
    if (cutShort) break;
  }
  // A pass that was cut short may have covered only some nodes or voxels, so its partial result is
  // discarded.
  if (cutShort)
    for (int c = 0; c < 3; ++c) std::fill(forceValues(c), forceValues(c) + n, 0.0f);
  return !cutShort;
}

uint64_t PreviewDataReaderForcesMax::getStamp() {
  // Time, clock, 12 matrix values, 3 sizes and 12 more matrix values make 29 words; a new input
  // needs a larger array and loop bound. The force nodes are not among them, so a changed list
  // alters the stamp only when refreshClock moves.
  uint32_t words[29];
  int w = 0;
  words[w++] = bitsOf(time);
  words[w++] = refreshClock;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 3; ++c) words[w++] = bitsOf(cellToWorld.GetRow(r)[c]);
  for (int a = 0; a < 3; ++a) words[w++] = uint32_t(gridSize[a]);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 3; ++c) words[w++] = bitsOf(gridTransform.GetRow(r)[c]);
  uint64_t sum = kSignatureSeed;
  // The weight makes the position count: sizes 10 and 20 in words 14 and 15 add 470, swapped they
  // add 460. Unsigned overflow just wraps.
  for (int i = 0; i < 29; ++i) sum += uint64_t(i + 1) * words[i];
  return sum;
}

void collectPreviewForceNodes(KestrixParams* previewParams, TimeValue t, KYXUtils::KyxArray<INode*>& out) {
  out.setSize(0);
  if (!previewParams) return;
  for (int i = 0, n = previewParams->getCount("prv_force_list"); i < n; ++i) {
    INode* node = previewParams->getNode("prv_force_list", double(t), i);
    Object* object = node ? node->EvalWorldState(t).obj : nullptr;
    if (object && (object->SuperClassID() == WSM_OBJECT_CLASS_ID || ForcePreviewSampler::of(object)))
      out.append(node);
  }
}

bool prepareForcePreview(KestrixParams* previewParams, KestrixParams* simParams, KestrixFrameData* cacheFrame,
                         bool* refreshFlag, TimeValue t, const Matrix3& nodeTransform,
                         PreviewDataReaderForcesMax& reader) {
  KYXUtils::KyxArray<INode*> nodes;
  collectPreviewForceNodes(previewParams, t, nodes);
  // Returns before the flag is touched, so a refresh request stays pending until some node counts
  // as a force.
  if (nodes.count == 0) return false;
  // Stays zero when there is neither a cache frame nor simulator parameters; prepare then leaves
  // the force handles empty.
  int64_t size[3] = {0, 0, 0};
  Matrix3 grid;
  if (cacheFrame) {
    for (int a = 0; a < 3; ++a) size[a] = int64_t(cacheFrame->gridBox[a + 3]) - cacheFrame->gridBox[a];
    grid = fromRows(cacheFrame->gridTransform);
  } else if (simParams) {
    const int n[3] = {simParams->getInt("xc", double(t), 0), simParams->getInt("yc", double(t), 0),
                      simParams->getInt("zc", double(t), 0)};
    float cell = simParams->getFloat("cellsz", double(t), 0);
    // Keeps the cell size above zero, because setUp inverts the transform built from it.
    if (cell < 1e-6f) cell = 1e-6f;
    float m[12];
    buildGridTransform(m, cell, n[0], n[1], n[2], 2, false);
    for (int a = 0; a < 3; ++a) size[a] = n[a];
    grid = fromRows(m);
  }
  if (refreshFlag && *refreshFlag) {
    *refreshFlag = false;
    // The new reading changes the stamp even when time, grid and transforms are the same.
    reader.refreshClock = GetTickCount();
  }
  reader.setUp(t, nodes, size, grid, nodeTransform);
  return true;
}
