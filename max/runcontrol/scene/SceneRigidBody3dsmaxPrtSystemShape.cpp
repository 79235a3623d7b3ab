/*
 * Gives one particle its own geometry by fetching its shape mesh at the step time and building the
 * body's tree from it. The shape comes from the extended particle interface or, for Thinking
 * Particles, from a render mesh. A rebuild is followed by new vertex velocities, while the paths
 * that return false empty them or stop before any geometry exists.
 */
#include "max/runcontrol/scene/SceneRigidBody3dsmaxPrtSystemShape.h"

#include "kyxutils/KyxString.h"
#include "max/runcontrol/scene/SceneParticleSystems.h"
#include "max/simulator/KestrixIds.h"

SceneRigidBody3dsmaxPrtSystemShape::SceneRigidBody3dsmaxPrtSystemShape(SceneSimulation* sim, INode* node,
                                                                       int key, Object* particleObject,
                                                                       IParticleObjectExt* extended)
    : SceneRigidBody3dsMax(sim, node, key), particleObject(particleObject), extended(extended) {
  name.format("%s_body_%d", node ? KYXUtils::KyxString(node->GetName()).c_str() : "", key);
}

bool SceneRigidBody3dsmaxPrtSystemShape::updateGeomPerStep(TimeValue t) {
  if (!geometry) {
    // The geometry is looked up by node and key on first use and held as reference 1 from then on.
    SimBodyGeomMax* found = findSimBodyGeom(node, true, key);
    if (!found) return false;
    ReplaceReference(1, found);
  }
  if (!(geometry->flags & MeshTreeMaxNode::kInvalid) && geometry->mesh.numFaces > 0 &&
      geometry->validity.InInterval(t)) {
    previousVertices.setSize(0);
    vertexVelocities.setSize(0);
    return false;
  }
  // The holder is declared outside the branch because shape may point to its mesh until setMesh
  // has used it.
  ParticleMeshHolder holder;
  const int index = particleIndexOfBornIndex(extended, key);
  Mesh* shape = index >= 0 ? extended->GetParticleShapeByIndex(index) : nullptr;
  if (!shape && particleObject && particleObject->ClassID() == KestrixIds::kThinkingParticlesClassId) {
    int material = 0;
    getParticleRenderMesh(t, key, particleObject, holder, material);
    shape = holder.mesh;
    // evaluateEmission adds this filter to the source's material index when it tests a face.
    materialFilter = material;
  }
  // A particle's shape holds for its own step only.
  geometry->validity = Interval(t, t);
  if (!geometry->setMesh(shape, "SceneRigidBody3dsmaxPrtSystemShape::updateGeomPerStep out of memory\n")) {
    previousVertices.setSize(0);
    vertexVelocities.setSize(0);
    return false;
  }
  updateVertexVelocities(t, (flags & kSolid) != 0);
  return true;
}
