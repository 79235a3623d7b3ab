/*
 * Finds the nodes that share an object by comparing object pointers over the scene's nodes, and
 * hands back at least the node it was asked about.
 */
#include "platform/host/IInstanceMgr.h"

#include "platform/host/Interface.h"

IInstanceMgr* IInstanceMgr::GetInstanceMgr() {
  static IInstanceMgr* manager = new IInstanceMgr;  // lives as long as the core interface
  return manager;
}

ULONG IInstanceMgr::GetInstances(INode& node, INodeTab& nodes) const {
  nodes.ZeroCount();
  Object* obj = node.GetObjectRef();
  bool inScene = node.GetHandle() != 0;
  if (obj && inScene) {
    for (INode* n : GetCOREInterface()->sceneNodes())
      if (n->GetObjectRef() == obj) {
        INode* found = n;
        nodes.Append(1, &found);
      }
  }
  // Reached for a node with handle 0 or without an object.
  if (nodes.Count() == 0) {
    INode* self = &node;
    nodes.Append(1, &self);
  }
  return static_cast<ULONG>(nodes.Count());
}
