// The Active Bodies object: the scene object through which the simulators push rigid bodies around. This is
// its least form: its identity from its descriptor and its settings block "active body settings desc" at
// reference 0. Reading the settings, building the rigid-body world, the clones and the centre-of-mass dummies
// come with the helper objects that own its behaviour.
#pragma once

#include "max/simulator/CBaseComponent.h"
#include "max/simulator/Versionable.h"

// Parameter ids of "active body settings desc".
enum ActiveBodyParamId : ParamID {
  pb_ab_interaction_mult = 0,
  pb_ab_use_ground_plane = 1,
  pb_ab_ground_plane = 2,
  pb_ab_ground_friction = 3,
  pb_ab_ground_elasticity = 4,
  pb_ab_simulate_air_drag = 5,
  pb_ab_layer_name = 6,
  pb_ab_named_selection = 7,
  pb_ab_iemode = 8,
  pb_ab_ielist = 9,
  pb_ab_iconsize = 10,
  pb_ab_origintoclone = 11,
  pb_ab_auto_create_dummies = 12,
  pb_ab_auto_delete_dummies = 13,
  pb_ab_timestep_mult = 14,
  pb_ab_solver = 15,
  pb_ab_collision_margin = 16,
};

constexpr BlockID kActiveBodyBlockId = 0x1234;
// The solver rollout and the body-list rollout.
constexpr MapID kActiveBodySolverMap = 0;
constexpr MapID kActiveBodyListMap = 1;
constexpr int kActiveBodySolverDialog = 442;
constexpr int kActiveBodyListDialog = 1505;

class INode;

class ActiveBodySolver3dsMax : public Versionable<CBaseComponent> {
 public:
  class Descriptor;

  static constexpr USHORT kVersionChunkId = 1;

  // With its block.
  ActiveBodySolver3dsMax();

  ClassDesc2* getClassDesc() override;
  void updateNodeVersion() override {}
  USHORT getVersionChunkId() override { return kVersionChunkId; }

  // Whether an Active Bodies object of the scene handles the node: includes it (byInclusion) or holds it in
  // its Active Bodies layer at time 0 (byLayer). Which nodes an object handles comes with its behaviour;
  // until then no node is an active body.
  static bool isActiveBody(INode* node, bool byInclusion = false, bool byLayer = true);
};

// The descriptor, with its block.
ClassDesc2* getActiveBodySolver3dsMaxDesc();
