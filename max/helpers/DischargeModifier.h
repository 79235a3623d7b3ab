// The discharge modifier: a helper that shapes one channel of a source through a curve over a quantity of the
// emitter: its block reached by name, the curve an `affectby` value reads, the default curves of a new
// modifier, the writes of a curve's points and the read of the curve in use, the sources and modifiers that
// link it, and the label that names the channel its chain shapes.
#pragma once

#include "kyxutils/KyxArray.h"
#include "kyxutils/ramps/EkvRamps.h"
#include "max/runcontrol/SceneHelperObjects.h"
#include "max/simulator/CBaseComponent.h"
#include "max/simulator/KestrixIds.h"
#include "max/simulator/KestrixParamsMax.h"
#include "max/simulator/Versionable.h"
#include "max/viewport/DiagramIntegratorMax.h"
#include "max/viewport/KestrixCurveControlExpand3dsMax.h"
#include "platform/host/IInstanceMgr.h"
#include "platform/host/Interface.h"

// Parameter ids of the discharge modifier's block; curve n's tables are 5 + 3n (positions), 6 + 3n (values)
// and 7 + 3n (point types).
enum DischargeModifierParamId : ParamID {
  pb_dm_iconsize = 0,
  pb_dm_dontshow = 1,
  pb_dm_dmodnext = 2,
  pb_dm_affectby = 3,
  pb_dm_affectspace = 4,
  pb_dm_diagram_first = 5,
};

constexpr int kDischargeModifierCurves = 14;
constexpr BlockID kDischargeModifierBlockId = 0x1234;

class DischargeModifier : public Versionable<CBaseComponent>,
                          public KestrixParamsMax,
                          public SceneDischargeModifier {
 public:
  class Descriptor;
  // Writes the rollout's curve edits into the tables of the curve of the current `affectby`.
  class DischargeModifierDiagramIntegrator : public DiagramIntegratorMax {
   public:
    explicit DischargeModifierDiagramIntegrator(DischargeModifier* owner) : owner(owner) {}
    void storeCurve(WPARAM value) override;
    DischargeModifier* owner;
  };
  // Refreshes the open rollout when the host's time changes.
  class TCC : public TimeChangeCallback {
   public:
    explicit TCC(DischargeModifier* owner) : owner(owner) {}
    void TimeChanged(TimeValue t) override;
    DischargeModifier* owner;
  };

  static constexpr USHORT kVersionChunkId = 1;
  // Rollout controls: the label naming the shaped channel, the go-to, sources and pick buttons.
  static constexpr int kLinkLabelControl = 1427;
  static constexpr int kGotoNextButton = 1429;
  static constexpr int kSourcesButton = 1434;
  static constexpr int kPickNextButton = 1435;
  // The placeholder the rollout's curve control covers.
  static constexpr int kCurvePlaceholder = 1061;

  // Without loading, every curve gets its two default points. The time-change callback is registered for
  // the object's life.
  explicit DischargeModifier(bool loading);
  ~DischargeModifier() override;
  DischargeModifier(const DischargeModifier&) = delete;
  DischargeModifier& operator=(const DischargeModifier&) = delete;

  // A change of `dmodnext` relabels the open rollout; an undo or redo redraws it.
  RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle hTarget, PartID& partID,
                             RefMessage message, BOOL propagate) override;

  // The rollout's buttons: go-to selects the next modifier (made, linked and selected as one undo step when
  // there is none), sources selects the linking source (one chosen from a menu when several link), pick
  // shows the `dmodnext` link's menu.
  void onCommand(int controlId, TimeValue t, IParamMap2* map) override;
  // Initialisation labels the rollout, gives the buttons their tooltips and makes the curve control; closing
  // remembers where the control's expanded window stood; destruction destroys the tooltips and the control.
  // Every other message reaches the curve's integrator.
  void onDialogMessage(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam,
                       LPARAM lParam) override;

  // The scene's discharge-modifier nodes whose `dmodnext` holds a node of m.
  static void modifiersLinkingTo(DischargeModifier* m, INodeTab& out);
  // The source nodes with a link row naming a node of m, in the order of the sources (fire/smoke first) and
  // their rows; with unique, each node once. channels, when given, gets each row's channel parameter.
  static void linkedSources(DischargeModifier* m, bool unique, INodeTab& out,
                            KYXUtils::KyxArray<int>* channels = nullptr);
  // What the rollout's label says of m: "Modify multiple params by:" when more than one source row or
  // modifier links it, "Modify <channel> by:" for one source row, the label of the one modifier that links
  // it when no source does (a chain is labelled by the channel at its start; a chain that comes back is
  // followed once), else that it is linked to no source. linked tells whether a source links the chain.
  static KYXUtils::KyxString linkLabel(DischargeModifier* m, bool* linked = nullptr);
  // Writes linkLabel into the open rollout, enables `affectby` and `affectspace` when a source links the
  // chain, and marks the go-to button ">>" when `dmodnext` holds a node, else "+". Nothing without a map.
  void updateLinkLabel(IParamMap2* map);

  ClassDesc2* getClassDesc() override;
  void updateNodeVersion() override {}
  USHORT getVersionChunkId() override { return kVersionChunkId; }

  // The curve an `affectby` value reads: the position components share curve 2, the normal components
  // curve 5, the velocity components and the speed curve 8.
  static int curveIndexOf(int affectby);
  // Sizes the three tables of the curve of an `affectby` value.
  void setCurvePointCount(int affectby, int count);
  // Writes one point of that curve at time 0.
  void setCurvePoint(int affectby, int point, float position, float value, int type);
  // The curve of `affectby` (read at time 0) at a time; false while `affectby` is 0 (none) or when the
  // curve's tables cannot be read, the curve then left empty.
  bool readCurve(double time, EkvRamps::MultiCurve& curve) override;
  KestrixParams& settings() override { return *this; }
  // The modifier's one block.
  ParamID findParam(const char* name, IParamBlock2*& block) override;

  // The first of the three parameters of a curve (positions; values and types follow).
  static ParamID curveParam(int curve) { return static_cast<ParamID>(pb_dm_diagram_first + 3 * curve); }
  // The name of table `part` ("p", "v" or "i") of a curve: "diagram_%d.diagram_%d_%s".
  static KYXUtils::KyxString curveTableName(int curve, const char* part);

  // The rollout's curve control shows the curve of `affectby` at t (also the rollout's update for t): when
  // it differs from the shown one, or with force; empty and disabled for `affectby` 0.
  void refreshCurve(TimeValue t, bool force);

  KYXUtils::KyxArray<HWND> tooltips;
  // Made when the rollout first closes.
  CurveEditorPlacement* editorPlacement = nullptr;

 private:
  TCC timeCallback{this};

 public:
  // The open rollout's curve control in its kit host window, and the `affectby` it shows.
  KYXGUI::GenWnd* curveHost = nullptr;
  KestrixCurveControl* curveControl = nullptr;
  DischargeModifierDiagramIntegrator integrator{this};
  int shownAffectby = -1;
  // Set while the control's own edit is written: the control shows it already, and the tables it would read
  // are half written.
  bool storingCurveEdit = false;

 private:
  void createCurveControl(HWND dialog);
  void destroyCurveControl();
  void storeEditorPlacement();
};
