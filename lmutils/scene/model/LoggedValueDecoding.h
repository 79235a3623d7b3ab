// Decoding of the value bytes of logged parameter changes: number values with their key tables, typed lists
// with and without keys, and the value pieces of generic lists.
//
// The bytes are little-endian and packed, as the command queue writes them. Every decoder is given the size
// of the bytes it may read and checks each count against it before anything is written: bytes that are cut
// short, or that name more elements than they hold, change nothing and answer false (or -1).
#pragma once

#include <cstddef>
#include <cstdint>

#include "lmutils/scene/params/LumoParameterType.h"

namespace LmUtils {

class ParamValue;
class PropertyValue;

// The forms of a logged value (the form word in front of the value bytes).
enum LoggedValueForm : int32_t {
  formNotList = 0,
  formList = 1,
  formGenericList = 2,
  formKeyedStrings = 3,
  formAnimatedList = 5,
};

// data points at the form word of an int, float or double value: a key table (form 0; more than one key
// animates the value), a list per key (form 5) or a plain list (any other form; animation off). The value's
// keys are cleared first.
bool applyIntValue(ParamValue& pv, const void* data, size_t size);
bool applyFloatValue(ParamValue& pv, const void* data, size_t size);
bool applyDoubleValue(ParamValue& pv, const void* data, size_t size);

// data points at an animated list (after the form word): one list per key, written at the key's time; more
// than one key animates the value. Types 0, 1, 2, 4, 5 and 8.
bool applyAnimatedList(ParamValue& pv, LumoParameterType type, const void* data, size_t size);
// data points at a plain list, written at time 0 with animation off. Types 4, 5, 6 (12-byte colours) and 8.
bool applyList(ParamValue& pv, LumoParameterType type, const void* data, size_t size);

// One piece of a generic list, after its marker and type: with marker 1 one value, with any marker m >= 0 a
// list of m elements. Types 0, 1, 2, 4, 5 and 6 (acolor lists hold 12-byte colours). Answers the bytes read,
// or -1 (out unchanged) for a piece that the bytes do not hold, another marker or another type.
int readPieceValue(PropertyValue& out, int marker, LumoParameterType type, const void* data, size_t size);
// An animated piece (marker -1) at the cursor: out becomes the value of its last key (each key decoded as a
// piece whose marker is its element count); the cursor moves past the piece. False, with out and the cursor
// unchanged, when the bytes up to end do not hold it.
bool readAnimatedPiece(PropertyValue& out, LumoParameterType type, const unsigned char*& cursor,
                       const unsigned char* end);

}  // namespace LmUtils
