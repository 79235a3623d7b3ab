#include "max/simulator/ForcePreviewSampler.h"

#include "max/simulator/KestrixIds.h"
#include "max/simulator/PreviewDataReaderForcesMax.h"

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

}  // namespace

KestrixForcePreviewInterface* ForcePreviewSampler::of(Object* object) {
  return object ? static_cast<KestrixForcePreviewInterface*>(object->GetInterface(KestrixIds::kForcePreview))
                : nullptr;
}

bool ForcePreviewSampler::sample(PreviewDataReaderForcesMax& reader, INode* node, Object* object,
                                 float scale) {
  KestrixForcePreviewInterface* force = of(object);
  if (!force || !node) return true;
  PreviewForceField field(force, node->GetObjectTM(TimeValue(reader.time)));
  return reader.sampleField(&field, scale);
}
