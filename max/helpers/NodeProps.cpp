/*
 * Keeps the simulation settings of a scene node in a custom attribute attached to it, and opens
 * them to scripts, simulation runs and a modal dialog. getNodePropsCustAttrib finds the attribute
 * or makes one, filled from the node's user properties. The dialog works on the shared pending
 * list, which has to be filled before openNodePropertiesDialog and is emptied by it: the first
 * node's block is edited directly, OK carries the edits to the other nodes, and Cancel writes the
 * old values back from a cloned block. The check boxes hold their state in the window, because a
 * third state stands for nodes that disagree.
 */
#include "max/helpers/NodeProps.h"

#include <cstdio>
#include <limits>
#include <new>
#include <string>

#include "gui/win32/MessageBox.h"
#include "kyxutils/KyxTokenizer.h"
#include "max/descriptors/DescriptorStrings.h"
#include "max/helpers/CenterOfMassHelper.h"
#include "max/helpers/HelperDescriptors.h"
#include "max/helpers/KestrixSourceMax.h"
#include "max/helpers/MaterialDensityPresets.h"
#include "max/runcontrol/ui/HostStartup.h"
#include "max/simulator/ObjectRoutines.h"
#include "platform/host/Control.h"
#include "platform/host/CustCtrl.h"
#include "platform/host/IInstanceMgr.h"
#include "platform/host/INode.h"
#include "platform/host/IParamBlock2.h"
#include "platform/host/IParamMap2.h"
#include "platform/host/Interface.h"
#include "platform/host/MAXScript.h"
#include "platform/host/ParticleInterfaceIds.h"
#include "platform/host/RolloutControls.h"
#include "platform/host/WideFormat.h"
#include "platform/win32/Menus.h"

