/*
 * Implements the fire and liquid source helper as one class whose kind is the liquid-mode value in
 * its parameter block. That block is the shared state: the rollout, the icon, the version upgrade
 * and the scene queries all read it, and a change to it comes back through NotifyRefChanged, which
 * may ask about solid emitters and then refreshes the panel. A table filled in the constructor
 * ties each discharge channel to its two buttons and its modifier link, and the panel code walks
 * it. The block has to exist before liquid mode is switched on, since that only writes values into
 * it.
 */
#include "max/helpers/KestrixSourceMax.h"

#include <string>

#include "gui/win32/MessageBox.h"
#include "max/descriptors/ClassDescriptor.h"
#include "max/helpers/NodeProps.h"
#include "max/helpers/SourceParams.h"
#include "max/helpers/SourceRollout.h"
#include "max/simulator/ObjectIconShapes.h"
#include "max/simulator/SceneNodeServices.h"
#include "platform/host/Hold.h"
#include "platform/host/INode.h"
#include "platform/host/IParamBlock2.h"
#include "platform/host/Interface.h"
#include "platform/host/MAXScript.h"
#include "platform/host/Notify.h"
#include "platform/host/RolloutControls.h"
#include "platform/win32/DialogControls.h"
#include "platform/win32/Windows.h"

namespace {

// Wire colours of source nodes (0x00BBGGRR).
constexpr DWORD kLiquidWireColor = 0xD7A065;
// Red is the low byte, so this is red 0xC5, green 0x3B, blue 0x3B.
constexpr DWORD kFireWireColor = 0x3B3BC5;

// The source a notified node holds, or null; the node gets the source's wire colour.
KestrixSourceMax* colourSourceNode(NotifyInfo* info) {
  auto* node = info ? static_cast<INode*>(info->callParam) : nullptr;
  Object* obj = node ? node->GetObjectRef() : nullptr;
  // The class check is what makes the cast below valid. Nodes holding anything else pass through
  // here too, as the notifications come for every node.
  if (!obj || !KestrixSourceMax::isSourceClass(obj->ClassID())) return nullptr;
  auto* source = static_cast<KestrixSourceMax*>(obj);
  // A source without a block gets the fire colour.
  const bool liquid = source->pblock2 && source->pblock2->GetInt(pb_liquidmode) != 0;
  node->SetWireColor(liquid ? kLiquidWireColor : kFireWireColor);
  return source;
}

// A copied source starts without emitters.
void onSourceNodeCloned(void*, NotifyInfo* info) {
  KestrixSourceMax* source = colourSourceNode(info);
  // Only the emitter list is emptied; links to discharge modifiers stay as the clone has them.
  if (source && source->pblock2) source->pblock2->SetCount(pb_sources, 0);
}

void onSourceNodeAdded(void*, NotifyInfo* info) {
  colourSourceNode(info);
}

// The handlers carry nothing of one source, so the host's handler list need not grow with every source.
void registerSourceNodeHandlers() {
  // The initializer of a function-local static runs once, at the first source made; later calls
  // find it done.
  static const bool registered = [] {
    RegisterNotification(onSourceNodeCloned, nullptr, NOTIFY_NODE_CLONED);
    RegisterNotification(onSourceNodeAdded, nullptr, NOTIFY_NODE_CREATED);
    RegisterNotification(onSourceNodeAdded, nullptr, NOTIFY_SCENE_ADDED_NODE);
    return true;
  }();
  (void)registered;
}

// The speed curve that replaces a legacy velocity threshold: 0 at the threshold, rising to 1 a hundred units
// above it, read in grid space.
void linkLegacySpeedModifier(KestrixSourceMax& source, ParamID link, float threshold) {
  // False keeps the user's selection as it is, since this runs during a version upgrade. A
  // modifier already linked is reused and its speed curve overwritten.
  INode* node = source.goToOrCreateModifier(link, false);
  auto* modifier = node ? dynamic_cast<DischargeModifier*>(node->GetObjectRef()) : nullptr;
  if (!modifier || !modifier->pblock2) return;
  constexpr int kSpeed = 11;
  // The same index picks what the modifier reacts to and which curve is filled, so both uses must
  // stay equal. A threshold of 50 gives the points (50, 0) and (150, 1).
  modifier->pblock2->SetValue(pb_dm_affectby, 0, kSpeed);
  modifier->pblock2->SetValue(pb_dm_affectspace, 0, 1);
  modifier->setCurvePointCount(kSpeed, 2);
  modifier->setCurvePoint(kSpeed, 0, threshold, 0.0f, 1);
  modifier->setCurvePoint(kSpeed, 1, threshold + 100.0f, 1.0f, 1);
}

}  // namespace

