// The system's own active-body solver: every body moves on its own under the force and torque the liquid
// solver accumulated on it. With a ground plane, each step resolves the body's contacts with the plane by
// impulses at the mesh vertices the step would take under it, all of them at once, then lifts it out of what
// still sinks in. Bodies do not collide with each other here.
//
// A body's step works in the frame of its scene transform at the start of the step (its axes with their
// lengths, scene units): the translation and the rotation vector of the step are held in that frame and
// applied to the body's solver transform at the end.
#pragma once

#include "kyxutils/KyxArray.h"
#include "kyxutils/KyxKDTree.h"
#include "sim/core/bodies/ActiveBodySolverInterface.h"
#include "sim/operators/ContactPointSet.h"

class SceneRigidBody;

class ActiveBodySolverImplDefault : public ActiveBodySolverInterface {
 public:
  // One candidate contact of a contact pass.
  struct CollisionContactData {
    // Contact point minus the centre of mass at the start of the step; metres, core axes.
    float offset[3];
    // Velocity of the contact point over the step (the body's midpoint velocities), metres per second.
    double velocity[3];
    // Seconds from the start of the step until the point reaches the plane (0 for one on or under it).
    double time;
  };

  enum class ContactMode { Crossing, Penetration };

  ActiveBodySolverImplDefault();
  ~ActiveBodySolverImplDefault() override = default;

  // The grid axes are not used.
  void init(const ActiveBodySolver::Params& params, const LmUtils::Vector axes[3], float scale) override;
  void setParams(const ActiveBodySolver::Params& params) override;
  void release() override;
  // The geometry is not used: the ground contacts read the scene body's mesh tree.
  void updateBody(CoreRigidBody* body, ISimBody* geometry) override;
  void removeBody(CoreRigidBody* body) override;
  // The step reads the accumulated force and torque from the core body itself.
  void applyForce(CoreRigidBody* body, const float force[3], const float torque[3]) override;
  // The substep multiplier is not used.
  void step(float dt, float substepMult) override;

  // The step's translation and rotation vector of one body (body frame); false when the body cannot move: no
  // mass, a singular inertia tensor or a scene axis without length.
  bool integrateBody(CoreRigidBody& body, float dt, double dx[3], double dtheta[3]);

  // The vertices of the body's mesh tree whose paths from pose A to pose B cross the ground plane (crossing
  // mode), or that lie below it at pose A (penetration mode). The poses map the body frame into itself; the
  // plane is in scene space. True when a point that counts was found: a crossing with a fraction above 0, or
  // any point below the plane.
  static bool collectGroundContacts(SceneRigidBody& body, ContactPointSet& set, const LmUtils::Transform& a,
                                    const LmUtils::Transform& b, ContactMode mode,
                                    const KYXUtils::Plane& plane);
  // The crossing mode's vertex loop over the leaves found.
  static bool collectCrossings(KYXUtils::KyxKDTree& tree,
                               const KYXUtils::KyxArray<const KYXUtils::KyxKDTree::KDNode*>& leaves,
                               ContactPointSet& set, const LmUtils::Transform& a, const LmUtils::Transform& b,
                               const KYXUtils::Plane& plane);

  ActiveBodySolver::Params parameters;
  // Metres per scene unit.
  float scale;
  KYXUtils::KyxArray<CoreRigidBody*> bodies;

 private:
  struct BodyState;

  // Rotation about the centre of mass by dtheta followed by translation by dx (body frame).
  static LmUtils::Transform predictStartPose(const BodyState& s, const double dx[3], const double dtheta[3]);
  // The motion over dt with the midpoint velocities.
  LmUtils::Transform predictEndPose(const BodyState& s, float dt) const;
  // The impulse acts at tau seconds into the step: the motion that the changed velocities would have made
  // before then is taken back from the step's motion.
  static void applyImpulse(BodyState& s, const double r[3], const double j[3], double tau);
  void resolveGroundContacts(BodyState& s, float dt);
  // The impulses of one contact pass, all its contacts at once (gaps: how far above the plane each starts the
  // step, metres); false when none was needed.
  bool solveContacts(BodyState& s, const KYXUtils::KyxArray<CollisionContactData>& contacts,
                     const KYXUtils::KyxArray<double>& gaps, const double n[3], float dt);
  void pushOutOfGround(BodyState& s, float dt, double dx[3]);
  void advanceBody(BodyState& s, float dt, double dx[3], double dtheta[3]) const;
};
