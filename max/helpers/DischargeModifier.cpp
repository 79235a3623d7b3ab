/*
 * Holds a set of curves, one of them chosen by affectby, and runs the rollout that edits it. The
 * curves live in parameter tables: refreshCurve copies the chosen one into the curve control, and
 * storeCurve writes the user's edits back, with storingCurveEdit keeping that write from causing
 * another refresh. Sources and other modifiers link to a modifier; following these links backwards
 * gives the rollout's label and decides whether affectby can be set. The curve control is made at
 * WM_INITDIALOG and gone after WM_DESTROY, so the code that uses it tests for null.
 */
#include "max/helpers/DischargeModifier.h"

#include <cstdio>

#include <vector>

#include "gui/kit/WindowType.h"
#include "gui/kit/backend/GlobalGUIHolder.h"
#include "max/descriptors/ClassDescriptor.h"
#include "max/helpers/SourceParams.h"
#include "max/helpers/SourceRollout.h"
#include "max/simulator/ObjectRoutines.h"
#include "max/simulator/SceneNodeServices.h"
#include "platform/host/Hold.h"
#include "platform/host/INode.h"
#include "platform/host/IParamBlock2.h"
#include "platform/host/RolloutControls.h"
#include "platform/win32/Menus.h"
#include "platform/win32/Windows.h"
#include "shading/CurveReaders.h"

namespace {

// The range of each curve's two default points, by curve; unused curves have none.
struct DefaultCurve {
  int curve;
  float from, to;
};
// The two floats are positions, and the values at them are 0 and 1: curve 8 gets the points (0, 0)
// and (300, 1). Rows must use numbers that curveIndexOf leaves unchanged, as the setters map them
// again; a row for 3 would overwrite curve 2.
constexpr DefaultCurve kDefaultCurves[] = {{0, 0, 1},   {1, 0, 1},  {2, 0, 1}, {5, -1, 1},
                                           {8, 0, 300}, {12, 0, 2}, {13, 0, 5}};
// The point type of the default points.
constexpr int kDefaultPointType = 3;

// The rollout's controls that no parameter binds, as the module's resources hold them on the desktop.
void registerDischargeModifierLayout() {
  // The initialiser of the static runs once, so the controls join the layout with the first object
  // made and not again with each further one.
  static const bool registered = [] {
    auto button = [](int id, const char16_t* text) {
      return RolloutControl{id, WC_BUTTONW, text, BS_PUSHBUTTON};
    };
    AddRolloutLayoutControls(kDischargeModifierDialog,
                             {{DischargeModifier::kLinkLabelControl, WC_STATICW, u"", 0},
                              button(DischargeModifier::kGotoNextButton, u"+"),
                              button(DischargeModifier::kSourcesButton, u"Sources"),
                              button(DischargeModifier::kPickNextButton, u"Pick"),
                              {DischargeModifier::kCurvePlaceholder, WC_STATICW, u"", 0, 300, 240}});
    return true;
  }();
  (void)registered;
}

}  // namespace

DischargeModifier::DischargeModifier(bool loading) {
  registerDischargeModifierLayout();
  GetCOREInterface()->RegisterTimeChangeCallback(&timeCallback);
  // Has to come before the defaults below, which are written into the parameter block made here.
  getDischargeModifierDesc()->MakeAutoParamBlocks(this);
  version = 0;
  // An object being loaded gets no default points; its tables are left for the scene file to fill.
  if (loading) return;
  // Each affectby value 0 to 13 writes the two points of its mapped curve: these seven curves are all it
  // reaches.
  for (const DefaultCurve& c : kDefaultCurves) {
    setCurvePointCount(c.curve, 2);
    setCurvePoint(c.curve, 0, c.from, 0.0f, kDefaultPointType);
    setCurvePoint(c.curve, 1, c.to, 1.0f, kDefaultPointType);
  }
}

DischargeModifier::~DischargeModifier() {
  // The callback is a member of this object, so the host must let go of it before the memory is
  // released.
  GetCOREInterface()->UnRegisterTimeChangeCallback(&timeCallback);
  destroyCurveControl();
  delete editorPlacement;
}

