// Active bodies: scene bodies that the fluid moves as rigid bodies. The Active Bodies object holds the
// settings (ActiveBodySolver::Params) and, during a run, one implementation of ActiveBodySolverInterface: the
// physics-engine solver or the system's own default solver.
//
// Spaces: the core bodies' velocities, forces and torques are in metres, seconds and kilograms along the
// solver grid's axes; scene transforms, meshes and the ground plane are in scene units along world axes.
// `scale` (metres per scene unit) converts between them.
//
// Every call is serialised by the hand-over between the simulation threads and the main thread: init before
// the simulation threads start, setParams while they wait, updateBody, applyForce and step on the liquid
// solver's simulation thread 0, release after every simulation thread has left.
#pragma once

#include <cstdint>

#include "kyxutils/Plane.h"
#include "lmutils/base/MathTypes.h"

class CoreRigidBody;
class ISimBody;
class ActiveBodySolverInterface;

class ActiveBodySolver {
 public:
  // The settings of one Active Bodies object, copied byte for byte into the solver core and the solvers.
  struct Params {
    // Strength of the liquid's forces on the bodies; applied by the solver core.
    float interaction_mult = 1.0f;
    uint8_t simulate_air_drag = 1;
    uint8_t use_ground_plane = 0;
    float ground_friction = 0.05f;
    float ground_elasticity = 0.1f;
    // Collision margin of every body shape (physics engine only).
    float collision_margin = 0.04f;
    // Scene space.
    KYXUtils::Plane ground_plane = {{0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 0.0f}, 0.0f};
    // Engine substeps per simulation step, divided by 10 (physics engine only).
    float timestep_mult = 10.0f;
  };

  virtual ~ActiveBodySolver() = default;

  Params params;
  // The solver of the current run; null outside a run.
  ActiveBodySolverInterface* implementation = nullptr;
};

class ActiveBodySolverInterface {
 public:
  virtual ~ActiveBodySolverInterface() = default;
  // axes: the first three rows of the solver core's grid transform; scale: metres per scene unit.
  virtual void init(const ActiveBodySolver::Params& params, const LmUtils::Vector axes[3], float scale) = 0;
  virtual void setParams(const ActiveBodySolver::Params& params) = 0;
  virtual void release() = 0;
  // Registers the body or refreshes it; called every step for every body that takes part in the motion.
  virtual void updateBody(CoreRigidBody* body, ISimBody* geometry) = 0;
  virtual void removeBody(CoreRigidBody* body) = 0;
  // Force (newtons) and torque (newton metres) of the step, core axes.
  virtual void applyForce(CoreRigidBody* body, const float force[3], const float torque[3]) = 0;
  // Advances every body by dt seconds and writes their solver transforms.
  virtual void step(float dt, float substepMult) = 0;
};