KestrixSourceMax::KestrixSourceMax(bool isLiquid) {
  registerSourceNodeHandlers();
  (isLiquid ? getKestrixSourceMaxLQDesc() : getKestrixSourceMaxDesc())->MakeAutoParamBlocks(this);
  // Stays INT_MAX until a change of the block reaches NotifyRefChanged, which stores the current
  // time.
  lastChangeTime = INT_MAX;
  if (isLiquid) switchToLiquidMode();
  // Each row holds two button ids, the link parameter and the channel parameter. The rows go into
  // the source's own table because refreshPanel rewrites the channel of the discharge row to suit
  // that source's mode.
  static const DischModParams kLinks[] = {
      {1435, 1428, pb_dmoddisch, pb_discharge, 0}, {1436, 1429, pb_dmodt, pb_temperature, 1},
      {1437, 1430, pb_dmodsm, pb_smoke, 2},        {1440, 1433, pb_dmodrgb, pb_rgb, 6},
      {1438, 1431, pb_dmodfl, pb_fuel, 3},         {1439, 1432, pb_dmodprt, pb_particles, 4},
      {1480, 1479, pb_dmodvisc, pb_viscosity, 7},  {1482, 1483, pb_dmodvel, pb_velmult, 5},
  };
  for (const DischModParams& link : kLinks) dischModParams.append(link);
  // A new source has nothing to upgrade, so the versioned steps of updateNodeVersion skip it.
  version = kCurrentVersion;
}

void KestrixSourceMax::switchToLiquidMode() {
  if (!pblock2) return;
  pblock2->SetValue(pb_temperature, 0, 1.0f);
  pblock2->SetValue(pb_usevisc, 0, 0);
  pblock2->SetValue(pb_usesm, 0, 0);
  pblock2->SetValue(pb_usefl, 0, 0);
  pblock2->SetValue(pb_liquidmode, 0, 1);
}

// Without a block this answers the fire descriptor, so it cannot tell the kind of a source still
// being made; the constructor goes by its argument instead.
ClassDesc2* KestrixSourceMax::getClassDesc() {
  const bool liquid = pblock2 && pblock2->GetInt(pb_liquidmode) != 0;
  return liquid ? getKestrixSourceMaxLQDesc() : getKestrixSourceMaxDesc();
}