void DischargeModifier::TCC::TimeChanged(TimeValue t) {
  // The curve tables are read at the current time, so a moved time slider can change the curve
  // shown. Without an open rollout there is nothing to bring up to date.
  if (IParamMap2* map = owner->getParamMap()) {
    owner->updateLinkLabel(map);
    map->UpdateUI(t);
    owner->refreshCurve(t, false);
  }
}

void DischargeModifier::DischargeModifierDiagramIntegrator::storeCurve(WPARAM value) {
  (void)value;
  const int affectby = owner->pblock2 ? owner->getInt("affectby", 0.0, 0) : 0;
  // With affectby 0 no curve is chosen, so there is no table an edit could go to.
  if (!curve || affectby == 0) return;
  const int index = curveIndexOf(affectby);
  // Writing the tables sends change messages back to NotifyRefChanged. Without the flag it would
  // reload the control after the first of the three tables, from a curve that is only partly
  // stored.
  owner->storingCurveEdit = true;
  storeMultiCurveToParams(*curve, *owner, GetCOREInterface()->GetTime(), curveTableName(index, "p").c_str(),
                          curveTableName(index, "v").c_str(), curveTableName(index, "i").c_str());
  owner->storingCurveEdit = false;
}

void DischargeModifier::createCurveControl(HWND dialog) {
  KYXGUI::GUIHandler* handler = GlobalGUIHolder::getGlobalGUIHandler();
  HWND placeholder = GetDlgItem(dialog, kCurvePlaceholder);
  // A control that already exists is kept and not built a second time.
  if (!handler || !placeholder || curveControl) return;
  curveHost = new KYXGUI::GenWnd;
  curveHost->setType(KYXGUI::kTypeHostWindow);
  handler->attachHostWindow(curveHost, placeholder);
  if (!curveHost->nativeWindow) {
    // A kit without windows: the rollout works without its curve.
    delete curveHost;
    curveHost = nullptr;
    return;
  }
  KestrixCurveControl::DisplaySettings settings;
  placeExpandedEditor(settings, editorPlacement);
  RECT area{};
  GetClientRect(placeholder, &area);
  curveControl = new KestrixCurveControl;
  // A nonzero result means failure. The control is then dropped, while the host window stays until
  // destroyCurveControl takes it down.
  if (curveControl->create(settings, handler, "Modification Curve", curveHost, 0, 0, area.right - area.left,
                           area.bottom - area.top, true, false, new KestrixCurveControlExpandAllocator3dsMax,
                           nullptr) != 0) {
    delete curveControl;
    curveControl = nullptr;
    return;
  }
  integrator.window = dialog;
  // Opens the expanded editor again if the stored placement says it was open.
  if (editorPlacement && editorPlacement->expanded) curveControl->toggleExpand();
  // No affectby value equals -1, so the refresh that follows counts as a change of curve.
  shownAffectby = -1;
  refreshCurve(GetCOREInterface()->GetTime(), true);
}

void DischargeModifier::destroyCurveControl() {
  // The member is cleared before the delete, so code that runs during the teardown finds no
  // control. The control goes before the window that holds it.
  KestrixCurveControl* control = curveControl;
  curveControl = nullptr;
  delete control;
  KYXGUI::GenWnd* host = curveHost;
  curveHost = nullptr;
  if (host) host->DestroyWnd();
  integrator.init();
}

void DischargeModifier::storeEditorPlacement() {
  // Has to run before destroyCurveControl: without a control it returns at once, and the placement
  // stored earlier remains.
  if (!curveControl) return;
  if (!editorPlacement) editorPlacement = new CurveEditorPlacement;
  *editorPlacement = currentEditorPlacement(curveControl);
}

void DischargeModifier::refreshCurve(TimeValue t, bool force) {
  const int affectby = pblock2 ? getInt("affectby", 0.0, 0) : 0;
  const bool indexChanged = affectby != shownAffectby;
  shownAffectby = affectby;
  if (!curveControl) return;
  // No curve is chosen: the control shows an empty one, disabled and cut off from the integrator.
  if (affectby == 0) {
    curveControl->removeAllIntegrators();
    curveControl->setCurve(EkvRamps::MultiCurve(), false, false);
    curveControl->Enable(false);
    curveControl->redraw(true, false, false);
    return;
  }
  EkvRamps::MultiCurve curve;
  if (!readCurve(t, curve)) return;
  const EkvRamps::MultiCurve* shown = curveControl->getCurve();
  // Each time change comes through here, so a curve that is already shown and enabled returns
  // without being set and redrawn again.
  if (!force && !indexChanged && shown && shown->equals(curve) && curveControl->IsEnabled()) return;
  curveControl->setCurve(curve, indexChanged, false);
  // Cleared before the integrator is added, so it is attached once however often the curve is
  // refreshed.
  curveControl->removeAllIntegrators();
  curveControl->addIntegrator(&integrator);
  curveControl->Enable(true);
  curveControl->redraw(true, false, false);
  // The expanded editor has a control of its own, which needs its own redraw when another curve is
  // chosen.
  if (indexChanged && curveControl->expand)
    if (KestrixCurveControl* twin = curveControl->expand->getControl()) twin->redraw(true, false, false);
}

