// The Active Bodies object: the scene object through which the simulators push rigid bodies around. It holds
// the settings of the active rigid-body solver of a run, the include or exclude list of its bodies, and the
// bookkeeping that keeps the user's nodes untouched: during a run the moving bodies are instanced clones on
// the object's Active Bodies layer, the originals are listed in a named selection set and made
// non-renderable, and the pairs of original and clone are kept as node handles in "origintoclone".
// Everything runs on the host's main thread.
#pragma once

#include "kyxutils/KyxArray.h"
#include "max/runcontrol/ActiveBodiesObject.h"
#include "max/simulator/CBaseComponent.h"
#include "max/simulator/KestrixParamsMax.h"
#include "max/simulator/ObjectIcon.h"
#include "max/simulator/Versionable.h"
#include "platform/host/Tab.h"
#include "sim/core/bodies/ActiveBodySolverInterface.h"
#include "sim/core/bodies/SceneRigidBody.h"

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
class INamedSelectionSetManager;

// A transform key of a body, recorded for the clone's animation: seconds (the tick count times the
// single-precision 1/4800, widened) and the node's object transform.
using TransformKey = SceneRigidBody::TimedTransform;

class ActiveBodySolver3dsMax : public Versionable<CBaseComponent>,
                               public KestrixParamsMax,
                               public ActiveBodySolver,
                               public ActiveBodiesObject {
 public:
  class Descriptor;
  class InteractPanel;

  static constexpr USHORT kVersionChunkId = 1;
  // Interaction rollout buttons: create and destroy centre-of-mass helpers of picked nodes.
  static constexpr int kCreateDummiesButton = 1032;
  static constexpr int kDestroyDummiesButton = 1033;
  // The colour of the icon, 0x00BBGGRR.
  static constexpr DWORD kIconColour = 0xC86EAA;

  // With its block; registers the node-deleted handler of the centre-of-mass helpers.
  ActiveBodySolver3dsMax();
  ~ActiveBodySolver3dsMax() override;

  ClassDesc2* getClassDesc() override;
  void* GetInterface(ULONG id) override;
  ParamID findParam(const char* name, IParamBlock2*& block) override;
  RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle hTarget, PartID& partID,
                             RefMessage message, BOOL propagate) override;
  void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev = nullptr) override;
  void EndEditParams(IObjParam* ip, ULONG flags, Animatable* next = nullptr) override;
  int Display(TimeValue t, INode* inode, ViewExp* vpt, int flags) override;
  int HitTest(TimeValue t, INode* inode, int type, int crossing, int flags, IPoint2* p,
              ViewExp* vpt) override;
  void GetLocalBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box) override;
  // Until the scene is loaded the list is taken as it stands (postLoadFixup).
  IOResult Load(ILoad* iload) override;

  // Versions: a version-0 object stored the square of today's ground elasticity.
  void postLoadFixup() override;
  void updateNodeVersion() override { upgradeFromVersion(version); }
  USHORT getVersionChunkId() override { return kVersionChunkId; }
  void upgradeFromVersion(int from);

  // ActiveBodiesObject.
  ActiveBodySolver& solverRecord() override { return *this; }
  KestrixParams& settings() override { return *this; }
  // The settings at a time in seconds; true.
  bool updateSettings(float seconds) override;

  // The Active Bodies layer: made on first use, named after the object's node with "_active_bodies" and,
  // when that name is taken, the first free "_%d"; its name is kept in "activeBodiesLayerName".
  void addToActiveBodiesLayer(INode* node, TimeValue t) override;
  bool isInActiveBodiesLayer(INode* node, TimeValue t) override;
  Tab<INode*> getActiveBodiesLayerNodes(TimeValue t) override;
  // Deletes the layer's nodes in one undo step.
  void clearActiveBodiesLayer(TimeValue t) override;

  // The originals' named selection set ("activeBodiesNamedSelection", by default the node's name with
  // "_active_bodies_originals"): its index, or -1.
  int findOriginalsSelectionSet(INamedSelectionSetManager* manager, bool create, TimeValue t);
  // The originals of the last run become renderable (and solid in the viewports) again; the set is emptied.
  void prepareOriginals(TimeValue t) override;
  // One clone per distinct node, in the order of first appearance, in one undo step; the input is emptied.
  KYXUtils::KyxArray<INode*> cloneNodes(TimeValue t, KYXUtils::KyxArray<INode*>& nodes) override;

  // Pairs from "origintoclone"; a pair one of whose nodes is gone is dropped.
  void loadPairs(TimeValue t) override;
  // True with the original for a clone; false with the clone for an original; false and null otherwise.
  bool findPairedNode(INode* node, INode*& partner) override;
  // Drops the first stored pair that holds the node.
  void removePairOf(INode* node);
  // Keys of the node's transform before t (each time once) into keys; then the node's animation is dropped,
  // keeping its transform at t.
  void collectTransformKeys(INode* node, TimeValue t, KYXUtils::KyxArray<TransformKey>& keys) override;

  bool includesNode(INode* node) override;
  // The Active Bodies objects of the scene in scene order, without leftOut.
  static KYXUtils::KyxArray<ActiveBodySolver3dsMax*> collectSolvers(ActiveBodySolver3dsMax* leftOut);
  // Whether an Active Bodies object of the scene handles the node: includes it (byInclusion) or holds it in
  // its Active Bodies layer at time 0 (byLayer).
  static bool isActiveBody(INode* node, bool byInclusion = false, bool byLayer = true);

  // The list handling after "iemode" or "ielist" changed: helpers made and deleted, pairs dropped.
  void onIncludeListChanged(bool modeChanged);

  // Original, clone, original, clone, ...
  Tab<INode*> pairs;
  // "ielist" as last seen.
  Tab<INode*> includeCache;
  ObjectIcon icon;
  IParamMap2* interactMap = nullptr;

 private:
  // The object's own node (the first that references it); null when none does.
  INode* ownNode();
  MSTR ownNodeName();
  // A helper of a node that left the list (or joined an exclude list) goes when no other object holds it.
  void deleteHelperUnlessIncludedElsewhere(INode* node);
  void loadIcon();

  bool loading = false;
  // The list handling changes the block itself; it does not run again inside itself.
  bool handlingList = false;
};

// The interaction rollout's procedure: its two buttons run the centre-of-mass helper scripts.
class ActiveBodySolver3dsMax::InteractPanel : public ParamMap2UserDlgProc {
 public:
  INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
  void DeleteThis() override {}
};

// The descriptor, with its block.
ClassDesc2* getActiveBodySolver3dsMaxDesc();
