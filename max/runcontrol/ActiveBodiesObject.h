// The Active Bodies object (max/helpers/ActiveBodySolver3dsMax.h) as a run drives it, which the object
// implements: its settings and the solver record the run's solver is made from, the layer and the pairs of
// its clones, and the bodies it includes.
#pragma once

#include "kyxutils/KyxArray.h"
#include "platform/host/MaxTypes.h"
#include "platform/host/Tab.h"
#include "sim/core/bodies/SceneRigidBody.h"

class ActiveBodySolver;
class INode;
class KestrixParams;

class ActiveBodiesObject {
 public:
  // The record of the solver settings and of the implementation a run made for the object.
  virtual ActiveBodySolver& solverRecord() = 0;
  // The object's parameters by name.
  virtual KestrixParams& settings() = 0;
  // Reads the settings into the record at the time in seconds.
  virtual bool updateSettings(float seconds) = 0;

  virtual void addToActiveBodiesLayer(INode* node, TimeValue t) = 0;
  virtual bool isInActiveBodiesLayer(INode* node, TimeValue t) = 0;
  virtual Tab<INode*> getActiveBodiesLayerNodes(TimeValue t) = 0;
  virtual void clearActiveBodiesLayer(TimeValue t) = 0;

  virtual void prepareOriginals(TimeValue t) = 0;
  virtual KYXUtils::KyxArray<INode*> cloneNodes(TimeValue t, KYXUtils::KyxArray<INode*>& nodes) = 0;
  virtual void loadPairs(TimeValue t) = 0;
  virtual bool findPairedNode(INode* node, INode*& partner) = 0;
  virtual void collectTransformKeys(INode* node, TimeValue t,
                                    KYXUtils::KyxArray<SceneRigidBody::TimedTransform>& keys) = 0;
  virtual bool includesNode(INode* node) = 0;

 protected:
  ~ActiveBodiesObject() = default;
};
