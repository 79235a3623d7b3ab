// The instance manager: which scene nodes share one object. Two nodes are instances of each other when they
// reference the same object (a clone made by CloneNode, or a node given another node's object). Left out:
// references (instances below a modifier stack) and making objects unique.
#pragma once

#include "platform/host/INode.h"
#include "platform/host/Tab.h"

typedef Tab<INode*> INodeTab;

class IInstanceMgr {
 public:
  static IInstanceMgr* GetInstanceMgr();
  // Fills nodes with every scene node holding node's object, node itself included, in scene order (only node
  // itself for a node outside the scene or without an object); answers their number.
  virtual ULONG GetInstances(INode& node, INodeTab& nodes) const;
  virtual ~IInstanceMgr() = default;
};
