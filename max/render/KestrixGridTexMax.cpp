/*
 * Connects a grid texture to a simulator that it knows by node name alone. A pick in the rollout,
 * a scene notification or the upgrade of an old scene writes that name into the parameter block,
 * sets lastUpdateTime to TIME_NegInfinity and refreshes the pick button. That time is the shared
 * stale mark: Update returns early when asked for the time it last prepared, so resetting it makes
 * the next call look the node up again and rebuild shader and frame. The parameter block
 * description and the rollout are shared between textures, so the panel code tracks which texture
 * is being edited and must let go before a texture dies.
 */
#include "max/render/KestrixGridTexMax.h"

#include <new>
#include <string>

#include "kyxutils/Log.h"
#include "max/descriptors/ShaderSolverStrings.h"
#include "max/render/GridTexRescalePanel.h"
#include "max/render/RenderDescriptors.h"
#include "max/render/RendererBridge.h"
#include "max/simulator/KestrixIds.h"
#include "max/simulator/KestrixRendDataInterface.h"
#include "max/simulator/SceneNodeServices.h"
#include "max/simulator/SimComponentMax.h"
#include "max/simulator/SimNodeFunctions.h"
#include "platform/host/INode.h"
#include "platform/host/Interface.h"
#include "platform/host/RolloutControls.h"
#include "platform/win32/DialogControls.h"
#include "platform/win32/Threads.h"
#include "sim/core/frame/FrameDataArray.h"

namespace {

constexpr float kOutputLimit = 1000000.0f;

// Each list pairs its strings with the values that go with them, and Update and the evaluation
// work on those values. A new entry needs a string and a value at the same position in both
// braces.
void addGridTexParams(ParamBlockDesc2& pbd) {
  // Has no control in the rollout. It stays declared so that updateNodeVersion can still read a
  // node reference from the block and turn it into a name.
  pbd.AddParam(pb_gt_node, u"node", TYPE_INODE);
  pbd.AddParam(pb_gt_nodename, u"nodename", TYPE_STRING).Default(u"");
  // Not in value order: the grid velocity (8) stands fourth.
  pbd.AddParam(pb_gt_channel, u"channel", TYPE_INT)
      .Default(0)
      .Ui(0, TYPE_INTLISTBOX)
      .Items({IDS_GT_RENDER_FIRE_COLOR, IDS_GT_RENDER_SMOKE_COLOR, IDS_GT_RENDER_SMOKE_OPACITY,
              IDS_GT_GRID_VELOCITY, IDS_GT_GRID_SPEED, IDS_GT_GRID_RGB, IDS_GT_GRID_TEMPERATURE_LIQUID,
              IDS_GT_GRID_SMOKE, IDS_GT_GRID_FUEL, IDS_GT_GRID_VISCOSITY},
             {0, 1, 2, 8, 3, 4, 5, 6, 7, 9});
  // updateNodeVersion converts older tilings into these same four values, so renumbering them here
  // means changing that conversion too.
  pbd.AddParam(pb_gt_tiling, u"tiling", TYPE_INT)
      .Default(1)
      .Ui(0, TYPE_INTLISTBOX)
      .Items({IDS_GT_SINGLE, IDS_GT_SINGLE_CLAMPED, IDS_GT_WRAP, IDS_GT_MIRROR}, {0, 1, 2, 3});
  pbd.AddParam(pb_gt_skip_fine_displ, u"skip_fine_displ", TYPE_BOOL).Default(false).Ui(0, TYPE_SINGLECHEKBOX);
  pbd.AddParam(pb_gt_alpha_intensity, u"alpha_intensity", TYPE_BOOL).Default(false).Ui(0, TYPE_SINGLECHEKBOX);
  pbd.AddParam(pb_gt_sampler_type, u"sampler_type", TYPE_INT)
      .Default(1)
      .Ui(0, TYPE_INTLISTBOX)
      .Items({IDS_GT_BOX, IDS_GT_LINEAR, IDS_GT_SPHERICAL}, {0, 1, 2});
  // Animatable, so Update reads scale and offset at its own time t. The negative half of the range
  // lets a scale invert the channel.
  pbd.AddParam(pb_gt_output_scale, u"output_scale", TYPE_FLOAT, P_ANIMATABLE)
      .Default(1.0f)
      .Range(-kOutputLimit, kOutputLimit)
      .Ui(0, TYPE_SPINNER)
      .DisplayName(u"Output Scale");
  pbd.AddParam(pb_gt_output_offset, u"output_offset", TYPE_FLOAT, P_ANIMATABLE)
      .Default(0.0f)
      .Range(-kOutputLimit, kOutputLimit)
      .Ui(0, TYPE_SPINNER)
      .DisplayName(u"Output Offset");
}

}  // namespace

