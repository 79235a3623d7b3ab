/*
 * Gives every optional read of a parameter an empty answer, so that an implementation overrides
 * just what its value supports, and walks the objects a parameter holds. The walk relies on those
 * same virtual reads: count, element type, object, and entering and leaving nested lists, all
 * asked at time 0 where they take a time.
 */
#include "lmutils/scene/params/LumoPluginParameter.h"

namespace LmUtils {

int LumoPluginParameter::getCount(double) {
  return -1;
}
// Drops the time and forwards, so a class that overrides just the untimed form answers both.
void* LumoPluginParameter::enterListElement(int index, double) {
  return enterListElement(index);
}
void* LumoPluginParameter::enterListElement(int) {
  return nullptr;
}
void LumoPluginParameter::leaveListElement(void*) {}
int LumoPluginParameter::getInt(int, double) {
  return 0;
}
float LumoPluginParameter::getFloat(int, double) {
  return 0.0f;
}
double LumoPluginParameter::getDouble(int, double) {
  return 0.0;
}
int LumoPluginParameter::getBool(int, double) {
  return 0;
}
Vector LumoPluginParameter::getVector(int, double) {
  return Vector{};
}
Color LumoPluginParameter::getColor(int, double) {
  return Color{};
}
AColor LumoPluginParameter::getAColor(int, double) {
  return AColor{};
}
Matrix LumoPluginParameter::getMatrix(int, double) {
  return Matrix{};
}
TraceTransform LumoPluginParameter::getTransform(int, double) {
  return TraceTransform{};
}
const char* LumoPluginParameter::getString(int, double) {
  return nullptr;
}
PluginBase* LumoPluginParameter::getObject(int, double, const char**) {
  return nullptr;
}
PtrArray<int> LumoPluginParameter::getIntList(double) {
  return PtrArray<int>();
}
PtrArray<float> LumoPluginParameter::getFloatList(double) {
  return PtrArray<float>();
}
PtrArray<Vector> LumoPluginParameter::getVectorList(double) {
  return PtrArray<Vector>();
}
PtrArray<Color> LumoPluginParameter::getColorList(double) {
  return PtrArray<Color>();
}
PtrArray<double> LumoPluginParameter::getDoubleList(double) {
  return PtrArray<double>();
}
PtrArray<TraceTransform> LumoPluginParameter::getTransformList(double) {
  return PtrArray<TraceTransform>();
}
PtrArray<CharString> LumoPluginParameter::getStringList(double) {
  return PtrArray<CharString>();
}
LumoParameterType LumoPluginParameter::getType(int, double) {
  return paramtype_unspecified;
}
void LumoPluginParameter::markParam() {}
bool LumoPluginParameter::writeStringListAsHex() {
  return false;
}

int LumoPluginParameter::canContainObjects(LumoPluginParameter* param) {
  if (param == nullptr) return 0;
  const int type = param->getType(-1, 0.0);
  // Lists are decided here, before the range test below, which would otherwise accept them too
  // because their value, 12, lies between 10 and 17.
  if (type == paramtype_list) return param->getInterface(kNoObjectsListInterfaceID) != nullptr ? 0 : 1;
  return type >= paramtype_object && type <= paramtype_texture_transform ? 1 : 0;
}

int LumoPluginParameter::walkObjects(LumoPluginParameter* param, ParamObjectVisitor& visitor) {
  if (!canContainObjects(param)) return 1;
  // Widened before the sign is turned, since negating the smallest int would overflow. A single
  // value's -1 becomes one pass over element 0, and an empty list gives none.
  const long long count = param->getCount(0.0);
  const long long n = count < 0 ? -count : count;
  for (int i = 0; i < n; ++i) {
    const int type = param->getType(i, 0.0);
    // Texture elements pass the check above but are not visited; the element itself must say it is
    // an object.
    if (type == paramtype_object) {
      PluginBase* object = param->getObject(i, 0.0, nullptr);
      if (object != nullptr && visitor.visitObject(param, i, object) == 0) return 0;
    } else if (type == paramtype_list) {
      void* token = param->enterListElement(i);
      if (token == nullptr) continue;
      // The same parameter now presents the nested list, so the recursion asks it for its type and
      // count afresh.
      const int goOn = walkObjects(param, visitor);
      // Left before the result is looked at, so a visitor that ends the walk still leaves each
      // entered level balanced.
      param->leaveListElement(token);
      if (goOn == 0) return 0;
    }
  }
  return 1;
}

}  // namespace LmUtils
