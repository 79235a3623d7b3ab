/*
 * Clones the nodes one by one, then broadcasts once with pointers to local lists, which handlers
 * must not keep after they return.
 */
#include "platform/host/NodeCloning.h"

#include "platform/host/INode.h"
#include "platform/host/Interface.h"
#include "platform/host/Notify.h"

INodeTab CloneNodes(INodeTab& nodes, CloneType cloneType) {
  INodeTab originals, copies;
  Interface* ip = GetCOREInterface();
  for (INode* node : nodes) {
    INode* copy = ip->CloneNode(node);
    // Skipping before either append keeps index i naming an original and its own copy.
    if (!copy) continue;
    originals.Append(1, &node);
    copies.Append(1, &copy);
  }
  NodesClonedInfo info{&originals, &copies, cloneType};
  BroadcastNotification(NOTIFY_POST_NODES_CLONED, &info);
  return copies;
}
