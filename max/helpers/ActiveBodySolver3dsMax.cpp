/*
 * Turns the settings and body list of an Active Bodies object into solver parameters, clones and
 * helpers. The parameter block is the lasting state: layer name, selection set name and
 * original/clone handles are stored there, while pairs and includeCache are working copies in
 * memory. A change of the list or its mode arrives through NotifyRefChanged and is compared with
 * includeCache to find which nodes joined or left. cloneNodes writes handle pairs to the block,
 * and loadPairs must run before findPairedNode can see them. After a load, postLoadFixup has to
 * run before list changes are acted on.
 */
#include "max/helpers/ActiveBodySolver3dsMax.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "kyxutils/Log.h"
#include "max/descriptors/ShaderSolverStrings.h"
#include "max/helpers/CenterOfMassHelper.h"
#include "max/helpers/HelperDescriptors.h"
#include "max/helpers/NodeProps.h"
#include "max/simulator/KestrixIds.h"
#include "max/simulator/ObjectIconShapes.h"
#include "max/simulator/SceneNodeServices.h"
#include "max/simulator/SharedParamObjects.h"
#include "max/runcontrol/SceneHelperObjects.h"
#include "platform/host/Control.h"
#include "platform/host/Hold.h"
#include "platform/host/IParamBlock2.h"
#include "platform/host/IParamMap2.h"
#include "platform/host/Interface.h"
#include "platform/host/MAXScript.h"
#include "platform/host/NodeCloning.h"
#include "platform/host/Notify.h"
#include "platform/host/Primitives.h"
#include "platform/host/SceneManagers.h"

namespace {

void addActiveBodyParams(ParamBlockDesc2& pbd) {
  CBaseComponent::NRC* nrc = &CBaseComponent::sharedNRC();
  pbd.AddParam(pb_ab_solver, u"ab_solver", TYPE_INT)
      .Default(1)
      .Ui(kActiveBodySolverMap, TYPE_INTLISTBOX)
      .Items({IDS_AB_DEFAULT_SOLVER, IDS_AB_BULLET_SOLVER}, {0, 1});
  pbd.AddParam(pb_ab_timestep_mult, u"timestep_mult", TYPE_FLOAT, P_ANIMATABLE)
      .Default(10.0f)
      .Range(1.0f, 1000.0f)
      .Ui(kActiveBodySolverMap, TYPE_SPINNER)
      .DisplayName(u"Physics Timestep Multiplier");
  pbd.AddParam(pb_ab_interaction_mult, u"interaction_mult", TYPE_FLOAT, P_ANIMATABLE)
      .Default(1.0f)
      .Range(0.0001f, 10000.0f)
      .Ui(kActiveBodySolverMap, TYPE_SPINNER)
      .DisplayName(u"Active Bodies Interaction Multiplier")
      .Accessor(nrc);
  pbd.AddParam(pb_ab_use_ground_plane, u"use_ground_plane", TYPE_BOOL)
      .Default(false)
      .Ui(kActiveBodySolverMap, TYPE_SINGLECHEKBOX);
  pbd.AddParam(pb_ab_ground_plane, u"ground_plane", TYPE_INODE)
      .Ui(kActiveBodySolverMap, TYPE_PICKNODEBUTTON)
      .PickClassID(PLANE_CLASS_ID);
  pbd.AddParam(pb_ab_ground_friction, u"ground_friction", TYPE_FLOAT, P_ANIMATABLE)
      .Default(0.05f)
      .Range(0.0f, 1.0f)
      .Ui(kActiveBodySolverMap, TYPE_SPINNER)
      .DisplayName(u"Friction Coefficient of the Ground")
      .Accessor(nrc);
  pbd.AddParam(pb_ab_ground_elasticity, u"ground_elasticity", TYPE_FLOAT, P_ANIMATABLE)
      .Default(0.1f)
      .Range(0.0f, 1.0f)
      .Ui(kActiveBodySolverMap, TYPE_SPINNER)
      .DisplayName(u"Elasticity Coefficient of the Ground")
      .Accessor(nrc);
  pbd.AddParam(pb_ab_collision_margin, u"collision_margin", TYPE_FLOAT, P_ANIMATABLE)
      .Default(0.04f)
      .Range(0.000001f, 0.1f)
      .Ui(kActiveBodySolverMap, TYPE_SPINNER)
      .DisplayName(getShaderSolverString(IDS_AB_COLLISION_MARGIN));
  pbd.AddParam(pb_ab_simulate_air_drag, u"simulate_air_drag", TYPE_BOOL)
      .Default(true)
      .Ui(kActiveBodySolverMap, TYPE_SINGLECHEKBOX);
  // This name and the next have no control: addToActiveBodiesLayer and findOriginalsSelectionSet
  // write them once they have chosen a name.
  pbd.AddParam(pb_ab_layer_name, u"activeBodiesLayerName", TYPE_STRING).Default(u"");
  pbd.AddParam(pb_ab_named_selection, u"activeBodiesNamedSelection", TYPE_STRING).Default(u"");
  // 0 makes "ielist" the list of included bodies; another value makes it the list of excluded ones
  // (includesNode).
  pbd.AddParam(pb_ab_iemode, u"iemode", TYPE_INT).Default(0).Ui(kActiveBodyListMap, TYPE_RADIO);
  pbd.AddParam(pb_ab_ielist, u"ielist", TYPE_INODE_TAB, P_VARIABLE_SIZE)
      .Ui(kActiveBodyListMap, TYPE_NODELISTBOX)
      .Validator(&activeBodyIEValidator);
  // A flat list of node handles: an original at an even index, its clone at the odd index after
  // it. Code that adds or deletes entries has to keep that parity.
  pbd.AddParam(pb_ab_origintoclone, u"origintoclone", TYPE_INT_TAB, P_VARIABLE_SIZE);
  pbd.AddParam(pb_ab_auto_create_dummies, u"auto_create_dummies", TYPE_BOOL)
      .Default(true)
      .Ui(kActiveBodyListMap, TYPE_SINGLECHEKBOX);
  pbd.AddParam(pb_ab_auto_delete_dummies, u"auto_delete_dummies", TYPE_BOOL)
      .Default(true)
      .Ui(kActiveBodyListMap, TYPE_SINGLECHEKBOX);
  pbd.AddParam(pb_ab_iconsize, u"iconsize", TYPE_FLOAT).Default(1.0f).Range(0.0f, 20000000.0f);
}

// The host's matrices hold the images of the axes in their rows, the solver's in its columns, so
// row r becomes column r. Row 0, where the x axis goes, ends up in col[0], and the translation row
// becomes the offset.
LmUtils::Transform activeBodyTransformOf(const Matrix3& m) {
  LmUtils::Transform out;
  for (int r = 0; r < 3; ++r) {
    const Point3 row = m.GetRow(r);
    out.matrix.col[r] = {row.x, row.y, row.z};
  }
  const Point3 p = m.GetTrans();
  out.offset = {p.x, p.y, p.z};
  return out;
}

// One panel serves both the block description and the rollout made in BeginEditParams. As a
// function-local static it is constructed on first use, so it is ready even if the descriptor is
// asked for during static initialisation.
ActiveBodySolver3dsMax::InteractPanel& activeBodyInteractPanel() {
  static ActiveBodySolver3dsMax::InteractPanel panel;
  return panel;
}

}  // namespace