namespace {

constexpr float kFloatMax = std::numeric_limits<float>::max();

void addNodePropsParams(ParamBlockDesc2& pbd) {
  // The on/off parameters name no control here: a box bound to the block could show the edited
  // node's value but not a disagreement between nodes.
  pbd.AddParam(kyxfdObjSolid, u"kyxfdObjSolid", TYPE_BOOL, P_ANIMATABLE).Default(true);
  pbd.AddParam(kyxfdClearInside, u"kyxfdClearInside", TYPE_BOOL, P_ANIMATABLE).Default(false);
  pbd.AddParam(kyxfdClearChannels, u"kyxfdClearChannels", TYPE_STRING)
      .Default(u"Smoke,Temperature,Liquid,Fuel,RGB")
      .Ui(0, TYPE_EDITBOX, {kNodePropsClearChannelsEdit});
  pbd.AddParam(kyxfdObjInitialFillup, u"kyxfdObjInitialFillup", TYPE_BOOL).Default(false);
  pbd.AddParam(kyxfdObjWetting, u"kyxfdObjWetting", TYPE_BOOL, P_ANIMATABLE).Default(true);
  pbd.AddParam(kyxfdObjVelocity, u"kyxfdObjVelocity", TYPE_BOOL).Default(true);
  pbd.AddParam(kyxfdObjVelocityMult, u"kyxfdObjVelocityMult", TYPE_FLOAT, P_ANIMATABLE)
      .Default(1.0f)
      .Range(-kFloatMax, kFloatMax)
      .Ui(0, TYPE_SPINNER, {kNodePropsVelocityMultEdit, kNodePropsVelocityMultEdit + 1})
      .DisplayName(u"Motion Velocity");
  // -1 is a list item of its own, the default entry, and the value that initNodePropsFromUserProps
  // falls back to.
  pbd.AddParam(kyxfdObjVoxels, u"kyxfdObjVoxels", TYPE_INT, P_ANIMATABLE)
      .Default(-1)
      .Ui(0, TYPE_INTLISTBOX, {kNodePropsVoxelsList})
      .Items({IDS_CIRCUMSCRIBED_VOXELS, IDS_CENTER, IDS_INSCRIBED_VOXELS, IDS_DEFAULT}, {0, 1, 2, -1});
  pbd.AddParam(kyxfdObjStaticAB, u"kyxfdObjStaticAB", TYPE_BOOL, P_ANIMATABLE).Default(false);
  // The values follow the order of the radio buttons, not their size: the mass button stores 1 and
  // the density button 0, so a new attribute goes by density.
  pbd.AddParam(kyxfdObjSpecifyMass, u"kyxfdObjSpecifyMass", TYPE_INT)
      .Default(0)
      .Ui(0, TYPE_RADIO, {kNodePropsSpecifyMassRadio, kNodePropsSpecifyDensityRadio})
      .Items({IDS_MASS_KG, IDS_DENSITY_KGM3}, {1, 0});
  // The lower bound, here and for the density, keeps the value above zero.
  pbd.AddParam(kyxfdObjMass, u"kyxfdObjMass", TYPE_FLOAT, P_ANIMATABLE)
      .Default(1.0f)
      .Range(0.000001f, kFloatMax)
      .Ui(0, TYPE_SPINNER, {kNodePropsMassEdit, kNodePropsMassEdit + 1});
  pbd.AddParam(kyxfdObjDens, u"kyxfdObjDens", TYPE_FLOAT, P_ANIMATABLE)
      .Default(1000.0f)
      .Range(0.000001f, kFloatMax)
      .Ui(0, TYPE_SPINNER, {kNodePropsDensityEdit, kNodePropsDensityEdit + 1});
  pbd.AddParam(kyxfdObjToFluidFriction, u"kyxfdObjToFluidFriction", TYPE_FLOAT, P_ANIMATABLE)
      .Default(0.1f)
      .Range(0.0f, 1.0f)
      .Ui(0, TYPE_SPINNER, {kNodePropsFluidFrictionEdit, kNodePropsFluidFrictionEdit + 1});
  pbd.AddParam(kyxfdApplyGravityAndBuoyancy, u"kyxfdApplyGravityAndBuoyancy", TYPE_BOOL, P_ANIMATABLE)
      .Default(true)
      .DisplayName(u"Apply Gravity");
  pbd.AddParam(kyxfdObjOverrideCenterOfMass, u"kyxfdObjOverrideCenterOfMass", TYPE_BOOL).Default(false);
  pbd.AddParam(kyxfdObjOriginalInfluence, u"kyxfdObjOriginalInfluence", TYPE_FLOAT, P_ANIMATABLE)
      .Default(0.0f)
      .Range(0.0f, 1.0f)
      .Ui(0, TYPE_SPINNER, {kNodePropsInfluenceEdit, kNodePropsInfluenceEdit + 1})
      .DisplayName(u"Original Anim. Influence");
  pbd.AddParam(kyxfdObjToBodyFriction, u"kyxfdObjToBodyFriction", TYPE_FLOAT, P_ANIMATABLE)
      .Default(0.1f)
      .Range(0.0f, 1.0f)
      .Ui(0, TYPE_SPINNER, {kNodePropsBodyFrictionEdit, kNodePropsBodyFrictionEdit + 1});
  pbd.AddParam(kyxfdObjElasticity, u"kyxfdObjElasticity", TYPE_FLOAT, P_ANIMATABLE)
      .Default(0.1f)
      .Range(0.0f, 1.0f)
      .Ui(0, TYPE_SPINNER, {kNodePropsElasticityEdit, kNodePropsElasticityEdit + 1});
}

// A class identifier identifies a class only within its superclass, so both are compared; null is
// answered with false.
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
  // A flag that is present is written even when it is off, so a user property can switch off a
  // parameter that defaults to on, such as kyxfdObjSolid.
  for (const auto& f : kFlags) {
    BOOL on = FALSE;
    if (node->GetUserPropBool(f.key, on)) pb->SetValue(f.id, 0, on ? 1 : 0);
  }
  int voxels = 0;
  // A number outside the three voxel choices becomes the default entry: 2 stays 2, while 3 or -5
  // becomes -1.
  if (node->GetUserPropInt(u"KYX_Voxels", voxels))
    pb->SetValue(kyxfdObjVoxels, 0, voxels >= 0 && voxels <= 2 ? voxels : -1);
  for (const auto& n : kNumbers) {
    MSTR text;
    if (!node->GetUserPropString(n.key, text)) continue;
    std::string narrow;
    // The tokenizer takes narrow text, so a character outside ASCII becomes a space instead of
    // being cut down to some unrelated byte.
    for (char16_t c : text) narrow.push_back(c < 0x80 ? static_cast<char>(c) : ' ');
    KYXUtils::KyxTokenizer reader{KYXUtils::KyxString(narrow.c_str())};
    float value = 0.0f;
    // Text that does not begin with a readable number leaves the parameter's default in place.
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

// Constructing a Primitive makes its function known to the script language under the given name,
// so these objects matter although no code refers to them.
Primitive kyxAddNodePropsPrimitive(u"kyxAddNodeProps", kyxAddNodeProps_cf);
Primitive kyxGetNodePropsPrimitive(u"kyxGetNodeProps", kyxGetNodeProps_cf);
Primitive kyxRemoveNodePropsPrimitive(u"kyxRemoveNodeProps", kyxRemoveNodeProps_cf);

}  // namespace

KyxNodePropsCustAttrib::~KyxNodePropsCustAttrib() {
  // The reference to the block has to be released while this object still exists, since the host
  // tracks references by their maker.
  DeleteAllRefs();
}

const MCHAR* KyxNodePropsCustAttrib::GetName(bool) {
  return u"KyxNodePropsCustAttrib";
}

// Exposing the block as the one sub-animation lets the host reach the animated parameters.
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
  // This stores the pointer and nothing more; the host calls it as part of its own bookkeeping, so
  // code that wants to change the block goes through ReplaceReference, as Clone does.
  if (i == 0) pblock = static_cast<IParamBlock2*>(rtarg);
}

