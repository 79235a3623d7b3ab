// The least of the host's retained-mode display: the render items an object adds for a node, held by handles
// with their visibility group (a number: 3 is drawn with the object's gizmos), custom items made from the
// plug-in's own implementation (reference counted: a handle holds a reference) with optional consolidation
// data, and the container that UpdatePerNodeItems fills, which records the items in order. The contexts
// carry the display time and the node; IObjectDisplay2.h has the object's part that fills the container.
// Left out: drawing the items, mesh render items and their generation, the consolidation itself.
#pragma once

#include <memory>
#include <vector>

#include "platform/host/IObjectDisplay2.h"
#include "platform/host/MaxMath.h"
#include "platform/host/MaxTypes.h"

class INode;

namespace MaxSDK::Graphics {

class DrawContext;
class HitTestContext;

enum RenderItemVisibilityGroup : int {};

// A plug-in's own render item. It lives while a reference is held: Release of the last one deletes it. The
// host calls Realize before each redraw and Display while drawing the node (GraphicsDevice.h has the
// context).
class ICustomRenderItem {
 public:
  virtual ~ICustomRenderItem() = default;
  void AddRef() { ++references; }
  void Release() {
    if (--references <= 0) delete this;
  }
  long GetReferenceCount() const { return references; }
  virtual void Realize(DrawContext& drawContext) { (void)drawContext; }
  virtual void Display(DrawContext& drawContext) { (void)drawContext; }
  virtual size_t GetPrimitiveCount() const { return 0; }
  virtual void HitTest(HitTestContext& hitContext, DrawContext& drawContext) {
    (void)hitContext, (void)drawContext;
  }

 private:
  long references = 0;
};

// A custom item that draws splines; the host may merge the spline items of one key into one draw. It keeps
// the line lists it is given (positions, packed colours and index pairs), for tests to read back.
class SplineRenderItem : public ICustomRenderItem {
 public:
  void ClearLines() {
    linePositions.clear();
    lineColors.clear();
    lineIndices.clear();
  }
  // Adds count positions with their colours and indexCount indices (pairs, relative to these positions).
  void AddLineList(const Point3* positions, const DWORD* colors, size_t count, const unsigned int* indices,
                   size_t indexCount) {
    const unsigned int base = static_cast<unsigned int>(linePositions.size());
    linePositions.insert(linePositions.end(), positions, positions + count);
    lineColors.insert(lineColors.end(), colors, colors + count);
    for (size_t i = 0; i < indexCount; ++i) lineIndices.push_back(base + indices[i]);
  }

  std::vector<Point3> linePositions;
  std::vector<DWORD> lineColors;
  std::vector<unsigned int> lineIndices;
};

// The host's way of merging spline items; one for the process.
class SplineConsolidationStrategy {
 public:
  static const SplineConsolidationStrategy& GetInstance() {
    static const SplineConsolidationStrategy strategy;
    return strategy;
  }
};

// How the host may merge items of one kind: the strategy and the key that tells the kinds apart.
struct ConsolidationData {
  const void* Strategy = nullptr;
  const void* Key = nullptr;
};

class RenderItemHandle {
 public:
  RenderItemHandle() = default;
  bool IsValid() const { return data != nullptr; }
  void SetVisibilityGroup(RenderItemVisibilityGroup group) {
    if (data) data->group = group;
  }
  RenderItemVisibilityGroup GetVisibilityGroup() const {
    return data ? data->group : RenderItemVisibilityGroup{};
  }
  // Handles share their item: a copy is the same item.
  bool operator==(const RenderItemHandle& o) const { return data == o.data; }

 protected:
  struct Data {
    RenderItemVisibilityGroup group{};
    ICustomRenderItem* custom = nullptr;
    ConsolidationData consolidation;
    ~Data() {
      if (custom) custom->Release();
    }
  };
  std::shared_ptr<Data> data;
};

class CustomRenderItemHandle : public RenderItemHandle {
 public:
  // Makes a new, empty item for this handle.
  bool Initialize() {
    data = std::make_shared<Data>();
    return true;
  }
  // The item's implementation; the handle takes a reference and gives back the one it held.
  void SetCustomImplementation(ICustomRenderItem* impl) {
    if (!data) Initialize();
    if (impl) impl->AddRef();
    if (data->custom) data->custom->Release();
    data->custom = impl;
  }
  ICustomRenderItem* GetCustomImplementation() const { return data ? data->custom : nullptr; }
  void SetConsolidationData(const ConsolidationData& consolidation) {
    if (!data) Initialize();
    data->consolidation = consolidation;
  }
  ConsolidationData GetConsolidationData() const { return data ? data->consolidation : ConsolidationData(); }
  // The custom item behind a handle, when it is one.
  static CustomRenderItemHandle from(const RenderItemHandle& h) {
    CustomRenderItemHandle c;
    static_cast<RenderItemHandle&>(c) = h;
    return c;
  }
};

class RenderItemHandleArray {
 public:
  void AddRenderItem(const RenderItemHandle& item) { items.push_back(item); }
  size_t GetNumberOfItems() const { return items.size(); }
  const RenderItemHandle& GetItem(size_t i) const { return items.at(i); }
  void Clear() { items.clear(); }

 private:
  std::vector<RenderItemHandle> items;
};

// The render items of one node, in the order they were added.
class IRenderItemContainer {
 public:
  void AddRenderItem(const RenderItemHandle& item) { items.push_back(item); }
  void AddRenderItems(const RenderItemHandleArray& more) {
    for (size_t i = 0; i < more.GetNumberOfItems(); ++i) items.push_back(more.GetItem(i));
  }
  size_t GetNumberOfRenderItems() const { return items.size(); }
  RenderItemHandle GetRenderItem(size_t i) const { return items.at(i); }
  void ClearAllRenderItems() { items.clear(); }

 private:
  std::vector<RenderItemHandle> items;
};

class UpdateDisplayContext {
 public:
  explicit UpdateDisplayContext(TimeValue t = 0) : time(t) {}
  TimeValue GetDisplayTime() const { return time; }

 private:
  TimeValue time;
};

class UpdateNodeContext {
 public:
  explicit UpdateNodeContext(INode* n = nullptr) : node(n) {}
  INode* GetNode() const { return node; }

 private:
  INode* node;
};

}  // namespace MaxSDK::Graphics