void* ActiveBodySolver3dsMax::Descriptor::Create(BOOL) {
  return new (std::nothrow) ActiveBodySolver3dsMax;
}

// The first call builds the block description and fills it; later calls return the same descriptor
// with nothing added twice. The maps are added before the parameters because those name their map
// by id.
ClassDesc2* getActiveBodySolver3dsMaxDesc() {
  ClassDesc2* desc = descriptorInstance<ActiveBodySolver3dsMax::Descriptor>();
  static ParamBlockDesc2 pbdesc(kActiveBodyBlockId, u"active body settings desc", 0, desc,
                                P_AUTO_CONSTRUCT | P_AUTO_UI | P_MULTIMAP, 0);
  static const bool filled = [] {
    pbdesc.AddMap(kActiveBodySolverMap, kActiveBodySolverDialog);
    pbdesc.AddMap(kActiveBodyListMap, kActiveBodyListDialog);
    pbdesc.SetUserDlgProc(kActiveBodyListMap, &activeBodyInteractPanel());
    addActiveBodyParams(pbdesc);
    return true;
  }();
  (void)filled;
  return desc;
}

namespace {

constexpr const char* kLayerParam = "activeBodiesLayerName";
constexpr const char* kSelectionParam = "activeBodiesNamedSelection";
constexpr const char* kPairsParam = "origintoclone";
constexpr const char* kListParam = "ielist";
constexpr const MCHAR* kLayerSuffix = u"_active_bodies";
constexpr const MCHAR* kOriginalsSuffix = u"_active_bodies_originals";
constexpr const MCHAR* kCloneSuffix = u"_kyx_clone";

int indexInTab(Tab<INode*>& tab, INode* node) {
  for (int i = 0; i < tab.Count(); ++i)
    if (tab[i] == node) return i;
  return -1;
}

// Widens byte by byte. The cast to unsigned char keeps bytes above 0x7F from being sign-extended:
// 0xE9 becomes 0x00E9, not 0xFFE9.
MSTR wideOf(const KYXUtils::KyxString& s) {
  MSTR out;
  for (const char* c = s.c_str(); c && *c; ++c) out.push_back(char16_t(static_cast<unsigned char>(*c)));
  return out;
}

KYXUtils::KyxString narrowOf(const MSTR& s) {
  return KYXUtils::KyxString(s.c_str());
}

}  // namespace

