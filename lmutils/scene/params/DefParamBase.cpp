/*
 * Supplies what the constant parameters share: ownership of the name, the lookup of texture views,
 * and conversions between value kinds. A conversion asks the virtual getType which kind the object
 * really holds and then calls the getter of that kind, so a derived class has to override getType
 * and the getter matching it. The texture views are built on those same getters, read at element 0
 * and time 0.
 */
#include "lmutils/scene/params/DefParamBase.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "lmutils/scene/gpu/ShaderSource.h"

namespace LmUtils {

namespace {

// The float nearest to one third.
constexpr float kThird = 0.33333334f;

// The fourth lane repeats z as padding; it carries no value of its own.
simd::Vector3f widen(const Vector& v) {
  return simd::Vector3f{v.x, v.y, v.z, v.z};
}

}  // namespace

// The result is to be released with free, not delete. It is also null when the allocation fails.
char* DefParamBase::copyText(const char* text) {
  if (text == nullptr) return nullptr;
  const size_t size = strlen(text) + 1;
  char* copy = static_cast<char*>(malloc(size));
  if (copy != nullptr) memcpy(copy, text, size);
  return copy;
}

int DefParamBase::truncateToInt(double value) {
  // The negated test also catches NaN, for which each comparison is false, so it ends up at 0. The
  // bound is one below INT_MIN because -2147483648.5 still truncates to a valid int.
  if (!(value > -2147483649.0)) return value < 0.0 ? INT_MIN : 0;
  if (value >= 2147483648.0) return INT_MAX;
  return static_cast<int>(value);
}

// The cast only lets one field hold both owned and borrowed names; a borrowed name is never freed.
DefParamBase::DefParamBase(const char* paramName, int copyName)
    : ownsName(copyName != 0), name(copyName != 0 ? copyText(paramName) : const_cast<char*>(paramName)) {}

// An owned name has to be duplicated, since both destructors free theirs.
DefParamBase::DefParamBase(const DefParamBase& other)
    : LumoPluginParameter(),
      RTTexInterface(),
      TextureInterface(),
      TextureFloatInterface(),
      TextureIntInterface(),
      TextureTransformInterface(),
      TextureVectorInterface(),
      ownsName(other.ownsName),
      name(other.ownsName ? copyText(other.name) : other.name) {}

DefParamBase::~DefParamBase() {
  if (ownsName) free(name);
}

// Each base has its own address within the object, so the cast has to name the very interface
// asked for: callers cast the result back to that type.
PluginInterface* DefParamBase::getInterface(uint64_t id) {
  switch (id) {
    case TextureInterface::kInterfaceID:
      return static_cast<TextureInterface*>(this);
    case TextureFloatInterface::kInterfaceID:
      return static_cast<TextureFloatInterface*>(this);
    case TextureVectorInterface::kInterfaceID:
      return static_cast<TextureVectorInterface*>(this);
    case TextureTransformInterface::kInterfaceID:
      return static_cast<TextureTransformInterface*>(this);
    case TextureIntInterface::kInterfaceID:
      return static_cast<TextureIntInterface*>(this);
    case RTTexInterface::kInterfaceID:
      return static_cast<RTTexInterface*>(this);
    default:
      return LumoPluginParameter::getInterface(id);
  }
}

// There is no case for float itself: a class whose getType answers float must override this, or it
// reads 0. For a colour (0.2, 0.4, 0.6) the result is about 0.4.
float DefParamBase::getFloat(int index, double time) {
  switch (getType(index, time)) {
    case paramtype_double:
      return static_cast<float>(getDouble(index, time));
    case paramtype_color: {
      const Color c = getColor(index, time);
      return (c.g + c.r + c.b) * kThird;
    }
    case paramtype_acolor: {
      const AColor c = getAColor(index, time);
      return (c.g + c.r + c.b) * kThird;
    }
    default:
      return 0.0f;
  }
}

// A getter has no case for its own kind, which keeps getColor and getAColor from calling each
// other without end: when the type is acolor, getAColor falls to its default rather than coming
// back here.
Color DefParamBase::getColor(int index, double time) {
  switch (getType(index, time)) {
    case paramtype_float: {
      const float f = getFloat(index, time);
      return Color{f, f, f};
    }
    case paramtype_double: {
      const float d = static_cast<float>(getDouble(index, time));
      return Color{d, d, d};
    }
    case paramtype_acolor: {
      const AColor c = getAColor(index, time);
      return Color{c.r, c.g, c.b};
    }
    default:
      return Color{0.0f, 0.0f, 0.0f};
  }
}

AColor DefParamBase::getAColor(int index, double time) {
  switch (getType(index, time)) {
    case paramtype_float: {
      const float f = getFloat(index, time);
      return AColor{f, f, f, 1.0f};
    }
    case paramtype_double: {
      const float d = static_cast<float>(getDouble(index, time));
      return AColor{d, d, d, 1.0f};
    }
    case paramtype_color: {
      const Color c = getColor(index, time);
      return AColor{c.r, c.g, c.b, 1.0f};
    }
    default:
      return AColor{0.0f, 0.0f, 0.0f, 0.0f};
  }
}

// outputName is left untouched, so a caller that set it to null beforehand sees a reference to the
// object itself and not to a named output.
PluginBase* DefParamBase::getObject(int, double, const char**) {
  return this;
}

// Returns 0 for an output it does not provide and 1 once the line is written. Scalars fill all
// four channels, alpha included: a float 0.5 prints 0.500000 four times, whereas a plain colour
// gets alpha 1. A type without a case prints four zeros and still answers 1.
int DefParamBase::getShaderSource(const char*, const char*, const char* outputName, ShaderSource& source,
                                  OCLData& data) {
  if (outputName == nullptr || strcmp(outputName, "MaterialDescriptor") != 0) return 0;
  const LumoParameterType type = getType(0, 0.0);
  const double time = getFrameTimeFromOCLData(data);
  AColor c{0.0f, 0.0f, 0.0f, 0.0f};
  switch (type) {
    case paramtype_int: {
      const float v = static_cast<float>(getInt(0, time));
      c = AColor{v, v, v, v};
      break;
    }
    case paramtype_float: {
      const float v = getFloat(0, time);
      c = AColor{v, v, v, v};
      break;
    }
    case paramtype_double: {
      const float v = static_cast<float>(getDouble(0, time));
      c = AColor{v, v, v, v};
      break;
    }
    case paramtype_color: {
      const Color rgb = getColor(0, time);
      c = AColor{rgb.r, rgb.g, rgb.b, 1.0f};
      break;
    }
    case paramtype_acolor:
      c = getAColor(0, time);
      break;
    default:
      break;
  }
  printShaderSourceString(source, "color %f %f %f %f\n", double(c.r), double(c.g), double(c.b), double(c.a));
  return 1;
}

AColor DefParamBase::getTexColor(const LumoShadeContext&) {
  return getAColor(0, 0.0);
}

void DefParamBase::getTexColorBounds(AColor& min, AColor& max) {
  min = max = getAColor(0, 0.0);
}

float DefParamBase::getTexFloat(const LumoShadeContext&) {
  return getFloat(0, 0.0);
}

void DefParamBase::getTexFloatBounds(float& min, float& max) {
  min = max = getFloat(0, 0.0);
}

int DefParamBase::getTexInt(const LumoShadeContext&) {
  return getInt(0, 0.0);
}

// The offset is narrowed to float here, so a far-away position loses precision.
simd::Transform3x4f DefParamBase::getTexTransform(const LumoShadeContext&) {
  const TraceTransform t = getTransform(0, 0.0);
  simd::Transform3x4f result;
  for (int i = 0; i < 3; ++i) result.matrix.col[i] = widen(t.matrix.col[i]);
  const float z = static_cast<float>(t.offset[2]);
  result.offset = simd::Vector3f{static_cast<float>(t.offset[0]), static_cast<float>(t.offset[1]), z, z};
  return result;
}

simd::Vector3f DefParamBase::getTexVector(const LumoShadeContext&) {
  return widen(getVector(0, 0.0));
}

void DefParamBase::getTexVectorBounds(simd::Vector3f& min, simd::Vector3f& max) {
  min = max = widen(getVector(0, 0.0));
}

}  // namespace LmUtils
