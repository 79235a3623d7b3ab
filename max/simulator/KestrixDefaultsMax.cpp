/*
 * Keeps defaults by parameter name in six hash maps and writes them into an object on request. The
 * set calls go through store, which enters or overwrites an entry; the number getters go through
 * lookup, which answers the entry or the caller's fallback. applyTo walks the filled slots of one
 * map after another and compares before it writes, so a parameter that already holds its default
 * gets no set call.
 */
#include "max/simulator/KestrixDefaultsMax.h"

#include <cstring>

#include "shading/KestrixParams.h"

namespace {

// Finds or enters name (a new entry holds the empty value) and overwrites its value.
template <class V>
bool store(LmUtils::StringHashMap<V>& table, const char* name, const V& value) {
  // A slot equal to the bucket count means no slot. The count is read after the insert because the
  // insert may grow the table: had it grown from 16 to 32 buckets, slot 16 would be a real one.
  const uint32_t slot = table.insert(name).slot;
  if (slot == table.getBucketCount()) return false;
  table.setValue(slot, value);
  return true;
}

template <class V>
V lookup(const LmUtils::StringHashMap<V>& table, const char* name, const V& fallback) {
  const uint32_t slot = table.findSlot(name);
  return slot == table.getBucketCount() ? fallback : table.getValue(slot);
}

// Unequal only when one is less or greater than the other: a NaN on either side counts as equal.
bool differs(float a, float b) {
  // Written without != because NaN != NaN is true, which would make applyTo write such a value
  // again on every call.
  return a < b || a > b;
}

}  // namespace

KestrixDefaultsMax::KestrixDefaultsMax()
    : ints(kSizeHint, kMaxLoad, kMinLoad),
      floats(kSizeHint, kMaxLoad, kMinLoad),
      points(kSizeHint, kMaxLoad, kMinLoad),
      texts(kSizeHint, kMaxLoad, kMinLoad),
      texmaps(kSizeHint, kMaxLoad, kMinLoad),
      nodes(kSizeHint, kMaxLoad, kMinLoad) {}

KestrixDefaultsMax::~KestrixDefaultsMax() = default;

int KestrixDefaultsMax::getInt(const char* name, int fallback) {
  return lookup(ints, name, fallback);
}

float KestrixDefaultsMax::getFloat(const char* name, float fallback) {
  return lookup(floats, name, fallback);
}

Point3 KestrixDefaultsMax::getPoint3(const char* name, Point3 fallback) {
  return lookup(points, name, fallback);
}

const char* KestrixDefaultsMax::getString(const char* name, const char* fallback) {
  const uint32_t slot = texts.findSlot(name);
  if (slot == texts.getBucketCount()) return fallback;
  // The copy shares the entry's text, which the entry keeps alive after the copy goes.
  const char* text = texts.getValue(slot).ptr();
  // An entry without text answers an empty string, so the fallback comes back only for a name that
  // has no entry.
  return text ? text : "";
}

bool KestrixDefaultsMax::setInt(const char* name, int value) {
  return store(ints, name, value);
}

bool KestrixDefaultsMax::setFloat(const char* name, float value) {
  return store(floats, name, value);
}

bool KestrixDefaultsMax::setPoint3(const char* name, const Point3& value) {
  return store(points, name, value);
}

bool KestrixDefaultsMax::setString(const char* name, const char* text) {
  // A null text becomes an empty one and still counts as stored, so applyTo empties the
  // parameter's text.
  return store(texts, name, LmUtils::CharString(text ? text : ""));
}

bool KestrixDefaultsMax::setTexmap(const char* name, Texmap* map) {
  // Null can be stored too; applyTo then clears the parameter's map. Only the pointer is kept
  // here.
  return store(texmaps, name, map);
}

bool KestrixDefaultsMax::setNode(const char* name, INode* node) {
  return store(nodes, name, node);
}

// The results of the set calls are dropped, so a name the object refuses does not keep the later
// ones from being written.
void KestrixDefaultsMax::applyTo(KestrixParams& params) {
  for (uint32_t slot : ints.slots()) {
    const char* name = ints.getKey(slot);
    const int value = ints.getValue(slot);
    if (params.getInt(name, 0.0, 0) != value) params.setInt(name, 0.0, value, 0);
  }
  for (uint32_t slot : floats.slots()) {
    const char* name = floats.getKey(slot);
    const float value = floats.getValue(slot);
    if (differs(params.getFloat(name, 0.0, 0), value)) params.setFloat(name, 0.0, value, 0);
  }
  for (uint32_t slot : points.slots()) {
    const char* name = points.getKey(slot);
    const Point3 value = points.getValue(slot);
    const LmUtils::Vector current = params.getPoint3(name, 0.0, 0);
    // One differing component writes all three: a stored (1, 2, 3) over a current (1, 2, 4) sets
    // the whole vector.
    if (differs(current.x, value.x) || differs(current.y, value.y) || differs(current.z, value.z)) {
      params.setPoint3(name, 0.0, LmUtils::Vector{value.x, value.y, value.z}, 0);
    }
  }
  for (uint32_t slot : texts.slots()) {
    const char* name = texts.getKey(slot);
    // This copy shares the text, so the pointer taken from it stays good through the comparison
    // and the set call.
    const LmUtils::CharString value = texts.getValue(slot);
    const char* text = value.ptr() ? value.ptr() : "";
    if (strcmp(params.getString(name, 0.0, 0).c_str(), text) != 0) params.setString(name, 0.0, text, 0);
  }
  for (uint32_t slot : texmaps.slots()) {
    const char* name = texmaps.getKey(slot);
    Texmap* value = texmaps.getValue(slot);
    if (params.getTexmap(name, 0.0, 0) != value) params.setTexmap(name, 0.0, value, 0);
  }
  for (uint32_t slot : nodes.slots()) {
    const char* name = nodes.getKey(slot);
    INode* value = nodes.getValue(slot);
    if (params.getNode(name, 0.0, 0) != value) params.setNode(name, 0.0, value, 0);
  }
}
