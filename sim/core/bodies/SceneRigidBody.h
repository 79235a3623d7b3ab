// A scene rigid body: the solver-independent face of one object that takes part in a simulation (collider,
// source, container, particle shape). The host side derives from it and answers the solvers' geometric
// questions in grid space; the solver side keeps one core rigid body per scene body.
#pragma once

#include <cstdint>

#include "kyxutils/KyxArray.h"
#include "kyxutils/KyxString.h"
#include "lmutils/base/MathTypes.h"
#include "sim/core/bodies/HitPoint.h"

class ISimBody;
class MeshTreeMax;

class SceneRigidBody {
 public:
  // Body flags used by the solver base and the core bodies; the host side sets the rest.
  static constexpr uint32_t kSolid = 0x1;
  static constexpr uint32_t kNonSolidHere = 0x2;
  static constexpr uint32_t kSource = 0x8;
  static constexpr uint32_t kCountsEverywhere = 0x100;
  // The liquid wets the body's surface (the host's wetting switch); the liquid solver reads it.
  static constexpr uint32_t kWettable = 0x200;
  static constexpr uint32_t kKeep = 0x400;
  static constexpr uint32_t kRefreshed = 0x800;
  static constexpr uint32_t kInteracts = 0x1000;
  static constexpr uint32_t kDeleted = 0x2000;
  static constexpr uint32_t kInverted = 0x8000;
  static constexpr uint32_t kSecondPass = 0x40000;
  // The particle kind a new body interacts with: liquid.
  static constexpr int32_t kLiquidKind = 0x40000;

  // A transform of the body at a sample time (seconds).
  struct TimedTransform {
    double time;
    LmUtils::Transform transform;
  };

  SceneRigidBody();
  virtual ~SceneRigidBody();
  SceneRigidBody(const SceneRigidBody&) = delete;
  SceneRigidBody& operator=(const SceneRigidBody&) = delete;

  // Ray origin + t * direction, t up to maxDistance; hit.distance holds the nearest t accepted on input and
  // receives the hit's t, hit.normal its surface normal.
  virtual bool intersect(const LmUtils::Vector& origin, const LmUtils::Vector& direction, float maxDistance,
                         HitPoint& hit) = 0;
  virtual bool isInside(const LmUtils::Vector& point, int time) = 0;
  // Writes a point on or just outside the body near the given one (margin beyond the surface); outId, when
  // given, receives the id of the surface element.
  virtual bool pushOut(const LmUtils::Vector& point, int time, float margin, LmUtils::Vector* out,
                       int* outId) = 0;
  // Barycentric coordinates of a grid point in a face.
  virtual LmUtils::Vector getBaryCoordsAt(const LmUtils::Vector& point, int face);
  // Surface point and normal of a face at barycentric coordinates; true when the point is already final.
  virtual bool getSurfacePoint(int face, const LmUtils::Vector& bary, LmUtils::Vector* point,
                               LmUtils::Vector* normal);
  virtual ISimBody* getGeometryInterface();
  virtual MeshTreeMax* getGeometry() = 0;
  // Asked of every body before the core refreshes its body list.
  virtual void refresh();
  // In voxels of the solver grid.
  virtual void getBoundingBox(LmUtils::Box* out, int time) = 0;
  // Called when the solver deletes the body's core body.
  virtual void detach() = 0;
  virtual float getScale();
  // The emission at a grid cell into hit (face -1 when the caller knows none; kWholeSourceFace asks for the
  // body's own source as a whole, at no point of it).
  virtual void getEmissionAtCell(int time, const int cell[3], HitPoint& hit, int face);
  static constexpr int kWholeSourceFace = -2;
  virtual bool needsSurfaceSampling();
  virtual const char* getName();
  // -1: the simulator's default mode; 0 .. 2 a mode of the voxelisation.
  virtual int getVoxelizationMode();
  virtual bool collectsFluidForces();
  virtual int getParticleLife(float& life, int& variation);
  // The particle body's emission records of a cell (key (z * ny + y) * nx + x); null when it has none.
  virtual KYXUtils::KyxArray<HitPoint>* findCellEmission(uint64_t key);
  virtual bool hasVertexVelocities();
  virtual float getMaxVertexSpeed();
  virtual bool takesPartInStep() = 0;
  virtual bool isVolumeBody() = 0;
  virtual void applyActiveBodyMotion(bool recordKey);
  virtual void writeRecordedKeys();
  // Whether a liquid source's emission changed since the body was last voxelised; a re-simulation keeps the
  // voxelisation of an unchanged source. A body that cannot tell answers true.
  virtual bool liquidSourceChanged();