RefResult DischargeModifier::NotifyRefChanged(const Interval& changeInt, RefTargetHandle hTarget,
                                              PartID& partID, RefMessage message, BOOL propagate) {
  if (hTarget == pblock2 && pblock2 && message == REFMSG_CHANGE) {
    // The message does not say which parameter changed; the block remembers the last one it
    // reported.
    const ParamID changed = pblock2->LastNotifyParamID();
    if (changed == pb_dm_dmodnext) updateLinkLabel(paramMap);
    // Undo and redo put values back without passing through the rollout's controls, so the map has
    // to be told to repaint.
    if (paramMap && theHold.RestoreOrRedoing()) paramMap->Invalidate();
    // `affectby` chooses the curve shown; an undo or a script changes the curve's tables.
    if (curveControl && !storingCurveEdit && (changed == pb_dm_affectby || changed >= pb_dm_diagram_first))
      refreshCurve(GetCOREInterface()->GetTime(), false);
  }
  return Versionable<CBaseComponent>::NotifyRefChanged(changeInt, hTarget, partID, message, propagate);
}

void DischargeModifier::onCommand(int controlId, TimeValue t, IParamMap2* map) {
  (void)t;
  if (!pblock2) return;
  Interface* ip = GetCOREInterface();
  if (controlId == kGotoNextButton) {
    INode* next = pblock2->GetINode(pb_dm_dmodnext, 0);
    // Without a linked modifier the button makes one and links it; in both cases the next modifier
    // ends up selected.
    if (!next) {
      auto* made = static_cast<DischargeModifier*>(getDischargeModifierDesc()->Create(FALSE));
      if (!made) return;
      // Creating the node and linking it share one hold, so a single undo takes back both.
      theHold.Begin();
      next = ip->CreateObjectNode(made);
      if (next) pblock2->SetValue(pb_dm_dmodnext, 0, next);
      theHold.Accept(u"Tavix Kestrix: Create Discharge Modifier");
      // Tested only after Accept, so that the hold is closed on this path too. No node owns the
      // new object here, hence the explicit delete.
      if (!next) {
        made->DeleteThis();
        return;
      }
    }
    ip->SelectNode(next);
  } else if (controlId == kSourcesButton) {
    INodeTab sources;
    // Asked for unique nodes: a source that links here through several of its rows appears once,
    // and a single source is selected without a menu.
    linkedSources(this, true, sources);
    INode* chosen = sources.Count() == 1 ? sources[0] : nullptr;
    if (sources.Count() > 1) {
      HMENU menu = CreatePopupMenu();
      if (!menu) return;
      // A command is the base number plus the index, so the third source answers with
      // kPickModifierCommand + 2. A result outside the range chooses nothing.
      for (int i = 0; i < sources.Count(); ++i)
        AppendMenuW(menu, MF_STRING, kPickModifierCommand + UINT(i), sources[i]->GetName());
      HWND dialog = map ? map->GetHWnd() : nullptr;
      const UINT command =
          chooseFromMenuBelow(menu, dialog ? GetDlgItem(dialog, kSourcesButton) : nullptr, dialog);
      if (command >= kPickModifierCommand && command < kPickModifierCommand + UINT(sources.Count()))
        chosen = sources[int(command - kPickModifierCommand)];
    }
    if (chosen) ip->SelectNode(chosen);
  } else if (controlId == kPickNextButton) {
    showModifierLinkMenu(map ? map->GetHWnd() : nullptr, kPickNextButton, pblock2, pb_dm_dmodnext);
  }
}

