/*
 * Sorts each scene node into what it means for a simulation step: a source, a rigid body, a
 * particle system or a force. Nodes that pass the hidden and include tests get their transform one
 * step back, and bodies are then brought into grid space, matched with the body object already
 * kept for the node, and compared with it to find what changed. The comparison needs the body's
 * old flags and transforms, so it comes before they are overwritten. The last stage refreshes
 * geometry and emission and registers the body with the solver core.
 */
#include "max/runcontrol/scene/SceneConversion.h"

#include <cmath>
#include <cstring>

#include "kyxutils/KyxString.h"
#include "kyxutils/Log.h"
#include "kyxutils/VectorOps.h"
#include "max/runcontrol/ActiveBodiesObject.h"
#include "max/runcontrol/SceneHelperObjects.h"
#include "max/runcontrol/scene/NodeProperties.h"
#include "max/runcontrol/scene/SceneParticleSystems.h"
#include "max/runcontrol/scene/SceneToOperatorConverter3dsMax.h"
#include "max/simulator/KestrixIds.h"
#include "max/simulator/KestrixObjectInterfaces.h"
#include "max/simulator/Matrix3Compare.h"
#include "max/simulator/ParamLogMax.h"
#include "max/simulator/SceneMath.h"
#include "max/simulator/SceneNodeServices.h"
#include "max/simulator/SimNodeFunctions.h"
#include "platform/host/Interface.h"
#include "platform/host/ParticleInterfaceIds.h"
#include "shading/KestrixParams.h"
#include "shading/ParticleSystemNames.h"
#include "sim/core/frame/KestrixFrameData.h"
#include "sim/core/solver/FluidCoreBase.h"

namespace V = KYXUtils::VectorOps;
using LmUtils::Vector;

namespace {

// Transforms that differ by less than this count as unmoved and raise no transform change.
constexpr float kTransformTolerance = 0.001f;

bool isPluginParticleSysNode(Object* base) {
  return base && base->ClassID() == KestrixIds::kParticleSysNode3dsMaxClassId;
}

bool nodeInList(KestrixParams* params, const char* name, INode* node) {
  if (!params) return false;
  for (int i = 0, n = params->getCount(name); i < n; ++i)
    if (params->getNode(name, 0.0, i) == node) return true;
  return false;
}

// Only a body that already exists is marked; none is made for a node that stays out. The mark is
// taken off again in updateBodyFromNode, which then reports changed geometry.
void markExcluded(SceneSimulation& sim, INode* node) {
  if (SceneRigidBody3dsMax* body = findSceneBody(sim, node, -1))
    body->flags |= SceneRigidBody3dsMax::kExcluded;
}

// Every block of the object and the node's own values into the run's parameter log, when one is open.
void logParams(SceneSimulation& sim, Animatable* object, INode* node, TimeValue t) {
  CBaseComponent::ParamLogMax* log = sim.getParamLog();
  if (!log) return;
  log->logParamBlocks(object, -1, t, KYXUtils::KyxString(node->GetName()).c_str(), node->GetHandle(),
                      nullptr);
}

// The grid transform of another simulator's current frame for the node; false when the object is no
// simulator or has no frame.
bool simulatorFrameTransform(Object* base, INode* node, Matrix3& out) {
  auto* frames = static_cast<KestrixFrameDataInterface*>(base->GetInterface(KestrixIds::kFrameDataInterface));
  KestrixFrameData* frame = frames ? frames->getFrameDataForNode(node) : nullptr;
  if (!frame) return false;
  const float* m = frame->gridTransform;
  // The first nine numbers are the three axis rows and the last three the offset row. On a false
  // answer out is left as it was.
  out = Matrix3(Point3(m[0], m[1], m[2]), Point3(m[3], m[4], m[5]), Point3(m[6], m[7], m[8]),
                Point3(m[9], m[10], m[11]));
  return true;
}

}  // namespace

Matrix3 toGridSpace(SceneSimulation& sim, const Matrix3& tm) {
  // The host multiplies row vectors from the left, so tm applies first and the way from world to
  // grid second. Swapping the factors would give a different transform.
  return tm * toMatrix3(sim.getWorldToGrid());
}

// Stretches the motion of one tick to a whole step, row by row. With 160 ticks per frame and 4
// steps the factor is 40: an offset of 10 now and 9.9 one tick before gives 10 - 0.1 * 40 = 6. A
// step count of 0 or less is taken as 1.
Matrix3 stepBackTransform(const Matrix3& now, const Matrix3& oneTickBefore, int stepsPerFrame) {
  const float f = float(GetTicksPerFrame()) / float(stepsPerFrame > 0 ? stepsPerFrame : 1);
  Matrix3 out;
  for (int r = 0; r < 4; ++r) out.SetRow(r, now.GetRow(r) + (oneTickBefore.GetRow(r) - now.GetRow(r)) * f);
  return out;
}

