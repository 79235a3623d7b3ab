// Stored defaults by parameter name: six tables, one per value kind (int, float, Point3, text, texture map,
// node), each an open-addressing string hash map keyed by an owned copy of the name. Storing a name again
// overwrites its value; a look-up of a name never stored answers the caller's fallback. applyTo writes the
// stored defaults into an object through its name-keyed access, touching only values that differ.
#pragma once

#include "lmutils/base/CharString.h"
#include "lmutils/base/HashMap.h"
#include "max/simulator/KestrixDefaults.h"

class KestrixParams;
class Texmap;
class INode;

class KestrixDefaultsMax : public KestrixDefaults {
 public:
  // Every table starts empty for about ten names (16 buckets), growing past 80 % load.
  static constexpr uint32_t kSizeHint = 10;
  static constexpr float kMaxLoad = 0.8f;
  static constexpr float kMinLoad = 0.25f;

  KestrixDefaultsMax();
  ~KestrixDefaultsMax() override;
  KestrixDefaultsMax(const KestrixDefaultsMax&) = delete;
  KestrixDefaultsMax& operator=(const KestrixDefaultsMax&) = delete;

  int getInt(const char* name, int fallback) override;
  float getFloat(const char* name, float fallback) override;
  Point3 getPoint3(const char* name, Point3 fallback) override;
  // The stored text of name, valid while the name's entry is neither overwritten nor the object deleted;
  // else fallback.
  const char* getString(const char* name, const char* fallback);

  // Store a default: the name is found or entered, then its value overwritten. False when the table could
  // not take a new name (no memory) or the name is null.
  bool setInt(const char* name, int value);
  bool setFloat(const char* name, float value);
  bool setPoint3(const char* name, const Point3& value);
  bool setString(const char* name, const char* text);
  bool setTexmap(const char* name, Texmap* map);
  bool setNode(const char* name, INode* node);

  // Writes every stored default into params at time 0, element 0, table by table in the order above and
  // within a table in bucket order, where the object's current value differs: ints, maps and nodes by
  // equality, floats and Point3 components when one is less or greater than the other (so a NaN on either
  // side never writes), texts by comparison.
  void applyTo(KestrixParams& params);

  // Declared in table order; destroyed in reverse.
  LmUtils::StringHashMap<int> ints;
  LmUtils::StringHashMap<float> floats;
  LmUtils::StringHashMap<Point3> points;
  LmUtils::StringHashMap<LmUtils::CharString> texts;
  LmUtils::StringHashMap<Texmap*> texmaps;
  LmUtils::StringHashMap<INode*> nodes;
};