ActiveBodySolver3dsMax::ActiveBodySolver3dsMax() {
  getActiveBodySolver3dsMaxDesc()->MakeAutoParamBlocks(this);
  // A new object already keeps its elasticity in today's form, so upgradeFromVersion must not take
  // its square root.
  version = 1;
  RegisterNotification(onCenterOfMassBodyDeleted, this, NOTIFY_SCENE_PRE_DELETED_NODE);
}

ActiveBodySolver3dsMax::~ActiveBodySolver3dsMax() {
  // The arguments must be the same as those registered in the constructor; a registration left
  // behind would call the handler with a pointer to a destroyed object.
  UnRegisterNotification(onCenterOfMassBodyDeleted, this, NOTIFY_SCENE_PRE_DELETED_NODE);
  // A run still holding a solver releases it itself; this object no longer reaches it.
  implementation = nullptr;
}

ClassDesc2* ActiveBodySolver3dsMax::getClassDesc() {
  return getActiveBodySolver3dsMaxDesc();
}

void* ActiveBodySolver3dsMax::GetInterface(ULONG id) {
  // With several base classes the ActiveBodySolver part need not lie at the start of the object.
  // The cast adjusts the address before it becomes a void pointer, so the caller has to cast it
  // back to exactly ActiveBodySolver.
  if (id == KestrixIds::kActiveBodies) return static_cast<ActiveBodySolver*>(this);
  return Versionable<CBaseComponent>::GetInterface(id);
}

ParamID ActiveBodySolver3dsMax::findParam(const char* name, IParamBlock2*& block) {
  return findParamInBlocks(name, &pblock2, 1, block);
}

IOResult ActiveBodySolver3dsMax::Load(ILoad* iload) {
  // Changes reported while the block is being read are not edits by the user. The flag stops
  // NotifyRefChanged from making or deleting helpers for them until postLoadFixup clears it.
  loading = true;
  return Versionable<CBaseComponent>::Load(iload);
}

RefResult ActiveBodySolver3dsMax::NotifyRefChanged(const Interval& changeInt, RefTargetHandle hTarget,
                                                   PartID& partID, RefMessage message, BOOL propagate) {
  if (hTarget == pblock2 && pblock2 && message == REFMSG_CHANGE && !loading) {
    // The change message itself does not say which parameter changed, so the block is asked. Only
    // the mode and the list lead to further work; the other parameters are read when they are
    // needed.
    const ParamID id = pblock2->LastNotifyParamID();
    if (id == pb_ab_iemode || id == pb_ab_ielist) onIncludeListChanged(id == pb_ab_iemode);
  }
  return Versionable<CBaseComponent>::NotifyRefChanged(changeInt, hTarget, partID, message, propagate);
}

void ActiveBodySolver3dsMax::BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) {
  Versionable<CBaseComponent>::BeginEditParams(ip, flags, prev);
  // The body list belongs to an object that exists: it is not offered while the object is being created.
  if ((flags & BEGIN_EDIT_CREATE) || !pblock2) return;
  ClassDesc2* cd = getClassDesc();
  // The list rollout is made by hand on the same block, apart from what the base class shows, and
  // kept in interactMap for EndEditParams to destroy.
  interactMap = CreateCPParamMap2(kActiveBodyListMap, pblock2, ip, cd ? cd->HInstance() : nullptr,
                                  MAKEINTRESOURCEW(kActiveBodyListDialog), cd ? cd->ClassName() : u"", 0,
                                  &activeBodyInteractPanel(), nullptr, ROLLUP_CAT_STANDARD);
}

void ActiveBodySolver3dsMax::EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) {
  DestroyCPParamMap2(interactMap);
  interactMap = nullptr;
  Versionable<CBaseComponent>::EndEditParams(ip, flags, next);
}

INT_PTR ActiveBodySolver3dsMax::InteractPanel::DlgProc(TimeValue, IParamMap2*, HWND, UINT msg, WPARAM wParam,
                                                       LPARAM) {
  if (msg != WM_COMMAND) return FALSE;
  // For WM_COMMAND the low word of wParam is the id of the control. Other ids return FALSE and so
  // remain unhandled here.
  const int id = LOWORD(wParam);
  if (id != kCreateDummiesButton && id != kDestroyDummiesButton) return FALSE;
  ExecuteMAXScriptScript(centerOfMassButtonScript(id == kCreateDummiesButton).c_str());
  return TRUE;
}

