// The voxel tuner and the particle tuner, which change a grid channel or particle property, delete particles
// or scale forces wherever their condition tree holds. This is their least form: identity from the class
// descriptor and their two blocks, block 0 (the condition tree) at reference 0 and block 1 (the edited
// action) at reference 1. Their operators, condition-tree editor and rollout come with the helper objects.
#pragma once

#include "max/simulator/CBaseComponent.h"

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

class TunerVoxelMax : public CBaseComponent {
 public:
  class Descriptor;
  TunerVoxelMax();
  // Releases both blocks: the base would release only the first.
  ~TunerVoxelMax() override;
  ClassDesc2* getClassDesc() override { return getTunerVoxelMaxDesc(); }
  int NumRefs() override { return 2; }
  RefTargetHandle GetReference(int i) override;
  int NumParamBlocks() override { return 2; }
  IParamBlock2* GetParamBlock(int i) override;
  IParamBlock2* GetParamBlockByID(BlockID id) override;

  // The action block; the condition block is pblock2.
  IParamBlock2* actionBlock = nullptr;

 protected:
  void SetReference(int i, RefTargetHandle rtarg) override;
};

class TunerParticleMax : public CBaseComponent {
 public:
  class Descriptor;
  TunerParticleMax();
  // Releases both blocks: the base would release only the first.
  ~TunerParticleMax() override;
  ClassDesc2* getClassDesc() override { return getTunerParticleMaxDesc(); }
  int NumRefs() override { return 2; }
  RefTargetHandle GetReference(int i) override;
  int NumParamBlocks() override { return 2; }
  IParamBlock2* GetParamBlock(int i) override;
  IParamBlock2* GetParamBlockByID(BlockID id) override;

  // The action block; the condition block is pblock2.
  IParamBlock2* actionBlock = nullptr;

 protected:
  void SetReference(int i, RefTargetHandle rtarg) override;
};

// Appends each tuner's two blocks, in block order, to descriptions that already name their descriptor.
void addVoxelTunerParams(ParamBlockDesc2& conditions, ParamBlockDesc2& actions);
void addParticleTunerParams(ParamBlockDesc2& conditions, ParamBlockDesc2& actions);
