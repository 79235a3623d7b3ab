// Keys of animated values, and what happens when a text defines a property or an object again.
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "lmutils/base/QuickSort.h"
#include "lmutils/scene/model/PropertyValue.h"
#include "lmutils/scenefile/AST.h"
#include "lmutils/scenefile/ASTPools.h"
#include "lmutils/scenefile/CalculationVisitor.h"

namespace LmUtils {

namespace {

ASTPools* poolsOf(AST* node) {
  return node->owner;
}

// A node without pools gets a plain heap key, so addKey works for trees built with or without
// pools.
KeyList* newKey(ASTPools* pools) {
  return pools != nullptr ? pools->newKeyList() : new KeyList();
}

// The keys of an interpolation in time order, as pairs; the chain itself is not touched.
std::vector<ValueKeyPair> sortedKeyTimes(const InterpolateExpressionAST& node) {
  std::vector<ValueKeyPair> pairs;
  for (KeyList* key = node.firstKey; key != nullptr; key = key->next) {
    // Each time is evaluated and snapped afresh here, not read from keyTimes, so the result holds
    // even when that table could not grow.
    InterpolateExpressionAST::KeyTime pair = node.evaluateKeyTime(key);
    node.snapKeyTime(pair);
    // The sort moves pairs of a number and a time, so the key's address travels as an integer;
    // sortKeys and getCount cast it back.
    pairs.push_back(ValueKeyPair{reinterpret_cast<int64_t>(key), pair.time});
  }
  // The last index is inclusive, and an empty vector would give -1, hence the guard.
  if (!pairs.empty()) quickSortByKey(pairs.data(), 0, static_cast<int>(pairs.size()) - 1);
  return pairs;
}

bool sameName(const CharString& a, const CharString& b) {
  // strcmp must not see a null pointer. Two null names count as equal, while a null and a non-null
  // name differ.
  if (a.ptr() == nullptr || b.ptr() == nullptr) return a.ptr() == b.ptr();
  return strcmp(a.ptr(), b.ptr()) == 0;
}

}  // namespace

// A null key yields kMissingKeyTime. A key without a time expression, or one whose result is not a
// number, counts as time 0.
InterpolateExpressionAST::KeyTime InterpolateExpressionAST::evaluateKeyTime(KeyList* key) const {
  KeyTime pair{key, kMissingKeyTime};
  if (key == nullptr) return pair;
  pair.time = 0.0;
  if (key->time == nullptr) return pair;
  // A key time that asks for the time sees the base time.
  CalculationVisitor visitor;
  visitor.setTime(timeMode != 0 ? baseTime : 0.0);
  visitor.setNoInterpolation(0);
  visitor.evaluate(key->time);
  PropertyValue value;
  visitor.getResult(value);
  if (value.getType() == pv_number) pair.time = value.getDouble();
  return pair;
}

// With timeMode set, only the fractional part of a key time counts, measured from baseTime. With
// baseTime 10, a key at 3.25 moves to 10.25, one at -0.25 to 9.75, and one at 3 to exactly 10.
void InterpolateExpressionAST::snapKeyTime(KeyTime& pair) const {
  if (timeMode == 0) return;
  double whole = 0.0;
  const double fraction = std::modf(pair.time, &whole);
  pair.time = std::fabs(fraction) >= 1e-6 ? baseTime + fraction : baseTime;
}

// Appends in call order without sorting; a caller that adds keys out of time order has to call
// sortKeys afterwards, as merge does. If keyTimes cannot grow, the key still joins the chain and
// only its cached time is missing.
void InterpolateExpressionAST::addKey(ExpressionAST* time, ExpressionAST* value) {
  KeyList* key = newKey(poolsOf(this));
  key->time = time;
  key->value = value;
  key->next = nullptr;
  if (lastKey != nullptr)
    lastKey->next = key;
  else
    firstKey = key;
  lastKey = key;
  ++keyCount;
  KeyTime pair = evaluateKeyTime(key);
  snapKeyTime(pair);
  if (keyTimes.setCount(keyTimes.count + 1, false)) keyTimes[keyTimes.count - 1] = pair;
}

void InterpolateExpressionAST::sortKeys() {
  if (firstKey == nullptr) return;
  // All times are collected before any link changes, because sortedKeyTimes walks the same next
  // pointers that the loop below rewrites.
  const std::vector<ValueKeyPair> pairs = sortedKeyTimes(*this);
  keyTimes.count = 0;
  // Without memory for the table it stays empty; the bounds test in the loop then skips it and the
  // chain is sorted all the same.
  if (!keyTimes.setCount(static_cast<int>(pairs.size()), true)) keyTimes.count = 0;
  KeyList* previous = nullptr;
  for (size_t i = 0; i < pairs.size(); ++i) {
    KeyList* key = reinterpret_cast<KeyList*>(pairs[i].value);
    if (i < static_cast<size_t>(keyTimes.count)) keyTimes[static_cast<int>(i)] = KeyTime{key, pairs[i].key};
    if (previous != nullptr)
      previous->next = key;
    else
      firstKey = key;
    previous = key;
  }
  // The key that is now last may still point to one that moved ahead of it. Without this cut the
  // chain could become a ring and every walk over it would not end.
  previous->next = nullptr;
  lastKey = previous;
}

// Asks the key nearest to the given time for its count. With keys at 0 and 1, time 0.4 picks the
// first and 0.5 the second, since a tie goes to the later key.
int InterpolateExpressionAST::getCount(double time) {
  if (firstKey == nullptr) return -1;
  const std::vector<ValueKeyPair> pairs = sortedKeyTimes(*this);
  // Stands in for the time of a missing neighbour, so that before the first or after the last key
  // the existing one wins.
  const double far = std::numeric_limits<double>::max();
  const ValueKeyPair* earlier = nullptr;
  const ValueKeyPair* later = nullptr;
  for (const ValueKeyPair& pair : pairs) {
    if (pair.key >= time) {
      later = &pair;
      break;
    }
    earlier = &pair;
  }
  const double earlierTime = earlier != nullptr ? earlier->key : far;
  const double laterTime = later != nullptr ? later->key : far;
  const ValueKeyPair* chosen = std::fabs(time - earlierTime) >= std::fabs(time - laterTime) ? later : earlier;
  if (chosen == nullptr) return -1;
  KeyList* key = reinterpret_cast<KeyList*>(chosen->value);
  return key->value != nullptr ? key->value->getCount(time) : -1;
}

// Folds a second definition of a property into this one: it either replaces the value or turns
// both into keys of one interpolation. What is taken over is detached from newer, which
// addProperty releases afterwards.
void PropertyAST::merge(PropertyAST* newer, double previousTime, double currentTime) {
  ExpressionAST* older = value;
  ExpressionAST* incoming = newer->value;
  // Definitions less than 0.001 apart in time are the same moment, so the newer replaces the
  // older. An existing interpolation is exempt and gains keys instead.
  if (older != nullptr && older->isInterpolation() == 0 && std::fabs(previousTime - currentTime) < 0.001) {
    older->release();
    value = incoming;
    newer->value = nullptr;
    return;
  }
  InterpolateExpressionAST* interpolation = nullptr;
  if (older != nullptr && older->isInterpolation() != 0) {
    interpolation = static_cast<InterpolateExpressionAST*>(older);
  } else {
    interpolation = owner != nullptr ? owner->newInterpolate() : new InterpolateExpressionAST();
    interpolation->timeMode = 0;
    interpolation->baseTime = 0.0;
    value = interpolation;
    // The plain older value becomes the first key, at previousTime. A value defined at time 0 and
    // again at 1 thus ends as two keys, 0 and 1.
    if (older != nullptr) {
      ExpressionAST* time = owner != nullptr ? static_cast<ExpressionAST*>(owner->newNumber(previousTime))
                                             : new NumberExpressionAST();
      static_cast<NumberExpressionAST*>(time)->value = previousTime;
      interpolation->addKey(time, older);
    }
  }
  if (incoming != nullptr && incoming->isInterpolation() != 0) {
    auto* other = static_cast<InterpolateExpressionAST*>(incoming);
    // The other chain is spliced on whole, without copying keys. Its cached times are copied too,
    // but sortKeys evaluates them again with this interpolation's timeMode and baseTime.
    if (other->firstKey != nullptr) {
      if (interpolation->lastKey != nullptr)
        interpolation->lastKey->next = other->firstKey;
      else
        interpolation->firstKey = other->firstKey;
      interpolation->lastKey = other->lastKey;
      interpolation->keyCount += other->keyCount;
      const int base = interpolation->keyTimes.count;
      if (interpolation->keyTimes.setCount(base + other->keyTimes.count, false))
        for (int i = 0; i < other->keyTimes.count; ++i)
          interpolation->keyTimes[base + i] = other->keyTimes[i];
    }
    // The emptied interpolation stays attached to newer; clearing its chain keeps the moved keys
    // from belonging to two interpolations.
    other->firstKey = nullptr;
    other->lastKey = nullptr;
    other->keyCount = 0;
    other->keyTimes.count = 0;
  } else if (incoming != nullptr) {
    ExpressionAST* time = owner != nullptr ? static_cast<ExpressionAST*>(owner->newNumber(currentTime))
                                           : new NumberExpressionAST();
    static_cast<NumberExpressionAST*>(time)->value = currentTime;
    newer->value = nullptr;
    interpolation->addKey(time, incoming);
  }
  // The merged text is not resolved again, and evaluation searches the keys by time: keep them in order.
  interpolation->sortKeys();
}

void ObjectAST::addProperty(PropertyAST* property, double previousTime, double currentTime) {
  for (PropertyAST* existing = firstProperty; existing != nullptr; existing = existing->next) {
    if (sameName(existing->name, property->name)) {
      existing->merge(property, previousTime, currentTime);
      // Its value has been moved or emptied by merge, so only the shell goes.
      property->release();
      return;
    }
  }
  // New names go to the front, so the list runs in reverse order of addition.
  property->next = firstProperty;
  firstProperty = property;
}

void ObjectAST::mergeFrom(ObjectAST* other, double previousTime, double currentTime) {
  PropertyAST* property = other->firstProperty;
  other->firstProperty = nullptr;
  while (property != nullptr) {
    // The successor is saved first, because addProperty either relinks the property into this list
    // or releases it.
    PropertyAST* following = property->next;
    property->next = nullptr;
    addProperty(property, previousTime, currentTime);
    property = following;
  }
}

}  // namespace LmUtils
