// The scene's layer manager and named-selection-set manager. Every scene node is on one layer: layer "0" (the
// default, always there) until it is added to another. A named selection set is a name and a list of nodes.
// Both keep nodes by handle, so a deleted node simply drops out of its layer and its sets. Made on first use,
// emptied by HostTest::resetScene. Left out: layer properties (hidden, frozen, renderable, colour), nested
// layers, the current layer (new nodes go to "0") and the user interface of both.
#pragma once

#include <string>
#include <vector>

#include "platform/host/INode.h"
#include "platform/host/Tab.h"

class ILayer {
 public:
  virtual ~ILayer() = default;
  virtual const MCHAR* GetName() = 0;
  // Moves the scene node onto this layer (off its former one); false for a null node or one outside the scene.
  virtual bool AddToLayer(INode* node) = 0;
  // The layer's scene nodes in scene order.
  virtual void Nodes(Tab<INode*>& nodes) = 0;
};

class ILayerManager {
 public:
  virtual ~ILayerManager() = default;
  // A new layer; null (a refusal) when the name is empty or a layer of that name (any case) exists.
  virtual ILayer* CreateLayer(const MSTR& name) = 0;
  // Null when there is none of that name (compared without regard to case).
  virtual ILayer* GetLayer(const MSTR& name) = 0;
  virtual int GetLayerCount() = 0;
  virtual ILayer* GetLayer(int i) = 0;
  // The layer of a scene node; null for a node outside the scene.
  virtual ILayer* GetNodeLayer(INode* node) = 0;
  // Deletes the layer; refused (false) for layer "0", for a layer that still holds nodes and for a missing one.
  virtual bool DeleteLayer(const MSTR& name) = 0;
};

ILayerManager* GetLayerManager();

class INamedSelectionSetManager {
 public:
  static INamedSelectionSetManager* GetInstance();
  virtual ~INamedSelectionSetManager() = default;
  // Adds a set; refused when the name is empty or taken (exact spelling).
  virtual BOOL AddNewNamedSelSet(Tab<INode*>& nodes, const MSTR& name) = 0;
  virtual int GetNumNamedSelSets() = 0;
  // The set's index, or -1.
  virtual int GetNamedSelSetNum(const MSTR& name) = 0;
  virtual const MCHAR* GetNamedSelSetName(int i) = 0;
  // The set's nodes still in the scene, in the set's order; false for a missing set.
  virtual BOOL GetNamedSelSetList(Tab<INode*>& nodes, int i) = 0;
  virtual BOOL ReplaceNamedSelSet(Tab<INode*>& nodes, const MSTR& name) = 0;
  virtual BOOL RemoveNamedSelSet(const MSTR& name) = 0;
};

namespace HostTest {
// Drops every layer but "0" and every named selection set.
void resetSceneManagers();
}  // namespace HostTest
