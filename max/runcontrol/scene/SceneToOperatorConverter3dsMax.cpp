/*
 * Turns a scene node into a solver operator and readies that operator for one step. The conversion
 * either takes the operator a plug-in object offers or finds or makes a wrapper for a space warp.
 * The apply step then enters the operator in the core's list and hands it the step's grid and node
 * transforms.
 */
#include "max/runcontrol/scene/SceneToOperatorConverter3dsMax.h"

#include <cmath>

#include "kyxutils/KyxString.h"
#include "kyxutils/VectorOps.h"
#include "max/simulator/KestrixIds.h"
#include "max/simulator/ParamLogMax.h"
#include "max/simulator/SceneMath.h"
#include "shading/KestrixParams.h"
#include "sim/core/solver/FluidCoreBase.h"

FluidCoreOperator* SceneToOperatorConverter3dsMax::convert() {
  if (!base || !node) return nullptr;
  if (base->SuperClassID() != WSM_OBJECT_CLASS_ID)
    return static_cast<FluidCoreOperator*>(base->GetInterface(KestrixIds::kOperator));
  // This is a reference to the simulation's own list, so the wrapper appended below is found again
  // by the next conversion of the same node.
  KYXUtils::KyxArray<Operator3dsMaxForce*>& wrappers = sim->getForceOperators();
  for (Operator3dsMaxForce* wrapper : wrappers)
    if (wrapper->node == node) return wrapper;
  KestrixParams* params = sim->getSimParams();
  // The multipliers are read only when a wrapper is made; one found above is returned with the
  // values it was built with. Without parameters both are 1, which leaves forces unscaled.
  const float forceMult = params ? params->getFloat("spacewarpmult", 0.0, 0) : 1.0f;
  const float velocityMult = params ? params->getFloat("spacewarpvelmult", 0.0, 0) : 1.0f;
  auto* wrapper = new Operator3dsMaxForce(node, base, forceMult, velocityMult);
  wrappers.append(wrapper);
  return wrapper;
}

void applyForceOperator(SceneSimulation& sim, FluidCoreBase* core, FluidCoreOperator* op, INode* node,
                        Object* base, TimeValue t, SceneToOperatorConverter*) {
  if (!op) return;
  if (CBaseComponent::ParamLogMax* log = sim.getParamLog())
    log->logParamBlocks(base, -1, t, KYXUtils::KyxString(node->GetName()).c_str(), node->GetHandle(),
                        nullptr);
  if (core) core->operators.append(op);
  const Vec3i size = sim.getGridSize();
  const int gridSize[3] = {size.x, size.y, size.z};
  const LmUtils::Transform nodeTransform = toTransform(node->GetObjectTM(t));
  // The scale below is the length of this matrix's first column, so a rotation does not change it:
  // a column of (0, 2, 0) gives 2. Only that axis is measured, which presumes equal scaling on all
  // three.
  const LmUtils::Transform worldToGrid = sim.getWorldToGrid();
  // Cells per scene unit, for the plug-in's forces that keep their lengths in scene units.
  const float gridScale =
      std::sqrt(KYXUtils::VectorOps::dot(worldToGrid.matrix.col[0], worldToGrid.matrix.col[0]));
  op->lock.enter();
  op->active = op->prepareStep(core, double(t), sim.getStepLength(), sim.getStepCounter(), gridScale,
                               gridSize, worldToGrid, sim.getGridToWorld(), nodeTransform, node);
  op->lock.leave();
}
