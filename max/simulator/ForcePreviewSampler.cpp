#include "max/simulator/ForcePreviewSampler.h"

#include "max/simulator/KestrixIds.h"
#include "max/simulator/PreviewDataReaderForcesMax.h"
#include "max/simulator/SimNodeFunctions.h"
#include "sim/core/solver/FluidCoreOperator.h"

namespace {

// The object's force seen as a force field, so that it is sampled as the space warps are.
class PreviewForceField : public ForceField {
 public:
  PreviewForceField(KestrixForcePreviewInterface* force, const Matrix3& objectTM)
      : force(force), objectTM(objectTM) {}
  Point3 Force(TimeValue t, const Point3& pos, const Point3&, int) override {
    return force->previewForce(t, pos, objectTM);
  }

 private:
  KestrixForcePreviewInterface* force;
  Matrix3 objectTM;
};

// Adds one voxel's force; false when the budget, looked at every few thousand samples, ran out.
bool addForceSample(PreviewDataReaderForcesMax& reader, ForceField* field, TimeValue t, int64_t x, int64_t y,
                    int64_t z, float scale) {
  const Matrix3& m = reader.cellToWorld;
  const Point3 p = m.GetTrans() + m.GetRow(0) * float(x) + m.GetRow(1) * float(y) + m.GetRow(2) * float(z);
  const Point3 f = field->Force(t, p, Point3(0.0f, 0.0f, 0.0f), 0);
  const int64_t index = x + reader.gridSize[0] * (y + reader.gridSize[1] * z);
  for (int c = 0; c < 3; ++c)
    reader.channels[PreviewDataReader::kForceX + c].getDenseData()[index] += f[c] * scale;
  const PreviewGeneralParams& g = reader.generalParams;
  return !(++reader.sampleCounter % PreviewDataReaderForcesMax::kSamplesPerTimeCheck == 0 &&
           g.prv_autoreduct == 1 &&
           (getThreadCpuSeconds() - reader.startCpu) * 1000.0 > double(g.forceBudget));
}

}  // namespace

KestrixForcePreviewInterface* ForcePreviewSampler::of(Object* object) {
  return object ? static_cast<KestrixForcePreviewInterface*>(object->GetInterface(KestrixIds::kForcePreview))
                : nullptr;
}

bool sampleOperatorForces(PreviewDataReaderForcesMax& reader, INode* node, Object* object, TimeValue t,
                          float scale) {
  KestrixForcePreviewInterface* force = ForcePreviewSampler::of(object);
  if (!force || !node) return true;
  PreviewForceField field(force, node->GetObjectTM(t));
  // A running simulation applies the same force from its threads, a pass at a time under the operator's
  // lock; the preview samples between passes.
  auto* op = static_cast<FluidCoreOperator*>(object->GetInterface(KestrixIds::kOperator));
  if (op) op->lock.enter();
  const bool done = accumulateOperatorForces(reader, &field, t, scale);
  if (op) op->lock.leave();
  return done;
}

bool accumulateOperatorForces(PreviewDataReaderForcesMax& reader, ForceField* force, TimeValue t,
                              float scale) {
  reader.startCpu = getThreadCpuSeconds();
  const PreviewGeneralParams& g = reader.generalParams;
  const int64_t step = int64_t(g.prv_dwnsmp) + 1;
  const int64_t* size = reader.gridSize;
  for (int c = 0; c < 3; ++c) {
    const GridChannelProxy<float>& h = reader.channels[PreviewDataReader::kForceX + c];
    if (!reader.holdsData(PreviewDataReader::kForceX + c) || !h.getDenseData() ||
        h.getVoxelCount() != size[0] * size[1] * size[2])
      return true;
  }
  const int64_t lo[3] = {0, 0, 0};
  return visitPreviewLattice(step, g, reader.objectToGrid, lo, size, [&](int64_t x, int64_t y, int64_t z) {
    return addForceSample(reader, force, t, x, y, z, scale);
  });
}
