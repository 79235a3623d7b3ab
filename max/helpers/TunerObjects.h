// The voxel tuner and the particle tuner, which change a grid channel or particle property, delete particles
// or apply forces wherever their condition tree holds. Block 0 (the condition tree, and the settings of old
// files) stands at reference 0, block 1 (the action) at reference 1. Each object is its own solver operator:
// it fills the operator's fields from block 1 once per step and answers the condition from its tree store.
#pragma once

#include "kyxutils/KyxArray.h"
#include "max/helpers/ExpressionTreeEditor.h"
#include "max/helpers/ExpressionTreeStore.h"
#include "max/simulator/CBaseComponent.h"
#include "max/simulator/ObjectIcon.h"
#include "max/simulator/ObjectIconShapes.h"
#include "max/simulator/Versionable.h"
#include "platform/host/Interface.h"
#include "platform/host/Notify.h"
#include "sim/operators/TunerBase.h"

enum VoxelTunerParamId : ParamID {
  vt_enabled = 0,
  vt_cond_root = 1,
  vt_cond_values = 2,
  vt_cond_maths = 3,
  vt_cond_compares = 4,
  vt_cond_logics = 5,
  vt_act_chan = 6,
  vt_act_chan_change = 7,
  vt_act_value = 8,
  vt_buildup_time = 9,
  vt_iconsize = 10,
};

enum VoxelTunerActionParamId : ParamID {
  vt_tun_enabled = 0,
  vt_tun_act_chan = 1,
  vt_tun_act_chan_change = 2,
  vt_tun_act_value = 3,
  vt_tun_buildup_time = 4,
  vt_tun_act_op_chan = 5,
  vt_tun_act_op_force = 6,
  vt_tun_force_list = 7,
  vt_tun_force_mult = 8,
};

enum ParticleTunerParamId : ParamID {
  pt_enabled = 0,
  pt_affectpartsys = 1,
  pt_cond_root = 2,
  pt_cond_values = 3,
  pt_cond_maths = 4,
  pt_cond_compares = 5,
  pt_cond_logics = 6,
  pt_act_operation = 7,
  pt_act_chan = 8,
  pt_act_chan_change = 9,
  pt_act_value = 10,
  pt_iconsize = 11,
  pt_buildup_time = 12,
};

enum ParticleTunerActionParamId : ParamID {
  pt_tun_enabled = 0,
  pt_tun_affectpartsys = 1,
  pt_tun_act_chan = 2,
  pt_tun_act_chan_change = 3,
  pt_tun_act_value = 4,
  pt_tun_buildup_time = 5,
  pt_tun_act_op_del = 6,
  pt_tun_act_op_chan = 7,
  pt_tun_act_op_force = 8,
  pt_tun_force_list = 9,
  pt_tun_force_mult = 10,
};

constexpr BlockID kTunerConditionBlockId = 0;
constexpr BlockID kTunerActionBlockId = 1;
constexpr int kParticleTunerBlockVersion = 5;

ClassDesc2* getTunerVoxelMaxDesc();
ClassDesc2* getTunerParticleMaxDesc();

constexpr USHORT kTunerVersionChunkId = 1000;
// The version of the objects whose settings live in block 1.
constexpr int kTunerCurrentVersion = 2;

// Where a tuner keeps what both kinds share.
struct TunerParamIds {
  ParamID values;
  ParamID iconsize;
  ParamID enabled;
  ParamID actChan;
  ParamID actChanChange;
  ParamID actValue;
  ParamID buildup;
  ParamID opChan;
  ParamID opForce;
  ParamID forceList;
  ParamID forceMult;
  IconShapeId shape;
  // The condition reads channels below this (grid or particle channels).
  int channelLimit;
};

class Operator3dsMaxForce;

// The scene side both tuners share: two blocks, the condition tree with its editor, icon and notifications.
class TunerObjectMax : public Versionable<CBaseComponent>, public TimeChangeCallback {
 public:
  // Keeps the editor's tree and the rollout's condition text in step with this tuner's blocks.
  class CondTreeGUIHolder : public ExpressionTreeGUIHolderBase {
   public:
    explicit CondTreeGUIHolder(TunerObjectMax* tuner) : tuner(tuner) {}
    IParamBlock2* conditionBlock() override { return tuner->pblock2; }
    ExpressionTreeStore& treeStore() override { return tuner->store; }
    ExprTreeEditWindow& editWindow() override { return tuner->editWindow; }
    IParamMap2* rolloutMap() override { return tuner->paramMap; }

   private:
    TunerObjectMax* tuner;
  };

