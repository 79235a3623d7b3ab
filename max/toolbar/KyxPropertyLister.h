// The property lister: a table of the scene's candidate simulation bodies with their per-node simulation
// properties, edited in place; an edit in one row goes to every selected row too. The core knows the scene
// only through two operations of its own and the node interface below, so the same core serves any host.
#pragma once

#include <atomic>

#include "kyxutils/KyxArray.h"
#include "kyxutils/KyxString.h"
#include "lmutils/base/Ptr.h"
#include "lmutils/base/ThreadManager.h"
#include "max/helpers/MaterialDensityPresets.h"
#include "max/toolbar/PointerHashSet.h"

class KyxPropertyLister {
 public:
  // One scene node as the lister sees it: typed access to its simulation properties by property id, at a
  // frame.
  class NodeRepresentation {
   public:
    virtual ~NodeRepresentation() = default;
    virtual bool isInvalid() = 0;
    virtual bool canBeActiveBody() = 0;
    virtual bool isActiveBody() = 0;
    virtual bool hasProperties() = 0;
    virtual bool propertiesReady() = 0;
    virtual void createProperties() = 0;
    virtual void getString(int id, KYXUtils::KyxString& value, int frame) = 0;
    virtual void getFloat(int id, float& value, int frame) = 0;
    virtual void getInt(int id, int& value, int frame) = 0;
    virtual void setString(int id, const KYXUtils::KyxString& value, int frame) = 0;
    virtual bool setFloat(int id, float value, int frame) = 0;
    virtual bool setInt(int id, int value, int frame) = 0;
    virtual void getName(KYXUtils::KyxString& name) = 0;
    // Creates (create) or deletes the property's key at the frame.
    virtual void setKey(int frame, int id, bool create) = 0;
    // animated: the property has an animated controller; keyHere: it has a key at the frame. Answers keyHere.
    virtual bool getKeyState(int id, int frame, bool& animated, bool& keyHere) = 0;

    bool selected = false;
  };
  using NodePtr = LmUtils::Ptr<NodeRepresentation>;

  class KyxPropListerThreadProc : public LmUtils::ThreadProcedure {
   public:
    explicit KyxPropListerThreadProc(KyxPropertyLister* lister) : lister(lister) {}
    void run(void* data) override;
    KyxPropertyLister* lister;
  };

  // The property ids of the node-property attribute that the table edits.
  enum PropertyId {
    kSolid = 0,
    kClearInside = 1,
    kClearChannels = 2,
    kInitialFill = 3,
    kWetting = 4,
    kAnimatedVertices = 5,
    kVelocityMult = 6,
    kSpecifyMass = 8,
    kMass = 9,
    kDensity = 10,
    kFluidFriction = 11,
    kApplyGravity = 12,
    kOverrideCenterOfMass = 13,
    kOriginalInfluence = 14,
    kBodyFriction = 15,
    kStaticAB = 16,
    kElasticity = 17,
  };

  KyxPropertyLister();
  virtual ~KyxPropertyLister() = default;
  KyxPropertyLister(const KyxPropertyLister&) = delete;
  KyxPropertyLister& operator=(const KyxPropertyLister&) = delete;

  // Rebuilds allNodes from the scene (and empties the selection).
  virtual void refreshNodes() = 0;
  // The host's current time in whole frames.
  virtual int currentFrame() = 0;
  // Runs a batch of the nodes' reads and writes in one go where the scene lives, so that a frame of the
  // window waits for the scene once rather than once per value; here at once.
  virtual void runOnScene(void (*call)(void*), void* context) { call(context); }
  template <class F>
  void onScene(F&& f) {
    runOnScene([](void* c) { (*static_cast<F*>(c))(); }, &f);
  }

  // The window on the calling thread until the person closes it (the lister thread's body).
  void runWindow();
  // Asks the window to close as its close button does: its thread leaves it at its next frame.
  void requestWindowClose();

  // The selection set's parameters, remembered for every re-initialisation.
  static constexpr uint32_t kSelectionInitialSize = 10;
  static constexpr float kSelectionMaxLoad = 0.8f;
  static constexpr float kSelectionMinLoad = 0.25f;

  // What the window does, frame by frame and click by click (all on the lister's thread).
  // Drops nodes whose scene node is gone (from the selection too); true when any was dropped.
  bool removeInvalidNodes();
  // shownNodes from allNodes: no Active Bodies nodes, nodes without properties only when asked for, names
  // holding the filter (letters compared in lower case); the anchor row is forgotten.
  void rebuildShownList();
  void selectNone();
  void selectAll();
  // After row k's node changed its flag: with Shift and an anchor, every row between takes that flag.
  void rowClicked(int k, bool shift);
  // Initial fill turns solid off and no solid turns wetting off, on the node and on every selected node.
  void enforceSolidRules(NodeRepresentation* node);
  // Writes to the node and then to every selected node with properties.
  void applyInt(NodeRepresentation* node, int id, int value);
  void applyFloat(NodeRepresentation* node, int id, float value);
  void applyString(NodeRepresentation* node, int id, const KYXUtils::KyxString& value);
  void applyKey(NodeRepresentation* node, int id, bool create);
  // The density preset nearest to x (ties to the lower entry).
  static MaterialDensityPreset nearestDensity(float x);
  // The selected nodes, in the set's bucket order.
  KYXUtils::KyxArray<NodeRepresentation*> selection() const;

  std::atomic<bool> running{false};
  KyxPropListerThreadProc threadProc{this};
  KYXUtils::KyxArray<NodePtr> allNodes;
  KYXUtils::KyxArray<NodePtr> shownNodes;
  KYXUtils::KyxArray<NodeRepresentation*> pendingNodes;
  PointerHashSet selectedNodes;
  int frame = 0;
  int anchorRow = -1;
  bool showWithoutProperties = false;
  KYXUtils::KyxString filter;
  int width = 1800;
  int height = 700;

 protected:
  void resetSelection();
  void setSelected(NodeRepresentation* node, bool on);
};
