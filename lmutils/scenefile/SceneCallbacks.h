// The callback classes of the lmscene parser's callers. Their operation order is fixed: callers outside this
// library derive from them.
#pragma once

#include "lmutils/base/CharString.h"

namespace LmUtils {

class Object;
class Property;

// Called with every object an enumeration passes; non-zero goes on.
class EnumObjCallback {
 public:
  virtual int proc(Object* object) = 0;
  virtual ~EnumObjCallback() = default;
};

// Called with every property of an object; non-zero goes on.
class EnumPropCallback {
 public:
  virtual int proc(Property* property) = 0;
  virtual ~EnumPropCallback() = default;
};

// Asked about every object a parse added, with a copy of its name that it may change; 0 leaves the object
// out.
class ScenePluginFilter {
 public:
  virtual int filter(const CharString& typeName, CharString& name, Object* object) = 0;
  virtual ~ScenePluginFilter() = default;
};

}  // namespace LmUtils
