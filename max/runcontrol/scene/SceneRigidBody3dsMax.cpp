/*
 * Presents a host node to the fluid solver as a body. Queries arrive in grid space, go into object
 * space through currentInverse, are answered by the mesh tree or by a volume shader, and the
 * results go back to grid space. updateGeomPerStep has to run first, because it finds and
 * refreshes the mesh or makes the shader; until then the queries find nothing. In the other
 * direction, applyActiveBodyMotion puts solver poses on the node and can collect them, and detach
 * turns the collected poses into animation keys before the body deletes itself.
 */
#include "max/runcontrol/scene/SceneRigidBody3dsMax.h"

#include <cmath>
#include <vector>

#include "kyxutils/VectorOps.h"
#include "max/runcontrol/ActiveBodiesObject.h"
#include "max/runcontrol/SceneHelperObjects.h"
#include "max/runcontrol/scene/NodeProperties.h"
#include "max/simulator/IVolumeShader3dsMax.h"
#include "max/simulator/KestrixIds.h"
#include "max/simulator/KestrixRendDataInterface.h"
#include "max/simulator/SceneMath.h"
#include "platform/host/Control.h"
#include "platform/host/Interface.h"
#include "shading/VolumeShader.h"
#include "sim/core/frame/KestrixFrameData.h"
#include "sim/core/solver/FluidCoreBase.h"

namespace V = KYXUtils::VectorOps;
using LmUtils::Vector;

namespace {

constexpr float kBodyTicksPerSecond = 4800.0f;

// An empty box has its corners crossed, so the first point it is grown by replaces both of them.
void emptyBodyBox(LmUtils::Box& box) {
  box.pmin = {1e20f, 1e20f, 1e20f};
  box.pmax = {-1e20f, -1e20f, -1e20f};
}

// The inverse of a direction component as the ray casts take it: finite even along an axis.
float clampedInverse(float d) {
  // Dividing by zero would give infinity, and infinity times a zero distance is NaN in a box test.
  // Negative zero also lands here and gets the positive value, which agrees with the sign bits set
  // in intersect.
  if (d == 0.0f) return 1e18f;
  const float inverse = 1.0f / d;
  return inverse > 1e18f ? 1e18f : inverse < -1e18f ? -1e18f : inverse;
}

}  // namespace

SceneRigidBody3dsMax::SceneRigidBody3dsMax(SceneSimulation* sim, INode* forNode, int bodyKey)
    : key(bodyKey), simulation(sim), simulationIdentity(sim ? sim->getIdentity() : nullptr) {
  // The function-local static registers the handler once, when the first body is made, however
  // many bodies follow.
  static const bool registered = [] {
    RegisterNotification(releaseBodiesOfDeletedNode, nullptr, kNotifyNodePreDelete);
    return true;
  }();
  (void)registered;
  emptyBodyBox(gridBox);
  emptyBodyBox(objectBox);
  // The node is set through ReplaceReference, not by plain assignment, so that the host records
  // the dependency. releaseBodiesOfDeletedNode finds bodies by walking exactly those dependents.
  ReplaceReference(0, forNode);
  if (sim && sim->getComponentTarget()) ReplaceReference(2, sim->getComponentTarget());
  if (forNode) name = KYXUtils::KyxString(forNode->GetName());
}

SceneRigidBody3dsMax::~SceneRigidBody3dsMax() {
  // The partner of a linked pair forgets this body.
  if (leader && leader->follower == this) leader->follower = nullptr;
  if (follower && follower->leader == this) follower->leader = nullptr;
  sourceRecord.reset();
  deleteVolumeShader();
  previousVertices.setSize(0);
  vertexVelocities.setSize(0);
  DeleteAllRefs();
}

void SceneRigidBody3dsMax::deleteVolumeShader() {
  delete volumeShader;
  volumeShader = nullptr;
}

RefTargetHandle SceneRigidBody3dsMax::GetReference(int i) {
  switch (i) {
    case 0:
      return node;
    case 1:
      return geometry;
    case 2:
      return componentTarget;
    default:
      return nullptr;
  }
}

// The slot numbers must agree with GetReference and NumRefs. A null target clears the slot, and a
// target of another type in slot 1 also leaves the body without a mesh.
void SceneRigidBody3dsMax::SetReference(int i, RefTargetHandle rtarg) {
  switch (i) {
    case 0:
      node = static_cast<INode*>(rtarg);
      break;
    case 1:
      geometry = rtarg ? dynamic_cast<SimBodyGeomMax*>(rtarg) : nullptr;
      break;
    case 2:
      componentTarget = rtarg;
      break;
    default:
      break;
  }
}

