/*
 * Reads and writes the parameters of host parameter blocks by name. A call has findParam turn the
 * name into a block and an id, converts its time into a host tick where it takes one, and passes
 * the request to that block. A null block, not the id, marks an unknown name, since 0 can be a
 * real id; getters then answer zero, null or an empty text, and setters 0. Reads round a time to
 * the nearest tick, while writes cut off its fraction.
 */
#include "max/simulator/KestrixParamsMax.h"

#include <climits>
#include <cmath>

#include "max/simulator/SceneMath.h"
#include "platform/host/INode.h"
#include "platform/host/Texmap.h"

using KYXUtils::KyxString;

namespace {

// The block's Append for one element holding the value: plain values by address, references and Point3
// values through a pointer to them.
int appendOne(IParamBlock2* block, ParamID id, int value) {
  return block->Append(id, 1, &value, 0);
}
int appendOne(IParamBlock2* block, ParamID id, float value) {
  return block->Append(id, 1, &value, 0);
}
int appendOne(IParamBlock2* block, ParamID id, Point3 value) {
  // The host takes an array of pointers to Point3, here an array of one. Both the pointer and the
  // value it points to are locals that last just for the call.
  Point3* element = &value;
  return block->Append(id, 1, &element, 0);
}
int appendOne(IParamBlock2* block, ParamID id, const MCHAR* text) {
  return block->Append(id, 1, &text, 0);
}
int appendOne(IParamBlock2* block, ParamID id, INode* node) {
  return block->Append(id, 1, &node, 0);
}
int appendOne(IParamBlock2* block, ParamID id, Texmap* map) {
  return block->Append(id, 1, &map, 0);
}

}  // namespace

// Answers -1 for a null block or name, for a block without a descriptor and for a name the
// descriptor does not list. The descriptor works with wide names, hence the conversion.
ParamID getParamIdByName(IParamBlock2* block, const char* name) {
  if (!block || !name) return -1;
  KyxString wide(name);
  ParamBlockDesc2* desc = block->GetDesc();
  ParamID id = -1;
  if (desc) {
    const int index = desc->NameToIndex(wide.getWide());
    // The index is a position in the descriptor, not the id; the id has to be read from the
    // definition at that position.
    if (index >= 0 && index < desc->Count()) id = desc->GetParamDefByIndex(index).ID;
  }
  // Pairs with GetDesc above. The id is copied out first, because the descriptor is not to be used
  // after its release.
  block->ReleaseDesc();
  return id;
}

namespace {

// A whole number of ticks as a host time: beyond the host's range it stops at the range's ends, and a time
// that is not a number is tick 0 (a script may hand in any double; converting those would be undefined).
TimeValue clampTicks(double ticks) {
  if (!(ticks == ticks)) return 0;
  if (ticks >= 2147483647.0) return INT_MAX;
  if (ticks <= -2147483648.0) return INT_MIN;
  return TimeValue(ticks);
}

}  // namespace

// Rounds to the nearest tick, halves upward: 2.4 gives 2, 2.5 gives 3 and -2.5 gives -2. The range
// test is negated so that a NaN, which fails every comparison, also takes the early way out and
// becomes tick 0. A time of 5e9 leaves there too and ends at 2147483647.
TimeValue KestrixParamsMax::readTime(double time) {
  // Out of the host's range before narrowing, so that no double too large for a float is narrowed.
  if (!(std::fabs(time) < 4294967296.0)) return clampTicks(time);
  return clampTicks(std::floor(double(float(time) + 0.5f)));
}

// Cuts toward zero: 2.7 gives 2 and -2.7 gives -2. readTime turns the same 2.7 into 3, so a value
// set and read back at a fractional time may meet two different ticks; at a whole time such as 160
// both use the same one.
TimeValue KestrixParamsMax::writeTime(double time) {
  return clampTicks(std::trunc(time));
}

// Discards the message, so the NOT FOUND calls below leave no output; callers learn of a failure
// from the returned value alone.
void KestrixParamsMax::trace(const char* format, ...) {
  (void)format;
}

// The first block that knows the name wins: with the blocks null, A and B and a name found in both
// A and B, the answer is A's id. Null entries are passed over, because getParamIdByName answers -1
// for them. When nothing matches, the result is 0 with block null, so a caller must test block
// before using the id.
ParamID KestrixParamsMax::findParamInBlocks(const char* name, IParamBlock2* const* blocks, int count,
                                            IParamBlock2*& block) {
  block = nullptr;
  if (!name || !blocks) return 0;
  for (int b = 0; b < count; ++b) {
    const ParamID id = getParamIdByName(blocks[b], name);
    if (id != -1) {
      block = blocks[b];
      return id;
    }
  }
  return 0;
}