void DischargeModifier::onDialogMessage(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam,
                                        LPARAM lParam) {
  (void)t;
  if (msg == WM_INITDIALOG) {
    updateLinkLabel(map);
    for (HWND tip :
         {createTooltip(pluginInstance(), hWnd, kPickNextButton,
                        u"Unlink, or pick an existing Discharge Modifier and link it to this one"),
          createTooltip(pluginInstance(), hWnd, kGotoNextButton,
                        u"Go to the linked next Discharge Modifier (one is created when none is linked)")})
      if (tip) tooltips.append(tip);
    createCurveControl(hWnd);
  } else if (msg == WM_CLOSE) {
    storeEditorPlacement();
  } else if (msg == WM_DESTROY) {
    for (HWND tip : tooltips) DestroyWindow(tip);
    tooltips.setSize(0);
    // The host takes rollouts down without closing them first: the placement is kept here too.
    storeEditorPlacement();
    destroyCurveControl();
    // The integrator has just been reset and must not see this message; other messages,
    // WM_INITDIALOG and WM_CLOSE included, go on to it.
    return;
  }
  integrator.onControlChanged(msg, wParam, lParam);
}

void DischargeModifier::modifiersLinkingTo(DischargeModifier* m, INodeTab& out) {
  out.ZeroCount();
  if (!m) return;
  const Class_ID cid = KestrixIds::kDischargeModifierClassId;
  // Links are stored only at the modifier they start from, so finding those that end at m means
  // going through the scene's Discharge Modifiers.
  INodeTab all;
  getSceneNodes(all, &cid);
  for (int i = 0; i < all.Count(); ++i) {
    auto* other = dynamic_cast<DischargeModifier*>(all[i]->GetObjectRef());
    INode* next = other && other->pblock2 ? other->pblock2->GetINode(pb_dm_dmodnext, 0) : nullptr;
    // Objects are compared, not nodes, so a link to any instance of m counts.
    if (next && next->GetObjectRef() == m) out.Append(1, &all[i]);
  }
}

void DischargeModifier::linkedSources(DischargeModifier* m, bool unique, INodeTab& out,
                                      KYXUtils::KyxArray<int>* channels) {
  out.ZeroCount();
  if (channels) channels->setSize(0);
  if (!m) return;
  INodeTab sources;
  KestrixSourceMax::collectAllSources(sources);
  for (int i = 0; i < sources.Count(); ++i) {
    auto* source = dynamic_cast<KestrixSourceMax*>(sources[i]->GetObjectRef());
    if (!source || !source->pblock2) continue;
    // A source can name the same modifier in several rows. Three such rows give three entries, or
    // one entry when unique is set. The channels run parallel to out, so with unique only the
    // first matching row's channel is kept.
    for (const KestrixSourceMax::DischModParams& link : source->dischModParams) {
      INode* linked = source->pblock2->GetINode(ParamID(link.linkParam), 0);
      if (!linked || linked->GetObjectRef() != m) continue;
      bool known = false;
      for (int k = 0; unique && k < out.Count(); ++k) known = known || out[k] == sources[i];
      if (known) continue;
      out.Append(1, &sources[i]);
      if (channels) {
        // The discharge row names the amount of the source's mode.
        const int channel =
            link.linkParam == pb_dmoddisch
                ? KestrixSourceMax::dischargeChannelParam(source->pblock2->GetInt(pb_ifnotsolid, 0))
                : link.channelParam;
        channels->append(channel);
      }
    }
  }
}

