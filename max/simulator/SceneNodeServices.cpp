/*
 * Finds scene nodes by walking the host's tree and its reference graph. One recursive walk lists
 * nodes through an optional filter and enters external-reference trees on the way; a second search
 * finds which external file holds a node. Going from an object to its nodes runs the other way, up
 * through dependents to a first node, whose instances the host then supplies. The list functions
 * clear the caller's table before filling it.
 */
#include "max/simulator/SceneNodeServices.h"

#include <unordered_set>

#include "max/simulator/KestrixIds.h"

namespace {

// Looks at the base object, so modifiers on a node do not hide its kind. A node without an object
// fails any filter but is listed when there is none.
bool passes(INode* node, const Class_ID* filter) {
  if (!filter) return true;
  Object* obj = node->GetObjectRef();
  if (obj) obj = obj->FindBaseObject();
  if (!obj) return false;
  switch (filter->PartA()) {
    case KestrixIds::kFilterByInterface:
      return obj->GetInterface(filter->PartB()) != nullptr;
    case KestrixIds::kFilterBySuperClass:
      return obj->SuperClassID() == filter->PartB();
    default:
      return obj->ClassID() == *filter;
  }
}

// The node (unless it is the root of a tree), then the external-reference trees under it, then its children.
void walk(INode* node, bool listed, INodeTab& nodes, const Class_ID* filter) {
  // Tree roots come in with listed false, so they are left out while their children are kept. If A
  // has an external scene holding X and an ordinary child B, the order is A, X, B.
  if (listed && passes(node, filter)) nodes.Append(1, &node);
  for (int i = 0; i < node->GetXRefFileCount(); ++i)
    if (INode* tree = node->GetXRefTree(i)) walk(tree, false, nodes, filter);
  for (int i = 0; i < node->NumberOfChildren(); ++i) walk(node->GetChildNode(i), true, nodes, filter);
}

// Follows ordinary children only and does not enter external trees. That lets xrefFileOf tell a
// scene's own nodes from those of a scene nested in it.
bool inTree(INode* tree, INode* node) {
  if (tree == node) return true;
  for (int i = 0; i < tree->NumberOfChildren(); ++i)
    if (inTree(tree->GetChildNode(i), node)) return true;
  return false;
}

// The innermost external-reference file, attached to `under` or below it, whose tree holds the node among its
// own nodes (nodes of scenes referenced from that scene lie in trees of their own).
bool xrefFileOf(INode* under, INode* node, MSTR& file) {
  for (int i = 0; i < under->GetXRefFileCount(); ++i) {
    INode* tree = under->GetXRefTree(i);
    if (!tree) continue;
    for (int c = 0; c < tree->NumberOfChildren(); ++c) {
      if (!inTree(tree->GetChildNode(c), node)) continue;
      file = under->GetXRefFileName(i);
      return true;
    }
    // A scene referenced from inside this one.
    if (xrefFileOf(tree, node, file)) return true;
  }
  // External scenes can be attached to any node, not just the root, so the search goes on through
  // the children.
  for (int c = 0; c < under->NumberOfChildren(); ++c)
    if (xrefFileOf(under->GetChildNode(c), node, file)) return true;
  return false;
}

INode* firstDependentNode(ReferenceTarget* target, std::unordered_set<ReferenceTarget*>& seen) {
  // Dependents can be reached by several routes or in a circle; an object already seen ends that
  // branch, so the recursion terminates.
  if (!seen.insert(target).second) return nullptr;
  DependentIterator it(target);
  std::vector<ReferenceTarget*> further;
  for (ReferenceMaker* maker = it.Next(); maker; maker = it.Next()) {
    if (maker->SuperClassID() == BASENODE_CLASS_ID) return static_cast<INode*>(maker);
    if (maker->IsRefTarget()) further.push_back(static_cast<ReferenceTarget*>(maker));
  }
  // Deeper levels are tried only after the direct dependents have shown no node, so a node holding
  // the target directly wins over one reached through another object.
  for (ReferenceTarget* t : further)
    if (INode* node = firstDependentNode(t, seen)) return node;
  return nullptr;
}

}  // namespace

void getSceneNodes(INodeTab& nodes, const Class_ID* filter) {
  nodes.ZeroCount();
  walk(GetCOREInterface()->GetRootNode(), false, nodes, filter);
}

void getObjectInstanceNodes(INodeTab& nodes, ReferenceTarget* object) {
  nodes.ZeroCount();
  if (!object) return;
  std::unordered_set<ReferenceTarget*> seen;
  INode* node = firstDependentNode(object, seen);
  if (!node) return;
  IInstanceMgr::GetInstanceMgr()->GetInstances(*node, nodes);
}

MSTR getXRefSourceFile(INode* node) {
  MSTR file;
  if (node) xrefFileOf(GetCOREInterface()->GetRootNode(), node, file);
  return file;
}

ViewExp& getActiveViewExp() {
  return GetCOREInterface()->GetActiveViewExp();
}

ViewExp& getRenderViewExp() {
  return GetCOREInterface()->GetActiveViewExp();
}
