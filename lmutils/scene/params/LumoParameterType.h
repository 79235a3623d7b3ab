// The value types of renderer plug-in parameters and their names.
#pragma once

#include <cstdint>

namespace LmUtils {

enum LumoParameterType : int32_t {
  paramtype_int = 0,
  paramtype_float = 1,
  paramtype_double = 2,
  // Stored and read as an integer.
  paramtype_bool = 3,
  paramtype_vector = 4,
  paramtype_color = 5,
  paramtype_acolor = 6,
  paramtype_matrix = 7,
  // Read as a TraceTransform.
  paramtype_transform = 8,
  paramtype_string = 9,
  // A reference to another plug-in.
  paramtype_object = 10,
  // A colour texture: a plug-in answering TextureInterface.
  paramtype_texture = 11,
  // A list whose elements are themselves parameters.
  paramtype_list = 12,
  paramtype_texture_float = 13,
  paramtype_texture_int = 14,
  paramtype_texture_vector = 15,
  paramtype_texture_matrix = 16,
  paramtype_texture_transform = 17,
  // Values a plug-in produces rather than receives: never defaulted, never filled by the cache pass.
  paramtype_output_texture = 1000,
  paramtype_output_texture_float = 1001,
  paramtype_output_texture_int = 1002,
  paramtype_output_texture_vector = 1003,
  paramtype_output_texture_matrix = 1004,
  paramtype_output_texture_transform = 1005,
  // What a parameter answers when it says nothing about its type.
  paramtype_unspecified = 10000,
};

inline bool isOutputParamType(int type) {
  return type >= paramtype_output_texture && type <= paramtype_output_texture_transform;
}

// The enumerator's name as static text; "paramtype_unknown" for any value outside the enumeration.
const char* lumoParameterTypeAsString(LumoParameterType type);

}  // namespace LmUtils
