/*
 * Keeps the simulation properties of scene nodes in a custom attribute with one parameter block,
 * attached to the node itself. getNodePropsCustAttrib is the centre: it finds the attribute or,
 * when asked, makes one and seeds it from the node's user properties, and the typed getters and
 * setter go through it. The script functions add, fetch and remove the same attribute. Other
 * functions judge which nodes can be bodies, and checkSolidAgainstSources compares the shared list
 * from pendingPropertyNodes, which must be filled beforehand, with the emitters of the scene's
 * sources.
 */
#include "max/descriptors/NodeProps.h"

#include <limits>
#include <new>
#include <string>

#include "gui/win32/MessageBox.h"
#include "kyxutils/KyxTokenizer.h"
#include "max/descriptors/CenterOfMassHelper.h"
#include "max/descriptors/DescriptorStrings.h"
#include "max/descriptors/HelperDescriptors.h"
#include "max/descriptors/KestrixSourceMax.h"
#include "platform/host/Control.h"
#include "platform/host/IInstanceMgr.h"
#include "platform/host/INode.h"
#include "platform/host/IParamBlock2.h"
#include "platform/host/Interface.h"
#include "platform/host/MAXScript.h"
#include "platform/host/ParticleInterfaceIds.h"
#include "platform/host/WideFormat.h"