RefResult SceneRigidBody3dsMax::NotifyRefChanged(const Interval&, RefTargetHandle, PartID&,
                                                 RefMessage message, BOOL) {
  // The host then deletes the body itself when its node, geometry or component target is deleted.
  return message == REFMSG_TARGET_DELETED ? REF_AUTO_DELETE : REF_SUCCEED;
}

bool SceneRigidBody3dsMax::intersect(const Vector& origin, const Vector& direction, float maxDistance,
                                     HitPoint& hit) {
  return intersect(origin, direction, maxDistance, hit, nullptr);
}

// The direction is transformed but not renormalised, so a distance along the ray means the same in
// both spaces. With a body scaled by 2, a unit direction becomes 0.5 long locally, and a hit at 10
// is 5 object units away but still 10 for the caller. hit.distance is also an input, the near end
// of the search, and stays unchanged on a miss.
bool SceneRigidBody3dsMax::intersect(const Vector& o, const Vector& v, float farDist, HitPoint& hit,
                                     int* counters) {
  const Vector lo = V::transformPoint(currentInverse, o);
  const Vector lv = V::transformVector(currentInverse, v);
  Vector n;
  if (geometry) {
    KYXUtils::KyxKDTree::Ray ray{hit.distance, farDist, lo, lv, {}};
    KYXUtils::KyxKDTree::Statistics statistics;
    hit.index = geometry->intersectRay(ray, &statistics);
    if (counters) {
      counters[1] += statistics.leavesEntered;
      counters[0] += statistics.skipCalls;
    }
    // Cleared before the miss returns, so a reused hit record does not keep the flag of an earlier
    // ray.
    hit.flags &= ~HitPoint::kEmitting;
    if (hit.index == -1) return false;
    hit.distance = ray.tmax;
    n = V::normaliseUnlessVanishing(geometry->getFaceNormal(hit.index));
  } else {
    KestrixFrameData* frame = volumeShader && volumeSource ? volumeSource->getCurrentFrame() : nullptr;
    const float length = std::sqrt(V::dot(lv, lv));
    // The negated comparison also rejects a NaN length, and it keeps the 1 / length below finite
    // for a zero direction.
    if (!frame || !(length > 0.0f)) return false;
    // A volume body's object space is its source frame's cells (the conversion put the frame's grid
    // transform into the body's): the march steps one cell of direction at a time through that frame.
    VolumeRay ray{{lo.x, lo.y, lo.z}, {lv.x, lv.y, lv.z}, {}, 0u, hit.distance, farDist};
    // A direction of (-1, 0, 2) gives the inverses -1, 1e18 and 0.5, and sign bits of 1.
    for (int k = 0; k < 3; ++k) {
      ray.inverseDirection[k] = clampedInverse(ray.direction[k]);
      if (ray.direction[k] < 0.0f) ray.signBits |= 1u << k;
    }
    float cellNormal[3] = {0.0f, 0.0f, 0.0f};
    // The step is measured in ray distance: a local direction 4 cells long needs a step of 0.25 to
    // advance one cell.
    const bool found = volumeShader->getVolumeShader()->intersectIsosurface(ray, cellNormal, 3, 1.0f / length,
                                                                            -1, false, 0.0f, nullptr);
    // A volume has no faces, so 1 only marks a hit and is not a face number.
    hit.index = found ? 1 : -1;
    hit.flags &= ~HitPoint::kEmitting;
    if (!found) return false;
    hit.distance = ray.tMax;
    n = V::normaliseUnlessVanishing(Vector{cellNormal[0], cellNormal[1], cellNormal[2]});
  }
  // Emission is evaluated only when the caller asks for channels. During that call hit.normal
  // holds the object-space normal; the grid-space one replaces it afterwards.
  if (hit.channelMask != 0) {
    const Vector gridPoint = V::add(o, V::scale(v, hit.distance));
    const Vector localPoint = V::add(lo, V::scale(lv, hit.distance));
    hit.normal[0] = n.x, hit.normal[1] = n.y, hit.normal[2] = n.z;
    evaluateEmission(worldTransform, gridPoint, localPoint, getVelocityAt(gridPoint), hit.index, hit);
  }
  // Points return to grid space through currentTransform but normals through previousInverse, here
  // as in closestSurfacePoint and getSurfacePoint. Normalising follows because the matrix can
  // change the length.
  Vector g = V::normaliseUnlessVanishing(V::transformVector(previousInverse, n));
  if (inverted()) g = V::scale(g, -1.0f);
  hit.normal[0] = g.x, hit.normal[1] = g.y, hit.normal[2] = g.z;
  return true;
}

