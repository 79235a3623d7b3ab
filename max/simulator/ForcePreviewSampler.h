// The viewport force preview's sampling: one force at a time (a host space warp's force field, or a plug-in
// force object that answers KestrixIds::kForcePreview) is asked for its force at every preview voxel of the
// force reader's grid, and the answers are added into the reader's three force channels.
#pragma once

#include "platform/host/INode.h"
#include "platform/host/WSMObject.h"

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
};

// Fills the reader's force channels from the plug-in force object of a node, placed by the node's object
// transform at t, times scale, holding the object's operator lock throughout; true for an object without the
// force-preview interface. False when the force budget cut the pass short.
bool sampleOperatorForces(PreviewDataReaderForcesMax& reader, INode* node, Object* object, TimeValue t,
                          float scale);
// Adds the force at every preview voxel (every step-th voxel of the reader's grid, or of its section slice)
// times scale into the reader's force channels; false when the force budget ran out. A channel that does not
// span the reader's grid densely is left as it is.
bool accumulateOperatorForces(PreviewDataReaderForcesMax& reader, ForceField* force, TimeValue t,
                              float scale);
