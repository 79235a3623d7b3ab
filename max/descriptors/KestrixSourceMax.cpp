/*
 * Creates fire and liquid sources from one class, told apart by pb_liquidmode in the parameter
 * block, and finds them in the scene. The constructor registers node notifications, makes the
 * block, switches it to liquid if asked and lists the links between pairs of parameters. The
 * handlers colour source nodes as they enter the scene, while changes of the block update
 * lastChangeTime. Searches go over fire sources first and liquid ones second.
 */
#include "max/descriptors/KestrixSourceMax.h"

#include "max/descriptors/SourceParams.h"
#include "max/simulator/SceneNodeServices.h"
#include "platform/host/INode.h"
#include "platform/host/IParamBlock2.h"
#include "platform/host/Interface.h"
#include "platform/host/Notify.h"

namespace {

// Wire colours of source nodes (0x00BBGGRR).
constexpr DWORD kLiquidWireColor = 0xD7A065;
// Read from the low byte up, this is red 197, green 59, blue 59.
constexpr DWORD kFireWireColor = 0x3B3BC5;

// The source a notified node holds, or null; the node gets the source's wire colour.
KestrixSourceMax* colourSourceNode(NotifyInfo* info) {
  auto* node = info ? static_cast<INode*>(info->callParam) : nullptr;
  Object* obj = node ? node->GetObjectRef() : nullptr;
  if (!obj || !KestrixSourceMax::isSourceClass(obj->ClassID())) return nullptr;
  auto* source = static_cast<KestrixSourceMax*>(obj);
  const bool liquid = source->pblock2 && source->pblock2->GetInt(pb_liquidmode) != 0;
  node->SetWireColor(liquid ? kLiquidWireColor : kFireWireColor);
  return source;
}

// A copied source starts without emitters.
void onSourceNodeCloned(void*, NotifyInfo* info) {
  KestrixSourceMax* source = colourSourceNode(info);
  if (source && source->pblock2) source->pblock2->SetCount(pb_sources, 0);
}

void onSourceNodeAdded(void*, NotifyInfo* info) {
  colourSourceNode(info);
}

}  // namespace

// The descriptor is picked from isLiquid and not through getClassDesc, because the block that
// getClassDesc reads does not exist yet.
KestrixSourceMax::KestrixSourceMax(bool isLiquid) {
  // The handlers find the source through the node, so one registration serves every source.
  RegisterNotification(onSourceNodeCloned, nullptr, NOTIFY_NODE_CLONED);
  RegisterNotification(onSourceNodeAdded, nullptr, NOTIFY_NODE_CREATED);
  RegisterNotification(onSourceNodeAdded, nullptr, NOTIFY_SCENE_ADDED_NODE);
  (isLiquid ? getKestrixSourceMaxLQDesc() : getKestrixSourceMaxDesc())->MakeAutoParamBlocks(this);
  // Holds until a change of the block makes NotifyRefChanged store the current time.
  lastChangeTime = INT_MAX;
  if (isLiquid) switchToLiquidMode();
  // The last number of each row is an index from 0 to 7, each used once but not in row order:
  // pb_rgb stands fourth and has 6.
  static const DischModParams kLinks[] = {
      {1435, 1428, pb_dmoddisch, pb_discharge, 0}, {1436, 1429, pb_dmodt, pb_temperature, 1},
      {1437, 1430, pb_dmodsm, pb_smoke, 2},        {1440, 1433, pb_dmodrgb, pb_rgb, 6},
      {1438, 1431, pb_dmodfl, pb_fuel, 3},         {1439, 1432, pb_dmodprt, pb_particles, 4},
      {1480, 1479, pb_dmodvisc, pb_viscosity, 7},  {1482, 1483, pb_dmodvel, pb_velmult, 5},
  };
  for (const DischModParams& link : kLinks) dischModParams.append(link);
  version = kCurrentVersion;
}

void KestrixSourceMax::switchToLiquidMode() {
  if (!pblock2) return;
  pblock2->SetValue(pb_temperature, 0, 1.0f);
  pblock2->SetValue(pb_usevisc, 0, 0);
  pblock2->SetValue(pb_usesm, 0, 0);
  pblock2->SetValue(pb_usefl, 0, 0);
  // From here on getClassDesc answers the liquid descriptor.
  pblock2->SetValue(pb_liquidmode, 0, 1);
}

ClassDesc2* KestrixSourceMax::getClassDesc() {
  const bool liquid = pblock2 && pblock2->GetInt(pb_liquidmode) != 0;
  return liquid ? getKestrixSourceMaxLQDesc() : getKestrixSourceMaxDesc();
}

void KestrixSourceMax::updateNodeVersion() {}

RefResult KestrixSourceMax::NotifyRefChanged(const Interval& changeInt, RefTargetHandle hTarget,
                                             PartID& partID, RefMessage message, BOOL propagate) {
  // Only changes of the source's own block count; the message goes on to the base class either
  // way.
  if (hTarget == pblock2 && message == REFMSG_CHANGE) lastChangeTime = GetCOREInterface()->GetTime();
  return Versionable<CBaseComponent>::NotifyRefChanged(changeInt, hTarget, partID, message, propagate);
}

void KestrixSourceMax::collectAllSources(INodeTab& out) {
  // Earlier contents of out are dropped, so the result holds only sources.
  out.ZeroCount();
  for (const Class_ID& cid : {kFireClassId, kLiquidClassId}) {
    INodeTab found;
    getSceneNodes(found, &cid);
    for (int i = 0; i < found.Count(); ++i) out.Append(1, &found[i]);
  }
}

// Returns the first source whose pb_sources list holds the node, so a fire source wins over a
// liquid one. The skip argument lets a caller leave one source object out of the search.
INode* findSourceEmittingFrom(INode* node, ReferenceMaker* skip) {
  if (!node) return nullptr;
  INodeTab sources;
  KestrixSourceMax::collectAllSources(sources);
  for (int i = 0; i < sources.Count(); ++i) {
    Object* obj = sources[i]->GetObjectRef();
    if (!obj || obj == skip) continue;
    IParamBlock2* pb = obj->GetParamBlockByID(kSourceBlockId);
    if (!pb) continue;
    for (int k = 0, n = pb->Count(pb_sources); k < n; ++k)
      if (pb->GetINode(pb_sources, 0, k) == node) return sources[i];
  }
  return nullptr;
}

bool KestrixSourceMax::isSourceClass(const Class_ID& cid) {
  return cid == kFireClassId || cid == kLiquidClassId;
}

float KestrixSourceMax::getBrushValue(KestrixSourceMax* source, TimeValue t) {
  if (!source || !source->pblock2) return 0.0f;
  // The source's mode picks the parameter that carries its strength: mode 1 reads pb_brusheffect.
  // The mode is read at time 0, the value at t.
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