bool SceneRigidBody3dsMax::isInside(const Vector& point, int) {
  // The comparison acts as an exclusive or: an inverted body counts the points outside its mesh as
  // inside. The volume branch below does not look at the inversion.
  if (geometry) return geometry->isInside(V::transformPoint(currentInverse, point)) != inverted();
  KestrixFrameData* frame = volumeShader && volumeSource ? volumeSource->getCurrentFrame() : nullptr;
  if (!frame) return false;
  const Vector local = V::transformPoint(currentInverse, point);
  float cell[3] = {local.x, local.y, local.z};
  // The sampling holds the border cells' values beyond the grid; there is no volume there.
  VolumeShader* shader = volumeShader->getVolumeShader();
  for (int k = 0; k < 3; ++k)
    if (!(cell[k] >= shader->gridBoxF[k] && cell[k] <= shader->gridBoxF[3 + k])) return false;
  VolumeSample sample;
  // The mask 8 is 1 << 3, matching the values[3] read next and the channel 3 that intersect
  // marches through.
  shader->sample(cell, &sample, 8, nullptr, 0.0f, -1);
  return sample.values[3] > shader->settings.surfaceLevel;
}

// Searches in object space, hence the radius times factor, but applies the offset after the return
// to grid space, so the offset is in cells. A surface point at z = 3 with normal (0, 0, 1) and
// offset 0.5 gives 3.5, or 2.5 when inverted. On failure q is p itself and the face is -1.
bool SceneRigidBody3dsMax::closestSurfacePoint(const Vector& p, float radius, float offset, Vector& q,
                                               int* face) {
  q = p;
  if (face) *face = -1;
  if (!geometry) return false;
  Vector c, n;
  int found = -1;
  if (!geometry->closestPoint(V::transformPoint(currentInverse, p), radius * factor, c, n, found))
    return false;
  q = V::transformPoint(currentTransform, c);
  const Vector g = V::normaliseUnlessVanishing(V::transformVector(previousInverse, n));
  q = V::add(q, V::scale(g, inverted() ? -offset : offset));
  if (face) *face = found;
  return true;
}

// When nothing is found, as for a volume body, out still receives the unchanged point, so callers
// must look at the result.
bool SceneRigidBody3dsMax::pushOut(const Vector& point, int, float margin, Vector* out, int* outId) {
  Vector q;
  const bool found = closestSurfacePoint(point, 1e30f, margin, q, outId);
  if (out) *out = q;
  return found;
}

Vector SceneRigidBody3dsMax::getBaryCoordsAt(const Vector& point, int face) {
  if (!geometry) return {0.0f, 0.0f, 0.0f};
  return geometry->getBaryCoords(face, V::transformPoint(currentInverse, point));
}

bool SceneRigidBody3dsMax::getSurfacePoint(int face, const Vector& bary, Vector* point, Vector* normal) {
  Vector local;
  // Both outputs stay untouched on failure, and the face normal is read only after the face has
  // yielded a point.
  if (!geometry || !geometry->pointFromBaryCoords(face, bary, local)) return false;
  if (point) *point = V::transformPoint(currentTransform, local);
  Vector g = V::normaliseUnlessVanishing(V::transformVector(previousInverse, geometry->getFaceNormal(face)));
  if (inverted()) g = V::scale(g, -1.0f);
  if (normal) *normal = g;
  return true;
}

void SceneRigidBody3dsMax::getBoundingBox(LmUtils::Box* out, int) {
  if (out) *out = gridBox;
}

// A body that something still references stays as it is, with its recorded keys unwritten.
// Otherwise the keys go first, while the node reference still exists, and DeleteMe comes last
// because no member may be touched after it.
void SceneRigidBody3dsMax::detach() {
  if (HasDependents()) return;
  if (timedTransforms.count > 0) writeRecordedKeys();
  simulation = nullptr;
  DeleteMe();
}

void SceneRigidBody3dsMax::getEmissionAtCell(int, const int cell[3], HitPoint& hit, int face) {
  const Vector gridPoint{float(cell[0]), float(cell[1]), float(cell[2])};
  const Vector localPoint = V::transformPoint(currentInverse, gridPoint);
  // The caller's normal comes in grid space and is turned into object space for the evaluation. It
  // is zeroed before returning, so it cannot be read as a result.
  const Vector n = V::transformVector(motionMatrix, Vector{hit.normal[0], hit.normal[1], hit.normal[2]});
  hit.normal[0] = n.x, hit.normal[1] = n.y, hit.normal[2] = n.z;
  evaluateEmission(worldTransform, gridPoint, localPoint, getVelocityAt(gridPoint), face, hit);
  hit.normal[0] = hit.normal[1] = hit.normal[2] = 0.0f;
}