// Returns null when memory runs out instead of throwing. The loading flag is inverted on its way
// to makeReferences, so a texture created while loading is not treated as newly made.
void* KestrixGridTexMax::Descriptor::Create(BOOL loading) {
  return new (std::nothrow) KestrixGridTexMax(loading != FALSE);
}

// The block description is a function static built on the first call, after the descriptor it is
// attached to. Later calls return the same descriptor.
ClassDesc2* getKestrixGridTexMaxDesc() {
  ClassDesc2* desc = descriptorInstance<KestrixGridTexMax::Descriptor>();
  static ParamBlockDesc2 pbdesc(kGridTexBlockId, u"KestrixTexmapPB", 0, desc, P_AUTO_CONSTRUCT | P_AUTO_UI,
                                0);
  // A static initialiser runs once, even with several threads calling. Without it a second call
  // would add the map, the parameters and the buttons again.
  static const bool filled = [] {
    pbdesc.AddMap(0, kGridTexDialog, IDS_GT_PARAMETERS);
    addGridTexParams(pbdesc);
    AddRolloutLayoutControls(
        kGridTexDialog, {{kGridTexPickButton, WC_BUTTONW, kGridTexPickPrompt, BS_PUSHBUTTON | WS_TABSTOP},
                         {kGridTexRescaleButton, WC_BUTTONW, u"Rescale", BS_PUSHBUTTON | WS_TABSTOP}});
    return true;
  }();
  (void)filled;
  return desc;
}

namespace {

// The notifications a grid texture follows.
constexpr int kGridTexNotifications[] = {NOTIFY_PRE_RENDERFRAME, NOTIFY_SCENE_PRE_DELETED_NODE,
                                         NOTIFY_NODE_RENAMED, kNotifyReleaseRenderData};

// Host reference messages that leave the texture prepared.
constexpr RefMessage kGridTexKeptMessages[] = {629, 264};

}  // namespace

// The references are made before the notifications are registered, because onNotify reads the
// parameter block. The panel and the pick callback store this pointer, so the texture must stay at
// its address. Starting at the current version means updateNodeVersion applies its versioned steps
// only if a lower version is set afterwards.
KestrixGridTexMax::KestrixGridTexMax(bool loading) : panel(this), pickCallback(this), threadSlot(TlsAlloc()) {
  KYXUtils::logMessage(0, "KestrixGridTexMax %x\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)));
  makeReferences(!loading);
  for (int code : kGridTexNotifications) RegisterNotification(onNotify, this, code);
  version = kCurrentVersion;
}

// Order matters: notifications stop first, so none reaches a texture that is being taken apart,
// then the rollout drops its pointers. The thread list is found through the slot, so the slot is
// freed last.
KestrixGridTexMax::~KestrixGridTexMax() {
  UnRegisterNotification(onNotify, this);
  leaveRollout();
  releaseRenderData();
  releaseGridTexThreadList(threadSlot);
  KYXUtils::logMessage(0, "~KestrixGridTexMax %x\n",
                       static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)));
  TlsFree(threadSlot);
}

ClassDesc2* KestrixGridTexMax::getClassDesc() {
  return getKestrixGridTexMaxDesc();
}

ParamDlg* KestrixGridTexMax::CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) {
  ParamBlockDesc2* pbd = getClassDesc()->GetParamBlockDescByID(kGridTexBlockId);
  // The descriptor's block is shared by every grid texture: the rollout takes this texture's panel as it
  // opens.
  if (pbd) pbd->SetUserDlgProc(&panel);
  ParamDlg* dlg = BaseTexture::CreateParamDlg(hwMtlEdit, imp);
  // Cleared once the dialog exists, so the shared description keeps no pointer to a panel that
  // dies with this texture.
  if (pbd) pbd->SetUserDlgProc(nullptr);
  return dlg;
}