  // linear velocity + angular velocity x (p - c) + expansion rate * (p - c), c the current translation.
  LmUtils::Vector getVelocityAt(const LmUtils::Vector& p) const;
  // The scene body whose animation an active body follows (the leader of its pair); null when none.
  SceneRigidBody* getGuideBody() const { return leader; }

  // Setters written by the host side; defined with the core bodies (CoreRigidBody.cpp).
  // Links a pair: this body leads, other follows (and is handled by the second pass of the body refresh).
  void linkPartner(SceneRigidBody* other);
  // Packs the interaction switches into `flags`, stores interactionWord, copies the particle-system kinds and
  // names (unless null or the body's own) and the interaction bytes and ints.
  void setInteractionFlags(uint32_t switches, uint32_t switchB, uint32_t switchC, uint32_t sourceE,
                           uint32_t sourceG, uint32_t sourceF, int32_t word,
                           const KYXUtils::KyxArray<KYXUtils::KyxString>* names,
                           const KYXUtils::KyxArray<int32_t>* kinds, bool isStaticBody, bool massIsGiven,
                           bool densityIsGiven, int32_t int1, int32_t int2);
  // Stores the current and previous transforms with the current one's inverse, the normal matrices of both
  // (in previousInverse and motionMatrix) and the inverse's largest axis length (in factor).
  void setTransforms(const LmUtils::Transform& current, const LmUtils::Transform& previous);

  uint32_t flags;
  // Packed interaction switches and source type, written by the host side.
  int32_t interactionWord;
  int64_t reservedA[2];
  float scale;
  float reservedB[2];
  LmUtils::Vector linearVelocity;
  LmUtils::Vector angularVelocity;
  float expansionRate;
  float reservedC[12];
  // Grid channels the body affects (bit i = channel i).
  uint32_t channelMask;
  // Kinds of particle systems the body interacts with, as type flags.
  KYXUtils::KyxArray<int32_t> particleKinds;
  KYXUtils::KyxArray<KYXUtils::KyxString> particleSystemNames;
  int64_t reservedD[2];
  LmUtils::Transform secondTransform;
  // Interaction parameters, written together with the interaction word.
  float mass;
  float density;
  bool isStatic;
  bool massGiven;
  bool densityGiven;
  int32_t interactionInt;
  // Friction against other bodies and the ground (kyxfdObjToBodyFriction).
  float friction;
  // Friction against the liquid (kyxfdObjToFluidFriction): the factor of the liquid's drag and adhesion on
  // the body. 1 (the full drag) until the host side sets it.
  float dragFactor;
  int32_t interactionInt2;
  // Active bodies: elasticity of their collisions (kyxfdObjElasticity) and how strongly they follow their
  // guide, the leader of their pair (kyxfdObjOriginalInfluence, 0 to 1).
  float elasticity;
  float guideInfluence;
  // Centre of mass in the body's object space; kept there every step for active bodies.
  LmUtils::Vector centreOfMass;
  // The pose the active-body solvers give the body: axis rows and the position of its centre of mass.
  LmUtils::Transform solverTransform;
  KYXUtils::KyxArray<TimedTransform> timedTransforms;
  LmUtils::Transform currentTransform;
  LmUtils::Transform currentInverse;
  LmUtils::Transform previousTransform;
  LmUtils::Transform previousInverse;
  LmUtils::Transform motionMatrix;
  float factor;
  LmUtils::Transform placement[2];
  // Leader and follower of a linked pair of bodies.
  SceneRigidBody* leader;
  SceneRigidBody* follower;
  KYXUtils::KyxString name;
};

// The identity transform: unit axes, no offset.
LmUtils::Transform identityTransform();
