// The four force objects that the simulators apply inside their grids: body force, follow-path force, plain
// force and wave force. Each carries its solver operator, reads its block into it once per step and draws
// its icon.
#pragma once

#include "kyxutils/DistanceMeasurerHelperMax.h"
#include "max/helpers/BaseForceObject.h"
#include "max/simulator/ForcePreviewSampler.h"
#include "max/simulator/Versionable.h"
#include "sim/operators/BodyForce.h"
#include "sim/operators/FollowPathForce.h"
#include "sim/operators/PlainForce.h"
#include "sim/operators/WaveForce.h"

enum BodyForceParamId : ParamID {
  bf_body = 0,
  bf_strength = 1,
  bf_maxdist = 2,
  bf_fadestart = 3,
  bf_orbitsupp = 4,
  bf_veldamp = 5,
  bf_iconsize = 6,
  bf_dampstart = 7,
  bf_affect = 8,
  bf_insidespreading = 9,
};

enum FollowPathParamId : ParamID {
  fp_spline = 0,
  fp_axsp = 1,
  fp_orbsp = 2,
  fp_radsp = 3,
  fp_strength = 4,
  fp_iconsize = 5,
  fp_radius = 6,
  fp_maxdist = 7,
  fp_fadestart = 8,
  fp_affect = 9,
  fp_subsegments = 10,
  fp_fade_aff_infl = 11,
};

enum PlainForceParamId : ParamID {
  plf_strength = 0,
  plf_drag = 1,
  plf_iconsize = 2,
  plf_maxdist = 3,
  plf_fadestart = 4,
  plf_affect = 5,
  plf_applyforcebehind = 6,
};

enum WaveForceParamId : ParamID {
  wf_ocean = 0,
  wf_strength = 1,
  wf_iconsize = 2,
  wf_affect = 3,
  wf_massivewave = 4,
  wf_fluidfree = 5,
};

constexpr BlockID kForceBlockId = 0x1234;
// Scenes store the wave force's block under its own id.
constexpr BlockID kWaveForceBlockId = 1;

ClassDesc2* getFollowPathObjDesc();
ClassDesc2* getPlainForceObjDesc();
ClassDesc2* getBodyForceObjDesc();
ClassDesc2* getWaveForceObjDesc();

// The rollout text that shows the plain force's terminal velocity.
constexpr int kTerminalVelocityTextId = 1280;
// The chunk of a body force's saved version.
constexpr USHORT kForceVersionChunkId = 1000;
// Paths a follow-path force samples its spline into, together.
constexpr int kFollowPathSamples = 10000;

// A force around a picked body, from the distance to its surface.
class BodyForceObj : public Versionable<BaseForceObject>,
                     public BodyForce,
                     public KestrixForcePreviewInterface {
 public:
  class Descriptor;
  // The version a new body force is made with.
  static constexpr int kCurrentVersion = 1;

  BodyForceObj();
  ClassDesc2* getClassDesc() override { return getBodyForceObjDesc(); }
  void* GetInterface(ULONG id) override;
  int Display(TimeValue t, INode* inode, ViewExp* vpt, int flags) override;
  int HitTest(TimeValue t, INode* inode, int type, int crossing, int flags, IPoint2* p,
              ViewExp* vpt) override;
  void GetLocalBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box) override;
  RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle hTarget, PartID& partID,
                             RefMessage message, BOOL propagate) override;
  void loadIcon() override;
  void updateNodeVersion() override;
  USHORT getVersionChunkId() override { return kForceVersionChunkId; }

  // The step's values; the body's mesh in grid space handed to the measurer. False without a body or when
  // its mesh cannot be handed over.
  bool prepareStep(FluidCoreBase* core, double time, float dt, int step, float gridScale, const int* gridSize,
                   const LmUtils::Transform& worldToGrid, const LmUtils::Transform& gridToWorld,
                   const LmUtils::Transform& nodeTransform, INode* node) override;
  // attachSceneBody: the simulation's scene body of the picked node, for the body's own velocity inside it.
  void onBodiesUpdated(FluidCoreBase* core) override;
  FluidCoreOperator* previewOperator() override { return this; }
  // Only with a body picked.
  bool appliesAt(TimeValue t) override;

  KYXUtils::DistanceMeasurerHelperMax measurerHelper;
};