bool SceneRigidBody3dsMax::needsSurfaceSampling() {
  if ((flags & kVolumeInject) || !sourceRecord) return false;
  if (sourceRecord->materialIndex != -1 || sourceRecord->samplesAnyTexture()) return true;
  // The masks are bits 7 to 9 and the same three shifted up by 16, bits 23 to 25.
  if (solverChannels & (0x380u | 0x3800000u)) return true;
  return sourceRecord->vertexColourMask != 0 && geometry && geometry->mesh.numCVerts > 0;
}

int SceneRigidBody3dsMax::getVoxelizationMode() {
  // The property is read at time 0, so animating it has no effect during a run.
  return node ? getNodePropertyInt(node, kyxfdObjVoxels, 0) : 0;
}

int SceneRigidBody3dsMax::getParticleLife(float& life, int& variation) {
  if (!sourceRecord) {
    life = 0.0f;
    variation = 0;
    return 0;
  }
  // A stored life of 0 stands for no limit of its own and becomes 10000. The variation loses its
  // fraction: 2.9 becomes 2.
  life = sourceRecord->particleLife == 0.0f ? 10000.0f : sourceRecord->particleLife;
  variation = int(sourceRecord->lifeVariation);
  return 1;
}

float SceneRigidBody3dsMax::getMaxVertexSpeed() {
  float largest = 0.0f;
  // fmax passes over a NaN operand, so one bad vertex does not spoil the maximum.
  for (const Vector& v : vertexVelocities) largest = std::fmax(largest, std::sqrt(V::dot(v, v)));
  return largest;
}

void SceneRigidBody3dsMax::resetBoundsAndSource() {
  emptyBodyBox(gridBox);
  sourceRecord.reset();
}

bool SceneRigidBody3dsMax::updateGeomPerStep(TimeValue t) {
  Object* object = node ? node->EvalWorldState(t).obj : nullptr;
  auto* params =
      object ? static_cast<KestrixParams*>(object->GetInterface(KestrixIds::kRenderComponent)) : nullptr;
  // Dropped before any early return, so a shader made for an earlier step never answers for this
  // one.
  deleteVolumeShader();
  if (params) {
    // Another simulator: its volume is the body when it renders as a volume; any other kind is no body.
    auto* component = dynamic_cast<KestrixRendDataInterface*>(params);
    if (!component || component->ClassID() != KestrixIds::kAtmosClassId) return false;
    return updateVolumeBody(component, object, t);
  }
  // The search runs only while slot 1 is empty; afterwards the referenced geometry is kept and
  // just updated.
  if (!geometry) {
    SimBodyGeomMax* found = findSimBodyGeom(node, true, 0);
    if (!found) return false;
    ReplaceReference(1, found);
  }
  if (!geometry->Update(t)) {
    // An unchanged mesh has no deformation velocity.
    previousVertices.setSize(0);
    vertexVelocities.setSize(0);
    return false;
  }
  updateVertexVelocities(t, true);
  return true;
}

bool SceneRigidBody3dsMax::updateVolumeBody(KestrixRendDataInterface* component, Object* object,
                                            TimeValue t) {
  // From here on isVolumeBody is true, even if no shader can be made below; the queries of a body
  // without a mesh then report no hit.
  if (!volumeSource) volumeSource = component;
  volumeSource->loadCacheFrame(t, 2);
  // Maps of the emission span the volume's own box.
  objectBox.pmin = {0.0f, 0.0f, 0.0f};
  objectBox.pmax = {1.0f, 1.0f, 1.0f};
  if (KestrixFrameData* frame = volumeSource->getCurrentFrame())
    for (int channel : {4, 5, 6}) frame->getGridChannel(channel);
  volumeShader = createScanlineVolumeShader(node, object);
  if (!volumeShader) return false;
  return volumeSource->prepareShaderData(volumeShader, t, false, false, kPrepareAfterSimulatedFrame);
}