namespace {

constexpr float kFloatMax = std::numeric_limits<float>::max();
using KestrixIds::kPrtLoaderClassId;
using KestrixIds::kThinkingParticlesClassId;

// P_ANIMATABLE marks the parameters whose value may vary over time. createNodePropsController has
// to be kept in step with the flags and types set here.
void addNodePropsParams(ParamBlockDesc2& pbd) {
  pbd.AddParam(kyxfdObjSolid, u"kyxfdObjSolid", TYPE_BOOL, P_ANIMATABLE).Default(true);
  pbd.AddParam(kyxfdClearInside, u"kyxfdClearInside", TYPE_BOOL, P_ANIMATABLE).Default(false);
  pbd.AddParam(kyxfdClearChannels, u"kyxfdClearChannels", TYPE_STRING)
      .Default(u"Smoke,Temperature,Liquid,Fuel,RGB")
      .Ui(0, TYPE_EDITBOX);
  pbd.AddParam(kyxfdObjInitialFillup, u"kyxfdObjInitialFillup", TYPE_BOOL).Default(false);
  pbd.AddParam(kyxfdObjWetting, u"kyxfdObjWetting", TYPE_BOOL, P_ANIMATABLE).Default(true);
  pbd.AddParam(kyxfdObjVelocity, u"kyxfdObjVelocity", TYPE_BOOL).Default(true);
  pbd.AddParam(kyxfdObjVelocityMult, u"kyxfdObjVelocityMult", TYPE_FLOAT, P_ANIMATABLE)
      .Default(1.0f)
      .Range(-kFloatMax, kFloatMax)
      .Ui(0, TYPE_SPINNER)
      .DisplayName(u"Motion Velocity");
  // The value -1 is listed last and stands for the default; initNodePropsFromUserProps falls back
  // to the same -1 for numbers outside 0 to 2.
  pbd.AddParam(kyxfdObjVoxels, u"kyxfdObjVoxels", TYPE_INT, P_ANIMATABLE)
      .Default(-1)
      .Ui(0, TYPE_INTLISTBOX)
      .Items({IDS_CIRCUMSCRIBED_VOXELS, IDS_CENTER, IDS_INSCRIBED_VOXELS, IDS_DEFAULT}, {0, 1, 2, -1});
  pbd.AddParam(kyxfdObjStaticAB, u"kyxfdObjStaticAB", TYPE_BOOL, P_ANIMATABLE).Default(false);
  // Mass comes first in the list but has the value 1; the default 0 selects density.
  // KYX_SpecifyMass can therefore be stored as a flag.
  pbd.AddParam(kyxfdObjSpecifyMass, u"kyxfdObjSpecifyMass", TYPE_INT)
      .Default(0)
      .Ui(0, TYPE_RADIO)
      .Items({IDS_MASS_KG, IDS_DENSITY_KGM3}, {1, 0});
  pbd.AddParam(kyxfdObjMass, u"kyxfdObjMass", TYPE_FLOAT, P_ANIMATABLE)
      .Default(1.0f)
      .Range(0.000001f, kFloatMax)
      .Ui(0, TYPE_SPINNER);
  pbd.AddParam(kyxfdObjDens, u"kyxfdObjDens", TYPE_FLOAT, P_ANIMATABLE)
      .Default(1000.0f)
      .Range(0.000001f, kFloatMax)
      .Ui(0, TYPE_SPINNER);
  pbd.AddParam(kyxfdObjToFluidFriction, u"kyxfdObjToFluidFriction", TYPE_FLOAT, P_ANIMATABLE)
      .Default(0.1f)
      .Range(0.0f, 1.0f)
      .Ui(0, TYPE_SPINNER);
  pbd.AddParam(kyxfdApplyGravityAndBuoyancy, u"kyxfdApplyGravityAndBuoyancy", TYPE_BOOL, P_ANIMATABLE)
      .Default(true)
      .DisplayName(u"Apply Gravity");
  pbd.AddParam(kyxfdObjOverrideCenterOfMass, u"kyxfdObjOverrideCenterOfMass", TYPE_BOOL).Default(false);
  pbd.AddParam(kyxfdObjOriginalInfluence, u"kyxfdObjOriginalInfluence", TYPE_FLOAT, P_ANIMATABLE)
      .Default(0.0f)
      .Range(0.0f, 1.0f)
      .Ui(0, TYPE_SPINNER)
      .DisplayName(u"Original Anim. Influence");
  pbd.AddParam(kyxfdObjToBodyFriction, u"kyxfdObjToBodyFriction", TYPE_FLOAT, P_ANIMATABLE)
      .Default(0.1f)
      .Range(0.0f, 1.0f)
      .Ui(0, TYPE_SPINNER);
  pbd.AddParam(kyxfdObjElasticity, u"kyxfdObjElasticity", TYPE_FLOAT, P_ANIMATABLE)
      .Default(0.1f)
      .Range(0.0f, 1.0f)
      .Ui(0, TYPE_SPINNER);
}

// Both ids are compared because a class id is looked up within its superclass. A null reference
// answers false, and a true answer is what the casts to KyxNodePropsCustAttrib rely on.
bool isNodePropsAttrib(ReferenceTarget* r) {
  return r && r->SuperClassID() == CUST_ATTRIB_CLASS_ID &&
         r->ClassID() == KestrixIds::kKyxNodePropsCustAttribClassId;
}

// Index of the first attribute of this class in the container, or -1.
int findNodeProps(ICustAttribContainer* cc) {
  for (int i = 0; i < cc->GetNumCustAttribs(); ++i)
    if (isNodePropsAttrib(cc->GetCustAttrib(i))) return i;
  return -1;
}

// A new attribute takes what the node's user properties say; a key that is absent leaves the default.
void initNodePropsFromUserProps(IParamBlock2* pb, INode* node) {
  static const struct {
    const MCHAR* key;
    ParamID id;
  } kFlags[] = {{u"KYX_Solid", kyxfdObjSolid},
                {u"KYX_Wetting", kyxfdObjWetting},
                {u"KYX_ClearInside", kyxfdClearInside},
                {u"KYX_InitFill", kyxfdObjInitialFillup},
                {u"KYX_Deformable", kyxfdObjVelocity},
                {u"KYX_SpecifyMass", kyxfdObjSpecifyMass},
                {u"KYX_ApplyGravityAndBuoyancy", kyxfdApplyGravityAndBuoyancy},
                {u"KYX_OverrideCenterOfMass", kyxfdObjOverrideCenterOfMass}};
  static const struct {
    const MCHAR* key;
    ParamID id;
  } kNumbers[] = {{u"KYX_VelMult", kyxfdObjVelocityMult},
                  {u"KYX_ObjectMass", kyxfdObjMass},
                  {u"KYX_ObjectDens", kyxfdObjDens},
                  {u"KYX_ObjectOriginalInfl", kyxfdObjOriginalInfluence},
                  {u"KYX_ObjToFluidFriction", kyxfdObjToFluidFriction}};
  for (const auto& f : kFlags) {
    BOOL on = FALSE;
    // The setting is touched only if the key was found, so a key that says false still overrides a
    // default of true, as with KYX_Solid.
    if (node->GetUserPropBool(f.key, on)) pb->SetValue(f.id, 0, on ? 1 : 0);
  }
  // A stored 1 is kept, while 3 or -5 becomes -1, the default setting.
  int voxels = 0;
  if (node->GetUserPropInt(u"KYX_Voxels", voxels))
    pb->SetValue(kyxfdObjVoxels, 0, voxels >= 0 && voxels <= 2 ? voxels : -1);
  for (const auto& n : kNumbers) {
    MSTR text;
    if (!node->GetUserPropString(n.key, text)) continue;
    std::string narrow;
    // Characters outside ASCII become spaces instead of being cut down to some unrelated byte.
    for (char16_t c : text) narrow.push_back(c < 0x80 ? static_cast<char>(c) : ' ');
    KYXUtils::KyxTokenizer reader{KYXUtils::KyxString(narrow.c_str())};
    float value = 0.0f;
    // Text from which no number can be read leaves the default in place.
    if (reader.readFloat(value)) pb->SetValue(n.id, 0, value);
  }
  MSTR channels;
  if (node->GetUserPropString(u"KYX_ClearChannels", channels))
    pb->SetValue(kyxfdClearChannels, 0, channels.c_str());
}

// The node a script function works on: its first positional argument when that is a node (any other value
// gives none), else the first selected node.
INode* scriptNode(Value** arg_list, int count) {
  if (positional_count(arg_list, count) > 0) return arg_list[0]->is_node() ? arg_list[0]->to_node() : nullptr;
  Interface* ip = GetCOREInterface();
  return ip->GetSelNodeCount() > 0 ? ip->GetSelNode(0) : nullptr;
}

// Constructing these static objects binds each script name to its function when the plug-in is
// loaded.
Primitive kyxAddNodePropsPrimitive(u"kyxAddNodeProps", kyxAddNodeProps_cf);
Primitive kyxGetNodePropsPrimitive(u"kyxGetNodeProps", kyxGetNodeProps_cf);
Primitive kyxRemoveNodePropsPrimitive(u"kyxRemoveNodeProps", kyxRemoveNodeProps_cf);

}  // namespace

