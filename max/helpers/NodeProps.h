// Per-node simulation properties: the custom attribute a node carries, its parameter block, the readers the
// simulators use and the script functions kyxAddNodeProps, kyxGetNodeProps and kyxRemoveNodeProps, which
// exist from the moment the library is loaded, the check a node passes before it becomes solid, and the
// controllers the property lister animates them with, and the modal dialog that edits several nodes at once.
#pragma once

#include "kyxutils/KyxArray.h"
#include "max/descriptors/ClassDescriptor.h"
#include "max/runcontrol/scene/NodeProperties.h"
#include "max/simulator/KestrixIds.h"
#include "platform/host/CustAttrib.h"

class Control;
class INode;
class Value;

constexpr BlockID kNodePropsBlockId = 0x1234;
constexpr int kNodePropsBlockVersion = 3;
// The modal node-properties dialog.
constexpr int kNodePropsDialog = 289;

// The dialog's check boxes: each shows its yes/no parameter for all the nodes edited, mixed when they differ.
struct NodePropsCheckBox {
  ParamID id;
  int control;
};
inline constexpr NodePropsCheckBox kNodePropsCheckBoxes[] = {{kyxfdObjSolid, 1082},
                                                             {kyxfdClearInside, 1080},
                                                             {kyxfdObjInitialFillup, 1386},
                                                             {kyxfdObjWetting, 1380},
                                                             {kyxfdObjVelocity, 1081},
                                                             {kyxfdApplyGravityAndBuoyancy, 1228},
                                                             {kyxfdObjOverrideCenterOfMass, 1465},
                                                             {kyxfdObjStaticAB, 1466}};
// The other controls of the dialog: the spinners' edit boxes (the spinner is the next id), the voxel-mode
// list, the mass/density radio buttons, the clear-channels text, the density presets' button and label.
constexpr int kNodePropsVelocityMultEdit = 1470;
constexpr int kNodePropsMassEdit = 1472;
constexpr int kNodePropsDensityEdit = 1474;
constexpr int kNodePropsFluidFrictionEdit = 1476;
constexpr int kNodePropsInfluenceEdit = 1478;
constexpr int kNodePropsBodyFrictionEdit = 1480;
constexpr int kNodePropsElasticityEdit = 1482;
constexpr int kNodePropsVoxelsList = 1484;
constexpr int kNodePropsSpecifyMassRadio = 1485;
constexpr int kNodePropsSpecifyDensityRadio = 1486;
constexpr int kNodePropsClearChannelsEdit = 1487;
constexpr int kNodePropsPresetButton = 1488;
constexpr int kNodePropsPresetLabel = 1489;
// The density-preset menu's commands, in preset order.
constexpr UINT kNodePropsFirstPresetCommand = 99814;

// One reference: its parameter block.
class KyxNodePropsCustAttrib : public CustAttrib {
 public:
  class Descriptor;
  class DlgProcManager;

  ~KyxNodePropsCustAttrib() override;
  Class_ID ClassID() override { return KestrixIds::kKyxNodePropsCustAttribClassId; }
  const MCHAR* GetName(bool localized = true) override;
  int NumParamBlocks() override { return 1; }
  IParamBlock2* GetParamBlock(int i) override { return i == 0 ? pblock : nullptr; }
  IParamBlock2* GetParamBlockByID(BlockID id) override;
  // The block, under the name the host's track view shows.
  int NumSubs() override { return 1; }
  Animatable* SubAnim(int i) override;
  MSTR SubAnimName(int i, bool localized = true) override;
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int i) override;
  // A new attribute holding a clone of the block.
  RefTargetHandle Clone(RemapDir& remap) override;

  IParamBlock2* pblock = nullptr;

 protected:
  void SetReference(int i, RefTargetHandle rtarg) override;
};

class KyxNodePropsCustAttrib::Descriptor : public IdentifiedDescriptor<KyxNodePropsCustAttrib::Descriptor> {
 public:
  static constexpr ClassIdentity identity{u"KyxNodePropsCustAttrib", u"KyxNodePropsCustAttrib",
                                          CUST_ATTRIB_CLASS_ID, KestrixIds::kKyxNodePropsCustAttribClassId,
                                          true};
  // A new attribute with its block; null when it cannot be made.
  void* Create(BOOL loading = FALSE) override;
};

// The descriptor, with the attribute's block.
ClassDesc2* getKyxNodePropsCustAttribDesc();

// The node's attribute: the first of this class in its container (made when the node has none). Without one,
// null, or with create a new attribute appended to the container; a particle-system node's starts non-solid,
// then the node's "KYX_..." user properties set what they name.
KyxNodePropsCustAttrib* getNodePropsCustAttrib(INode* node, bool create);

// Whether a node may take part in a simulation as a body: it has an object that is neither the Active
// Bodies object nor a source, offers no particle-shader interface, and is no helper node that the Active
// Bodies object hangs under one of its bodies.
bool isPossibleSimBody(INode* node);

// isPossibleSimBody, and the object is no simulator and the node no particle system: it may be solid.
bool isPossibleSolidBody(INode* node);
// A new controller to animate the property: on/off for the solid, clear-inside, wetting, gravity and
// static-body switches, float for the velocity multiplier, mass, density, frictions, original influence and
// elasticity; null for the others.
Control* createNodePropsController(ParamID id);

// Before the pending nodes become solid: a pending node that a source in a volume mode (inject, brush) emits
// from cannot be solid. For each such emitter entry the person chooses to exclude the node from that source,
// to exclude every such node (not asked again), or to cancel. False on cancel (or when nobody answers), the
// lists edited so far staying edited; true when no pending node is a volume emitter any more.
bool checkSolidAgainstSources();

// The nodes whose properties the object-properties command is about to edit.
KYXUtils::KyxArray<INode*>& pendingPropertyNodes();
// Edits the pending nodes' properties in the modal dialog over the first one's block, then empties the list.
// OK gives every pending node the values the person changed (a yes/no property unless its box is left
// mixed); Cancel puts the first node's values back.
void openNodePropertiesDialog();

// The script functions' bodies.
Value* kyxAddNodeProps_cf(Value** arg_list, int count);
Value* kyxGetNodeProps_cf(Value** arg_list, int count);
Value* kyxRemoveNodeProps_cf(Value** arg_list, int count);