// The velocities are vertex displacements in object space divided by the step length, so the
// node's own motion is not in them. A vertex going from x = 1 to x = 1.5 in a step of 0.25 gets 2.
void SceneRigidBody3dsMax::updateVertexVelocities(TimeValue t, bool allowed) {
  const Mesh& mesh = geometry->mesh;
  const float dt = simulation ? simulation->getStepLength() : 0.0f;
  if (!allowed || !node || !getNodePropertyInt(node, kyxfdObjVelocity, t) || mesh.numVerts == 0 ||
      dt == 0.0f) {
    previousVertices.setSize(0);
    vertexVelocities.setSize(0);
    return;
  }
  // Velocities need a stored mesh with the same vertex count. After a still step has emptied the
  // history, the first changed mesh is only stored, and the next change gives velocities again. A
  // failed allocation also takes the other branch.
  if (previousVertices.count == mesh.numVerts && vertexVelocities.setSize(mesh.numVerts)) {
    for (int i = 0; i < mesh.numVerts; ++i)
      vertexVelocities[i] = V::scale(V::sub(toVector(mesh.verts[i]), previousVertices[i]), 1.0f / dt);
  } else {
    vertexVelocities.setSize(0);
    previousVertices.setSize(mesh.numVerts);
  }
  // Bounded by the array's own count, so a failed resize does not lead to writes past its end.
  for (int i = 0; i < previousVertices.count; ++i) previousVertices[i] = toVector(mesh.verts[i]);
}

void SceneRigidBody3dsMax::applyActiveBodyMotion(bool recordKey) {
  // Only a clone follows the Active Bodies solver.
  if (!leader || !node || !simulation) return;
  const TimeValue t = simulation->getStepTime();
  // The solver's pose holds the body's axes and where its centre of mass is, in grid cells; the node's
  // object transform puts the object's origin where that centre of mass says. A clone has no object offset,
  // so its node transform is its object transform.
  const Matrix3 pose = toMatrix3(solverTransform);
  Matrix3 objectInGrid = pose;
  // With the centre of mass at (1, 0, 0) and a pose at (10, 5, 0) turned so that x points along y,
  // the origin becomes (10, 4, 0), which puts the centre back on (10, 5, 0).
  objectInGrid.SetTrans(pose.GetTrans() - pose.VectorTransform(toPoint3(centreOfMass)));
  node->SetNodeTM(t, objectInGrid * toMatrix3(simulation->getGridToWorld()));
  if (INode* helper = placeBodyCenterOfMass(node, toPoint3(centreOfMass))) {
    if (ActiveBodiesObject* activeBodies = simulation->getActiveBodySolver())
      activeBodies->addToActiveBodiesLayer(helper, t);
  }
  if (!recordKey) return;
  // Kept in double precision, so a key lands back on its own tick.
  TimedTransform timed{double(t) / double(kBodyTicksPerSecond), toTransform(node->GetObjectTM(t))};
  // If memory runs out, the keys collected so far are dropped and recording starts again with the
  // next step.
  if (!timedTransforms.append(timed)) timedTransforms.setSize(0);
}

void SceneRigidBody3dsMax::writeRecordedKeys() {
  if (!node) return;
  // The motion becomes animation keys: with the animate mode on while the keys are set.
  const bool wasAnimating = Animating() != FALSE;
  AnimateOn();
  // Rounding matters because the division and multiplication can end just below the whole tick,
  // and truncation would then put the key one tick early.
  for (const TimedTransform& k : timedTransforms)
    node->SetNodeTM(TimeValue(std::lround(k.time * double(kBodyTicksPerSecond))), toMatrix3(k.transform));
  // Animate mode is global to the host, so it is switched off only if it was off before.
  if (!wasAnimating) AnimateOff();
  // Emptying the list keeps a later detach from writing the same keys again.
  timedTransforms.setSize(0);
}

void releaseBodiesOfDeletedNode(void*, NotifyInfo* info) {
  auto* node = info ? static_cast<INode*>(info->callParam) : nullptr;
  if (!node) return;
  // The bodies are collected before any is marked, so nothing the core does to them can disturb
  // the walk over the node's dependents.
  std::vector<SceneRigidBody3dsMax*> bodies;
  DependentIterator it(node);
  for (ReferenceMaker* maker = it.Next(); maker; maker = it.Next())
    if (maker->ClassID() == SceneRigidBody3dsMax::kClassId)
      if (auto* body = dynamic_cast<SceneRigidBody3dsMax*>(maker)) bodies.push_back(body);
  for (SceneRigidBody3dsMax* body : bodies) {
    // A body without a simulation or a running core has no solver to tell and is skipped.
    FluidCoreBase* core = body->simulation ? body->simulation->getCore() : nullptr;
    if (core) core->markBodyDeleted(body);
  }
}
