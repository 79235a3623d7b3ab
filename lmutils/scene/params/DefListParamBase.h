// The bases of constant list parameters: the element-depth counter of lists and the typed list with its
// settable and cloneable views.
#pragma once

#include "lmutils/base/Table.h"
#include "lmutils/scene/params/DefParamBase.h"

namespace LmUtils {

class DefListParamBase : public DefParamBase {
 public:
  DefListParamBase(const char* name, int copyName) : DefParamBase(name, copyName) {}
  DefListParamBase(const DefListParamBase& other) = default;

  using DefParamBase::enterListElement;
  // The elements of these lists are plain values, never lists: nothing is entered (null token) and the
  // depth stays as it is. A token handed back by a caller is left by one level.
  void* enterListElement(int index) override;
  void leaveListElement(void* token) override;

  // The number of list elements entered and not yet left.
  int32_t depth = 0;
};

template <class T>
class DefListParamBaseTyped;

template <>
class DefListParamBaseTyped<int>
    : public DefListParamBase, public LumoSettableParamInterface, public LumoCloneableParamInterface {
 public:
  DefListParamBaseTyped(const char* name, int copyName) : DefListParamBase(name, copyName) {}
  DefListParamBaseTyped(const DefListParamBaseTyped& other);
  DefListParamBaseTyped& operator=(const DefListParamBaseTyped&) = delete;

  PluginInterface* getInterface(uint64_t id) override;
  PluginBase* getPlugin() const override { return const_cast<DefListParamBaseTyped*>(this); }

  // -1 while an element is entered, else the element count.
  int getCount(double time) override;

  // n elements; when the room is too small a new array of exactly n is made (new elements undefined).
  void setCount(int n) override;
  // The same room, and no elements.
  void clearReserve(int n) override;

  Table<int, 100> values;
};

}  // namespace LmUtils