void KestrixSourceMax::updateNodeVersion() {
  IParamBlock2* pb = pblock2;
  if (!pb) return;
  // The steps below add up: a source saved at version 4 runs only those for 5, 6 and 7, in that
  // order. A new step goes at the end, together with a higher kCurrentVersion.
  const int v = version;
  if (v < 1) pb->SetValue(pb_prt_shape, 0, pb->GetInt(pb_partsize, 0));
  if (v < 2) {
    const int mode = pb->GetInt(pb_ifnotsolid, 0);
    // Noise is cleared only for modes 0 and 1; mode 2 keeps its value.
    if (mode == 0 || mode == 1) pb->SetValue(pb_noise, 0, 0.0f);
    if (pb->GetInt(pb_velmul, 0)) linkLegacySpeedModifier(*this, pb_dmodsm, pb->GetFloat(pb_smxvelthr, 0));
    if (pb->GetInt(pb_prtxvel, 0)) linkLegacySpeedModifier(*this, pb_dmodprt, pb->GetFloat(pb_prtxvelthr, 0));
  }
  if (v < 3) {
    // Each mode's amount starts as the one amount of old: an animated one as a copy of its animation.
    for (ParamID amount : {pb_outvel, pb_brusheffect}) pb->CopyAnimation(pb_discharge, amount);
  }
  if (v < 4) {
    pb->SetValue(pb_viscosity, 0, 0.0f);
    pb->SetValue(pb_usevisc, 0, 0);
    // The cast picks the texture map overload of SetValue, which a bare nullptr would leave
    // ambiguous.
    pb->SetValue(pb_viscmap, 0, static_cast<Texmap*>(nullptr));
    pb->SetValue(pb_useviscmap, 0, 0);
  }
  if (v < 5) pb->SetValue(pb_prtexportrgb, 0, 0);
  if (v < 6) {
    pb->SetValue(pb_texuvw_geom, 0, 0);
    pb->SetValue(pb_texuvw_geom_ch, 0, 1);
    pb->SetValue(pb_texuvw_var_mode, 0, 0);
    pb->SetValue(pb_texuvw_var_speed, 0, 1.0f);
  }
  if (v < 7) pb->SetValue(pb_prtexportvel, 0, 1);
  // Set before the emitter check, which can return early and would otherwise leave the old number
  // in place.
  version = kCurrentVersion;

  // This part does not depend on the version. One emitter without properties ends it with the mode
  // untouched; otherwise a single solid emitter moves mode 0 or 1 to mode 2, the same result as
  // answering No in askForNonSolidEmitters, but without a question.
  bool anySolid = false;
  for (int i = 0, n = pb->Count(pb_sources); i < n; ++i) {
    INode* emitter = pb->GetINode(pb_sources, 0, i);
    if (!emitter) continue;
    // Emitters of an old scene that were never given properties leave the mode as the scene had it.
    if (!getNodePropsCustAttrib(emitter, false)) return;
    anySolid = anySolid || getNodePropertyInt(emitter, kyxfdObjSolid, 0) != 0;
  }
  const int mode = pb->GetInt(pb_ifnotsolid, 0);
  if (anySolid && (mode == 0 || mode == 1)) pb->SetValue(pb_ifnotsolid, 0, 2);
}

void KestrixSourceMax::BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) {
  // The controls that the block's parameters do not make: the amount's status text and label and each
  // channel's pick and go-to buttons. Both layouts hold them.
  static const bool layoutsRegistered = [this] {
    std::vector<RolloutControl> controls{{IDC_AMOUNT_STATUS, WC_STATICW, u"", 0},
                                         {IDC_AMOUNT_LABEL, WC_STATICW, u"", 0}};
    // The layouts are filled once, from the table of the first source edited. That serves every
    // source, because the button ids come from the constructor's fixed rows.
    for (const DischModParams& link : dischModParams) {
      controls.push_back({link.pickButton, WC_BUTTONW, u"", BS_PUSHBUTTON});
      controls.push_back({link.gotoButton, WC_BUTTONW, u"+", BS_PUSHBUTTON});
    }
    for (int layout : {kSourceDialog, kLiquidSourceDialog}) AddRolloutLayoutControls(layout, controls);
    return true;
  }();
  (void)layoutsRegistered;
  askAnswer = 0;
  Versionable<CBaseComponent>::BeginEditParams(ip, flags, prev);
}

// A liquid source replaces whatever template it is given; a fire source keeps it.
int KestrixSourceMax::rolloutTemplate(int mapTemplate) {
  return pblock2 && pblock2->GetInt(pb_liquidmode, 0) != 0 ? kLiquidSourceDialog : mapTemplate;
}

void KestrixSourceMax::onCommand(int controlId, TimeValue t, IParamMap2* map) {
  (void)t;
  for (const DischModParams& link : dischModParams) {
    if (controlId == link.gotoButton) {
      // True also selects the modifier's node, so the user is taken to it.
      goToOrCreateModifier(ParamID(link.linkParam), true);
      return;
    }
    if (controlId == link.pickButton) {
      showModifierLinkMenu(map ? map->GetHWnd() : nullptr, link.pickButton, pblock2, ParamID(link.linkParam));
      return;
    }
  }
}

