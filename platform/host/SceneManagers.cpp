/*
 * Groups scene nodes in two independent ways, by layer and by named selection set. Both store node
 * handles and resolve them against the core interface when asked, so membership follows the
 * current scene. The layer objects hold only a name and their owner; which node is on which layer
 * lives in the manager's map, and a scene node without an entry there counts as on the first
 * layer. Each manager is a single object made on first use and kept until the program ends.
 */
#include "platform/host/SceneManagers.h"

#include <map>
#include <memory>

#include "platform/host/Interface.h"

namespace {

// Folds only A to Z, so names that differ in the case of an accented letter count as different.
std::u16string sceneManagersLower(std::u16string s) {
  for (char16_t& c : s)
    if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
  return s;
}

class HostLayerManager;

class HostLayer : public ILayer {
 public:
  HostLayer(HostLayerManager* owner, std::u16string name) : owner(owner), name(std::move(name)) {}
  const MCHAR* GetName() override { return name.c_str(); }
  bool AddToLayer(INode* node) override;
  void Nodes(Tab<INode*>& nodes) override;
  HostLayerManager* owner;
  std::u16string name;
};

class HostLayerManager : public ILayerManager {
 public:
  HostLayerManager() { reset(); }
  // Layer "0" must stay at the front: GetNodeLayer falls back to it and DeleteLayer protects it by
  // that position. Resetting frees the old layers, so layer pointers obtained earlier must not be
  // used afterwards, and the node map that points to them is cleared too.
  void reset() {
    layers.clear();
    layers.push_back(std::make_unique<HostLayer>(this, u"0"));
    nodeLayer.clear();
  }
  ILayer* CreateLayer(const MSTR& name) override {
    if (name.empty() || GetLayer(name)) return nullptr;
    layers.push_back(std::make_unique<HostLayer>(this, name));
    return layers.back().get();
  }
  ILayer* GetLayer(const MSTR& name) override {
    const std::u16string want = sceneManagersLower(name);
    for (auto& l : layers)
      if (sceneManagersLower(l->name) == want) return l.get();
    return nullptr;
  }
  int GetLayerCount() override { return int(layers.size()); }
  ILayer* GetLayer(int i) override { return i >= 0 && i < GetLayerCount() ? layers[size_t(i)].get() : nullptr; }
  ILayer* GetNodeLayer(INode* node) override {
    // The handle must lead back to this very node; otherwise the node is not in the scene and has
    // no layer.
    if (!node || node->GetHandle() == 0 || GetCOREInterface()->GetINodeByHandle(node->GetHandle()) != node)
      return nullptr;
    auto it = nodeLayer.find(node->GetHandle());
    return it == nodeLayer.end() ? layers.front().get() : it->second;
  }
  bool DeleteLayer(const MSTR& name) override {
    ILayer* layer = GetLayer(name);
    if (!layer || layer == layers.front().get()) return false;
    Tab<INode*> nodes;
    layer->Nodes(nodes);
    if (nodes.Count() > 0) return false;
    // Nodes found no scene node on this layer, so entries still naming it belong to handles
    // outside the scene. They must go before the layer is freed, or they would point at a deleted
    // object.
    for (auto it = nodeLayer.begin(); it != nodeLayer.end();)
      it = it->second == layer ? nodeLayer.erase(it) : std::next(it);
    for (auto it = layers.begin(); it != layers.end(); ++it)
      if (it->get() == layer) {
        layers.erase(it);
        break;
      }
    return true;
  }
  std::vector<std::unique_ptr<HostLayer>> layers;
  std::map<ULONG, HostLayer*> nodeLayer;
};

// GetNodeLayer serves as the scene test, since it gives null only for a node outside the scene.
// Overwriting the one entry per handle is what takes the node off its former layer.
bool HostLayer::AddToLayer(INode* node) {
  if (!owner->GetNodeLayer(node)) return false;
  owner->nodeLayer[node->GetHandle()] = this;
  return true;
}

void HostLayer::Nodes(Tab<INode*>& nodes) {
  nodes.ZeroCount();
  for (INode* n : GetCOREInterface()->sceneNodes())
    if (owner->GetNodeLayer(n) == this) nodes.Append(1, &n);
}

HostLayerManager& hostLayerManager() {
  static auto* manager = new HostLayerManager;
  return *manager;
}

class HostNamedSelectionSets : public INamedSelectionSetManager {
 public:
  struct Set {
    std::u16string name;
    std::vector<ULONG> handles;
  };
  // Skips null nodes and nodes with handle 0, but keeps order and duplicates.
  static std::vector<ULONG> handlesOf(Tab<INode*>& nodes) {
    std::vector<ULONG> h;
    for (int i = 0; i < nodes.Count(); ++i)
      if (nodes[i] && nodes[i]->GetHandle() != 0) h.push_back(nodes[i]->GetHandle());
    return h;
  }
  BOOL AddNewNamedSelSet(Tab<INode*>& nodes, const MSTR& name) override {
    if (name.empty() || GetNamedSelSetNum(name) >= 0) return FALSE;
    sets.push_back({name, handlesOf(nodes)});
    return TRUE;
  }
  int GetNumNamedSelSets() override { return int(sets.size()); }
  // Compares exactly, unlike layer names: "Walls" and "walls" can be two sets.
  int GetNamedSelSetNum(const MSTR& name) override {
    for (size_t i = 0; i < sets.size(); ++i)
      if (sets[i].name == name) return int(i);
    return -1;
  }
  // The pointer leads into the stored set, so use it before sets are added or removed.
  const MCHAR* GetNamedSelSetName(int i) override {
    return i >= 0 && i < GetNumNamedSelSets() ? sets[size_t(i)].name.c_str() : nullptr;
  }
  BOOL GetNamedSelSetList(Tab<INode*>& nodes, int i) override {
    nodes.ZeroCount();
    if (i < 0 || i >= GetNumNamedSelSets()) return FALSE;
    // A handle that no longer resolves is passed over but stays stored: a set of three with one
    // node deleted lists two.
    for (ULONG h : sets[size_t(i)].handles)
      if (INode* n = GetCOREInterface()->GetINodeByHandle(h)) nodes.Append(1, &n);
    return TRUE;
  }
  BOOL ReplaceNamedSelSet(Tab<INode*>& nodes, const MSTR& name) override {
    const int i = GetNamedSelSetNum(name);
    if (i < 0) return FALSE;
    sets[size_t(i)].handles = handlesOf(nodes);
    return TRUE;
  }
  BOOL RemoveNamedSelSet(const MSTR& name) override {
    const int i = GetNamedSelSetNum(name);
    if (i < 0) return FALSE;
    // Later sets move down by one, so indices obtained before a removal may no longer fit.
    sets.erase(sets.begin() + i);
    return TRUE;
  }
  std::vector<Set> sets;
};

HostNamedSelectionSets& hostNamedSelectionSets() {
  static auto* manager = new HostNamedSelectionSets;
  return *manager;
}

}  // namespace

ILayerManager* GetLayerManager() {
  return &hostLayerManager();
}

INamedSelectionSetManager* INamedSelectionSetManager::GetInstance() {
  return &hostNamedSelectionSets();
}

void HostTest::resetSceneManagers() {
  hostLayerManager().reset();
  hostNamedSelectionSets().sets.clear();
}