// Makes the copy with new and not through the descriptor's Create, which would give it an
// automatic block that the cloned one then had to replace.
RefTargetHandle KyxNodePropsCustAttrib::Clone(RemapDir& remap) {
  auto* made = new (std::nothrow) KyxNodePropsCustAttrib;
  if (!made) return nullptr;
  auto* block = static_cast<IParamBlock2*>(remap.CloneRef(pblock));
  made->ReplaceReference(0, block);
  // A block that already has an owner keeps it; otherwise the copy takes ownership.
  if (block && !block->GetOwner()) block->SetOwner(made);
  return made;
}

void* KyxNodePropsCustAttrib::Descriptor::Create(BOOL) {
  auto* attrib = new (std::nothrow) KyxNodePropsCustAttrib;
  // Gives the new attribute its parameter block with the default values; without this step pblock
  // would stay unset.
  if (attrib) MakeAutoParamBlocks(attrib);
  return attrib;
}

// The descriptor and its block description are local statics, built on the first call, so the
// static initialisers of other files can call this whatever order they run in. The block
// description takes the address of desc, which is therefore defined first, and the lambda fills it
// a single time.
ClassDesc2* getKyxNodePropsCustAttribDesc() {
  static KyxNodePropsCustAttrib::Descriptor desc;
  static ParamBlockDesc2 pbdesc(kNodePropsBlockId, u"Kestrix Node Properties", 0, &desc,
                                P_AUTO_CONSTRUCT | P_AUTO_UI | P_VERSION, 0, kNodePropsBlockVersion);
  static const bool filled = [] {
    pbdesc.AddMap(0, kNodePropsDialog);
    addNodePropsParams(pbdesc);
    std::vector<RolloutControl> controls;
    // Three-state boxes the dialog sets itself: a box stands for all the nodes edited.
    for (const NodePropsCheckBox& box : kNodePropsCheckBoxes)
      controls.push_back({box.control, u"Button", u"", BS_3STATE | WS_TABSTOP});
    controls.push_back({kNodePropsPresetButton, u"Button", u"Presets", BS_PUSHBUTTON | WS_TABSTOP});
    controls.push_back({kNodePropsPresetLabel, u"Static", u"", 0});
    controls.push_back({IDOK, u"Button", u"OK", BS_DEFPUSHBUTTON | WS_TABSTOP});
    controls.push_back({IDCANCEL, u"Button", u"Cancel", BS_PUSHBUTTON | WS_TABSTOP});
    AddRolloutLayoutControls(kNodePropsDialog, controls);
    return true;
  }();
  (void)filled;
  return &desc;
}

// An attribute that already exists is returned unchanged, so user properties count at creation and
// later edits to them have no effect on it. With create off, the scene is left untouched and a
// node without the attribute gives null.
KyxNodePropsCustAttrib* getNodePropsCustAttrib(INode* node, bool create) {
  if (!node) return nullptr;
  ICustAttribContainer* cc = node->GetCustAttribContainer();
  int at = findNodeProps(cc);
  if (at >= 0) return static_cast<KyxNodePropsCustAttrib*>(cc->GetCustAttrib(at));
  if (!create) return nullptr;
  auto* attrib = static_cast<KyxNodePropsCustAttrib*>(getKyxNodePropsCustAttribDesc()->Create(FALSE));
  if (!attrib) return nullptr;
  if (attrib->pblock) {
    // The order matters: a particle system starts as non-solid, and the user properties read next
    // may still make it solid through KYX_Solid.
    if (isParticleSystemNode(node)) attrib->pblock->SetValue(kyxfdObjSolid, 0, 0);
    initNodePropsFromUserProps(attrib->pblock, node);
  }
  // The attribute joins the node after its values are set, so it is already filled in when the
  // container receives it.
  cc->AppendCustAttrib(attrib);
  return attrib;
}