void ActiveBodySolver3dsMax::loadIcon() {
  buildObjectIcon(icon, IconShapeId::ActiveBodies, pblock2 ? pblock2->GetFloat(pb_ab_iconsize) : 1.0f);
}

int ActiveBodySolver3dsMax::Display(TimeValue t, INode* inode, ViewExp* vpt, int) {
  // The icon is built on first need. Display, HitTest and GetLocalBoundBox make the same test
  // because the host may call one of them before the others.
  if (icon.isEmpty()) loadIcon();
  icon.updateBillboarding(vpt);
  icon.draw(t, inode, vpt, kIconColour);
  return 0;
}

int ActiveBodySolver3dsMax::HitTest(TimeValue t, INode* inode, int type, int crossing, int, IPoint2* p,
                                    ViewExp* vpt) {
  if (icon.isEmpty()) loadIcon();
  ObjectIcon* const shown[] = {&icon};
  return ObjectIcon::hitTest(t, inode, type, crossing, p, vpt, shown, 1);
}

void ActiveBodySolver3dsMax::GetLocalBoundBox(TimeValue, INode*, ViewExp* vpt, Box3& box) {
  if (icon.isEmpty()) loadIcon();
  box = icon.getBoundBox(vpt);
}

void ActiveBodySolver3dsMax::postLoadFixup() {
  loading = false;
  // The loaded list becomes the known state. Without this, the next edit of the list would treat
  // the loaded nodes as newly added, and would make or delete helpers for them.
  includeCache.ZeroCount();
  for (int i = 0, n = getCount(kListParam); i < n; ++i) {
    INode* node = getNode(kListParam, 0.0, i);
    includeCache.Append(1, &node);
  }
}

void ActiveBodySolver3dsMax::upgradeFromVersion(int from) {
  // Must run once per object: a stored 0.25 becomes 0.5, and a second pass would make it about
  // 0.71. Setting the version to 1 at the end prevents that. The clamp to zero keeps a negative
  // stored value from giving NaN.
  if (from < 1 && pblock2) {
    // Version 0 kept the square of the elasticity.
    const float e = std::sqrt(std::max(0.0f, pblock2->GetFloat(pb_ab_ground_elasticity, 0)));
    pblock2->SetValue(pb_ab_ground_elasticity, 0, e);
    INamedSelectionSetManager* manager = INamedSelectionSetManager::GetInstance();
    // Nothing is created here. Without a manager or a matching set the index is -1, originals
    // stays empty and only the object's own value is converted.
    const int set = manager ? findOriginalsSelectionSet(manager, false, 0) : -1;
    Tab<INode*> originals;
    if (set >= 0) manager->GetNamedSelSetList(originals, set);
    for (int i = 0; i < originals.Count(); ++i) {
      KyxNodePropsCustAttrib* props = getNodePropsCustAttrib(originals[i], true);
      if (props && props->pblock) props->pblock->SetValue(kyxfdObjElasticity, 0, e);
    }
  }
  version = 1;
}

bool ActiveBodySolver3dsMax::updateSettings(float seconds) {
  if (!pblock2) return true;
  // The host counts 4800 ticks to the second, so 0.5 s is tick 2400; the cast drops a fraction of
  // a tick.
  const TimeValue t = TimeValue(seconds * 4800.0f);
  params.interaction_mult = pblock2->GetFloat(pb_ab_interaction_mult, t);
  params.simulate_air_drag = pblock2->GetInt(pb_ab_simulate_air_drag, t) != 0 ? 1 : 0;
  params.use_ground_plane = pblock2->GetInt(pb_ab_use_ground_plane, t) != 0 ? 1 : 0;
  params.ground_friction = pblock2->GetFloat(pb_ab_ground_friction, t);
  params.ground_elasticity = pblock2->GetFloat(pb_ab_ground_elasticity, t);
  params.collision_margin = pblock2->GetFloat(pb_ab_collision_margin, t);
  params.timestep_mult = pblock2->GetFloat(pb_ab_timestep_mult, t);
  if (!params.use_ground_plane) return true;
  // On again only once the plane is known.
  params.use_ground_plane = 0;
  INode* node = pblock2->GetINode(pb_ab_ground_plane, t);
  if (!node) return true;
  // A missing node, or an object that cannot become a triangle mesh, ends the update with the
  // plane left off. The other settings are already in place by then, and the result is still true.
  Object* object = node->EvalWorldState(t).obj;
  if (!object || !object->CanConvertToType(triObjectClassID)) return true;
  auto* tri = static_cast<TriObject*>(object->ConvertToType(t, triObjectClassID));
  if (!tri) return true;
  Mesh& mesh = tri->GetMesh();
  if (mesh.getNumVerts() > 0 && mesh.getNumFaces() > 0) {
    // Face normals have to be computed before getFaceNormal is read. Vertex 0 and the normal of
    // face 0 define the whole plane, so the rest of the mesh has no influence. Both are in object
    // space, hence the transform by the node's object matrix at t.
    mesh.buildNormals();
    const Point3 p = mesh.verts[0];
    const Point3 n = mesh.getFaceNormal(0);
    params.ground_plane.fromPointNormal({p.x, p.y, p.z}, {n.x, n.y, n.z});
    params.ground_plane.transform(activeBodyTransformOf(node->GetObjectTM(t)));
    params.use_ground_plane = 1;
  }
  // ConvertToType may return the object itself or a new one. Only a new one is ours to delete, and
  // not before this point, since mesh is part of it.
  if (tri != object) tri->DeleteThis();
  return true;
}