void KestrixSourceMax::onDialogMessage(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam,
                                       LPARAM lParam) {
  (void)t, (void)wParam, (void)lParam;
  if (msg == WM_INITDIALOG) {
    // Long emitter names stay readable by scrolling sideways.
    SendDlgItemMessageW(hWnd, IDC_EMITTER_LIST, LB_SETHORIZONTALEXTENT, 500, 0);
    // Comes before the tooltips because it sets the channel of the discharge row: in mode 1 that
    // row then names the brush effect, not the inject power.
    refreshPanel(map);
    for (const DischModParams& link : dischModParams) {
      std::u16string channel;
      // A channel of -1, or one the block does not know, leaves the name empty and never reaches
      // GetParamDef.
      if (link.channelParam >= 0 && pblock2 && pblock2->GetDesc()->IDtoIndex(ParamID(link.channelParam)) >= 0)
        channel = pblock2->GetDesc()->GetParamDef(ParamID(link.channelParam)).display_name;
      const std::u16string pick = u"Unlink or pick an existing Discharge Modifier for " + channel;
      const std::u16string go =
          u"Go to the Discharge Modifier linked to " + channel + u" (one is created when none is)";
      for (HWND tip : {createTooltip(pluginInstance(), hWnd, link.pickButton, pick.c_str()),
                       createTooltip(pluginInstance(), hWnd, link.gotoButton, go.c_str())})
        if (tip) tooltips.append(tip);
    }
  } else if (msg == WM_DESTROY) {
    // Emptying the list after destroying the windows lets the next dialog start clean and keeps
    // stale handles out of it.
    for (HWND tip : tooltips) DestroyWindow(tip);
    tooltips.setSize(0);
  }
}

// Needs a block, which NotifyRefChanged has checked before calling. Does nothing in mode 2, where
// solid emitters are allowed.
void KestrixSourceMax::askForNonSolidEmitters() {
  const int mode = pblock2->GetInt(pb_ifnotsolid, 0);
  if (mode != 0 && mode != 1) return;
  bool anySolid = false;
  const int count = pblock2->Count(pb_sources);
  for (int i = 0; i < count; ++i)
    if (INode* emitter = pblock2->GetINode(pb_sources, 0, i))
      anySolid = getNodePropertyInt(emitter, kyxfdObjSolid, 0) != 0 || anySolid;
  if (!anySolid) return;
  const std::string text = std::string("In ") + (mode == 0 ? "Inject" : "Brush") +
                           " mode only non-solid emitters can be used.\n\nConvert all emitters to non-solid?";
  const int answer = showMessageBox(text.c_str(), MB_YESNO | MB_ICONQUESTION);
  if (answer == IDYES) {
    // Yes converts the whole list, including emitters that were not solid, and keeps the mode. An
    // answer other than Yes or No changes nothing.
    for (int i = 0; i < count; ++i)
      if (KyxNodePropsCustAttrib* props = getNodePropsCustAttrib(pblock2->GetINode(pb_sources, 0, i), true);
          props && props->pblock)
        props->pblock->SetValue(kyxfdObjSolid, 0, 0);
  } else if (answer == IDNO) {
    // This write comes back through NotifyRefChanged and into this method, where mode 2 returns at
    // once, so the question is not asked twice.
    pblock2->SetValue(pb_ifnotsolid, 0, 2);
  }
}

// Must pair modes with amounts as getBrushValue does, or the panel would name another amount than
// the one read. For an unknown mode, -1 means no channel.
int KestrixSourceMax::dischargeChannelParam(int mode) {
  switch (mode) {
    case 0:
      return pb_discharge;
    case 1:
      return pb_brusheffect;
    case 2:
      return pb_outvel;
    default:
      return -1;
  }
}