KYXUtils::KyxString DischargeModifier::linkLabel(DischargeModifier* m, bool* linked) {
  if (linked) *linked = false;
  std::vector<DischargeModifier*> visited;
  // Walks from m towards the sources. One source ends the walk and names the parameter; one
  // modifier becomes the next m; several links end it with the label for multiple parameters. If a
  // source links to A and A's next is B, the label for B is found by way of A.
  while (m) {
    // Links can form a ring, such as A to B and B to A. Without this test the walk would never
    // end.
    for (DischargeModifier* seen : visited)
      if (seen == m) return KYXUtils::KyxString("Not linked to any source");
    visited.push_back(m);
    INodeTab sources, modifiers;
    KYXUtils::KyxArray<int> channels;
    // Not unique here: two rows of one source are two modified parameters and must give the label
    // for multiple parameters.
    linkedSources(m, false, sources, &channels);
    modifiersLinkingTo(m, modifiers);
    // Set before the returns below, so that a modifier with several sources also counts as linked.
    if (linked && sources.Count() > 0) *linked = true;
    if (sources.Count() + modifiers.Count() > 1) return KYXUtils::KyxString("Modify multiple params by:");
    if (sources.Count() == 1) {
      auto* source = static_cast<KestrixSourceMax*>(sources[0]->GetObjectRef());
      std::u16string name;
      // The parameter must exist in the block before its definition is read; otherwise the name
      // stays empty.
      if (channels[0] >= 0 && source->pblock2->GetDesc()->IDtoIndex(ParamID(channels[0])) >= 0)
        name = source->pblock2->GetDesc()->GetParamDef(ParamID(channels[0])).display_name;
      KYXUtils::KyxString text("Modify ");
      text += name.c_str();
      text += " by:";
      return text;
    }
    if (modifiers.Count() != 1) break;
    m = dynamic_cast<DischargeModifier*>(modifiers[0]->GetObjectRef());
  }
  return KYXUtils::KyxString("Not linked to any source");
}

void DischargeModifier::updateLinkLabel(IParamMap2* map) {
  if (!map || !pblock2) return;
  bool linked = false;
  KYXUtils::KyxString label = linkLabel(this, &linked);
  // The two choices stay locked until the walk has reached a source.
  map->Enable(pb_dm_affectby, linked);
  map->Enable(pb_dm_affectspace, linked);
  HWND dialog = map->GetHWnd();
  if (!dialog) return;
  SetWindowTextW(GetDlgItem(dialog, kLinkLabelControl), label.getWide());
  // The text tells what a press will do: >> goes to the linked modifier, + creates one.
  SetWindowTextW(GetDlgItem(dialog, kGotoNextButton), pblock2->GetINode(pb_dm_dmodnext, 0) ? u">>" : u"+");
}

ClassDesc2* DischargeModifier::getClassDesc() {
  return getDischargeModifierDesc();
}

int DischargeModifier::curveIndexOf(int affectby) {
  // Some affectby values share a curve: 3 and 4 use the tables of 2, 6 and 7 those of 5, and 9 to
  // 11 those of 8. An edit made under 3 therefore also shows under 2 and 4. Other values, such as
  // 12, are their own index.
  switch (affectby) {
    case 3:
    case 4:
      return 2;
    case 6:
    case 7:
      return 5;
    case 9:
    case 10:
    case 11:
      return 8;
    default:
      return affectby;
  }
}

KYXUtils::KyxString DischargeModifier::curveTableName(int curve, const char* part) {
  char name[48];
  // Part p holds the positions, v the values and i the point types. Curve 12 with part p gives
  // diagram_12.diagram_12_p.
  snprintf(name, sizeof name, "diagram_%d.diagram_%d_%s", curve, curve, part);
  return KYXUtils::KyxString(name);
}

void DischargeModifier::setCurvePointCount(int affectby, int count) {
  const int curve = curveIndexOf(affectby);
  // The three tables have one entry per point each, so they are resized together.
  for (const char* part : {"p", "v", "i"}) setCount(curveTableName(curve, part).c_str(), count);
}

void DischargeModifier::setCurvePoint(int affectby, int point, float position, float value, int type) {
  const int curve = curveIndexOf(affectby);
  setFloat(curveTableName(curve, "p").c_str(), 0.0, position, point);
  setFloat(curveTableName(curve, "v").c_str(), 0.0, value, point);
  setInt(curveTableName(curve, "i").c_str(), 0.0, type, point);
}

bool DischargeModifier::readCurve(double time, EkvRamps::MultiCurve& curve) {
  // Read at time 0 whatever time is asked for: the choice of curve is not animated, while its
  // points are read at the given time.
  const int affectby = getInt("affectby", 0.0, 0);
  if (affectby == 0) return false;
  const int index = curveIndexOf(affectby);
  return readMultiCurve(*this, curve, time, curveTableName(index, "p").c_str(),
                        curveTableName(index, "v").c_str(), curveTableName(index, "i").c_str());
}

ParamID DischargeModifier::findParam(const char* name, IParamBlock2*& block) {
  // The list has one block, so names are looked up in pblock2 alone.
  return findParamInBlocks(name, &pblock2, 1, block);
}