INode* ActiveBodySolver3dsMax::ownNode() {
  INodeTab nodes;
  getObjectInstanceNodes(nodes, this);
  return nodes.Count() > 0 ? nodes[0] : nullptr;
}

MSTR ActiveBodySolver3dsMax::ownNodeName() {
  INode* node = ownNode();
  return node ? MSTR(node->GetName()) : MSTR();
}

void ActiveBodySolver3dsMax::addToActiveBodiesLayer(INode* node, TimeValue t) {
  ILayerManager* layers = GetLayerManager();
  if (!layers || !node) return;
  const MSTR name = wideOf(getString(kLayerParam, t, 0));
  // An empty stored name, or one under which the manager finds no layer, leads to a new layer and
  // a new stored name.
  ILayer* layer = name.empty() ? nullptr : layers->GetLayer(name);
  if (!layer) {
    const MSTR base = ownNodeName() + kLayerSuffix;
    layer = layers->CreateLayer(base);
    // The layer manager refuses a name that is taken.
    for (int i = 1; !layer && i < 0x7FFFFFFF; ++i) {
      const std::string suffix = "_" + std::to_string(i);
      layer = layers->CreateLayer(base + MSTR(suffix.begin(), suffix.end()));
    }
    if (!layer) return;
    // Stored at once so that later calls, and the lookups in getActiveBodiesLayerNodes, find this
    // layer even after the object's node is renamed.
    setString(kLayerParam, t, narrowOf(layer->GetName()).c_str(), 0);
  }
  layer->AddToLayer(node);
}

Tab<INode*> ActiveBodySolver3dsMax::getActiveBodiesLayerNodes(TimeValue t) {
  Tab<INode*> nodes;
  ILayerManager* layers = GetLayerManager();
  const MSTR name = wideOf(getString(kLayerParam, t, 0));
  ILayer* layer = layers && !name.empty() ? layers->GetLayer(name) : nullptr;
  if (layer) layer->Nodes(nodes);
  return nodes;
}

bool ActiveBodySolver3dsMax::isInActiveBodiesLayer(INode* node, TimeValue t) {
  if (!node) return false;
  Tab<INode*> nodes = getActiveBodiesLayerNodes(t);
  return indexInTab(nodes, node) >= 0;
}

void ActiveBodySolver3dsMax::clearActiveBodiesLayer(TimeValue t) {
  Tab<INode*> nodes = getActiveBodiesLayerNodes(t);
  // Leaves before the hold begins, so an empty layer adds no step to the undo list.
  if (nodes.Count() == 0) return;
  Interface* ip = GetCOREInterface();
  theHold.Begin();
  // Handles, not pointers: deleting one node may delete another of the list with it (a body's helper).
  std::vector<ULONG> handles;
  for (int i = 0; i < nodes.Count(); ++i) handles.push_back(nodes[i]->GetHandle());
  // A handle whose node went with an earlier deletion finds no node and is skipped.
  for (ULONG handle : handles)
    if (INode* node = ip->GetINodeByHandle(handle)) ip->DeleteNode(node, FALSE);
  theHold.Accept(u"Tavix Kestrix: Active Bodies layer cleared.");
}