// Any message outside the kept list marks the prepared data stale. Until the next Update,
// EvalColor returns transparent black even though a frame may still be held.
RefResult KestrixGridTexMax::NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage message,
                                              BOOL) {
  for (RefMessage kept : kGridTexKeptMessages)
    if (message == kept) return REF_SUCCEED;
  lastUpdateTime = TIME_NegInfinity;
  return REF_SUCCEED;
}

// The comparison is exact, including case. A node with the right name but no simulator component
// is passed over and the search goes on; among several matches the first in scene order wins.
INode* KestrixGridTexMax::findSimulatorNode() {
  if (!pblock) return nullptr;
  const MCHAR* name = pblock->GetStr(pb_gt_nodename, 0);
  if (!name || !*name) return nullptr;
  const std::u16string wanted(name);
  INodeTab nodes;
  getSceneNodes(nodes);
  for (INode* node : nodes)
    if (node && wanted == node->GetName() && getSimComponent(node)) return node;
  return nullptr;
}

// Both pointers are nulled after release, so repeated calls do nothing more. The identity
// transform matters too: Update relies on it where it sets no transform of its own.
void KestrixGridTexMax::releaseRenderData() {
  if (shader) deleteVolumeShader3dsMax(shader);
  shader = nullptr;
  if (frame) releaseFrameDataRef(frame);
  frame = nullptr;
  gridTransform.IdentityMatrix();
}

// A null name is stored as an empty one, which findSimulatorNode treats as no simulator.
void KestrixGridTexMax::setSimulatorName(const MCHAR* name) {
  if (pblock) pblock->SetValue(pb_gt_nodename, 0, name ? name : u"");
  lastUpdateTime = TIME_NegInfinity;
  refreshPickButton();
}

// The name comes from the block the rollout currently shows, not from this texture's own, so a
// call from a texture that is not on display cannot put its name on the button.
void KestrixGridTexMax::refreshPickButton() {
  ClassDesc2* desc = getClassDesc();
  IParamMap2* map = desc ? desc->GetParamMap(0) : nullptr;
  if (!map || !map->GetParamBlock()) return;
  const MCHAR* name = map->GetParamBlock()->GetStr(pb_gt_nodename, 0);
  HWND button = GetDlgItem(map->GetHWnd(), kGridTexPickButton);
  if (!button) return;
  const std::u16string text = name && *name ? std::u16string(name) : std::u16string(kGridTexPickPrompt);
  SetWindowTextW(button, text.c_str());
}

// Example: texture A opened the rollout and it was re-targeted to B. If A dies, B's panel takes
// over; if B dies, A's panel stays and goes back to editing A. With no open rollout, or one run by
// another kind of procedure, nothing happens.
void KestrixGridTexMax::leaveRollout() {
  ClassDesc2* desc = getClassDesc();
  IParamMap2* map = desc ? desc->GetParamMap(0) : nullptr;
  auto* proc = map ? dynamic_cast<KestrixGridTexPanel*>(map->GetUserDlgProc()) : nullptr;
  if (!proc) return;
  if (proc == &panel) {
    // The rollout was re-targeted to another texture and outlives this one: that texture's panel serves it.
    KestrixGridTexMax* next = panel.edited != this ? panel.edited : nullptr;
    // The next texture's panel may still point elsewhere from an earlier re-target, so it is aimed
    // at its owner before it takes over.
    if (next) next->panel.edited = next;
    map->SetUserDlgProc(next ? &next->panel : nullptr);
  } else if (proc->edited == this) {
    proc->edited = proc->creator;
  }
}

void KestrixGridTexMax::invalidateName(const MCHAR* name) {
  if (pblock) pblock->SetValue(pb_gt_nodename, 0, name);
  lastUpdateTime = TIME_NegInfinity;
  refreshPickButton();
}

