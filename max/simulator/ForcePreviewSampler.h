// The viewport force preview of the plug-in's own force objects: an object that answers
// KestrixIds::kForcePreview gives its force at world points, and the sampler takes it on the force preview's
// grid as it takes a space warp's force field.
#pragma once

#include "platform/host/INode.h"

class PreviewDataReaderForcesMax;

// What a force object offers the force preview.
class KestrixForcePreviewInterface {
 public:
  virtual ~KestrixForcePreviewInterface() = default;
  // The force at a world point at t, in units per tick squared as a host force field answers it, of the
  // object placed in the scene by objectTM.
  virtual Point3 previewForce(TimeValue t, const Point3& worldPoint, const Matrix3& objectTM) = 0;
};

class ForcePreviewSampler {
 public:
  // The object's force-preview interface; null when it has none.
  static KestrixForcePreviewInterface* of(Object* object);
  // Adds the force of the node's object, with the node's object transform, times scale into the reader's
  // channels; false when the processor-time budget cut the pass short. Nothing for an object without the
  // interface.
  static bool sample(PreviewDataReaderForcesMax& reader, INode* node, Object* object, float scale);
};