bool isParticleSystemNode(INode* node) {
  Object* obj = node ? node->GetObjectRef() : nullptr;
  if (!obj) return false;
  // Modifiers may sit on top of the object, so the test looks at the base object beneath them.
  obj = obj->FindBaseObject();
  const Class_ID cid = obj->ClassID();
  // The class ids and the interface also admit objects for which IsParticleSystem answers false.
  return obj->IsParticleSystem() || cid == kThinkingParticlesClassId || cid == kPrtLoaderClassId ||
         obj->GetInterface(PARTICLEOBJECTEXT_INTERFACE) != nullptr;
}

KyxNodePropsCustAttrib::~KyxNodePropsCustAttrib() {
  DeleteAllRefs();
}

const MCHAR* KyxNodePropsCustAttrib::GetName(bool) {
  return u"KyxNodePropsCustAttrib";
}

Animatable* KyxNodePropsCustAttrib::SubAnim(int i) {
  return i == 0 ? pblock : nullptr;
}

MSTR KyxNodePropsCustAttrib::SubAnimName(int i, bool) {
  return i == 0 ? MSTR(u"KyxNodePropsCustAttribAnim") : MSTR();
}

IParamBlock2* KyxNodePropsCustAttrib::GetParamBlockByID(BlockID id) {
  return pblock && pblock->ID() == id ? pblock : nullptr;
}

RefTargetHandle KyxNodePropsCustAttrib::GetReference(int i) {
  return i == 0 ? pblock : nullptr;
}

void KyxNodePropsCustAttrib::SetReference(int i, RefTargetHandle rtarg) {
  if (i == 0) pblock = static_cast<IParamBlock2*>(rtarg);
}

RefTargetHandle KyxNodePropsCustAttrib::Clone(RemapDir& remap) {
  // The copy starts without a block, as Create and not the constructor builds one; the cloned
  // block then takes reference 0.
  auto* made = new (std::nothrow) KyxNodePropsCustAttrib;
  if (!made) return nullptr;
  auto* block = static_cast<IParamBlock2*>(remap.CloneRef(pblock));
  made->ReplaceReference(0, block);
  // A block that already has an owner keeps it.
  if (block && !block->GetOwner()) block->SetOwner(made);
  return made;
}

void* KyxNodePropsCustAttrib::Descriptor::Create(BOOL) {
  auto* attrib = new (std::nothrow) KyxNodePropsCustAttrib;
  if (attrib) MakeAutoParamBlocks(attrib);
  return attrib;
}

ClassDesc2* getKyxNodePropsCustAttribDesc() {
  static KyxNodePropsCustAttrib::Descriptor desc;
  static ParamBlockDesc2 pbdesc(kNodePropsBlockId, u"Kestrix Node Properties", 0, &desc,
                                P_AUTO_CONSTRUCT | P_AUTO_UI | P_VERSION, 0, kNodePropsBlockVersion);
  static const bool filled = [] {
    pbdesc.AddMap(0, kNodePropsDialog);
    addNodePropsParams(pbdesc);
    return true;
  }();
  (void)filled;
  return &desc;
}

