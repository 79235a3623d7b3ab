// The renderer's user attributes of scene objects, as bitmap file-name templates read them. The renderer
// implements the source; operations this library does not call keep their places in the order.
#pragma once

#include <cstdint>

#include "lmutils/base/CharString.h"
#include "lmutils/base/HashMap.h"
#include "lmutils/base/PtrArray.h"

namespace LmUtils {

class RTMtlInterface;

// One value of a list-valued attribute.
struct AttributeValue {
  CharString text;
  int32_t key = 0;
};

// The attributes of one object: index i of the three arrays is one attribute.
struct ObjectAttributes {
  static constexpr int32_t kListKind = 4;

  // Negative where the object has no value.
  int32_t valueIds[8];
  int32_t attributeIds[8];
  int32_t kinds[8];
};

class UserAttributeSource {
 public:
  virtual ~UserAttributeSource() = default;
  virtual void reserved1() {}
  virtual void reserved2() {}
  virtual void reserved3() {}
  // The values of a list-valued attribute, or null.
  virtual const PtrArray<AttributeValue>* getValueList(int32_t attributeId) = 0;
  // Adds the ID of every object that uses the material.
  virtual void getObjectsWithMaterial(RTMtlInterface* material, HashSet<uint32_t>& objects) = 0;
  // Null for an object without attributes.
  virtual const ObjectAttributes* getObjectAttributes(uint32_t objectId) = 0;
  virtual void reserved7() {}
  // The name of an attribute ID or the text of a value ID.
  virtual CharString getText(int32_t id) = 0;
  // Negative when the scene has no attribute of that name.
  virtual int32_t findAttribute(const CharString& name) = 0;
};

}  // namespace LmUtils