namespace {

IParamBlock2* nodePropertiesBlock(INode* node, bool create) {
  KyxNodePropsCustAttrib* attrib = getNodePropsCustAttrib(node, create);
  return attrib ? attrib->pblock : nullptr;
}

// Installed as the program starts: the runs read and write node properties through it.
[[maybe_unused]] const bool blockFinderInstalled = (setNodePropertyBlockFinder(nodePropertiesBlock), true);
// The Object Properties command of the start-up takes its nodes and opens its dialog through these.
[[maybe_unused]] const bool propertiesCommandInstalled =
    (installNodePropertiesCommand({isPossibleSimBody, pendingPropertyNodes, openNodePropertiesDialog}), true);

}  // namespace

// Without the "set" argument this finds or creates the node's attribute. With it, the given
// attribute is put on the node, taking the place of one already there; a value that is not such an
// attribute changes nothing and gives undefined.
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
      // Inserting before removing keeps the position in the container: with the old attribute at
      // 2, the new one goes in at 2, the old one moves to 3, and 3 is removed.
      cc->InsertCustAttrib(at, attrib);
      cc->RemoveCustAttrib(at + 1);
    }
  } else {
    attrib = getNodePropsCustAttrib(node, true);
  }
  return attrib ? Value::object(attrib) : &undefined;
}

Value* kyxGetNodeProps_cf(Value** arg_list, int count) {
  // A null node needs no test here, since getNodePropsCustAttrib answers it with null.
  KyxNodePropsCustAttrib* attrib = getNodePropsCustAttrib(scriptNode(arg_list, count), false);
  return attrib ? Value::object(attrib) : &undefined;
}

Value* kyxRemoveNodeProps_cf(Value** arg_list, int count) {
  INode* node = scriptNode(arg_list, count);
  if (!node) return &undefined;
  ICustAttribContainer* cc = node->GetCustAttribContainer();
  bool removed = false;
  // Removal shifts the later indices, so the search starts afresh after each one; the loop also
  // clears duplicates.
  for (int at = findNodeProps(cc); at >= 0; at = findNodeProps(cc)) {
    cc->RemoveCustAttrib(at);
    removed = true;
  }
  return removed ? &ok : &undefined;
}

// Answers whether a node may carry these properties at all. Simulators and particle systems pass
// here and are turned away by isPossibleSolidBody; solvers, sources, particle shaders and
// centre-of-mass helpers are refused at once.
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
  // The object cannot be null at this point, because isPossibleSimBody refuses a node without one.
  if (node->GetObjectRef()->GetInterface(KestrixIds::kSimulatorInterface)) return false;
  return !isParticleSystemNode(node);
}

// The controller has to match the parameter's type: a boolean controller for the flags, a float
// controller for the numbers, and null for an id not listed.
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

// Run before pending nodes become solid. For each source in a volume mode it looks for pending
// nodes among the emitters and asks whether to exclude them from that source. False means the user
// backed out and the nodes must not become solid; emitters removed before that answer stay
// removed.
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
    // The source may lie beneath modifiers, so its block is looked up on the base object.
    IParamBlock2* pb = object ? object->FindBaseObject()->GetParamBlockByID(kSourceBlockId) : nullptr;
    if (!pb) continue;
    const int mode = pb->GetInt(pb_ifnotsolid, 0);
    // 0 is Inject and 1 is Brush, the two volume modes; in another mode a solid emitter is no
    // conflict.
    if (mode != 0 && mode != 1) continue;
    // Runs from the end because Delete closes the gap: after entry 3 is removed, entries 2, 1 and
    // 0 still have their old indices.
    for (int e = pb->Count(pb_sources) - 1; e >= 0; --e) {
      INode* emitter = pb->GetINode(pb_sources, 0, e);
      if (!emitter || !isPending(emitter)) continue;
      // Starts out as "Exclude All", so once that has been chosen the remaining emitters are
      // removed without a further question, in later sources too.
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
      // Cancel, and any other way of leaving the box without choosing an exclusion, stops the
      // whole check.
      if (answer != kMessageBoxFirstCustomButton && answer != kMessageBoxFirstCustomButton + 1) return false;
      pb->Delete(pb_sources, e, 1);
    }
  }
  return true;
}