// With create false, a node without the attribute is left unchanged and null comes back. A new
// attribute gets its values before it is appended, so the node never carries one that is only half
// set up.
KyxNodePropsCustAttrib* getNodePropsCustAttrib(INode* node, bool create) {
  if (!node) return nullptr;
  ICustAttribContainer* cc = node->GetCustAttribContainer();
  int at = findNodeProps(cc);
  if (at >= 0) return static_cast<KyxNodePropsCustAttrib*>(cc->GetCustAttrib(at));
  if (!create) return nullptr;
  auto* attrib = static_cast<KyxNodePropsCustAttrib*>(getKyxNodePropsCustAttribDesc()->Create(FALSE));
  if (!attrib) return nullptr;
  if (attrib->pblock) {
    // Particle systems start as not solid. This precedes the user properties so that an explicit
    // KYX_Solid key still has the last word.
    if (isParticleSystemNode(node)) attrib->pblock->SetValue(kyxfdObjSolid, 0, 0);
    initNodePropsFromUserProps(attrib->pblock, node);
  }
  cc->AppendCustAttrib(attrib);
  return attrib;
}

// Reading is not passive: a node without the attribute gets one, seeded from its user properties.
// The answer is 0 for a null node or when there is no block, which a caller cannot tell from a
// stored 0.
int getNodePropertyInt(INode* node, ParamID id, TimeValue t) {
  KyxNodePropsCustAttrib* attrib = getNodePropsCustAttrib(node, true);
  return attrib && attrib->pblock ? attrib->pblock->GetInt(id, t) : 0;
}

void setNodePropertyInt(INode* node, ParamID id, TimeValue t, int value) {
  KyxNodePropsCustAttrib* attrib = getNodePropsCustAttrib(node, true);
  if (attrib && attrib->pblock) attrib->pblock->SetValue(id, t, value);
}

float getNodePropertyFloat(INode* node, ParamID id, TimeValue t) {
  KyxNodePropsCustAttrib* attrib = getNodePropsCustAttrib(node, true);
  return attrib && attrib->pblock ? attrib->pblock->GetFloat(id, t) : 0.0f;
}

const MCHAR* getNodePropertyString(INode* node, ParamID id, TimeValue t) {
  KyxNodePropsCustAttrib* attrib = getNodePropsCustAttrib(node, true);
  const MCHAR* s = attrib && attrib->pblock ? attrib->pblock->GetStr(id, t) : nullptr;
  return s ? s : u"";
}

// With the set argument, the given attribute takes the place of the node's own; a value that is
// not one of these attributes gives undefined before the node is touched. Without it, the call
// finds or makes the attribute as the getters do.
Value* kyxAddNodeProps_cf(Value** arg_list, int count) {
  INode* node = scriptNode(arg_list, count);
  if (!node) return &undefined;
  KyxNodePropsCustAttrib* attrib = nullptr;
  if (Value* given = key_arg(arg_list, count, u"set")) {
    if (given->kind != Value::Kind::Object || !isNodePropsAttrib(given->objectRef)) return &undefined;
    attrib = static_cast<KyxNodePropsCustAttrib*>(given->objectRef);
    ICustAttribContainer* cc = node->GetCustAttribContainer();
    int at = findNodeProps(cc);
    if (at < 0) {
      cc->AppendCustAttrib(attrib);
    } else if (cc->GetCustAttrib(at) != attrib) {
      // Inserting first keeps the position: with the old one at 2, the new one takes 2, the old
      // one moves to 3 and is removed there.
      cc->InsertCustAttrib(at, attrib);
      cc->RemoveCustAttrib(at + 1);
    }
  } else {
    attrib = getNodePropsCustAttrib(node, true);
  }
  return attrib ? Value::object(attrib) : &undefined;
}

// Never creates: asking a node without the attribute gives undefined, and so does having no node
// at all.
Value* kyxGetNodeProps_cf(Value** arg_list, int count) {
  KyxNodePropsCustAttrib* attrib = getNodePropsCustAttrib(scriptNode(arg_list, count), false);
  return attrib ? Value::object(attrib) : &undefined;
}

Value* kyxRemoveNodeProps_cf(Value** arg_list, int count) {
  INode* node = scriptNode(arg_list, count);
  if (!node) return &undefined;
  ICustAttribContainer* cc = node->GetCustAttribContainer();
  bool removed = false;
  // Searches again after each removal because the indices shift; this also clears duplicates.
  for (int at = findNodeProps(cc); at >= 0; at = findNodeProps(cc)) {
    cc->RemoveCustAttrib(at);
    removed = true;
  }
  return removed ? &ok : &undefined;
}

