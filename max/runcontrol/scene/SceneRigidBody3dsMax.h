// A node of the host scene as a body of the running simulation: the solver's scene-body interface answered
// in grid space from the node's mesh tree (or, for another simulator's node, its volume), with the emission
// settings of the source that emits from the node. A transient host reference target on its node, found again
// at every step by class identifier, simulation and key.
#pragma once

#include <memory>

#include "kyxutils/KyxArray.h"
#include "max/runcontrol/scene/SceneSimulation.h"
#include "max/runcontrol/scene/SimBodyGeomMax.h"
#include "max/runcontrol/scene/SourceRecord.h"
#include "platform/host/Notify.h"
#include "sim/core/bodies/SceneRigidBody.h"

class IVolumeShader3dsMax;
class KestrixRendDataInterface;

class SceneRigidBody3dsMax : public SceneRigidBody, public ReferenceTarget {
 public:
  static constexpr Class_ID kClassId{0x369C44A3, 0x553C6793};
  static constexpr SClass_ID kSuperClassId = 256;
  static constexpr int kNotifyNodePreDelete = 68;

  // Flag bits of the host side (the base names the ones the solver reads).
  // A source uses the node as emitter (the body has a source record).
  static constexpr uint32_t kSourceBody = 0x2;
  static constexpr uint32_t kVolumeBrush = 0x4;
  static constexpr uint32_t kVolumeInject = 0x8;
  static constexpr uint32_t kInheritsVelocity = 0x40;
  static constexpr uint32_t kInitialFill = 0x80;
  static constexpr uint32_t kClearInside = 0x100;
  static constexpr uint32_t kWetting = 0x200;
  static constexpr uint32_t kExcluded = 0x400;
  static constexpr uint32_t kActive = 0x20000;
  static constexpr uint32_t kClone = 0x40000;
  static constexpr uint32_t kGravity = 0x80000;
  static constexpr uint32_t kOverrideCentre = 0x100000;
  // Bits of the change word (interactionWord).
  static constexpr int32_t kChangedTransform = 0x1;
  static constexpr int32_t kChangedInteraction = 0x2;
  static constexpr int32_t kChangedGeometry = 0x4;
  static constexpr int32_t kChangedEmission = 0x8;
  static constexpr int32_t kNoSourceTime = 0x7FFFFFFF;

  SceneRigidBody3dsMax(SceneSimulation* sim, INode* node, int key);
  ~SceneRigidBody3dsMax() override;

  // The solver's interface, in grid space.
  bool intersect(const LmUtils::Vector& origin, const LmUtils::Vector& direction, float maxDistance,
                 HitPoint& hit) override;
  // The ray cast with counters: counters[1] grows by the leaves entered, counters[0] by the faces tested.
  bool intersect(const LmUtils::Vector& origin, const LmUtils::Vector& direction, float farDist,
                 HitPoint& hit, int* counters);
  bool isInside(const LmUtils::Vector& point, int time) override;
  // The nearest surface point within radius, pushed by offset along the surface normal.
  bool closestSurfacePoint(const LmUtils::Vector& p, float radius, float offset, LmUtils::Vector& q,
                           int* face);
  // The solver's push-out knows no search radius: the nearest face anywhere.
  bool pushOut(const LmUtils::Vector& point, int time, float margin, LmUtils::Vector* out,
               int* outId) override;
  LmUtils::Vector getBaryCoordsAt(const LmUtils::Vector& point, int face) override;
  bool getSurfacePoint(int face, const LmUtils::Vector& bary, LmUtils::Vector* point,
                       LmUtils::Vector* normal) override;
  ISimBody* getGeometryInterface() override { return geometry; }
  MeshTreeMax* getGeometry() override { return geometry; }
  void getBoundingBox(LmUtils::Box* out, int time) override;
  // The solver lets the body go (release).
  void detach() override;
  void getEmissionAtCell(int time, const int cell[3], HitPoint& hit, int face) override;
  bool needsSurfaceSampling() override;
  int getVoxelizationMode() override;
  int getParticleLife(float& life, int& variation) override;
  bool hasVertexVelocities() override { return vertexVelocities.count > 0; }
  float getMaxVertexSpeed() override;
  bool takesPartInStep() override { return true; }
  bool isVolumeBody() override { return volumeSource != nullptr; }
  void applyActiveBodyMotion(bool recordKey) override;
  void writeRecordedKeys() override;
  // Empties the grid-space box and drops the source record.
  virtual void resetBoundsAndSource();
  // Rebuilds the geometry for t when needed, with the vertex velocities of a deforming mesh; true when it was
  // rebuilt.
  virtual bool updateGeomPerStep(TimeValue t);