int ActiveBodySolver3dsMax::findOriginalsSelectionSet(INamedSelectionSetManager* manager, bool create,
                                                      TimeValue t) {
  if (!manager) return -1;
  MSTR name = wideOf(getString(kSelectionParam, t, 0));
  // The default name is stored even when create is false. It is thus fixed at the first call, and
  // a later renaming of the node does not change which set is looked for.
  if (name.empty()) {
    name = ownNodeName() + kOriginalsSuffix;
    setString(kSelectionParam, t, narrowOf(name).c_str(), 0);
  }
  for (int i = 0, n = manager->GetNumNamedSelSets(); i < n; ++i) {
    const MCHAR* setName = manager->GetNamedSelSetName(i);
    if (setName && name == setName) return i;
  }
  if (!create) return -1;
  Tab<INode*> none;
  if (!manager->AddNewNamedSelSet(none, name)) return -1;
  // Adding a set does not tell its index, so the set is looked up again by name, starting from the
  // end.
  for (int i = manager->GetNumNamedSelSets() - 1; i >= 0; --i) {
    const MCHAR* setName = manager->GetNamedSelSetName(i);
    if (setName && name == setName) return i;
  }
  return -1;
}

void ActiveBodySolver3dsMax::prepareOriginals(TimeValue t) {
  INamedSelectionSetManager* manager = INamedSelectionSetManager::GetInstance();
  const int set = findOriginalsSelectionSet(manager, false, t);
  // A null manager also gives -1, so the manager can be used below without another test.
  if (set < 0) return;
  Tab<INode*> originals;
  manager->GetNamedSelSetList(originals, set);
  for (int i = 0; i < originals.Count(); ++i) {
    originals[i]->SetRenderable(TRUE);
    // The second display switch of the originals: their box display (the see-through switch is the one
    // that cloning turns on).
    originals[i]->BoxMode(FALSE);
  }
  // The set is replaced by an empty one under the same name, so the next cloneNodes finds it again
  // and the originals just restored are not handled twice.
  Tab<INode*> none;
  manager->ReplaceNamedSelSet(none, manager->GetNamedSelSetName(set));
}

KYXUtils::KyxArray<INode*> ActiveBodySolver3dsMax::cloneNodes(TimeValue t,
                                                              KYXUtils::KyxArray<INode*>& nodes) {
  KYXUtils::KyxArray<INode*> clones;
  INodeTab distinct;
  // Nulls and repeats are dropped while the order is kept: A, B, A, null gives A, B. The caller's
  // array is emptied even when nothing is left to clone, and in that case no undo step is opened.
  for (INode* node : nodes)
    if (node && indexInTab(distinct, node) < 0) distinct.Append(1, &node);
  nodes.setSize(0);
  if (distinct.Count() == 0) return clones;
  theHold.Begin();
  INodeTab made = CloneNodes(distinct, NODE_INSTANCE);
  INamedSelectionSetManager* manager = INamedSelectionSetManager::GetInstance();
  // made[i] is taken as the clone of distinct[i]; the second bound covers the case of fewer clones
  // than originals.
  for (int i = 0; i < distinct.Count() && i < made.Count(); ++i) {
    INode* original = distinct[i];
    INode* clone = made[i];
    if (!clone) continue;
    // Taken from its parent so that the parent's motion does not add to what the solver gives the
    // clone.
    clone->Detach(t, 1);
    const MSTR name = MSTR(original->GetName()) + kCloneSuffix;
    clone->SetName(name.c_str());
    // The clone's motion comes from the solver: the original's animation is not carried over.
    clone->SetTMController(NewDefaultMatrix3Controller());
    clone->CopyProperties(original);
    // With the object offset reset, the clone's node transform and object transform are the same,
    // so the node can take the original's object transform directly. An original at x = 10 with an
    // object offset of 2 shows its geometry at 12; the clone's node is put at 12 with offset 0,
    // and the geometry does not move.
    clone->SetObjOffsetPos(Point3(0.0f, 0.0f, 0.0f));
    clone->SetObjOffsetRot(Quat());
    clone->SetObjOffsetScale(ScaleValue(Point3(1.0f, 1.0f, 1.0f)));
    clone->SetNodeTM(t, original->GetObjectTM(t));
    addToActiveBodiesLayer(clone, t);
    const int set = findOriginalsSelectionSet(manager, true, t);
    if (set >= 0) {
      Tab<INode*> originals;
      // Replacing a set overwrites its whole content, so the present members are read first and
      // the original is added to them.
      manager->GetNamedSelSetList(originals, set);
      originals.Append(1, &original);
      manager->ReplaceNamedSelSet(originals, manager->GetNamedSelSetName(set));
    }
    original->SetRenderable(FALSE);
    // Set explicitly after CopyProperties, because the original may itself have been hidden or
    // non-renderable.
    clone->SetRenderable(TRUE);
    clone->Hide(FALSE);
    // The second display switch: the original is drawn see-through while its clone moves.
    original->XRayMtl(TRUE);
    clone->XRayMtl(FALSE);
    // Original first, then clone: loadPairs, findPairedNode and removePairOf rely on this order.
    // Only the block is changed here, and pairs stays as it was until loadPairs.
    appendInt(kPairsParam, 1, int(original->GetHandle()));
    appendInt(kPairsParam, 1, int(clone->GetHandle()));
    clones.append(clone);
  }
  theHold.Accept(u"Tavix Kestrix: Active Body clones created.");
  return clones;
}