// The wide-name forms convert the name and call the narrow form. The temporary string lives to the
// end of the full expression, so its c_str pointer holds for the whole inner call.
int KestrixParamsMax::getIntW(const WCHAR* name, double time, int element) {
  return getInt(KyxString(name).c_str(), time, element);
}

float KestrixParamsMax::getFloatW(const WCHAR* name, double time, int element) {
  return getFloat(KyxString(name).c_str(), time, element);
}

LmUtils::Vector KestrixParamsMax::getPoint3W(const WCHAR* name, double time, int element) {
  return getPoint3(KyxString(name).c_str(), time, element);
}

Texmap* KestrixParamsMax::getTexmapW(const WCHAR* name, double time, int element) {
  return getTexmap(KyxString(name).c_str(), time, element);
}

INode* KestrixParamsMax::getNodeW(const WCHAR* name, double time, int element) {
  return getNode(KyxString(name).c_str(), time, element);
}

int KestrixParamsMax::getCountW(const WCHAR* name) {
  return getCount(KyxString(name).c_str());
}

// Answers one constant for every time and consults no block.
float KestrixParamsMax::getLegacyCurveScale(double time) {
  (void)time;
  return kLegacyCurveScale;
}

// The factor is 1 whatever the frame, null included, so scaling by it changes nothing.
float KestrixParamsMax::getDensityScale(KestrixFrameData* frame) {
  (void)frame;
  return 1.0f;
}

// A missing name reads as 0, which the caller cannot tell from a stored 0.
int KestrixParamsMax::getInt(const char* name, double time, int element) {
  IParamBlock2* block = nullptr;
  const ParamID id = findParam(name, block);
  if (!block) return 0;
  return block->GetInt(id, readTime(time), element);
}

float KestrixParamsMax::getFloat(const char* name, double time, int element) {
  IParamBlock2* block = nullptr;
  const ParamID id = findParam(name, block);
  if (!block) {
    trace("Get %s[%d]:NOT FOUND\n", name, element);
    return 0.0f;
  }
  return block->GetFloat(id, readTime(time), element);
}

LmUtils::Vector KestrixParamsMax::getPoint3(const char* name, double time, int element) {
  IParamBlock2* block = nullptr;
  const ParamID id = findParam(name, block);
  if (!block) {
    trace("Get %s[%d]:NOT FOUND\n", name, element);
    return {0.0f, 0.0f, 0.0f};
  }
  return toVector(block->GetPoint3(id, readTime(time), element));
}

KyxString KestrixParamsMax::getString(const char* name, double time, int element) {
  IParamBlock2* block = nullptr;
  const ParamID id = findParam(name, block);
  if (!block) {
    trace("Get %s[%d]:NOT FOUND\n", name, element);
    return KyxString();
  }
  // A block without a text for the element answers null; callers always get a string.
  const MCHAR* text = block->GetStr(id, readTime(time), element);
  return text ? KyxString(text) : KyxString();
}

Texmap* KestrixParamsMax::getTexmap(const char* name, double time, int element) {
  IParamBlock2* block = nullptr;
  const ParamID id = findParam(name, block);
  if (!block) {
    trace("Get %s[%d]:NOT FOUND\n", name, element);
    return nullptr;
  }
  return block->GetTexmap(id, readTime(time), element);
}

// Null means either an unknown name or an element that holds no node.
INode* KestrixParamsMax::getNode(const char* name, double time, int element) {
  IParamBlock2* block = nullptr;
  const ParamID id = findParam(name, block);
  if (!block) {
    trace("Get %s[%d]:NOT FOUND\n", name, element);
    return nullptr;
  }
  return block->GetINode(id, readTime(time), element);
}

int KestrixParamsMax::getCount(const char* name) {
  IParamBlock2* block = nullptr;
  const ParamID id = findParam(name, block);
  if (!block) {
    trace("Count %s:NOT FOUND\n", name);
    return 0;
  }
  return block->Count(id);
}

// Answers 1 only when the name was found and the block took the value. A refusal by the block
// gives the same 0 as an unknown name; the other typed setters follow this pattern.
int KestrixParamsMax::setNode(const char* name, double time, INode* node, int element) {
  IParamBlock2* block = nullptr;
  const ParamID id = findParam(name, block);
  if (block && block->SetValue(id, writeTime(time), node, element)) return 1;
  trace("Set %s[%d]:NOT FOUND\n", name, element);
  return 0;
}

int KestrixParamsMax::setTexmap(const char* name, double time, Texmap* map, int element) {
  IParamBlock2* block = nullptr;
  const ParamID id = findParam(name, block);
  if (block && block->SetValue(id, writeTime(time), map, element)) return 1;
  trace("Set %s[%d]:NOT FOUND\n", name, element);
  return 0;
}

