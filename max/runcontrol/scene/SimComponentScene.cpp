/*
 * Answers the scene set-up's questions about a simulator by forwarding them to its simulation
 * component, with a null, false or zero-size answer in many places when there is none. Two maps
 * keyed by the component's address keep its force wrappers and its lasting view between steps, and
 * one lock guards both. Grid questions go to the base class while a core exists and to the
 * component's own data otherwise. The view must be released before the component dies, or its
 * entries would stay under a stale address.
 */
#include "max/runcontrol/scene/SimComponentScene.h"

#include <map>
#include <memory>
#include <mutex>

#include "max/runcontrol/scene/Operator3dsMaxForce.h"
#include "max/simulator/BaseObjMax.h"
#include "max/simulator/SimComponentMax.h"
#include "sim/core/solver/FluidCoreBase.h"

namespace {

// Wrapper lists by simulation component.
std::mutex listsLock;
// The map is built on first use, so it does not depend on the order of static initialisation. It
// takes no lock itself: callers hold listsLock.
std::map<SimComponentMax*, KYXUtils::KyxArray<Operator3dsMaxForce*>>& componentLists() {
  static std::map<SimComponentMax*, KYXUtils::KyxArray<Operator3dsMaxForce*>> lists;
  return lists;
}

}  // namespace

// The first request creates an empty list. The reference stays valid after the lock is dropped,
// because a std::map does not move its entries when others come or go; it ends when the
// component's wrappers are released. The lock covers the lookup, not later changes to the list.
KYXUtils::KyxArray<Operator3dsMaxForce*>& SimComponentScene::getForceOperators() {
  std::lock_guard<std::mutex> hold(listsLock);
  return componentLists()[component];
}

// The wrappers go first, while the entry still holds their list. A component without an entry is
// left alone, so a repeated call does nothing.
void SimComponentScene::releaseForceOperators(SimComponentMax* component) {
  std::lock_guard<std::mutex> hold(listsLock);
  auto found = componentLists().find(component);
  if (found == componentLists().end()) return;
  SceneSimulation::releaseForceOperators(found->second);
  componentLists().erase(found);
}

namespace {

std::map<SimComponentMax*, std::unique_ptr<SimComponentScene>>& componentViews() {
  static std::map<SimComponentMax*, std::unique_ptr<SimComponentScene>> views;
  return views;
}

}  // namespace

// A view is made once per component, but its node is renewed at each call, so the latest caller's
// node holds for everyone keeping the reference.
SimComponentScene& SimComponentScene::viewOf(SimComponentMax* component, INode* simNode) {
  std::lock_guard<std::mutex> hold(listsLock);
  std::unique_ptr<SimComponentScene>& view = componentViews()[component];
  if (!view) view = std::make_unique<SimComponentScene>(component, simNode);
  view->simNode = simNode;
  return *view;
}

// The wrappers are released before the lock is taken here, because that call takes the same
// non-recursive mutex and would deadlock inside it. References from viewOf end with this call.
void SimComponentScene::releaseView(SimComponentMax* component) {
  releaseForceOperators(component);
  std::lock_guard<std::mutex> hold(listsLock);
  componentViews().erase(component);
}

ActiveBodiesObject* SimComponentScene::getActiveBodySolver() {
  return component ? component->activeBodies : nullptr;
}

void SimComponentScene::addPendingClone(INode* node, Object* object, SceneRigidBody3dsMax* body) {
  if (component) component->pendingClones.append({node, object, body});
}

void SimComponentScene::copyBodyToClone(INode* node, SceneRigidBody3dsMax* original,
                                        SceneRigidBody3dsMax* clone, TimeValue t) {
  if (component) component->copyBodyToClone(node, original, clone, t);
}

SimComponentScene::SimComponentScene(SimComponentMax* simComponent, INode* node)
    : component(simComponent), simNode(node) {}

FluidCoreBase* SimComponentScene::getCore() {
  return component ? component->solver : nullptr;
}

ReferenceTarget* SimComponentScene::getComponentTarget() {
  return component ? component->owner : nullptr;
}

KestrixParams* SimComponentScene::getSimParams() {
  return component ? component->getParams() : nullptr;
}

bool SimComponentScene::isLiquidSimulator() {
  return component && component->isLiquid();
}

bool SimComponentScene::isExcludedNode(INode* node, Object* object) {
  (void)node;
  return component && component->isExcludedNode(simNode, object);
}

bool SimComponentScene::sourceAffects(INode* sourceNode) {
  return component && component->getSourceAffectingSim(simNode, sourceNode) != nullptr;
}

TimeValue SimComponentScene::getStepTime() {
  return component ? component->getSimTime() : 0;
}

void SimComponentScene::messageBoxDontShow(const char* text, int bit, int kind) {
  if (component) component->messageBoxDontShow(text, bit, kind);
}

LmUtils::Transform SimComponentScene::getWorldToGrid() {
  // During a run the core holds world space to cells; the component's own transform stops at the node's
  // object space.
  if (getCore() != nullptr) return SceneSimulation::getWorldToGrid();
  LmUtils::Transform t;
  // Twelve floats in a row: three matrix columns, then the offset. Column 1, for example, is m[3],
  // m[4], m[5], and the offset starts at m[9].
  const float* m = component ? component->worldToGrid : nullptr;
  for (int r = 0; r < 3; ++r)
    t.matrix.col[r] = m ? LmUtils::Vector{m[3 * r], m[3 * r + 1], m[3 * r + 2]} : LmUtils::Vector{};
  t.offset = m ? LmUtils::Vector{m[9], m[10], m[11]} : LmUtils::Vector{};
  return t;
}

LmUtils::Transform SimComponentScene::getGridToWorld() {
  if (getCore() != nullptr) return SceneSimulation::getGridToWorld();
  // Inverting the transform above, rather than reading a second one, keeps both directions
  // consistent.
  LmUtils::Transform t = getWorldToGrid();
  t.makeInverse();
  return t;
}

Vec3i SimComponentScene::getGridSize() {
  if (getCore()) return SceneSimulation::getGridSize();
  if (!component) return {0, 0, 0};
  // Before a core exists, the cell counts of the three axes are all taken at the same step time.
  const TimeValue t = getStepTime();
  return {component->getGridCells(0, t), component->getGridCells(1, t), component->getGridCells(2, t)};
}

CBaseComponent::ParamLogMax* SimComponentScene::getParamLog() {
  return component != nullptr ? component->runParamLog.get() : nullptr;
}