  // Emission (SceneRigidBodyEmission.cpp): refreshes the source record; true when the emission changed.
  bool updateEmission(TimeValue t, int sourceTime);
  // The emission at one point into hit.
  void evaluateEmission(const Matrix3& world, const LmUtils::Vector& gridPoint,
                        const LmUtils::Vector& localPoint, const LmUtils::Vector& velocity, int face,
                        HitPoint& hit);

  Class_ID ClassID() override { return kClassId; }
  SClass_ID SuperClassID() override { return kSuperClassId; }
  int NumRefs() override { return 3; }
  RefTargetHandle GetReference(int i) override;
  RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle hTarget, PartID& partID,
                             RefMessage message, BOOL propagate) override;

  SimBodyGeomMax* getGeom() { return geometry; }
  INode* getNode() { return node; }
  SceneSimulation* getSimulation() { return simulation; }
  // Normals and push-out distances change sign.
  bool inverted() const { return (flags & kInverted) != 0; }

  INode* node = nullptr;
  int32_t key;
  int32_t materialFilter = 0;
  std::unique_ptr<SourceRecord> sourceRecord;
  SceneSimulation* simulation;
  SimBodyGeomMax* geometry = nullptr;
  // Another simulator's render component whose volume acts as this body; null for a mesh body.
  KestrixRendDataInterface* volumeSource = nullptr;
  // Owned: the shader over the volume source's frame that answers the inside and ray tests of a volume body,
  // made again at every update.
  IVolumeShader3dsMax* volumeShader = nullptr;
  TimeValue lastChangeTime = TIME_NegInfinity;
  TimeValue lastUpdateTime = TIME_NegInfinity;
  KYXUtils::KyxArray<LmUtils::Vector> previousVertices;
  KYXUtils::KyxArray<LmUtils::Vector> vertexVelocities;
  // The host side's part of the body state: boxes, the emission masks and the transforms for texturing.
  LmUtils::Box gridBox;
  LmUtils::Box objectBox;
  // Channels the body emitted before its source went away, reported for one step so the solver clears them.
  uint32_t channelsToClear = 0;
  uint32_t sourceChannels = 0;
  uint32_t solverChannels = 0;
  Matrix3 worldTransform;
  Matrix3 secondTransformMax;
  // The identity of the simulation the body belongs to (SceneSimulation::getIdentity).
  const void* simulationIdentity = nullptr;

 protected:
  void SetReference(int i, RefTargetHandle rtarg) override;
  // The deformation velocities of the freshly rebuilt mesh against the last one (none unless allowed and the
  // node asks for them).
  void updateVertexVelocities(TimeValue t, bool allowed);
  // The volume source's frame of t under a new shader prepared for t; true when the preparation was made.
  bool updateVolumeBody(KestrixRendDataInterface* component, Object* object, TimeValue t);
  void deleteVolumeShader();

 private:
  ReferenceTarget* componentTarget = nullptr;
};

// The host's notification 68 handler: every body on the node about to be deleted is marked deleted by its
// solver.
void releaseBodiesOfDeletedNode(void* param, NotifyInfo* info);
