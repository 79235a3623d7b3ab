// The active-body solver on the Bullet physics engine: a discrete dynamics world without gravity (gravity and
// buoyancy reach the bodies only through the forces the liquid solver accumulates), the bodies as GImpact
// meshes around their centres of mass, and an optional static ground plane. The engine works in scene units
// along world axes; forces and velocities are converted from and to the core's metres along the grid axes.
#pragma once

#include "kyxutils/KyxArray.h"
#include "sim/core/bodies/ActiveBodySolverInterface.h"

class btRigidBody;
class btSequentialImpulseConstraintSolver;
class btDbvtBroadphase;
class btCollisionDispatcher;
class btDefaultCollisionConfiguration;
class btDiscreteDynamicsWorld;
class SceneRigidBody;

class ActiveBodySolverImplBullet : public ActiveBodySolverInterface {
 public:
  // One engine body. It owns the engine body together with its shape, motion state and triangle mesh.
  struct KyxRBRepresentation {
    // Null for the ground plane.
    CoreRigidBody* body;
    btRigidBody* rigidBody;
    // Rows; the lengths of the body's scene axes on the diagonal (identity for the ground plane).
    float scale[3][3];
  };

  ActiveBodySolverImplBullet();
  ~ActiveBodySolverImplBullet() override;
  ActiveBodySolverImplBullet(const ActiveBodySolverImplBullet&) = delete;
  ActiveBodySolverImplBullet& operator=(const ActiveBodySolverImplBullet&) = delete;

  void init(const ActiveBodySolver::Params& params, const LmUtils::Vector axes[3], float scale) override;
  // The parameters given to init stay in force for the whole run.
  void setParams(const ActiveBodySolver::Params& params) override;
  void release() override;
  void updateBody(CoreRigidBody* body, ISimBody* geometry) override;
  void removeBody(CoreRigidBody* body) override;
  void applyForce(CoreRigidBody* body, const float force[3], const float torque[3]) override;
  void step(float dt, float substepMult) override;

  // The record of a body searched from the first; -1 when it is not registered.
  int findRepresentation(const CoreRigidBody* body) const;

  // Records in the order of registration; the ground plane, when present, first.
  KYXUtils::KyxArray<KyxRBRepresentation> representations;
  btSequentialImpulseConstraintSolver* constraintSolver;
  btDbvtBroadphase* broadphase;
  btCollisionDispatcher* dispatcher;
  btDefaultCollisionConfiguration* collisionConfiguration;
  btDiscreteDynamicsWorld* world;
  // Metres per scene unit.
  float scale;
  // Rows: the normalised grid axes, and the inverse.
  float gridRotation[3][3];
  float inverseRotation[3][3];
  float groundRestitution;
  float collisionMargin;

 private:
  // A new engine body for a body with triangles; false (nothing registered) when its scene axes or mass
  // cannot make one.
  bool addBody(CoreRigidBody* body, SceneRigidBody& scene, ISimBody& geometry);
  // Core vector (grid axes) to engine vector (world axes): M^T v.
  void toEngine(const double v[3], double factor, float out[3]) const;
  // Engine vector to core vector: (M^T)^-1 v.
  void toCore(const float v[3], double factor, double out[3]) const;
};
