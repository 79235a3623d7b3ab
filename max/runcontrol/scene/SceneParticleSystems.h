// Scene particle systems in a simulation: in particle-shape mode every particle is a solid body of its own,
// in emitter mode (a source uses the system as its emitter) the system is one non-solid body that paints its
// particles' swept spheres into a sparse map of grid cells.
#pragma once

#include "max/runcontrol/scene/SceneRigidBody3dsmaxPrtSysNonSolid.h"
#include "max/runcontrol/scene/SceneRigidBody3dsmaxPrtSystemShape.h"

class SceneSource;

// The emission of a painted particle: the record's values at t, then the source's emission amount for its
// mode and `prtsphsz` at t - dt and at t, and `velmult` at t.
struct ParticleEmissionTemplate {
  HitPoint hit{};
  float amountBefore = 0.0f;
  float amountNow = 0.0f;
  float sphereBefore = 0.0f;
  float sphereNow = 0.0f;
  float velocityMult = 0.0f;
};

// A particle's render mesh and whether its holder must delete it.
struct ParticleMeshHolder {
  Mesh* mesh = nullptr;
  bool owned = false;
  ParticleMeshHolder() = default;
  ParticleMeshHolder(const ParticleMeshHolder&) = delete;
  ParticleMeshHolder& operator=(const ParticleMeshHolder&) = delete;
  ~ParticleMeshHolder() { set(nullptr, false); }
  void set(Mesh* m, bool own) {
    if (owned) delete mesh;
    mesh = m;
    owned = own;
  }
};

// The per-step conversion of a particle-system node.
void convertParticleSystem(SceneSimulation& sim, INode* simNode, TimeValue t, INode* node, Object* base);
// Fills the template from the source at t (and at t - dt for the two earlier values); nothing without one.
void readSourceParamsAtTime(SceneSource* source, TimeValue t, int dt, ParticleEmissionTemplate& tpl);
// Render mesh number index of a particle object for a DummyView with an identity mesh transform, with the
// particle's material identifier (0 when the object does not say).
void getParticleRenderMesh(TimeValue t, int index, Object* particleObject, ParticleMeshHolder& holder,
                           int& material);
// The object's local box at t through the active viewport.
void getParticleObjectBox(SceneRigidBody3dsMax* body, TimeValue t, Object* object, INode* node, Box3& out);
// The particle's index for a born index in the extended interface's particles; -1 when none has it.
int particleIndexOfBornIndex(IParticleObjectExt* extended, int bornIndex);