Matrix3 previousStepTransform(SceneSimulation& sim, INode* node, TimeValue t) {
  const int stepsPerFrame = sim.getStepsPerFrame();
  // Whole ticks only: 160 ticks and 4 steps give 40, so the node is read at t - 40. With 320 steps
  // the division gives 0, which would read the same time twice.
  const int ticks = GetTicksPerFrame() / (stepsPerFrame > 0 ? stepsPerFrame : 1);
  if (ticks > 0) return node->GetObjectTM(t - ticks);
  // A step shorter than a tick: one step back between t - 1 and t, so that moving bodies do not look still.
  return stepBackTransform(node->GetObjectTM(t), node->GetObjectTM(t - 1), stepsPerFrame);
}

// Finds the node's body among the objects that depend on the node, so no table of bodies is
// needed. Bodies of several simulations can hang on one node; the simulation's identity tells them
// apart, and not its address, since the simulation object may differ from step to step. A key of
// -1 accepts a body with whatever key, and the first match is returned. The call also changes the
// body, by pointing it at the given simulation.
SceneRigidBody3dsMax* findSceneBody(SceneSimulation& sim, INode* node, int key) {
  if (!node) return nullptr;
  DependentIterator it(node);
  for (ReferenceMaker* maker = it.Next(); maker; maker = it.Next()) {
    // The class identifier is compared first, so the dynamic cast runs only on likely candidates.
    if (maker->ClassID() != SceneRigidBody3dsMax::kClassId) continue;
    auto* body = dynamic_cast<SceneRigidBody3dsMax*>(maker);
    if (!body || body->simulationIdentity != sim.getIdentity() || (key != -1 && body->key != key)) continue;
    // A view of the simulation made for this step answers the body's questions from now on.
    body->simulation = &sim;
    return body;
  }
  return nullptr;
}

// Decides what part a node plays, and the order of the tests matters: hidden and list exclusion
// come first, then sources, render components, particles, plain geometry and at last forces.
// Objects often fit several of these; a particle system, for instance, may also convert to a mesh
// and would become a rigid body if the geometry test came earlier.
void processSceneNode(SceneSimulation& sim, INode* node, TimeValue t) {
  if (!node || node == sim.getSimNode()) return;
  Object* object = node->EvalWorldState(t).obj;
  if (!object) return;
  if (sim.isExcludedNode(node, object)) return;
  KestrixParams* params = sim.getSimParams();
  auto intParam = [params](const char* name) { return params ? params->getInt(name, 0.0, 0) : 0; };

  if (intParam("exclhidden_new") && node->IsHidden()) {
    // A confinement node of the particles takes part even when hidden, and so does an active body.
    ActiveBodiesObject* activeBodies = sim.getActiveBodySolver();
    const bool confinement =
        (activeBodies && activeBodies->includesNode(node)) ||
        (intParam("usefbconfgeom") && params->getNode("fbconfgeom", 0.0, 0) == node) ||
        (intParam("usespbconfgeom") && params->getNode("spbconfgeom", 0.0, 0) == node) ||
        (intParam("usemistbconfgeom") && params->getNode("mistbconfgeom", 0.0, 0) == node);
    if (!confinement) {
      markExcluded(sim, node);
      return;
    }
  }
  const bool listed = nodeInList(params, "ielist_new", node);
  const int mode = intParam("iemode_new");
  // Mode 0 takes only the listed nodes, mode 1 all but the listed ones, and another value takes
  // none. Without parameters the mode reads as 0 and nothing counts as listed, so the node is left
  // out.
  if (!((mode == 0 && listed) || (mode == 1 && !listed))) {
    markExcluded(sim, node);
    return;
  }

  // This is still in world space; convert brings it to the grid.
  const Matrix3 previous = previousStepTransform(sim, node, t);
  Object* base = object->FindBaseObject();
  if (!base) return;
  const Class_ID cid = base->ClassID();
  const SClass_ID scid = base->SuperClassID();
  BodyConversionContext context{&sim, t, node, base, previous};

  if (isSourceClassId(cid)) {
    // Sources act through the solver's source handling, not as bodies.
    logParams(sim, base, node, t);
    return;
  }
  // Particle-system nodes are kept out of this branch so that they reach the particle test below,
  // even if they hand out a render component.
  if (!isPluginParticleSysNode(base) && base->GetInterface(KestrixIds::kRenderComponent)) {
    context.convert();
    return;
  }
  if (base->IsParticleSystem() || base->GetInterface(KestrixIds::kHostParticleObject) ||
      cid == KestrixIds::kThinkingParticlesClassId || cid == KestrixIds::kPrtLoaderClassId ||
      base->GetInterface(PARTICLEOBJECTEXT_INTERFACE)) {
    // Never this simulator's own particles.
    INode* provider = getParticleSysProviderNode(node);
    if (!provider || provider != sim.getSimNode())
      convertParticleSystem(sim, sim.getSimNode(), t, node, base);
    return;
  }
  // The plug-in's own helper classes named here are kept from becoming bodies even if they convert
  // to a mesh; they go on to the force test.
  if (scid == GEOMOBJECT_CLASS_ID && base->CanConvertToType(triObjectClassID) &&
      cid != KestrixIds::kParticleShaderMaxGUIClassId && cid != KestrixIds::kFireSimObjMaxClassId &&
      cid != KestrixIds::kLiquidSimObjMaxClassId && !isPluginParticleSysNode(base)) {
    context.convert();
    return;
  }
  // Anything else may act as a force for this step.
  SceneToOperatorConverter3dsMax converter(&sim, node, base);
  if (FluidCoreOperator* op = converter.convert())
    applyForceOperator(sim, sim.getCore(), op, node, base, t, &converter);
}