// One list shared by the command that collects the nodes, the solid check and the dialog. Callers
// get a reference to it and may change it; it holds plain node pointers and owns none of them.
KYXUtils::KyxArray<INode*>& pendingPropertyNodes() {
  static KYXUtils::KyxArray<INode*> nodes;
  return nodes;
}

// Edits the first pending node's block and, on OK, carries what changed to the other pending nodes. Lives
// on the stack of openNodePropertiesDialog.
class KyxNodePropsCustAttrib::DlgProcManager : public ParamMap2UserDlgProc {
 public:
  explicit DlgProcManager(IParamBlock2* before) : before(before) {}
  INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
  // Empty on purpose: deleting an object on the stack would corrupt memory.
  void DeleteThis() override {}

 private:
  void showCheckBoxes(HWND hWnd, TimeValue t);
  void toggle(IParamMap2* map, HWND hWnd, const NodePropsCheckBox& box, TimeValue t);
  void refreshEnables(IParamMap2* map, HWND hWnd, TimeValue t);
  void showPresetLabel(IParamMap2* map, HWND hWnd, TimeValue t);
  void choosePreset(IParamMap2* map, HWND hWnd, TimeValue t);
  void applyToPending(IParamBlock2* edited, HWND hWnd, TimeValue t);
  void restore(IParamBlock2* edited, TimeValue t);

  // The first node's values before editing.
  IParamBlock2* before;
  // Index into kMaterialDensityPresets, or -1 until a preset is picked in this dialog.
  int recentPreset = -1;
};

namespace {

const NodePropsCheckBox* nodePropsCheckBoxOf(int control) {
  for (const NodePropsCheckBox& box : kNodePropsCheckBoxes)
    if (box.control == control) return &box;
  return nullptr;
}

// Null marks a parameter that has no three-state box, which is how applyToPending tells the two
// kinds apart; refreshEnables uses the result untested and so may ask only for ids that have a
// box.
const NodePropsCheckBox* nodePropsCheckBoxFor(ParamID id) {
  for (const NodePropsCheckBox& box : kNodePropsCheckBoxes)
    if (box.id == id) return &box;
  return nullptr;
}

// The loops in applyToPending and restore run from 0 up to and including this id, so the ids must
// have no gaps, and a parameter added after it has to take its place here.
constexpr ParamID kNodePropsLastParam = kyxfdObjElasticity;

// One parameter's value copied from one block to another at t, by its type.
void copyNodeProp(IParamBlock2* from, IParamBlock2* to, ParamID id, TimeValue t) {
  switch (from->GetDesc()->GetParamDef(id).type) {
    case TYPE_FLOAT:
      to->SetValue(id, t, from->GetFloat(id, t));
      break;
    case TYPE_STRING: {
      // A missing string is written as an empty one, matching sameNodeProp, which treats the two
      // as equal.
      const MCHAR* text = from->GetStr(id, t);
      to->SetValue(id, t, text ? text : u"");
      break;
    }
    default:
      to->SetValue(id, t, from->GetInt(id, t));
      break;
  }
}

bool sameNodeProp(IParamBlock2* a, IParamBlock2* b, ParamID id, TimeValue t) {
  switch (a->GetDesc()->GetParamDef(id).type) {
    case TYPE_FLOAT:
      // Exact comparison is right here: the snapshot is a clone, so an untouched value is equal to
      // the last bit, and the smallest edit counts as a change.
      return a->GetFloat(id, t) == b->GetFloat(id, t);
    case TYPE_STRING: {
      const MCHAR* x = a->GetStr(id, t);
      const MCHAR* y = b->GetStr(id, t);
      return std::u16string(x ? x : u"") == std::u16string(y ? y : u"");
    }
    default:
      return a->GetInt(id, t) == b->GetInt(id, t);
  }
}

}  // namespace