void ActiveBodySolver3dsMax::loadPairs(TimeValue t) {
  pairs.ZeroCount();
  Interface* ip = GetCOREInterface();
  const int n = getCount(kPairsParam);
  // The bound i + 1 < n ignores a last handle without a partner. Both nodes are added or neither
  // is, so pairs keeps originals at even indices.
  for (int i = 0; i + 1 < n; i += 2) {
    INode* original = ip->GetINodeByHandle(ULONG(getInt(kPairsParam, t, i)));
    INode* clone = ip->GetINodeByHandle(ULONG(getInt(kPairsParam, t, i + 1)));
    if (!original || !clone) continue;
    pairs.Append(1, &original);
    pairs.Append(1, &clone);
  }
}

bool ActiveBodySolver3dsMax::findPairedNode(INode* node, INode*& partner) {
  partner = nullptr;
  const int at = node ? indexInTab(pairs, node) : -1;
  if (at < 0) return false;
  // The parity of the index tells the role. In A, A', B, B' the node B' is at 3, which is odd, so
  // its original is at 2 and the result is true; B at 2 gets the clone at 3 and the result is
  // false.
  if (at & 1) {
    partner = pairs[at - 1];
    return true;
  }
  if (at + 1 < pairs.Count()) partner = pairs[at + 1];
  return false;
}

void ActiveBodySolver3dsMax::removePairOf(INode* node) {
  if (!node) return;
  const int handle = int(node->GetHandle());
  for (int i = 0, n = getCount(kPairsParam); i < n; ++i) {
    if (getInt(kPairsParam, 0.0, i) != handle) continue;
    // Clearing the lowest bit gives the start of the pair: a match at 5 deletes 4 and 5, and so
    // does a match at 4. The minimum keeps the deletion inside a list of odd length. The loop ends
    // here because n no longer holds.
    deleteItems(kPairsParam, i & ~1, std::min(2, n - (i & ~1)));
    return;
  }
}

void ActiveBodySolver3dsMax::collectTransformKeys(INode* node, TimeValue t,
                                                  KYXUtils::KyxArray<TransformKey>& keys) {
  Control* control = node ? node->GetTMController() : nullptr;
  if (!control) return;
  std::vector<TimeValue> times;
  // Position, rotation and scale have separate keys, so their times are gathered and sorted
  // together. With position keys at 0, 160 and 320, a rotation key at 160 and t = 320, the result
  // is two keys, at 0 and 160 ticks: the repeat is skipped, and the key at t itself is left out.
  for (Control* part :
       {control->GetPositionController(), control->GetRotationController(), control->GetScaleController()}) {
    for (int i = 0, n = part ? part->NumKeys() : 0; i < n; ++i) times.push_back(part->GetKeyTime(i));
  }
  std::sort(times.begin(), times.end());
  for (size_t i = 0; i < times.size(); ++i) {
    if (times[i] >= t) break;
    if (i > 0 && times[i] == times[i - 1]) continue;
    const float seconds = float(times[i]) * (1.0f / 4800.0f);
    keys.append(TransformKey{double(seconds), activeBodyTransformOf(node->GetObjectTM(times[i]))});
  }
  // The keys above and this transform must be read before the controller is replaced, since the
  // new controller has none of the old motion. Setting the transform again keeps the node where it
  // was at t.
  const Matrix3 now = node->GetNodeTM(t);
  node->SetTMController(NewDefaultMatrix3Controller());
  node->SetNodeTM(t, now);
}

bool ActiveBodySolver3dsMax::includesNode(INode* node) {
  if (!node || !pblock2) return false;
  // The ground plane is never a body, even when it is listed, and even while use_ground_plane is
  // off.
  if (node == pblock2->GetINode(pb_ab_ground_plane, 0)) return false;
  // Active Bodies objects never move as bodies, in include mode and in exclude mode alike.
  Object* object = node->GetObjectRef();
  if (object && object->ClassID() == KestrixIds::kActiveBodySolver3dsMaxClassId) return false;
  if (isParticleSystemNode(node)) return false;
  const bool listed = indexOfNode(kListParam, node) >= 0;
  // In exclude mode an empty list therefore includes each node that passed the tests above.
  return getInt("iemode", 0.0, 0) == 0 ? listed : !listed;
}