void KestrixSourceMax::refreshPanel(IParamMap2* map) {
  if (!pblock2) return;
  const int mode = pblock2->GetInt(pb_ifnotsolid, 0);
  // The discharge row names the amount the rollout shows, for its tooltips and its modifier's label.
  for (DischModParams& link : dischModParams)
    if (link.linkParam == pb_dmoddisch) link.channelParam = dischargeChannelParam(mode);
  // The discharge row above is kept right even with no rollout open; the rest needs one.
  if (!map) return;
  bool particleEmitter = false;
  // One particle system among the emitters is enough to enable the particle controls below.
  for (int i = 0, n = pblock2->Count(pb_sources); i < n; ++i) {
    INode* emitter = pblock2->GetINode(pb_sources, 0, i);
    getNodePropsCustAttrib(emitter, true);
    particleEmitter = particleEmitter || isParticleSystemNode(emitter);
  }
  if (HWND dialog = map->GetHWnd()) {
    struct Amount {
      int mode;
      int edit, spin;
      const char16_t* label;
      const char16_t* status;
    };
    static const Amount kAmounts[] = {
        {0, IDC_DISCHARGE_EDIT, IDC_DISCHARGE_SPIN, u"Inject Power",
         u"The emitter's volume discharges the selected channels with added pressure."},
        {1, IDC_BRUSHEFFECT_EDIT, IDC_BRUSHEFFECT_SPIN, u"Brush Effect %",
         u"The emitter's volume gradually changes toward the selected channel values."},
        {2, IDC_OUTVEL_EDIT, IDC_OUTVEL_SPIN, u"Outgoing Velocity",
         u"The emitter's surface ejects the selected channels along the geometry normals."},
    };
    // The three amounts share one place in the rollout. In mode 1 the brush effect's edit and
    // spinner show, the other two pairs hide, and the label reads "Brush Effect %". An unknown
    // mode hides all three and leaves the texts as they were.
    for (const Amount& amount : kAmounts) {
      const bool shown = amount.mode == mode;
      for (int id : {amount.edit, amount.spin})
        if (HWND control = GetDlgItem(dialog, id)) ShowWindow(control, shown ? SW_SHOW : SW_HIDE);
      if (!shown) continue;
      SetWindowTextW(GetDlgItem(dialog, IDC_AMOUNT_LABEL), amount.label);
      SetWindowTextW(GetDlgItem(dialog, IDC_AMOUNT_STATUS), amount.status);
    }
  }
  map->Enable(pb_timebase, particleEmitter);
  map->Enable(pb_prt_shape, particleEmitter);
  // The size is open only for shape 3, and only with a particle emitter.
  map->Enable(pb_prtsphsz, particleEmitter && pblock2->GetInt(pb_prt_shape, 0) == 3);
  map->Enable(pb_texuvw_var_speed, pblock2->GetInt(pb_texuvw_var_mode, 0) != 0);
  if (HWND dialog = map->GetHWnd())
    for (const DischModParams& link : dischModParams)
      SetWindowTextW(GetDlgItem(dialog, link.gotoButton),
                     pblock2->GetINode(link.linkParam, 0) ? u">>" : u"+");
}

void KestrixSourceMax::reloadIcon(TimeValue t) {
  const CMCB& creating = creationCallback();
  // A filled icon is kept, so drawing does not rebuild it each time. The exception is the object
  // being created at the moment, whose icon is rebuilt on each call to follow its size.
  if (!icon.isEmpty() && !(creating.count > 0 && creating.object == this)) return;
  const bool liquid = pblock2 && pblock2->GetInt(pb_liquidmode, 0) != 0;
  buildObjectIcon(icon, sourceIconShape(liquid), pblock2 ? pblock2->GetFloat(pb_iconsize, t) : 1.0f);
}

int KestrixSourceMax::Display(TimeValue t, INode* inode, ViewExp* vpt, int flags) {
  (void)flags;
  if (!inode || !vpt) return 0;
  // The icon has to be built before it can be turned to the view, and turned before it is drawn.
  reloadIcon(t);
  icon.updateBillboarding(vpt);
  icon.draw(t, inode, vpt, inode->GetWireColor());
  return 0;
}

int KestrixSourceMax::HitTest(TimeValue t, INode* inode, int type, int crossing, int flags, IPoint2* p,
                              ViewExp* vpt) {
  (void)flags;
  // Hit tests and bounding boxes may be asked for before the first draw, so each of them makes
  // sure of the icon itself.
  reloadIcon(t);
  ObjectIcon* icons[] = {&icon};
  return ObjectIcon::hitTest(t, inode, type, crossing, p, vpt, icons, 1);
}

void KestrixSourceMax::GetLocalBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box) {
  (void)inode;
  reloadIcon(t);
  box = icon.getBoundBox(vpt);
}

