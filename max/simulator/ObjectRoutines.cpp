#include "max/simulator/ObjectRoutines.h"

#include "max/simulator/KestrixIds.h"
#include "max/simulator/SceneNodeServices.h"
#include "platform/host/Interface.h"

ReferenceTarget* findAtmos() {
  Interface* ip = GetCOREInterface();
  for (int i = 0; i < ip->NumAtmospheric(); ++i) {
    ReferenceTarget* effect = ip->GetAtmospheric(i);
    if (effect && effect->ClassID() == KestrixIds::kAtmosClassId) return effect;
  }
  return nullptr;
}

ReferenceTarget* getOrCreateAtmos() {
  if (ReferenceTarget* effect = findAtmos()) return effect;
  Interface* ip = GetCOREInterface();
  auto* effect =
      static_cast<ReferenceTarget*>(ip->CreateInstance(ATMOSPHERIC_CLASS_ID, KestrixIds::kAtmosClassId));
  if (effect) ip->AddAtmosphere(effect);
  return effect;
}

bool getNodeMotionBlurInterval(TimeValue t, INode* node, const MotionBlurOverride* override, TimeValue* start,
                               TimeValue* end, bool* fromRenderer) {
  (void)node;
  *fromRenderer = false;
  if (override) {
    *start = override->start;
    *end = override->end;
    return override->enabled != 0;
  }
  *start = t;
  *end = t;
  return false;
}

INode* getFirstNodeOf(ReferenceTarget* object) {
  if (!object) return nullptr;
  INodeTab nodes;
  getObjectInstanceNodes(nodes, object);
  for (int i = 0; i < nodes.Count(); ++i)
    if (nodes[i]) return nodes[i];
  return nullptr;
}