// Rules out objects that cannot be simulated as bodies. Simulators and particle systems are not
// excluded here; isPossibleSolidBody adds those tests.
bool isPossibleSimBody(INode* node) {
  Object* obj = node ? node->GetObjectRef() : nullptr;
  if (!obj) return false;
  const Class_ID cid = obj->ClassID();
  if (cid == KestrixIds::kActiveBodySolver3dsMaxClassId || KestrixSourceMax::isSourceClass(cid)) return false;
  if (obj->GetInterface(KestrixIds::kParticleShaderInterface)) return false;
  return !isCenterOfMassDummy(node);
}

bool isPossibleSolidBody(INode* node) {
  if (!isPossibleSimBody(node)) return false;
  // The object needs no null test, as isPossibleSimBody has already answered false for a node
  // without one.
  if (node->GetObjectRef()->GetInterface(KestrixIds::kSimulatorInterface)) return false;
  return !isParticleSystemNode(node);
}

// Bool and float parameters marked P_ANIMATABLE get a controller of their type. Any other id gives
// null, including the integer kyxfdObjVoxels, so callers must allow for that.
Control* createNodePropsController(ParamID id) {
  switch (id) {
    case kyxfdObjSolid:
    case kyxfdClearInside:
    case kyxfdObjWetting:
    case kyxfdApplyGravityAndBuoyancy:
    case kyxfdObjStaticAB:
      return NewDefaultBoolController();
    case kyxfdObjVelocityMult:
    case kyxfdObjMass:
    case kyxfdObjDens:
    case kyxfdObjToFluidFriction:
    case kyxfdObjOriginalInfluence:
    case kyxfdObjToBodyFriction:
    case kyxfdObjElasticity:
      return NewDefaultFloatController();
    default:
      return nullptr;
  }
}

// Asks the user about each pending node that an Inject or Brush source emits from, and removes it
// from that source if told to. Answers false on cancel, and true once all sources have been gone
// through.
bool checkSolidAgainstSources() {
  INodeTab sources;
  KestrixSourceMax::collectAllSources(sources);
  const KYXUtils::KyxArray<INode*>& pending = pendingPropertyNodes();
  auto isPending = [&pending](INode* node) {
    for (INode* n : pending)
      if (n == node) return true;
    return false;
  };
  bool excludeAll = false;
  for (int s = 0; s < sources.Count(); ++s) {
    INode* sourceNode = sources[s];
    Object* object = sourceNode ? sourceNode->GetObjectRef() : nullptr;
    IParamBlock2* pb = object ? object->FindBaseObject()->GetParamBlockByID(kSourceBlockId) : nullptr;
    if (!pb) continue;
    const int mode = pb->GetInt(pb_ifnotsolid, 0);
    // Mode 0 is Inject and 1 is Brush; sources in other modes are passed over.
    if (mode != 0 && mode != 1) continue;
    // Going backwards, deleting entry e does not shift the entries still to be visited.
    for (int e = pb->Count(pb_sources) - 1; e >= 0; --e) {
      INode* emitter = pb->GetINode(pb_sources, 0, e);
      if (!emitter || !isPending(emitter)) continue;
      // Starts as the Exclude All answer, so once excludeAll is set the remaining conflicts are
      // settled without another message.
      int answer = kMessageBoxFirstCustomButton + 1;
      if (!excludeAll) {
        const std::string text =
            "Node '" + HostText::toUtf8(emitter->GetName()) +
            "' cannot be set in Solid mode because it's used as a volume emitter in source '" +
            HostText::toUtf8(sourceNode->GetName()) + "' in " + (mode == 0 ? "Inject" : "Brush") +
            " mode.\n\nYou could either change the Source mode manually to Surface Force, or "
            "exclude this node from the source.";
        answer = showMessageBox(text.c_str(), kMessageBoxCustomButtons | MB_ICONQUESTION, nullptr, nullptr,
                                nullptr, -1, IDYES, u"Exclude Node", u"Exclude All", u"Cancel");
      }
      if (answer == kMessageBoxFirstCustomButton + 1) excludeAll = true;
      // Any answer but the two exclude ones counts as a cancel and ends the check at once.
      if (answer != kMessageBoxFirstCustomButton && answer != kMessageBoxFirstCustomButton + 1) return false;
      pb->Delete(pb_sources, e, 1);
    }
  }
  return true;
}

// Returns a reference to one list created on first use, so changes made by one caller are seen by
// the next.
KYXUtils::KyxArray<INode*>& pendingPropertyNodes() {
  static KYXUtils::KyxArray<INode*> nodes;
  return nodes;
}

void openNodePropertiesDialog() {
  pendingPropertyNodes().setSize(0);
}