// A force along a spline path.
class FollowPathObj : public BaseForceObject, public FollowPathForce, public KestrixForcePreviewInterface {
 public:
  class Descriptor;
  FollowPathObj();
  ClassDesc2* getClassDesc() override { return getFollowPathObjDesc(); }
  void* GetInterface(ULONG id) override;
  int Display(TimeValue t, INode* inode, ViewExp* vpt, int flags) override;
  int HitTest(TimeValue t, INode* inode, int type, int crossing, int flags, IPoint2* p,
              ViewExp* vpt) override;
  void GetLocalBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box) override;
  void loadIcon() override;

  // Samples the spline's first curve evenly by length into subsegments stretches of ceil(10000 /
  // subsegments) points. False without a spline, when it is no shape or has no curve, or when its curve has
  // no length (nothing to sample along).
  bool prepareStep(FluidCoreBase* core, double time, float dt, int step, float gridScale, const int* gridSize,
                   const LmUtils::Transform& worldToGrid, const LmUtils::Transform& gridToWorld,
                   const LmUtils::Transform& nodeTransform, INode* node) override;
  FluidCoreOperator* previewOperator() override { return this; }
  // Only with a spline picked.
  bool appliesAt(TimeValue t) override;
};

// A force from the plane of its icon along the icon's z axis, optionally behind it too.
class PlainForceObj : public CBaseComponent, public PlainForce, public KestrixForcePreviewInterface {
 public:
  class Descriptor;
  PlainForceObj();
  ClassDesc2* getClassDesc() override { return getPlainForceObjDesc(); }
  void* GetInterface(ULONG id) override;
  int Display(TimeValue t, INode* inode, ViewExp* vpt, int flags) override;
  int HitTest(TimeValue t, INode* inode, int type, int crossing, int flags, IPoint2* p,
              ViewExp* vpt) override;
  void GetLocalBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box) override;
  void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev = nullptr) override;
  void onParamSet(ParamID id, IParamBlock2* block, PB2Value& value, int tabIndex, TimeValue t) override;
  void loadIcon();

  bool prepareStep(FluidCoreBase* core, double time, float dt, int step, float gridScale, const int* gridSize,
                   const LmUtils::Transform& worldToGrid, const LmUtils::Transform& gridToWorld,
                   const LmUtils::Transform& nodeTransform, INode* node) override;
  FluidCoreOperator* previewOperator() override { return this; }
  bool appliesAt(TimeValue) override { return pblock2 != nullptr; }

  // "strength" / "drag" at t as a scene length, or "infinite" without drag.
  MSTR terminalVelocityText(TimeValue t);
  // Shows it in the open rollout.
  void showTerminalVelocity(TimeValue t);

  // The tag, billboarded, and the arrow along the force.
  ObjectIcon icons[2];
};

// A force that makes a liquid move with the waves of an ocean texture, placed relative to the grid; the
// ocean texture's displacement-scale map scales it per voxel.
class WaveForceObj : public BaseForceObject, public WaveForce, public KestrixForcePreviewInterface {
 public:
  class Descriptor;
  // "massivewave" is switched on for an object made outside the loading of a scene.
  explicit WaveForceObj(bool loading = false);
  ClassDesc2* getClassDesc() override { return getWaveForceObjDesc(); }
  void* GetInterface(ULONG id) override;
  int Display(TimeValue t, INode* inode, ViewExp* vpt, int flags) override;
  int HitTest(TimeValue t, INode* inode, int type, int crossing, int flags, IPoint2* p,
              ViewExp* vpt) override;
  void GetLocalBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box) override;
  void loadIcon() override;

  // Copies the ocean texture's waves and mapping for the step. False (no part in the step) without an ocean
  // texture in "ocean" or with a strength below 1e-6 in magnitude.
  bool prepareStep(FluidCoreBase* core, double time, float dt, int step, float gridScale, const int* gridSize,
                   const LmUtils::Transform& worldToGrid, const LmUtils::Transform& gridToWorld,
                   const LmUtils::Transform& nodeTransform, INode* node) override;
  // The force times the mask map's colour at the grid position; unchanged without a mask.
  void modulateByMap(LmUtils::Vector* force, const LmUtils::Vector& position, const int* gridSize,
                     const LmUtils::Transform& firstMap, const LmUtils::Transform& secondMap) override;
  FluidCoreOperator* previewOperator() override { return this; }
  // Only with an ocean texture picked and a strength that moves anything.
  bool appliesAt(TimeValue t) override;

  // The step's whole tick, the linked ocean texture and its mask map (none outside a step that takes part).
  TimeValue stepTime = 0;
  Texmap* oceanTexture = nullptr;
  Texmap* maskMap = nullptr;
};