  TunerObjectMax(const TunerParamIds& ids, const ExpressionTreeStore& store, const MCHAR* editorTitle,
                 int rolloutDialog);
  // Releases both blocks (the base would release only the first) and the space warps' operators.
  ~TunerObjectMax() override;
  // The solver operator the tuner is.
  virtual FluidCoreOperator* tunerOperator() = 0;
  // The operator of a host space warp of the force list: made on first use and kept for its node.
  FluidCoreOperator* hostForceOperator(INode* node, Object* spaceWarp);
  // Old files' settings of block 0 moved into block 1.
  virtual void upgradeFromVersion(int oldVersion) = 0;

  int NumRefs() override { return 2; }
  RefTargetHandle GetReference(int i) override;
  int NumParamBlocks() override { return 2; }
  IParamBlock2* GetParamBlock(int i) override;
  IParamBlock2* GetParamBlockByID(BlockID id) override;
  void* GetInterface(ULONG id) override;
  RefTargetHandle Clone(RemapDir& remap) override;
  RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle hTarget, PartID& partID,
                             RefMessage message, BOOL propagate) override;
  int Display(TimeValue t, INode* inode, ViewExp* vpt, int flags) override;
  int HitTest(TimeValue t, INode* inode, int type, int crossing, int flags, IPoint2* p,
              ViewExp* vpt) override;
  void GetLocalBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box) override;
  void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev = nullptr) override;
  void EndEditParams(IObjParam* ip, ULONG flags, Animatable* next = nullptr) override;
  void onCommand(int controlId, TimeValue t, IParamMap2* map) override;
  void postLoadFixup() override;
  void updateNodeVersion() override;
  USHORT getVersionChunkId() override { return kTunerVersionChunkId; }
  void TimeChanged(TimeValue t) override;

  // "tun_enabled" at the host's time.
  bool tunerEnabled();
  // The condition's full text, or empty without one.
  KYXUtils::KyxString conditionText();
  void loadIcon();

  const TunerParamIds& ids;
  ObjectIcon icon;
  // Ticks of the step being prepared.
  int stepTime = 0;
  // The action block; the condition block is pblock2.
  IParamBlock2* actionBlock = nullptr;
  ExpressionTreeStore store;
  const ExpressionItemInterface* conditionRoot = nullptr;
  // Channels the condition reads, found once per step.
  uint32_t conditionChannels = 0;
  ExprTreeEditWindow editWindow;
  CondTreeGUIHolder guiHolder{this};
  int rolloutDialog;
  // Owned: one per space-warp node the force list has held.
  KYXUtils::KyxArray<Operator3dsMaxForce*> hostForces;

 protected:
  void SetReference(int i, RefTargetHandle rtarg) override;

 private:
  static void onNodeCreated(void* param, NotifyInfo* info);
  static void onNodeDeleting(void* param, NotifyInfo* info);
};

// What both tuners answer as their solver operator, whichever operator they are.
template <class TunerOperator>
class TunerObjectOf : public TunerObjectMax, public TunerOperator {
 public:
  using TunerObjectMax::TunerObjectMax;
  FluidCoreOperator* tunerOperator() override { return this; }
  // The condition at the step time, the kind's own action settings, then the shared ones and the force list.
  bool prepareStep(FluidCoreBase* core, double time, float dt, int step, float gridScale, const int* gridSize,
                   const LmUtils::Transform& worldToGrid, const LmUtils::Transform& gridToWorld,
                   const LmUtils::Transform& nodeTransform, INode* node) override;
  bool isEnabled() override { return tunerEnabled(); }
  const ExpressionItemInterface* getConditionRoot() const override { return conditionRoot; }
  int getStepTime() const override { return stepTime; }

 protected:
  // The settings of block 1 only this kind has, for the step.
  virtual void readOwnAction() = 0;
};

class TunerVoxelMax : public TunerObjectOf<TunerVoxelBase> {
 public:
  class Descriptor;
  TunerVoxelMax();
  int getGridChannelMask() override;
  ClassDesc2* getClassDesc() override { return getTunerVoxelMaxDesc(); }
  void upgradeFromVersion(int oldVersion) override;

 protected:
  void readOwnAction() override;
};

class TunerParticleMax : public TunerObjectOf<TunerParticleBase> {
 public:
  class Descriptor;
  TunerParticleMax();
  int getParticleChannelMask() override;
  ClassDesc2* getClassDesc() override { return getTunerParticleMaxDesc(); }
  void upgradeFromVersion(int oldVersion) override;

 protected:
  void readOwnAction() override;
};

extern template class TunerObjectOf<TunerVoxelBase>;
extern template class TunerObjectOf<TunerParticleBase>;

// Appends each tuner's two blocks, in block order, to descriptions that already name their descriptor.
void addVoxelTunerParams(ParamBlockDesc2& conditions, ParamBlockDesc2& actions);
void addParticleTunerParams(ParamBlockDesc2& conditions, ParamBlockDesc2& actions);