INode* KestrixSourceMax::goToOrCreateModifier(ParamID linkParam, bool select) {
  if (!pblock2) return nullptr;
  Interface* ip = GetCOREInterface();
  // An existing link is returned as it is, so a channel never gets a second modifier from here.
  if (INode* linked = pblock2->GetINode(linkParam, 0)) {
    if (select) ip->SelectNode(linked);
    return linked;
  }
  auto* modifier = static_cast<DischargeModifier*>(getDischargeModifierDesc()->Create(FALSE));
  if (!modifier) return nullptr;
  // Creating the node and linking it fall into one hold, so a single undo takes back both.
  theHold.Begin();
  INode* node = ip->CreateObjectNode(modifier);
  if (node) pblock2->SetValue(linkParam, 0, node);
  // The hold is closed before the failure check, so that no path returns with it open.
  theHold.Accept(u"Tavix Kestrix: Create Discharge Modifier");
  if (!node) {
    // Without a node nothing else holds the modifier, so it is deleted here.
    modifier->DeleteThis();
    return nullptr;
  }
  if (select) {
    // The modify panel is opened first, so that selecting the node shows the new modifier's
    // parameters.
    ExecuteMAXScriptScript(u"max modify mode", 0, TRUE);
    ip->SelectNode(node);
  }
  return node;
}

RefResult KestrixSourceMax::NotifyRefChanged(const Interval& changeInt, RefTargetHandle hTarget,
                                             PartID& partID, RefMessage message, BOOL propagate) {
  if (hTarget == pblock2 && pblock2 && message == REFMSG_CHANGE) {
    // Any change of the block counts, whichever parameter it was.
    lastChangeTime = GetCOREInterface()->GetTime();
    const ParamID changed = pblock2->LastNotifyParamID();
    bool linkChanged = false;
    for (const DischModParams& link : dischModParams) linkChanged = linkChanged || changed == link.linkParam;
    if (changed == pb_ifnotsolid) {
      // The question comes before the refresh because a No changes the mode that the panel has to
      // show.
      askForNonSolidEmitters();
      refreshPanel(paramMap);
    } else if (changed == pb_prt_shape || changed == pb_texuvw_var_mode || linkChanged) {
      refreshPanel(paramMap);
    }
  }
  // The base class gets every message, also those handled above.
  return Versionable<CBaseComponent>::NotifyRefChanged(changeInt, hTarget, partID, message, propagate);
}

int KestrixSourceMax::getEmitterCount() {
  IParamBlock2* pb = GetParamBlock(0);
  return pb ? pb->Count(pb_sources) : 0;
}

// The index is not checked here; callers keep it below getEmitterCount.
INode* KestrixSourceMax::getEmitter(int i) {
  IParamBlock2* pb = GetParamBlock(0);
  return pb ? pb->GetINode(pb_sources, 0, i) : nullptr;
}

void KestrixSourceMax::collectAllSources(INodeTab& out) {
  collectSceneSources(out);
}

// Answers the first source node whose emitter list holds the given node, or null. Passing a
// source's own object as skip lets it look for other sources that use its emitter.
INode* findSourceEmittingFrom(INode* node, ReferenceMaker* skip) {
  if (!node) return nullptr;
  INodeTab sources;
  KestrixSourceMax::collectAllSources(sources);
  for (int i = 0; i < sources.Count(); ++i) {
    Object* obj = sources[i]->GetObjectRef();
    if (!obj || obj == skip) continue;
    // The block is looked up by its id, so the object needs no cast to the source class.
    IParamBlock2* pb = obj->GetParamBlockByID(kSourceBlockId);
    if (!pb) continue;
    for (int k = 0, n = pb->Count(pb_sources); k < n; ++k)
      if (pb->GetINode(pb_sources, 0, k) == node) return sources[i];
  }
  return nullptr;
}

bool KestrixSourceMax::isSourceClass(const Class_ID& cid) {
  return isSourceClassId(cid);
}

// The mode is read at time 0 but the amount at t, so an animated amount is followed. A missing
// source, a missing block and an unknown mode all give 0, which a caller cannot tell from an
// amount set to 0.
float KestrixSourceMax::getBrushValue(KestrixSourceMax* source, TimeValue t) {
  if (!source || !source->pblock2) return 0.0f;
  switch (source->pblock2->GetInt(pb_ifnotsolid, 0)) {
    case 0:
      return source->pblock2->GetFloat(pb_discharge, t);
    case 1:
      return source->pblock2->GetFloat(pb_brusheffect, t);
    case 2:
      return source->pblock2->GetFloat(pb_outvel, t);
    default:
      return 0.0f;
  }
}
