// Cloning several nodes as one operation: each is copied as CloneNode does (node cloned, 107, per copy), and
// then nodes cloned (135) is broadcast once with both lists.
#pragma once

#include "platform/host/IInstanceMgr.h"

// How the copies relate to their originals.
enum CloneType { NODE_COPY = 0, NODE_INSTANCE = 1, NODE_REFERENCE = 2, NODE_NONE = 3 };

// The call parameter of nodes cloned: the originals and their copies, in the same order.
struct NodesClonedInfo {
  INodeTab* origNodes = nullptr;
  INodeTab* clonedNodes = nullptr;
  CloneType cloneType = NODE_INSTANCE;
};

// Copies every node of nodes (a node outside the scene is left out) and answers the copies; the copies share
// their originals' objects.
INodeTab CloneNodes(INodeTab& nodes, CloneType cloneType = NODE_INSTANCE);
