/*
 * Ties a body node to a child helper that marks its centre of mass. The link is a name kept in the
 * body's user property, so finding the helper means matching that name among the children, and a
 * rename of either node has to bring name and property back in step. Creation, placement, reading
 * and the delete function all start from findCenterOfMassDummy. The rename handlers are registered
 * when a helper is first made; the runs reach placement and reading through functions installed at
 * program start.
 */
#include "max/helpers/CenterOfMassHelper.h"

#include <mutex>

#include "max/helpers/ActiveBodySolver3dsMax.h"
#include "max/runcontrol/SceneHelperObjects.h"
#include "platform/host/Interface.h"
#include "platform/host/MAXScript.h"
#include "platform/host/TargetObject.h"

namespace {

MSTR helperNameOf(const MCHAR* bodyName) {
  return MSTR(bodyName ? bodyName : u"") + kCenterOfMassSuffix;
}

// The nodes among a script function's arguments; an argument that gives no node is skipped.
template <class Action>
Value* forEachNodeArgument(const MCHAR* function, Value** args, int count, Action action) {
  // Keyword arguments do not count: a call with nothing else throws just like an empty one.
  const int given = positional_count(args, count);
  if (given < 1) throw ArgCountError(function, 1, given);
  for (int i = 0; i < given; ++i)
    if (args[i] != nullptr && args[i]->is_node()) action(args[i]->to_node());
  // Returned even when no argument was a node, so a script cannot tell from the result whether
  // anything was done.
  return &ok;
}

Value* createDummyCenterOfMass_cf(Value** args, int count) {
  return forEachNodeArgument(u"A_CreateDummyCenterOfMass", args, count,
                             [](INode* node) { createCenterOfMassDummy(node); });
}

Value* destroyDummyCenterOfMass_cf(Value** args, int count) {
  return forEachNodeArgument(u"A_DestroyDummyCenterOfMass", args, count,
                             [](INode* node) { deleteCenterOfMassDummy(node, true); });
}

}  // namespace

INode* findCenterOfMassDummy(INode* node) {
  if (!node) return nullptr;
  MSTR name;
  if (!node->GetUserPropString(kCenterOfMassDummyProperty, name) || name.empty()) return nullptr;
  // Only direct children are compared, so a helper that was unlinked or hung deeper counts as
  // missing.
  for (int i = 0, n = node->NumberOfChildren(); i < n; ++i) {
    INode* child = node->GetChildNode(i);
    if (child && name == child->GetName()) return child;
  }
  return nullptr;
}

INode* createCenterOfMassDummy(INode* node) {
  if (!node) return nullptr;
  // Makes the call repeatable: a body that has its helper gets it back unmoved instead of a second
  // one.
  if (INode* existing = findCenterOfMassDummy(node)) return existing;
  Interface* ip = GetCOREInterface();
  auto* target = static_cast<Object*>(ip->CreateInstance(HELPER_CLASS_ID, TARGET_CLASS_ID));
  if (!target) return nullptr;
  const MSTR name = helperNameOf(node->GetName());
  INode* helper = ip->CreateObjectNode(target, name.c_str());
  if (!helper) {
    // No node took the object over, so it has to be freed here.
    target->DeleteThis();
    return nullptr;
  }
  node->SetUserPropString(kCenterOfMassDummyProperty, name);
  // The helper starts at the body's pivot: the centre of mass is not overridden until the user moves it.
  helper->SetNodeTM(ip->GetTime(), node->GetNodeTM(ip->GetTime()));
  node->AttachChild(helper, 0);
  registerCenterOfMassRenameHandlers();
  return helper;
}

INode* placeCenterOfMassDummy(INode* node, const Point3& offset) {
  INode* helper = createCenterOfMassDummy(node);
  if (!helper) return nullptr;
  const TimeValue t = GetCOREInterface()->GetTime();
  Matrix3 shift;
  shift.SetTrans(offset);
  // Host matrices act on row vectors: the offset is applied in the body's object space first and
  // then carried to the world. On an unrotated body scaled by 2, an offset of (1, 0, 0) puts the
  // helper 2 units from the object's origin; with the factors swapped it would be 1.
  helper->SetNodeTM(t, shift * node->GetObjectTM(t));
  return helper;
}

Point3 centerOfMassOffset(INode* node) {
  INode* helper = findCenterOfMassDummy(node);
  if (!helper) return {0.0f, 0.0f, 0.0f};
  const TimeValue t = GetCOREInterface()->GetTime();
  // The reverse of placeCenterOfMassDummy: the helper's world position goes back through the
  // body's object transform. On the body scaled by 2, a helper 2 units along X reads as (1, 0, 0).
  return Inverse(node->GetObjectTM(t)).PointTransform(helper->GetObjectTM(t).GetTrans());
}

namespace {

// Installed as the program starts: the runs place and read the helpers through them.
[[maybe_unused]] const bool centreOfMassInstalled =
    (setCenterOfMassHelpers({placeCenterOfMassDummy, centerOfMassOffset}), true);

}  // namespace

bool isCenterOfMassDummy(INode* node) {
  INode* parent = node ? node->GetParentNode() : nullptr;
  if (!parent || parent->IsRootNode()) return false;
  // The name test below is not enough by itself, since the user property can also sit on a node
  // that is no active body.
  if (!ActiveBodySolver3dsMax::isActiveBody(parent, true, true)) return false;
  return findCenterOfMassDummy(parent) == node;
}

