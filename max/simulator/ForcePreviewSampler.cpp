/*
 * Samples one force at a time on the preview reader's grid and sums it into three dense channels.
 * A space warp is first wrapped as an operator, so both kinds of force pass through
 * sampleOperatorForces, which prepares the operator under its lock and hands it to
 * accumulateOperatorForces. That walks the preview lattice and calls addOperatorSample for each
 * visited voxel. The reader carries the shared state: grid, transforms, channels, sample counter
 * and the CPU time from which the budget is measured.
 */
#include "max/simulator/ForcePreviewSampler.h"

#include "kyxutils/VectorOps.h"
#include "max/simulator/KestrixIds.h"
#include "max/simulator/PreviewDataReaderForcesMax.h"
#include "max/simulator/SceneMath.h"
#include "max/simulator/SimNodeFunctions.h"
#include "platform/host/Interface.h"
#include "sim/core/solver/FluidCoreOperator.h"

namespace {

// A space warp's field as an operator of the preview: the host answers per world point and tick squared, so
// the voxel is taken back to the world and the answer scaled as the preview shows space warps.
class SpaceWarpPreviewForce : public FluidCoreOperator, public KestrixForcePreviewInterface {
 public:
  SpaceWarpPreviewForce(WSMObject* warp, INode* node, float scale)
      : field(warp ? warp->GetForceField(node) : nullptr), scale(scale) {}
  ~SpaceWarpPreviewForce() override {
    // The wrapper owns the force field it obtained in the constructor, and gives it back through
    // the host's DeleteThis rather than delete.
    if (field) field->DeleteThis();
  }
  FluidCoreOperator* previewOperator() override { return this; }
  // A warp without a force field answers false here, which makes sampleOperatorForces return
  // before forceAt could use the null pointer.
  bool appliesAt(TimeValue) override { return field != nullptr; }
  void prepareForTime(TimeValue t) override { time = t; }
  bool prepareStep(FluidCoreBase*, double, float, int, float, const int*, const LmUtils::Transform&,
                   const LmUtils::Transform& gridToWorld, const LmUtils::Transform&, INode*) override {
    // forceAt receives voxel coordinates and needs this transform to find the world point, so a
    // step must be prepared before any sampling.
    toWorld = gridToWorld;
    return true;
  }
  int forceAt(const LmUtils::Vector& position, const LmUtils::Vector&, float, float,
              LmUtils::Vector* out) override {
    const Point3 p = toPoint3(KYXUtils::VectorOps::transformPoint(toWorld, position));
    *out = toVector(field->Force(time, p, Point3(0.0f, 0.0f, 0.0f), 0) * scale);
    return kApplyAdd;
  }

 private:
  ForceField* field;
  float scale;
  TimeValue time = 0;
  LmUtils::Transform toWorld;
};

// Adds one voxel's force; false when the budget, looked at every few thousand samples, ran out.
bool addOperatorSample(PreviewDataReaderForcesMax& reader, FluidCoreOperator* op, float dt, int64_t x,
                       int64_t y, int64_t z) {
  LmUtils::Vector f = {0.0f, 0.0f, 0.0f};
  const LmUtils::Vector at = {float(x), float(y), float(z)};
  if (op->forceAt(at, LmUtils::Vector{0.0f, 0.0f, 0.0f}, 1.0f, dt, &f) != FluidCoreOperator::kApplyNothing) {
    // x runs fastest, then y, then z: on a 10 by 20 by 30 grid, voxel (3, 2, 1) lands at 3 + 10 *
    // (2 + 20 * 1) = 223.
    const int64_t index = x + reader.gridSize[0] * (y + reader.gridSize[1] * z);
    reader.channels[PreviewDataReader::kForceX].getDenseData()[index] += f.x;
    reader.channels[PreviewDataReader::kForceY].getDenseData()[index] += f.y;
    reader.channels[PreviewDataReader::kForceZ].getDenseData()[index] += f.z;
  }
  const PreviewGeneralParams& g = reader.generalParams;
  // The counter advances even when the operator applied nothing, so time spent on such voxels is
  // still noticed. The budget only counts while prv_autoreduct is 1, and the elapsed seconds are
  // turned into milliseconds to compare with it.
  return !(++reader.sampleCounter % PreviewDataReaderForcesMax::kSamplesPerTimeCheck == 0 &&
           g.prv_autoreduct == 1 &&
           (getThreadCpuSeconds() - reader.startCpu) * 1000.0 > double(g.forceBudget));
}

}  // namespace

