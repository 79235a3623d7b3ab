/*
 * Supplies what sets the liquid simulator apart from the shared base: its two components, its
 * class identity and wire colour, and its own rules for preview, render begin and excluded nodes.
 */
#include "max/simulator/LiquidSimObjMax.h"

#include <cstdint>

#include "kyxutils/Log.h"
#include "max/simulator/SimObjMaxDescriptors.h"
#include "max/viewport/RendComponentPreview.h"
#include "platform/host/INode.h"

LiquidSimObjMax::LiquidSimObjMax(bool loading)
    : BaseSimObjMax(Traits{u"RedodarEVLiquid", kLiquid}), scripting(this) {
  // Called from this constructor's body, where virtual calls already resolve to this class's
  // overrides; from the base constructor they would not.
  construct(new RendLiquidComponentMax(this), new SimLiquidComponentMax(this), loading);
}

LiquidSimObjMax::~LiquidSimObjMax() {
  // The cast matches %x and keeps the low 32 bits of the address: 0x1A2B3C4D50 is logged as
  // 2b3c4d50.
  KYXUtils::logMessage(0, "~LiquidSimObjMax %x\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)));
}

ClassDesc2* LiquidSimObjMax::getClassDesc() {
  return getLiquidSimObjMaxDesc();
}

Class_ID LiquidSimObjMax::ClassID() {
  return KestrixIds::kLiquidSimObjMaxClassId;
}

BaseSimObjMax::BoxCMCB& LiquidSimObjMax::boxCallback() {
  static BoxCMCB callback;
  return callback;
}

void* LiquidSimObjMax::Descriptor::Create(BOOL loading) {
  return new LiquidSimObjMax(loading != 0);
}

void LiquidSimObjMax::setDefaultWireColor(INode* node) {
  // A COLORREF is laid out as 0x00BBGGRR, so this is red 56, green 56, blue 242.
  if (node) node->SetWireColor(0xF23838);
}

void LiquidSimObjMax::RendLiquidComponentMax::readPreviewParams(TimeValue t, PreviewGeneralParams& general,
                                                                PreviewChannelParams& channel,
                                                                StreamlineParams& streamline) {
  readPreviewChannelParams(t, this, channel, streamline);
  readPreviewGeneralParams(t, this, general);
  // Set after both reads, so stored settings cannot switch these back on.
  channel.prv_fuel = 0;
  channel.prv_plank_t = 0;
}

bool LiquidSimObjMax::RendLiquidComponentMax::adjustRenderBegin() {
  // Writes only when the value differs, leaving a scene already at 1 untouched.
  if (getInt("sarg", 0, 0) != 1) setInt("sarg", 0, 1, 0);
  return true;
}

// Cascaded liquids exclude each other from both sides. If A names B as its cascade, A skips B by
// comparing base objects, and B skips A because A's cascade node is B's simNode.
bool LiquidSimObjMax::SimLiquidComponentMax::isExcludedNode(INode* simNode, ReferenceTarget* object) {
  if (!object) return false;
  if (object->ClassID() == KestrixIds::kFireSimObjMaxClassId && getInt("exclfiresm", 0, 0)) return true;
  INode* cascade = getInt("usecascade", 0, 0) ? getNode("cascade", 0, 0) : nullptr;
  Object* cascadeObject =
      cascade && cascade->GetObjectRef() ? cascade->GetObjectRef()->FindBaseObject() : nullptr;
  if (cascadeObject && cascadeObject == object) return true;
  auto* other = dynamic_cast<LiquidSimObjMax*>(object);
  SimComponentMax* otherSim = other ? other->simComp() : nullptr;
  return otherSim && otherSim->getInt("usecascade", 0, 0) && otherSim->getNode("cascade", 0, 0) == simNode;
}
