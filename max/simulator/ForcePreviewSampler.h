// The viewport force preview's sampling: one force at a time (a plug-in force object that answers
// KestrixIds::kForcePreview, or a host space warp's force field seen as an operator) is prepared as the
// simulation prepares it for a step, on the force reader's grid, and then asked for its force at every
// preview voxel; the answers are added into the reader's three force channels.
#pragma once

#include "platform/host/INode.h"
#include "platform/host/WSMObject.h"

class FluidCoreOperator;
class PreviewDataReaderForcesMax;

// What a force object offers the force preview besides the operator the simulation applies.
class KestrixForcePreviewInterface {
 public:
  virtual ~KestrixForcePreviewInterface() = default;
  // The operator the simulation applies; the preview samples this very operator.
  virtual FluidCoreOperator* previewOperator() = 0;
  // Whether the force acts at all at t (a force without what it needs is not worth preparing).
  virtual bool appliesAt(TimeValue t) = 0;
  // Brings what the operator's forces depend on besides its step preparation up to t.
  virtual void prepareForTime(TimeValue) {}
};

class ForcePreviewSampler {
 public:
  // The object's force-preview interface; null when it has none.
  static KestrixForcePreviewInterface* of(Object* object);
  // The step length the preview prepares and asks its operators with: one frame, in seconds.
  static float stepSeconds();
};

// Fills the reader's force channels from one force placed by node at t: the applicability test, then, under
// the operator's lock throughout, the preparation for t, the step preparation on the reader's grid (the
// inverse of the reader's node transform followed by its object-to-grid transform) and the sampling. True
// for no force, a force that does not apply or whose step preparation declines; false when the force budget
// cut the pass short.
bool sampleOperatorForces(PreviewDataReaderForcesMax& reader, KestrixForcePreviewInterface* force, INode* node,
                          TimeValue t);
// Adds the operator's force at the integer coordinates of every preview voxel (every step-th voxel of the
// reader's grid, or of its section slice) into the reader's force channels; false when the force budget ran
// out. A channel that does not span the reader's grid densely is left as it is.
bool accumulateOperatorForces(PreviewDataReaderForcesMax& reader, FluidCoreOperator* op, TimeValue t);
// A space warp's force field for node, sampled at the world point of each voxel times scale (the host's
// forces are per tick squared), through the same protocol as the plug-in's forces.
bool sampleSpaceWarpForces(PreviewDataReaderForcesMax& reader, WSMObject* warp, INode* node, TimeValue t,
                           float scale);