// Prepares the transform of one step earlier and hands the node on. The world transform is brought
// to the grid, then the grid's own motion over one step is taken out of it, so that the difference
// between the two transforms accounts for a moving grid.
void BodyConversionContext::convert() {
  LmUtils::Transform p = toTransform(toGridSpace(*sim, previous));
  const float dt = sim->getStepLength();
  LmUtils::Matrix rate;
  Vector velocity;
  sim->getGridMotion(rate, velocity);
  LmUtils::Transform motion;
  motion.matrix = rate;
  motion.offset = {0.0f, 0.0f, 0.0f};
  // The axes are directions, so they take only the matrix part of the grid's motion; the offset in
  // the next line takes the velocity too.
  for (Vector& row : p.matrix.col) row = V::sub(row, V::scale(V::transformVector(motion, row), dt));
  // With a zero rate matrix, an offset of 20, a velocity of 6 and a step of 0.5, the offset
  // becomes 20 - 6 * 0.5 = 17.
  p.offset = V::sub(p.offset, V::scale(V::add(V::transformVector(motion, p.offset), velocity), dt));
  updateBodyFromNode(*sim, t, node, base, toMatrix3(p));
}

// Finds or creates the node's body and writes the node's present state into it. The expected
// transform in previous is the one in grid space with the grid's motion already removed, as
// convert makes it. Changes are gathered as bits by comparing the new values with those still in
// the body, then the body is overwritten, refreshed and, for an original active body, passed on to
// its clone.
void updateBodyFromNode(SceneSimulation& sim, TimeValue t, INode* node, Object* base,
                        const Matrix3& previous) {
  using Body = SceneRigidBody3dsMax;
  ActiveBodiesObject* activeBodies = sim.getActiveBodySolver();
  const bool active =
      activeBodies && (activeBodies->includesNode(node) || activeBodies->isInActiveBodiesLayer(node, t));
  FluidCoreBase* core = sim.getCore();
  // The pose is not applied while the core carries the restored flag.
  if (active && !(core && (core->flags & FluidCoreBase::kRestored))) {
    // A clone first takes the pose the solver gave it; the rest of the update reads it from the node.
    Body* moved = findSceneBody(sim, node, -1);
    const int stepsPerFrame = sim.getStepsPerFrame();
    // The argument is true on the first step of each frame: with 4 steps per frame, at counters 0,
    // 4 and 8. A step count of 0 or less is replaced by 1, which also keeps the remainder from
    // dividing by zero.
    if (moved && (moved->flags & Body::kClone))
      moved->applyActiveBodyMotion(sim.getStepCounter() % (stepsPerFrame > 0 ? stepsPerFrame : 1) == 0);
  }
  Matrix3 tm = toGridSpace(sim, node->GetObjectTM(t));
  Matrix3 before = previous;
  Box3 local;
  base->GetLocalBoundBox(t, node, &getActiveViewExp(), local);
  LmUtils::Box objectBox{toVector(local.pmin), toVector(local.pmax)};
  LmUtils::Box gridBox;
  // The box starts inside out, so that the first corner sets both ends.
  gridBox.pmin = {1e20f, 1e20f, 1e20f};
  gridBox.pmax = {-1e20f, -1e20f, -1e20f};
  // The three bits of c choose the end on each axis: c = 5 takes the maximum in x and z and the
  // minimum in y. All eight corners are needed because a rotated box can reach furthest at
  // whichever of them.
  for (int c = 0; c < 8; ++c) {
    const Point3 corner((c & 1) ? local.pmax.x : local.pmin.x, (c & 2) ? local.pmax.y : local.pmin.y,
                        (c & 4) ? local.pmax.z : local.pmin.z);
    V::grow(gridBox, toVector(tm.PointTransform(corner)));
  }
  const Vec3i size = sim.getGridSize();
  const bool meetsGrid = !local.IsEmpty() && gridBox.pmax.x >= 0.0f && gridBox.pmax.y >= 0.0f &&
                         gridBox.pmax.z >= 0.0f && gridBox.pmin.x <= float(size.x) &&
                         gridBox.pmin.y <= float(size.y) && gridBox.pmin.z <= float(size.z);
  // An active body is kept even when it lies outside the grid, since the Active Bodies solver
  // still has to move it.
  if (!meetsGrid && !active) return;

  // Another simulator's volume lives in that simulator's grid frame: its body's transforms start from the
  // frame's cells, and the second transform keeps the way from those cells back to the object.
  Matrix3 second;
  Matrix3 frameTransform;
  if (simulatorFrameTransform(base, node, frameTransform)) {
    // With row vectors the new product first leads from frame cells back to the object and then on
    // to this grid. Both transforms get the same factor, so the motion between them still
    // describes the same object.
    second = Inverse(frameTransform);
    tm = second * tm;
    before = second * before;
  }

  Body* body = findSceneBody(sim, node, -1);
  // A clone has no animation while it runs: where it was is what the solver made of it in the last step, not
  // what its node says one step earlier.
  if (body && (body->flags & Body::kClone)) before = toMatrix3(body->currentTransform);
  int32_t change = 0;
  if (!body) {
    body = new Body(&sim, node, -1);
    body->gridBox = {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}};
    const LmUtils::Transform current = toTransform(tm), last = toTransform(before);
    // With a core, the core takes the body in together with its two transforms; without one, the
    // transforms are set directly and registration is left to a later update.
    if (FluidCoreBase* core = sim.getCore()) {
      core->addRigidBody(body, &current, &last);
    } else {
      body->setTransforms(current, last);
    }
    // Everything about a new body is new.
    change = -1;
  }
  // Must come before setTransforms below, which replaces the transform compared here.
  if (!matrix3AlmostEqual(tm, toMatrix3(body->currentTransform), kTransformTolerance))
    change |= Body::kChangedTransform;

  // Taken from the body's old flags: a body marked as an initial fill by an earlier update does
  // not count as solid in this one, whatever the node's property says.
  const bool wasFilling = (body->flags & Body::kInitialFill) != 0;
  const bool solid = getNodePropertyInt(node, kyxfdObjSolid, t) != 0 && !wasFilling;
  const bool clearInside = getNodePropertyInt(node, kyxfdClearInside, t) != 0;
  const bool initialFill = getNodePropertyInt(node, kyxfdObjInitialFillup, t) != 0;
  const bool wetting = getNodePropertyInt(node, kyxfdObjWetting, t) != 0;
  const bool isStatic = getNodePropertyInt(node, kyxfdObjStaticAB, t) != 0;
  const bool massGiven = getNodePropertyInt(node, kyxfdObjSpecifyMass, t) != 0;
  const float mass = getNodePropertyFloat(node, kyxfdObjMass, t);
  const float density = getNodePropertyFloat(node, kyxfdObjDens, t);
  const float toBody = getNodePropertyFloat(node, kyxfdObjToBodyFriction, t);
  const float toFluid = getNodePropertyFloat(node, kyxfdObjToFluidFriction, t);
  const float elasticity = getNodePropertyFloat(node, kyxfdObjElasticity, t);
  const bool gravity = getNodePropertyInt(node, kyxfdApplyGravityAndBuoyancy, t) != 0;
  const bool overrideCentre = getNodePropertyInt(node, kyxfdObjOverrideCenterOfMass, t) != 0;
  const float influence = getNodePropertyFloat(node, kyxfdObjOriginalInfluence, t);
  int clearMask = 0;
  KYXUtils::KyxArray<KYXUtils::KyxString> clearNames;
  KYXUtils::KyxArray<int> clearIds;
  const KYXUtils::KyxString clearText(getNodePropertyString(node, kyxfdClearChannels, t));
  parseParticleSystemNames(clearText.c_str(), clearMask, clearNames, clearIds);

  // The right-hand sides are the flags of the last update, so this has to stand before the flags
  // are cleared and set again below.
  bool interaction = solid != ((body->flags & Body::kSolid) != 0) ||
                     clearInside != ((body->flags & Body::kClearInside) != 0) ||
                     wetting != ((body->flags & Body::kWetting) != 0) ||
                     active != ((body->flags & Body::kActive) != 0);
  // The lists matter only while the body clears its inside. The counts are compared first, and the
  // loops run only while everything is equal, so no index goes past the shorter list.
  if (clearInside) {
    bool same = uint32_t(clearMask) == body->channelMask &&
                clearNames.count == body->particleSystemNames.count &&
                clearIds.count == body->particleKinds.count;
    for (int i = 0; same && i < clearNames.count; ++i)
      same = std::strcmp(clearNames[i].c_str(), body->particleSystemNames[i].c_str()) == 0;
    for (int i = 0; same && i < clearIds.count; ++i) same = clearIds[i] == body->particleKinds[i];
    interaction = interaction || !same;
  }
  if (interaction) change |= Body::kChangedInteraction;
  // A body that comes back after being excluded may have missed changes to its mesh, so its
  // geometry is reported as changed.
  if (body->flags & Body::kExcluded) change |= Body::kChangedGeometry;
  body->flags &= ~(Body::kExcluded | Body::kSolid);
  if (solid) body->flags |= Body::kSolid;

  body->setInteractionFlags(initialFill ? 1 : 0, wetting ? 1 : 0, clearInside ? 1 : 0, active ? 1 : 0,
                            gravity ? 1 : 0, overrideCentre ? 1 : 0, change, &clearNames, &clearIds, isStatic,
                            massGiven, !massGiven, 0, 0);
  if (clearInside) body->channelMask = uint32_t(clearMask);
  body->mass = mass;
  body->density = density;
  body->friction = toBody;
  body->dragFactor = toFluid;
  body->elasticity = elasticity;
  body->guideInfluence = influence;

  // A clone's centre of mass is the Active Bodies solver's; an original's comes from its helper.
  if (overrideCentre && !(body->flags & Body::kClone))
    body->centreOfMass = toVector(bodyCenterOfMassOffset(node));
  // This starts from tm and so, for another simulator's volume, from that simulator's frame cells;
  // the second transform stored next gives the way from those cells to the object.
  body->worldTransform = tm * toMatrix3(sim.getGridToWorld());
  body->secondTransformMax = second;
  body->secondTransform = toTransform(second);
  body->setTransforms(toTransform(tm), toTransform(before));
  updateSceneBody(sim, body, t, objectBox, gridBox, Body::kNoSourceTime);
  // A clone never gets a clone of its own. If the follower is missing or of another class, the
  // cast gives null and the body is queued for cloning instead.
  if (active && !(body->flags & Body::kClone)) {
    // The original stays where the user put it; its clone is what the solver moves.
    if (auto* clone = dynamic_cast<Body*>(body->follower)) {
      sim.copyBodyToClone(node, body, clone, t);
    } else {
      sim.addPendingClone(node, base, body);
    }
  }
  logParams(sim, base, node, t);
}

// Stores the boxes, then lets the body refresh geometry and emission and notes which of them
// changed. Callers set transforms and flags beforehand, as updateBodyFromNode does.
void updateSceneBody(SceneSimulation& sim, SceneRigidBody3dsMax* body, TimeValue t,
                     const LmUtils::Box& objectBox, const LmUtils::Box& gridBox, int sourceTime) {
  body->gridBox = gridBox;
  body->objectBox = objectBox;
  if (body->updateGeomPerStep(t)) body->interactionWord |= SceneRigidBody3dsMax::kChangedGeometry;
  if (body->updateEmission(t, sourceTime)) body->interactionWord |= SceneRigidBody3dsMax::kChangedEmission;
  // Also covers a body that was created while there was no core and was therefore never added.
  if (FluidCoreBase* core = sim.getCore()) core->getOrAddRigidBody(body);
  body->lastUpdateTime = t;
  // The update time moves on each call, the change time only if a bit is set. Bits that were
  // already in the word count too, because the two lines above add to it without clearing it.
  if (body->interactionWord != 0) body->lastChangeTime = t;
}