int KestrixParamsMax::setString(const char* name, double time, const char* text, int element) {
  IParamBlock2* block = nullptr;
  const ParamID id = findParam(name, block);
  if (block) {
    // A null text is set as an empty one. The converted string is a named local so that the wide
    // pointer stays valid during SetValue.
    KyxString wide(text ? text : "");
    if (block->SetValue(id, writeTime(time), wide.getWide(), element)) return 1;
  }
  trace("Set %s[%d]:NOT FOUND\n", name, element);
  return 0;
}

int KestrixParamsMax::setPoint3(const char* name, double time, const LmUtils::Vector& value, int element) {
  IParamBlock2* block = nullptr;
  const ParamID id = findParam(name, block);
  if (block) {
    const Point3 copy = toPoint3(value);
    if (block->SetValue(id, writeTime(time), copy, element)) return 1;
  }
  trace("Set %s[%d]:NOT FOUND\n", name, element);
  return 0;
}

int KestrixParamsMax::setFloat(const char* name, double time, float value, int element) {
  IParamBlock2* block = nullptr;
  const ParamID id = findParam(name, block);
  if (block && block->SetValue(id, writeTime(time), value, element)) return 1;
  trace("Set %s[%d]:NOT FOUND\n", name, element);
  return 0;
}

int KestrixParamsMax::setInt(const char* name, double time, int value, int element) {
  IParamBlock2* block = nullptr;
  const ParamID id = findParam(name, block);
  if (block && block->SetValue(id, writeTime(time), value, element)) return 1;
  trace("Set %s[%d]:NOT FOUND\n", name, element);
  return 0;
}

int KestrixParamsMax::setCount(const char* name, int count) {
  IParamBlock2* block = nullptr;
  const ParamID id = findParam(name, block);
  if (!block) {
    trace("Set Count %s:NOT FOUND\n", name);
    return 0;
  }
  // The stand-in block tells a refused resize (a plain parameter); it is not reported as done.
  return block->SetCount(id, count) ? 1 : 0;
}

// Start and number reach the block unchecked, and the block's own answer is returned.
int KestrixParamsMax::deleteItems(const char* name, int start, int number) {
  IParamBlock2* block = nullptr;
  const ParamID id = findParam(name, block);
  if (!block) {
    trace("Delete %s:NOT FOUND\n", name);
    return 0;
  }
  return block->Delete(id, start, number);
}

// Appends the value copies times and answers the index of the first new element; the type of value
// picks the matching appendOne. An unknown name answers 0, just as a first append to an empty
// table does, so 0 alone does not tell success.
template <class T>
int KestrixParamsMax::appendCopies(const char* name, int copies, T value) {
  IParamBlock2* block = nullptr;
  const ParamID id = findParam(name, block);
  if (!block) {
    trace("Append %s:NOT FOUND\n", name);
    return 0;
  }
  // Must be taken before the loop: with 3 elements and 2 copies it is 3, and the new elements are
  // 3 and 4. With copies at 0 or below nothing is appended and the current count comes back.
  const int first = block->Count(id);
  for (int c = 0; c < copies; ++c) appendOne(block, id, value);
  return first;
}

int KestrixParamsMax::appendNode(const char* name, int copies, INode* node) {
  return appendCopies(name, copies, node);
}

int KestrixParamsMax::appendTexmap(const char* name, int copies, Texmap* map) {
  return appendCopies(name, copies, map);
}

int KestrixParamsMax::appendString(const char* name, int copies, const char* text) {
  // Converted once; every appended element copies it.
  KyxString wide(text ? text : "");
  return appendCopies(name, copies, wide.getWide());
}

int KestrixParamsMax::appendPoint3(const char* name, int copies, const LmUtils::Vector& value) {
  return appendCopies(name, copies, toPoint3(value));
}

int KestrixParamsMax::appendFloat(const char* name, int copies, float value) {
  return appendCopies(name, copies, value);
}

int KestrixParamsMax::appendInt(const char* name, int copies, int value) {
  return appendCopies(name, copies, value);
}

// Has no result, so an unknown name passes without the caller noticing.
void KestrixParamsMax::reset(const char* name, int element) {
  IParamBlock2* block = nullptr;
  const ParamID id = findParam(name, block);
  if (!block) {
    trace("Reset %s[%d]:NOT FOUND\n", name, element);
    return;
  }
  block->Reset(id, element, TRUE, TRUE);
}

// Answers the first element that holds the node, or -1 when none does, the table is empty or the
// name is unknown. Elements are read at tick 0, whatever the scene's current time. A null node
// finds the first empty element: in the table A, null, B, null that is index 1.
int KestrixParamsMax::indexOfNode(const char* name, INode* node) {
  const int count = getCount(name);
  IParamBlock2* block = nullptr;
  const ParamID id = findParam(name, block);
  if (!block || count < 1) return -1;
  for (int i = 0; i < count; ++i) {
    if (block->GetINode(id, 0, i) == node) return i;
  }
  return -1;
}