bool deleteCenterOfMassDummy(INode* node, bool redraw) {
  INode* helper = findCenterOfMassDummy(node);
  if (!helper) return false;
  GetCOREInterface()->DeleteNode(helper, redraw ? TRUE : FALSE);
  return true;
}

void onCenterOfMassBodyDeleted(void*, NotifyInfo* info) {
  auto* node = info ? static_cast<INode*>(info->callParam) : nullptr;
  if (!node) return;
  // Done before the helper is looked for, so a body that never had one leaves the pairs too.
  for (ActiveBodySolver3dsMax* solver : ActiveBodySolver3dsMax::collectSolvers(nullptr))
    solver->removePairOf(node);
  if (node->NumberOfChildren() > 0) {
    deleteCenterOfMassDummy(node, false);
    return;
  }
  // The user unlinked the helper: it is found at the top level by its name.
  MSTR name;
  if (!node->GetUserPropString(kCenterOfMassDummyProperty, name) || name.empty()) return;
  INode* root = GetCOREInterface()->GetRootNode();
  for (int i = 0, n = root->NumberOfChildren(); i < n; ++i) {
    INode* top = root->GetChildNode(i);
    // The body itself is passed over: it must not be deleted from within the handler of its own
    // deletion, even if it bears the helper's name.
    if (top && top != node && name == top->GetName()) {
      GetCOREInterface()->DeleteNode(top, FALSE);
      // Ends at the first match, because the deletion shortens the list for which i and n were
      // taken.
      return;
    }
  }
}

void onCenterOfMassBodyRenamed(void*, NotifyInfo* info) {
  auto* change = info ? static_cast<NameChange*>(info->callParam) : nullptr;
  if (!change || !change->node) return;
  // The notification comes for any renamed node, so those that no solver includes are dropped
  // before a helper is looked for.
  bool included = false;
  for (ActiveBodySolver3dsMax* solver : ActiveBodySolver3dsMax::collectSolvers(nullptr))
    included = included || solver->includesNode(change->node);
  if (!included) return;
  INode* helper = findCenterOfMassDummy(change->node);
  // Only a helper that still has the derived name follows. When Box001 becomes Crate,
  // Box001.CenterOfMass becomes Crate.CenterOfMass, while a helper the user called Pivot keeps its
  // name.
  if (!helper || helperNameOf(change->oldname) != helper->GetName()) return;
  const MSTR renamed = helperNameOf(change->newname);
  // Set first: the helper's own rename notification then finds the body's property already in step.
  change->node->SetUserPropString(kCenterOfMassDummyProperty, renamed);
  helper->SetName(renamed.c_str());
}

void onCenterOfMassHelperRenamed(void*, NotifyInfo* info) {
  auto* change = info ? static_cast<NameChange*>(info->callParam) : nullptr;
  if (!change || !change->node) return;
  INode* parent = change->node->GetParentNode();
  if (!parent || parent->IsRootNode() || !ActiveBodySolver3dsMax::isActiveBody(parent, true, true)) return;
  // The body still names the old name: that is how it knew this helper.
  MSTR named;
  if (!parent->GetUserPropString(kCenterOfMassDummyProperty, named)) return;
  // Two names pass: the old one, when the helper itself was renamed, and the new one, when the
  // body's handler has already written it. With any other name the body refers to a different
  // node, and its property must stay.
  if (named != (change->oldname ? change->oldname : u"") && named != change->node->GetName()) return;
  parent->SetUserPropString(kCenterOfMassDummyProperty, change->node->GetName());
}

void registerCenterOfMassRenameHandlers() {
  // This is reached each time a helper is made; the flag lets only the first call register.
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterNotification(onCenterOfMassBodyRenamed, nullptr, NOTIFY_NODE_RENAMED);
    RegisterNotification(onCenterOfMassHelperRenamed, nullptr, NOTIFY_NODE_RENAMED);
  });
}

void createCenterOfMassScriptFunctions(void*, NotifyInfo*) {
  static std::once_flag once;
  std::call_once(once, [] {
    // Static, because the script system goes on using these objects after the call returns.
    static Primitive create(u"A_CreateDummyCenterOfMass", createDummyCenterOfMass_cf);
    static Primitive destroy(u"A_DestroyDummyCenterOfMass", destroyDummyCenterOfMass_cf);
  });
}

MSTR centerOfMassButtonScript(bool create) {
  // The filter offers geometry only, less targets and the simulator classes named here, so these
  // cannot be picked as bodies.
  MSTR s = u"fn abs_dummy_filt obj = ((isKindOf obj GeometryClass) and (not isKindOf obj ActiveBodies) and ";
  s += u"(not isKindOf obj TargetObject) and (not isKindOf obj KYXMapper) and (not isKindOf obj "
       u"KYXSimulator) and ";
  s += u"(not isKindOf obj FireSmokeSim) and (not isKindOf obj LiquidSim) and (not isKindOf obj KYXFoam))";
  s += u"\ntheBodies = selectByName title:\"Select Active Bodies\"";
  s += create ? u" buttonText:\"Create dummy\"" : u" buttonText:\"Destroy dummy\"";
  s += u" filter:abs_dummy_filt showHidden:true single:false\n";
  s += u"max modify mode\n";
  // A cancelled dialog gives undefined, hence the test before the loop. The functions called must
  // keep the names under which createCenterOfMassScriptFunctions defines them.
  s += create
           ? u"if(theBodies!=undefined) do for theBody in theBodies do A_CreateDummyCenterOfMass theBody\n"
           : u"if(theBodies!=undefined) do for theBody in theBodies do A_DestroyDummyCenterOfMass theBody\n";
  return s;
}