KYXUtils::KyxArray<ActiveBodySolver3dsMax*> ActiveBodySolver3dsMax::collectSolvers(
    ActiveBodySolver3dsMax* leftOut) {
  KYXUtils::KyxArray<ActiveBodySolver3dsMax*> solvers;
  INodeTab nodes;
  getSceneNodes(nodes, &KestrixIds::kActiveBodySolver3dsMaxClassId);
  for (int i = 0; i < nodes.Count(); ++i) {
    auto* solver = dynamic_cast<ActiveBodySolver3dsMax*>(nodes[i]->GetObjectRef());
    if (!solver || solver == leftOut) continue;
    bool seen = false;
    // Several nodes can be instances of one object; it is returned once, at the place of its first
    // node.
    for (ActiveBodySolver3dsMax* s : solvers) seen = seen || s == solver;
    if (!seen) solvers.append(solver);
  }
  return solvers;
}

bool ActiveBodySolver3dsMax::isActiveBody(INode* node, bool byInclusion, bool byLayer) {
  if (!node) return false;
  // One match in one object is enough. With both flags false the result is false for any node.
  for (ActiveBodySolver3dsMax* solver : collectSolvers(nullptr)) {
    if (byInclusion && solver->includesNode(node)) return true;
    if (byLayer && solver->isInActiveBodiesLayer(node, 0)) return true;
  }
  return false;
}

namespace {

// Default arguments are not part of a function's type, so isActiveBody cannot itself serve as a
// test that takes only a node. This wrapper asks with the defaults: by layer, not by inclusion.
bool isActiveBodyByLayer(INode* node) {
  return ActiveBodySolver3dsMax::isActiveBody(node);
}

// Installed as the program starts: the run's scene membership asks it of hidden nodes.
[[maybe_unused]] const bool activeBodyTestInstalled = (setActiveBodyTest(isActiveBodyByLayer), true);

}  // namespace

void ActiveBodySolver3dsMax::deleteHelperUnlessIncludedElsewhere(INode* node) {
  // This object is left out because it has just given the node up; its own answer must not keep
  // the helper alive.
  for (ActiveBodySolver3dsMax* other : collectSolvers(this))
    if (other->includesNode(node)) return;
  deleteCenterOfMassDummy(node, false);
}

// Compares the list with includeCache and acts on the difference alone. In include mode, with A, B
// cached and B, C listed, C may get a helper, A loses its stored pair and perhaps its helper, and
// the cache ends as B, C. In exclude mode the roles swap: joining the list takes pair and helper
// away, leaving it may create a helper.
void ActiveBodySolver3dsMax::onIncludeListChanged(bool modeChanged) {
  if (!pblock2 || handlingList) return;
  handlingList = true;
  if (modeChanged) {
    // Pairs made under the old mode no longer apply. With the cache emptied, each listed node
    // counts as newly listed under the new mode, and the second loop then finds nothing that has
    // left.
    setCount(kPairsParam, 0);
    pairs.ZeroCount();
    includeCache.ZeroCount();
  }
  const bool includeMode = getInt("iemode", 0.0, 0) == 0;
  const bool create = getInt("auto_create_dummies", 0.0, 0) != 0;
  const bool remove = getInt("auto_delete_dummies", 0.0, 0) != 0;
  const TimeValue now = GetCOREInterface()->GetTime();
  Tab<INode*> listed;
  for (int i = 0, n = getCount(kListParam); i < n; ++i) {
    INode* node = getNode(kListParam, double(now), i);
    if (node) listed.Append(1, &node);
  }
  for (int i = 0; i < listed.Count(); ++i) {
    INode* node = listed[i];
    if (indexInTab(includeCache, node) >= 0) continue;
    if (includeMode) {
      if (create) createCenterOfMassDummy(node);
    } else {
      removePairOf(node);
      if (remove) deleteHelperUnlessIncludedElsewhere(node);
    }
    includeCache.Append(1, &node);
  }
  // Runs backwards because Delete moves the later entries down; going forwards would skip the
  // entry after each deletion.
  for (int i = includeCache.Count() - 1; i >= 0; --i) {
    INode* node = includeCache[i];
    if (indexInTab(listed, node) >= 0) continue;
    if (includeMode) {
      removePairOf(node);
      if (remove) deleteHelperUnlessIncludedElsewhere(node);
    } else if (create) {
      createCenterOfMassDummy(node);
    }
    includeCache.Delete(i, 1);
  }
  handlingList = false;
}