KestrixForcePreviewInterface* ForcePreviewSampler::of(Object* object) {
  return object ? static_cast<KestrixForcePreviewInterface*>(object->GetInterface(KestrixIds::kForcePreview))
                : nullptr;
}

float ForcePreviewSampler::stepSeconds() {
  // The host counts 4800 ticks per second; at 160 ticks per frame, which is 30 frames per second,
  // the result is 160 / 4800, about 0.033.
  return float(GetTicksPerFrame()) / 4800.0f;
}

bool sampleOperatorForces(PreviewDataReaderForcesMax& reader, KestrixForcePreviewInterface* force, INode* node,
                          TimeValue t) {
  FluidCoreOperator* op = force ? force->previewOperator() : nullptr;
  if (!op || !node || !op->isEnabled() || !force->appliesAt(t)) return true;
  // A running simulation prepares and applies the same operator from the main thread and its simulation
  // threads, each under the operator's lock; the preview's preparation and sampling must not interleave.
  op->lock.enter();
  force->prepareForTime(t);
  const Matrix3 worldToObject = Inverse(reader.nodeTransform);
  const int gridSize[3] = {int(reader.gridSize[0]), int(reader.gridSize[1]), int(reader.gridSize[2])};
  // The length of the first row is the scale along x, and this one number stands for all three
  // axes.
  const float gridScale = Length(reader.gridTransform.GetRow(0));
  const bool prepared = op->prepareStep(nullptr, double(t), ForcePreviewSampler::stepSeconds(), 0, gridScale,
                                        gridSize, toTransform(worldToObject * reader.gridTransform),
                                        toTransform(reader.cellToWorld), toTransform(node->GetObjectTM(t)),
                                        node);
  // A declined preparation skips the sampling and counts as done, so only an exhausted budget
  // yields false. The lock is released by hand below, so a return added before that point would
  // leave it held.
  const bool done = !prepared || accumulateOperatorForces(reader, op, t);
  op->lock.leave();
  return done;
}

bool accumulateOperatorForces(PreviewDataReaderForcesMax& reader, FluidCoreOperator* op, TimeValue) {
  // The time allowance starts afresh for each force, while the sample counter simply runs on from
  // the previous one.
  reader.startCpu = getThreadCpuSeconds();
  const PreviewGeneralParams& g = reader.generalParams;
  // prv_dwnsmp is the number of voxels passed over between samples: 0 gives a step of 1 and 3
  // gives a step of 4.
  const int64_t step = int64_t(g.prv_dwnsmp) + 1;
  const int64_t* size = reader.gridSize;
  // All three channels are checked before the first write, so one unfit channel leaves the other
  // two untouched as well. The voxel count must match because addOperatorSample computes its index
  // from the grid size alone.
  for (int c = 0; c < 3; ++c) {
    const GridChannelProxy<float>& h = reader.channels[PreviewDataReader::kForceX + c];
    if (!reader.holdsData(PreviewDataReader::kForceX + c) || !h.getDenseData() ||
        h.getVoxelCount() != size[0] * size[1] * size[2])
      return true;
  }
  const float dt = ForcePreviewSampler::stepSeconds();
  const int64_t lo[3] = {0, 0, 0};
  return visitPreviewLattice(step, g, reader.objectToGrid, lo, size, [&](int64_t x, int64_t y, int64_t z) {
    return addOperatorSample(reader, op, dt, x, y, z);
  });
}

bool sampleSpaceWarpForces(PreviewDataReaderForcesMax& reader, WSMObject* warp, INode* node, TimeValue t,
                           float scale) {
  SpaceWarpPreviewForce force(warp, node, scale);
  return sampleOperatorForces(reader, &force, node, t);
}
