/*
 * Turns a parameter type value into static text by way of two tables, one for the plain types and
 * one for the output types. Both are indexed by position, so their entries must stay in the order
 * of the enumeration's values.
 */
#include "lmutils/scene/params/LumoParameterType.h"

namespace LmUtils {

const char* lumoParameterTypeAsString(LumoParameterType type) {
  static const char* const kPlain[] = {
      "paramtype_int",
      "paramtype_float",
      "paramtype_double",
      "paramtype_bool",
      "paramtype_vector",
      "paramtype_color",
      "paramtype_acolor",
      "paramtype_matrix",
      "paramtype_transform",
      "paramtype_string",
      "paramtype_object",
      "paramtype_texture",
      "paramtype_list",
      "paramtype_texture_float",
      "paramtype_texture_int",
      "paramtype_texture_vector",
      "paramtype_texture_matrix",
      "paramtype_texture_transform",
  };
  static const char* const kOutput[] = {
      "paramtype_output_texture",        "paramtype_output_texture_float",
      "paramtype_output_texture_int",    "paramtype_output_texture_vector",
      "paramtype_output_texture_matrix", "paramtype_output_texture_transform",
  };
  const int value = type;
  // The 18 entries cover 0 to 17; a negative value or 18 falls through to the later checks.
  if (value >= 0 && value < int(sizeof(kPlain) / sizeof(kPlain[0]))) return kPlain[value];
  // Output values start at 1000, so 1003 picks entry 3, the vector texture.
  if (isOutputParamType(value)) return kOutput[value - paramtype_output_texture];
  if (value == paramtype_unspecified) return "paramtype_unspecified";
  return "paramtype_unknown";
}

}  // namespace LmUtils