void KyxNodePropsCustAttrib::DlgProcManager::showCheckBoxes(HWND hWnd, TimeValue t) {
  const KYXUtils::KyxArray<INode*>& pending = pendingPropertyNodes();
  // The first node sets the state and the first one that differs makes it indeterminate: on, on,
  // off ends as the third state, and no later node could change that.
  for (const NodePropsCheckBox& box : kNodePropsCheckBoxes) {
    UINT state = BST_UNCHECKED;
    for (int i = 0; i < pending.count; ++i) {
      const UINT mine = getNodePropertyInt(pending[i], box.id, t) ? BST_CHECKED : BST_UNCHECKED;
      if (i == 0) {
        state = mine;
      } else if (mine != state) {
        state = BST_INDETERMINATE;
        break;
      }
    }
    CheckDlgButton(hWnd, box.control, state);
  }
}

// Handles a click on a three-state box, which does not change its own mark, so the new state is
// worked out and set here. The value goes into the edited node's block at once; the other nodes
// get it on OK.
void KyxNodePropsCustAttrib::DlgProcManager::toggle(IParamMap2* map, HWND hWnd, const NodePropsCheckBox& box,
                                                    TimeValue t) {
  IParamBlock2* pb = map->GetParamBlock();
  const UINT was = IsDlgButtonChecked(hWnd, box.control);
  // A mixed box turns on: checked becomes 0, while unchecked and indeterminate both become 1.
  const int on = was == BST_CHECKED ? 0 : 1;
  // The question comes before anything is written, so a refusal leaves the block as it was.
  if (box.id == kyxfdObjSolid && on && !checkSolidAgainstSources()) {
    CheckDlgButton(hWnd, box.control, was);
    return;
  }
  pb->SetValue(box.id, t, on);
  CheckDlgButton(hWnd, box.control, on ? BST_CHECKED : BST_UNCHECKED);
  refreshEnables(map, hWnd, t);
}

// Brings the dependent controls into line with the boxes. It reads the window and not the block,
// since the block knows one node's values and cannot express a mixed state.
void KyxNodePropsCustAttrib::DlgProcManager::refreshEnables(IParamMap2* map, HWND hWnd, TimeValue t) {
  IParamBlock2* pb = map->GetParamBlock();
  auto state = [hWnd](ParamID id) { return IsDlgButtonChecked(hWnd, nodePropsCheckBoxFor(id)->control); };
  // Changes block and box together, so that Cancel can find the difference and OK reads the right
  // state.
  auto switchOff = [&](ParamID id) {
    pb->SetValue(id, t, 0);
    CheckDlgButton(hWnd, nodePropsCheckBoxFor(id)->control, BST_UNCHECKED);
  };
  auto enable = [hWnd](ParamID id, bool on) {
    EnableWindow(GetDlgItem(hWnd, nodePropsCheckBoxFor(id)->control), on ? TRUE : FALSE);
  };
  // A node filled with liquid at the start cannot be solid, and only a solid node wets.
  if (state(kyxfdObjInitialFillup) == BST_CHECKED && state(kyxfdObjSolid) == BST_CHECKED)
    switchOff(kyxfdObjSolid);
  enable(kyxfdObjSolid, state(kyxfdObjInitialFillup) != BST_CHECKED);
  // Has to follow the step for the solid box, because one can set off the other: ticking the
  // initial fill-up with solid and wetting on clears solid above and then wetting here.
  if (state(kyxfdObjSolid) == BST_UNCHECKED && state(kyxfdObjWetting) == BST_CHECKED)
    switchOff(kyxfdObjWetting);
  // A mixed solid box still allows wetting, as some of the nodes are solid.
  enable(kyxfdObjWetting, state(kyxfdObjSolid) != BST_UNCHECKED);

  // The rigid-body settings need every pending node to be solid and able to act as a solid body; a
  // mixed box or a single particle system or simulator among the nodes disables them.
  bool bodies = state(kyxfdObjSolid) == BST_CHECKED;
  const KYXUtils::KyxArray<INode*>& pending = pendingPropertyNodes();
  for (int i = 0; bodies && i < pending.count; ++i)
    bodies = isPossibleSolidBody(pending[i]) && !isParticleSystemNode(pending[i]);
  const bool byMass = pb->GetInt(kyxfdObjSpecifyMass, t) == 1;
  for (ParamID id : {kyxfdObjStaticAB, kyxfdApplyGravityAndBuoyancy, kyxfdObjOverrideCenterOfMass})
    enable(id, bodies);
  // These parameters are bound to controls through the block description, so the map enables them;
  // the boxes above are plain windows and are enabled directly.
  for (ParamID id :
       {kyxfdObjSpecifyMass, kyxfdObjToBodyFriction, kyxfdObjToFluidFriction, kyxfdObjOriginalInfluence})
    map->Enable(id, bodies ? TRUE : FALSE);
  // Mass and density exclude each other: the radio choice decides which of the two can be edited,
  // and the presets go with density.
  map->Enable(kyxfdObjMass, bodies && byMass ? TRUE : FALSE);
  map->Enable(kyxfdObjDens, bodies && !byMass ? TRUE : FALSE);
  EnableWindow(GetDlgItem(hWnd, kNodePropsPresetButton), bodies && !byMass ? TRUE : FALSE);
}

