// The source: the helper through which scene geometry and particle systems emit into a simulation, in its
// fire/smoke and liquid kinds: its block, its kind, the time of its block's last change, its main amount by
// emission mode, its eight links to discharge modifiers, its nodes' wire colour (a copied source also starts
// without emitters), its icon and the upgrade of scenes saved by older versions.
#pragma once

#include <climits>

#include "kyxutils/KyxArray.h"
#include "max/runcontrol/SceneHelperObjects.h"
#include "max/runcontrol/scene/SourceParamIds.h"
#include "max/simulator/CBaseComponent.h"
#include "max/simulator/KestrixIds.h"
#include "max/simulator/ObjectIcon.h"
#include "max/simulator/Versionable.h"
#include "platform/host/IInstanceMgr.h"

constexpr BlockID kSourceBlockId = 0x1234;

class KestrixSourceMax : public Versionable<CBaseComponent>, public SceneSource {
 public:
  class CommonDescriptor;
  class Descriptor;
  class LQDescriptor;
  class Validator;
  class Accessor;

  // One link of a channel to a discharge modifier: the rollout's pick and go-to buttons, the node parameter
  // naming the modifier, the parameter whose display name labels the link, and the channel's index.
  struct DischModParams {
    int pickButton;
    int gotoButton;
    int linkParam;
    int channelParam;
    int channelIndex;
  };

  // Answers of the solid-emitter question, kept in askAnswer.
  static constexpr int kAnswerSurfaceForce = 63;
  static constexpr int kAnswerMakeNonSolid = 64;
  static constexpr int kAnswerMakeAllNonSolid = 65;
  static constexpr int kAnswerSkip = 66;
  static constexpr int kAnswerSkipAllSolids = 67;

  static constexpr int kCurrentVersion = 7;
  static constexpr USHORT kVersionChunkId = 1;
  static constexpr Class_ID kFireClassId = KestrixIds::kKestrixSourceMaxClassId;
  static constexpr Class_ID kLiquidClassId = KestrixIds::kKestrixSourceMaxLQClassId;

  // The block of the liquid or the fire/smoke kind; a liquid source starts at temperature 1 with smoke,
  // viscosity and fuel off.
  explicit KestrixSourceMax(bool isLiquid);

  // The liquid descriptor while `liquidmode` is on, else the fire/smoke one.
  ClassDesc2* getClassDesc() override;
  // Brings a source saved by an older version up to the current one, one version step at a time, then
  // switches a volume mode to surface force when an emitter is solid.
  void updateNodeVersion() override;
  USHORT getVersionChunkId() override { return kVersionChunkId; }
  // A change message of the block records the host's time in lastChangeTime. A change of the emission mode
  // to a volume mode while an emitter is solid asks whether to make every emitter non-solid (No returns to
  // surface force); a change of the mode, the particle shape, the texture drift or a modifier link
  // refreshes the rollout.
  RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle hTarget, PartID& partID,
                             RefMessage message, BOOL propagate) override;

  // The icon in the node's wire colour; hit testing draws it into the host's hit region; the local box is
  // the icon's.
  int Display(TimeValue t, INode* inode, ViewExp* vpt, int flags) override;
  int HitTest(TimeValue t, INode* inode, int type, int crossing, int flags, IPoint2* p,
              ViewExp* vpt) override;
  void GetLocalBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box) override;
  // Placed by a click and sized by a drag into `iconsize`.
  int getCreationMode() override { return kCreateSize | kSizeInParams; }

  // The rollout; opening it forgets the remembered answer of the solid-emitter question.
  void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev = nullptr) override;
  // A source in liquid mode shows the liquid layout.
  int rolloutTemplate(int mapTemplate) override;
  // A go-to button selects its link's modifier (made when the link is empty); a pick button shows the link's
  // menu.
  void onCommand(int controlId, TimeValue t, IParamMap2* map) override;
  // Initialisation refreshes the rollout and gives every link's buttons their tooltips; destruction destroys
  // them.
  void onDialogMessage(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam,
                       LPARAM lParam) override;

  // Brings the open rollout up to the block: the discharge link named by the mode's amount, the
  // particle-system settings enabled when an emitter is a particle system, the custom size with its shape,
  // the drift speed with a drift mode, and each go-to button saying ">>" for a link that holds a modifier,
  // else "+". Nothing without a map.
  void refreshPanel(IParamMap2* map);

  // The amount parameter of an emission mode: `discharge`, `brusheffect` or `outvel`; -1 for another mode.
  static int dischargeChannelParam(int mode);

  // The modifier node of a link parameter; when the link is empty, a new discharge modifier in a node of its
  // own, stored in the link, as one undo step. select selects the node (and opens the modify panel for a new
  // one). Null when no modifier can be made.
  INode* goToOrCreateModifier(ParamID linkParam, bool select);

  // The liquid settings of construction, on an existing source.
  void switchToLiquidMode() override;
  // SceneSource.
  int getEmitterCount() override;
  INode* getEmitter(int i) override;
  IParamBlock2* sourceBlock() override { return pblock2; }
  int sourceChangeTime() override { return lastChangeTime; }
  float brushValue(TimeValue t) override { return getBrushValue(this, t); }
  int dischargeLinkCount() override { return dischModParams.count; }
  SourceDischargeLink dischargeLink(int i) override {
    return {dischModParams[i].linkParam, dischModParams[i].channelIndex};
  }

  // Every fire/smoke source node of the scene, then every liquid source node, each depth first.
  static void collectAllSources(INodeTab& out);
  // Whether a class identifier is one of the two source classes.
  static bool isSourceClass(const Class_ID& cid);
  // The value at t of the emission mode's main amount: mode 0 `discharge`, 1 `brusheffect`, 2 `outvel`;
  // 0 for any other mode or without a source.
  static float getBrushValue(KestrixSourceMax* source, TimeValue t);

 private:
  // Loads the icon at the current `iconsize` while it is empty or being sized by the mouse.
  void reloadIcon(TimeValue t);
  // In a volume mode with a solid emitter: the question whether to convert every emitter to non-solid.
  void askForNonSolidEmitters();

 public:
  ObjectIcon icon;
  int lastChangeTime = INT_MAX;
  int askAnswer = 0;
  KYXUtils::KyxArray<DischModParams> dischModParams;
  KYXUtils::KyxArray<HWND> tooltips;
};

// The first source node, fire/smoke sources first, whose object is not skip and whose emitter list holds
// node; null when there is none.
INode* findSourceEmittingFrom(INode* node, ReferenceMaker* skip);
