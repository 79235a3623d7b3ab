// The walk that carries a write to a scene parameter value on to the parameters whose lmscene expressions
// refer to it: each is re-evaluated at time 0 and written through its own setters, so the change cascades
// along chains of dependent properties, depth first.
#pragma once

#include "lmutils/scenefile/SceneCallbacks.h"

namespace LmUtils {

class Object;
class ParamValue;
class ParamValueOwner;
class Property;

class UpdateDependents : public DependentCallback {
 public:
  explicit UpdateDependents(ParamValueOwner* scene) : scene(scene) {}

  // 0 (stop) only for a null object or property; a dependent that cannot be resolved is skipped.
  int proc(Object* object, Property* property) override;

  // Tells the dependents of the value's property (the value is being notified meanwhile: a dependent that
  // leads back to a value still being notified is skipped, so a cycle stops after one round).
  static void notify(ParamValue& value);

  ParamValueOwner* scene;
};

}  // namespace LmUtils