// The text is the preset's name, or "Density" before one is picked, followed by the current value;
// %g drops trailing zeros, so the default reads "Density: 1000".
void KyxNodePropsCustAttrib::DlgProcManager::showPresetLabel(IParamMap2* map, HWND hWnd, TimeValue t) {
  char value[64];
  std::snprintf(value, sizeof value, "%g", double(map->GetParamBlock()->GetFloat(kyxfdObjDens, t)));
  std::string text = recentPreset >= 0 ? std::string(kMaterialDensityPresets[recentPreset].name.c_str())
                                       : std::string("Density");
  text += ": ";
  text += value;
  SetDlgItemTextW(hWnd, kNodePropsPresetLabel, HostText::fromUtf8(text).c_str());
}

void KyxNodePropsCustAttrib::DlgProcManager::choosePreset(IParamMap2* map, HWND hWnd, TimeValue t) {
  HMENU menu = CreatePopupMenu();
  if (!menu) return;
  for (int i = 0; i < kMaterialDensityPresetCount; ++i)
    AppendMenuW(menu, MF_STRING, kNodePropsFirstPresetCommand + UINT(i),
                HostText::fromUtf8(kMaterialDensityPresets[i].name.c_str()).c_str());
  const UINT command = chooseFromMenuBelow(menu, GetDlgItem(hWnd, kNodePropsPresetButton), hWnd);
  // A result outside the range of preset commands means that no preset was chosen, and the density
  // stays as it is.
  if (command < kNodePropsFirstPresetCommand ||
      command >= kNodePropsFirstPresetCommand + UINT(kMaterialDensityPresetCount))
    return;
  // The command's distance from the first one is the table index: the first command plus 4 is the
  // ice entry, which sets 920.
  recentPreset = int(command - kNodePropsFirstPresetCommand);
  map->GetParamBlock()->SetValue(kyxfdObjDens, t, kMaterialDensityPresets[recentPreset].density);
  // Makes the map show the new density in its field, since the value was written to the block
  // behind it.
  map->Invalidate(kyxfdObjDens);
  showPresetLabel(map, hWnd, t);
}

// Carries the dialog's outcome to the other pending nodes, creating attributes where they are
// missing. Fields not touched in the dialog stay as each node had them: if the mass went from 1 to
// 5 and nothing else changed, the others receive the mass of 5 and keep their own densities.
void KyxNodePropsCustAttrib::DlgProcManager::applyToPending(IParamBlock2* edited, HWND hWnd, TimeValue t) {
  const KYXUtils::KyxArray<INode*>& pending = pendingPropertyNodes();
  for (int i = 0; i < pending.count; ++i) {
    KyxNodePropsCustAttrib* attrib = getNodePropsCustAttrib(pending[i], true);
    IParamBlock2* pb = attrib ? attrib->pblock : nullptr;
    // The first node's block already holds the edits, as the dialog worked on it directly.
    if (!pb || pb == edited) continue;
    for (ParamID id = 0; id <= kNodePropsLastParam; ++id) {
      if (const NodePropsCheckBox* box = nodePropsCheckBoxFor(id)) {
        const UINT state = IsDlgButtonChecked(hWnd, box->control);
        // A box left indeterminate means the nodes disagree and the user did not decide, so their
        // own values remain.
        if (state != BST_INDETERMINATE) pb->SetValue(id, t, state == BST_CHECKED ? 1 : 0);
      } else if (!sameNodeProp(edited, before, id, t)) {
        copyNodeProp(edited, pb, id, t);
      }
    }
  }
}