// Static, because the host calls it with the pointer given at registration. The name is copied
// before a handler rewrites the parameter, and an empty name matches no node.
void KestrixGridTexMax::onNotify(void* param, NotifyInfo* info) {
  auto* tex = static_cast<KestrixGridTexMax*>(param);
  if (!tex || !info) return;
  const MCHAR* current = tex->pblock ? tex->pblock->GetStr(pb_gt_nodename, 0) : nullptr;
  const std::u16string name = current ? current : u"";
  switch (info->intcode) {
    case NOTIFY_PRE_RENDERFRAME: {
      auto* rgc = static_cast<RenderGlobalContext*>(info->callParam);
      // Without this reset, Update would return early when the frame has the time it last
      // prepared. The interval is only a required argument here; its result is dropped.
      tex->lastUpdateTime = TIME_NegInfinity;
      Interval valid;
      valid.SetEmpty();
      tex->Update(rgc ? rgc->time : GetCOREInterface()->GetTime(), valid);
      break;
    }
    case NOTIFY_SCENE_PRE_DELETED_NODE: {
      auto* node = static_cast<INode*>(info->callParam);
      if (node && !name.empty() && name == node->GetName()) tex->invalidateName(u"");
      break;
    }
    case NOTIFY_NODE_RENAMED: {
      auto* change = static_cast<NameChange*>(info->callParam);
      if (change && change->oldname && !name.empty() && name == change->oldname)
        tex->invalidateName(change->newname ? change->newname : u"");
      break;
    }
    case kNotifyReleaseRenderData:
      tex->releaseRenderData();
      break;
    default:
      break;
  }
}

// The node reference is converted whatever the version, and cleared so that it cannot overwrite a
// later pick.
void KestrixGridTexMax::updateNodeVersion() {
  if (pblock) {
    if (INode* node = pblock->GetINode(pb_gt_node, 0)) {
      setSimulatorName(node->GetName());
      pblock->SetValue(pb_gt_node, 0, static_cast<INode*>(nullptr));
    }
    // 120 becomes 0, 121 becomes 3, 122 becomes 2 and anything else 1. It must not run twice: a
    // converted 3 would turn into 1, which the version number prevents.
    if (version < 1) {
      const int stored = pblock->GetInt(pb_gt_tiling, 0);
      pblock->SetValue(pb_gt_tiling, 0, stored == 120 ? 0 : stored == 121 ? 3 : stored == 122 ? 2 : 1);
    }
    // Applies to versions 0 and 1, so upgraded textures have this on while new ones start with it
    // off.
    if (version < 2) pblock->SetValue(pb_gt_alpha_intensity, 0, TRUE);
  }
  version = kCurrentVersion;
}

INT_PTR KestrixGridTexMax::KestrixGridTexPanel::DlgProc(TimeValue, IParamMap2*, HWND, UINT msg, WPARAM wParam,
                                                        LPARAM) {
  if (msg == WM_INITDIALOG) {
    // The same panel serves each rollout opened for its texture, so a target left from an earlier
    // one is dropped here.
    edited = creator;
    if (edited) edited->refreshPickButton();
  } else if (msg == WM_COMMAND && LOWORD(wParam) == kGridTexPickButton && edited) {
    GetCOREInterface()->DoHitByNameDialog(&edited->pickCallback);
  } else if (msg == WM_COMMAND && LOWORD(wParam) == kGridTexRescaleButton && edited) {
    GridTexRescalePanel::open(this);
  }
  return FALSE;
}

void KestrixGridTexMax::KestrixGridTexPanel::SetThing(ReferenceTarget* m) {
  // An object of another type leaves the edited texture as it was.
  if (auto* tex = dynamic_cast<KestrixGridTexMax*>(m)) edited = tex;
}

void KestrixGridTexMax::KestrixGridTexPanel::Update(TimeValue) {
  if (edited) edited->refreshPickButton();
}

int KestrixGridTexMax::KestrixTexmapPickCallback::filter(INode* node) {
  // A particle-system node answers a render component too.
  KestrixRendDataInterface* component = rendDataOf(node);
  return component && !isParticleSysNode(node) && component->ClassID() == KestrixIds::kAtmosClassId ? TRUE
                                                                                                    : FALSE;
}

void KestrixGridTexMax::KestrixTexmapPickCallback::proc(INodeTab& nodeTab) {
  // Anything but exactly one node leaves the current name untouched.
  if (nodeTab.Count() == 1 && nodeTab[0] && tex) tex->setSimulatorName(nodeTab[0]->GetName());
}
