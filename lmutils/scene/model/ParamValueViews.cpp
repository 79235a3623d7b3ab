// The constant-texture, shader-source, keyframe and path views of a scene parameter value. The texture views
// never evaluate: they read the constant the last getObject cached.
#include <cstring>

#include "lmutils/scene/gpu/ShaderSource.h"
#include "lmutils/scene/model/ParamValue.h"
#include "lmutils/scenefile/Property.h"

namespace LmUtils {

namespace {

// The fourth lane repeats f[2], so (1, 2, 3) becomes (1, 2, 3, 3). Only three floats are read,
// which lets callers pass a pointer to the last triple of an array.
simd::Vector3f widenValue(const float* f) {
  return simd::Vector3f{f[0], f[1], f[2], f[2]};
}

}  // namespace

// The one rule by which the colour views and the shader source read the cached constant. A number
// 0.5 gives (0.5, 0.5, 0.5, 1), while a constant of any other kind gives zeros with alpha 0 too.
AColor ParamValue::colorRule() const {
  if (constKind == constAColor) {
    AColor c;
    // constData is raw bytes, so the value is copied into a typed local instead of being read
    // through a cast pointer.
    memcpy(&c, constData, sizeof(c));
    return c;
  }
  if (constKind == constNumber) {
    double v;
    memcpy(&v, constData, sizeof(v));
    const float g = static_cast<float>(v);
    return AColor{g, g, g, 1.0f};
  }
  return AColor{0.0f, 0.0f, 0.0f, 0.0f};
}

// A colour is reduced to the sum of its three channels times kThird, and alpha plays no part.
// Float addition rounds at each step, so reordering the sum can change the last bit of the result.
float ParamValue::floatRule() const {
  if (constKind == constNumber) {
    double v;
    memcpy(&v, constData, sizeof(v));
    return static_cast<float>(v);
  }
  if (constKind == constAColor) {
    const AColor c = colorRule();
    return (c.g + c.r + c.b) * ParamValue::kThird;
  }
  return 0.0f;
}

AColor ParamValue::getTexColor(const LumoShadeContext&) {
  return colorRule();
}

// A constant does not vary over the surface, so both bounds are the same colour.
void ParamValue::getTexColorBounds(AColor& min, AColor& max) {
  min = colorRule();
  max = min;
}

// Answers true for every constant kind, even one that colorRule turns into zeros. A null out asks
// only whether the colour is constant.
bool ParamValue::getConstantColor(AColor* out) {
  if (out != nullptr) *out = colorRule();
  return true;
}

float ParamValue::getTexFloat(const LumoShadeContext&) {
  return floatRule();
}

void ParamValue::getTexFloatBounds(float& min, float& max) {
  min = floatRule();
  max = min;
}

bool ParamValue::getConstantFloat(float* out) {
  if (out != nullptr) *out = floatRule();
  return true;
}

// The integer, transform and vector views answer zero for a constant of another kind rather than reading
// its bytes as theirs.
int ParamValue::getTexInt(const LumoShadeContext&) {
  if (constKind != constNumber) return 0;
  double v;
  memcpy(&v, constData, sizeof(v));
  return toInt(v);
}

// The twelve floats are four packed triples: the first three fill the matrix vectors and the one
// at f + 9 fills the member after them.
simd::Transform3x4f ParamValue::getTexTransform(const LumoShadeContext&) {
  if (constKind != constTransform) return simd::Transform3x4f{};
  float f[12];
  memcpy(f, constData, sizeof(f));
  return simd::Transform3x4f{{{widenValue(f), widenValue(f + 3), widenValue(f + 6)}}, widenValue(f + 9)};
}

simd::Vector3f ParamValue::getTexVector(const LumoShadeContext&) {
  if (constKind != constVector) return simd::Vector3f{};
  float f[3];
  memcpy(f, constData, sizeof(f));
  return widenValue(f);
}

void ParamValue::getTexVectorBounds(simd::Vector3f& min, simd::Vector3f& max) {
  // getTexVector ignores its context, so one empty instance serves every call.
  static const LumoShadeContext noContext;
  min = getTexVector(noContext);
  max = min;
}

// Writes a single line for the MaterialDescriptor output and returns 1. Any other output, or a
// null one, leaves the source untouched and returns 0.
int ParamValue::getShaderSource(const char*, const char*, const char* output, ShaderSource& source,
                                OCLData&) {
  if (output == nullptr || strcmp(output, "MaterialDescriptor") != 0) return 0;
  const AColor c = colorRule();
  source.printf("color %f %f %f %f\n", static_cast<double>(c.r), static_cast<double>(c.g),
                static_cast<double>(c.b), static_cast<double>(c.a));
  return 1;
}

// Maps the tag of the plain value to the key table kind that can animate it. Both colour tags
// share keyColor, and tags without a table, such as the object kinds, give keyNone.
int ParamValue::keyKindOfValue() const {
  switch (value.getType()) {
    case pv_number:
      return keyNumber;
    case pv_list:
      return keyValueList;
    case pv_point:
      return keyVector;
    case pv_matrix:
      return keyMatrix;
    case pv_color:
    case pv_acolor:
      return keyColor;
    case pv_transform:
      return keyTransform;
    case pv_vector_list:
      return keyVectorList;
    case pv_int_list:
      return keyIntList;
    case pv_color_list:
      return keyColorList;
    case pv_float_list:
      return keyFloatList;
    case pv_string:
      return keyString;
    case pv_string_list:
      return keyStringList;
    case pv_double_list:
      return keyDoubleList;
    case pv_transform_list:
      return keyTransformList;
    default:
      return keyNone;
  }
}

// With setState 0 the source property answers. Otherwise the table counts only while its kind
// matches the present value, so keys kept from another type are ignored.
int ParamValue::getNumKeys() {
  if (setState == 0) return sourceProperty != nullptr ? sourceProperty->getNumKeys() : 0;
  if ((flags & animated) == 0) return 0;
  const int kind = keyKindOfValue();
  if (kind == keyNone || keys.kind != kind) return 0;
  // A lone key counts only when animatedSet is also set; two or more need just the animated flag.
  if (keys.count == 1) return (flags & animatedSet) != 0 ? 1 : 0;
  return keys.count;
}

double ParamValue::getKeyTime(int index) {
  if (setState == 0) return sourceProperty != nullptr ? sourceProperty->getKeyTime(index) : 0.0;
  const int kind = keyKindOfValue();
  // A stale table or an index outside 0 to count - 1 gives time 0 and never reaches timeAt.
  if (kind == keyNone || keys.kind != kind || index < 0 || index >= keys.count) return 0.0;
  return keys.timeAt(index);
}

CharString& ParamValue::getPath(CharString& out, int index, double time) {
  // Unlike the texture views, this evaluates first, and a zero result empties out.
  if (evaluateAt(time) == 0) {
    out.release();
    return out;
  }
  if (value.getType() == pv_string_list) {
    // The whole list is joined to read one element, and the joined copy is dropped on return.
    const PtrArray<CharString> joined = value.getPathList();
    if (index >= 0 && index < joined.count)
      out = joined.data[index];
    else
      out.release();
    return out;
  }
  if (value.getType() == pv_list) {
    const PtrArray<PropertyValue> list = value.getList<PropertyValue>();
    if (index >= 0 && index < list.count)
      out = list.data[index].getPath();
    else
      out.release();
    return out;
  }
  // String keys bring the plain value to the time first.
  if (setState == 1) getString(index, time);
  // Here the directory is joined only if the relative-path switch is on, whereas getPathList above
  // joins regardless of it.
  out = value.getPath();
  return out;
}

}  // namespace LmUtils