void KyxNodePropsCustAttrib::DlgProcManager::restore(IParamBlock2* edited, TimeValue t) {
  // Writing back just the differences spares untouched parameters a needless new value at t.
  for (ParamID id = 0; id <= kNodePropsLastParam; ++id)
    if (!sameNodeProp(edited, before, id, t)) copyNodeProp(before, edited, id, t);
}

INT_PTR KyxNodePropsCustAttrib::DlgProcManager::DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg,
                                                        WPARAM wParam, LPARAM) {
  Interface* ip = GetCOREInterface();
  switch (msg) {
    case WM_INITDIALOG:
      // The boxes come first, because refreshEnables reads their states from the window.
      showCheckBoxes(hWnd, t);
      SetWindowTextW(hWnd, HostText::fromUtf8("Kestrix Props for " +
                                              std::to_string(pendingPropertyNodes().count) + " Nodes")
                               .c_str());
      refreshEnables(map, hWnd, t);
      showPresetLabel(map, hWnd, t);
      return TRUE;
    case WM_ACTIVATE:
      // The host's keyboard shortcuts are switched off while the dialog is active, since they
      // would otherwise take keys typed into its fields, and come back when the user moves to
      // another window.
      if (LOWORD(wParam) == WA_INACTIVE) {
        ip->EnableAccelerators();
      } else {
        ip->DisableAccelerators();
        refreshEnables(map, hWnd, t);
        showPresetLabel(map, hWnd, t);
      }
      return FALSE;
    case WM_CLOSE:
    case WM_DESTROY:
      // Covers a dialog that closes while still active, which would otherwise leave the host
      // without its shortcuts.
      ip->EnableAccelerators();
      return FALSE;
    case CC_SPINNER_CHANGE:
      // The spinner's id is the edit field's plus one, as in the block description.
      if (LOWORD(wParam) == kNodePropsDensityEdit + 1) showPresetLabel(map, hWnd, t);
      return FALSE;
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      // Keeps the label in step with a density typed by hand, which arrives as an edit
      // notification and not as a spinner message.
      if (HIWORD(wParam) == EN_CHANGE && id == kNodePropsDensityEdit) showPresetLabel(map, hWnd, t);
      if (HIWORD(wParam) != BN_CLICKED) return FALSE;
      if (const NodePropsCheckBox* box = nodePropsCheckBoxOf(id)) {
        toggle(map, hWnd, *box, t);
        return TRUE;
      }
      if (id == kNodePropsSpecifyMassRadio || id == kNodePropsSpecifyDensityRadio) {
        refreshEnables(map, hWnd, t);
      } else if (id == kNodePropsPresetButton) {
        choosePreset(map, hWnd, t);
      } else if (id == IDOK) {
        applyToPending(map->GetParamBlock(), hWnd, t);
        EndDialog(hWnd, IDOK);
      } else if (id == IDCANCEL) {
        // The edits went straight into the node's block, so cancelling has to undo them actively.
        restore(map->GetParamBlock(), t);
        EndDialog(hWnd, IDCANCEL);
      }
      return TRUE;
    }
    default:
      return FALSE;
  }
}

// Edits the pending nodes in one modal dialog. The first node receives an attribute if it has
// none, and keeps it even when the dialog is cancelled.
void openNodePropertiesDialog() {
  KYXUtils::KyxArray<INode*>& pending = pendingPropertyNodes();
  KyxNodePropsCustAttrib* attrib = pending.count > 0 ? getNodePropsCustAttrib(pending[0], true) : nullptr;
  if (attrib && attrib->pblock) {
    RemapDir remap;
    // A snapshot from before editing: OK compares against it to find what changed, and Cancel
    // restores from it.
    auto* before = static_cast<IParamBlock2*>(remap.CloneRef(attrib->pblock));
    if (before) {
      // May live on the stack because the modal call below does not return until the dialog has
      // closed.
      KyxNodePropsCustAttrib::DlgProcManager proc(before);
      Interface* ip = GetCOREInterface();
      ClassDesc2* desc = getKyxNodePropsCustAttribDesc();
      CreateModalParamMap2(0, attrib->pblock, ip->GetTime(), desc->HInstance(),
                           MAKEINTRESOURCEW(kNodePropsDialog), ip->GetMAXHWnd(), &proc);
      before->DeleteMe();
    }
  }
  // Done on every path, also when no dialog could be opened, so that the next command does not
  // inherit these nodes.
  pending.setSize(0);
}
