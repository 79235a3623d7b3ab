/*
 * Implements the host's default controllers and the global animate mode that decides how a
 * transform is set. The transform controller stores whole matrices, either one value or a sorted
 * list of keys. Its three part controllers store nothing: they ask their owner for the matrix and
 * split off position, rotation or scale. The float controller, which also serves as the on/off
 * controller, holds a single value for all times.
 */
#include "platform/host/Control.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

namespace {

bool animateModeOn = false;
int defaultInTangent = BEZKEY_SMOOTH;
int defaultOutTangent = BEZKEY_SMOOTH;

// The scale factors of a transform without shear: the lengths of its axes, all negated for a mirroring one.
Point3 transformScaleFactors(const Matrix3& m) {
  Point3 s(m.GetRow(0).Length(), m.GetRow(1).Length(), m.GetRow(2).Length());
  // A negative triple product means the axes are mirrored. Rows (-2,0,0), (0,3,0), (0,0,4) have
  // lengths 2, 3, 4 and product -24, so the factors become -2, -3, -4. Dividing the rows by them
  // leaves a proper rotation, which a quaternion can express.
  if (DotProd(m.GetRow(0), CrossProd(m.GetRow(1), m.GetRow(2))) < 0) s = -s;
  return s;
}

// The quaternion whose matrix (Quat::MakeMatrix) is the rotation part of m.
Quat transformRotation(const Matrix3& m) {
  Point3 s = transformScaleFactors(m);
  Point3 r[3] = {m.GetRow(0), m.GetRow(1), m.GetRow(2)};
  // An axis of length zero is left as it is, which avoids a division by zero.
  for (int i = 0; i < 3; ++i)
    if (s[i] != 0) r[i] = r[i] / s[i];
  float trace = r[0].x + r[1].y + r[2].z;
  // k is four times the quaternion component that the branch computes first. The trace decides
  // whether w is large enough to divide by; if not, the largest diagonal element picks x, y or z.
  // For a proper rotation k is thus at least 2. The mirrored example above gives the diagonal 1,
  // -1, -1, trace -1 and k = 4, hence (1,0,0,0), a half turn about x.
  if (trace > 0) {
    float k = std::sqrt(trace + 1) * 2;
    return {(r[2].y - r[1].z) / k, (r[0].z - r[2].x) / k, (r[1].x - r[0].y) / k, k / 4};
  }
  if (r[0].x > r[1].y && r[0].x > r[2].z) {
    float k = std::sqrt(1 + r[0].x - r[1].y - r[2].z) * 2;
    return {k / 4, (r[0].y + r[1].x) / k, (r[0].z + r[2].x) / k, (r[2].y - r[1].z) / k};
  }
  if (r[1].y > r[2].z) {
    float k = std::sqrt(1 + r[1].y - r[0].x - r[2].z) * 2;
    return {(r[0].y + r[1].x) / k, k / 4, (r[1].z + r[2].y) / k, (r[0].z - r[2].x) / k};
  }
  float k = std::sqrt(1 + r[2].z - r[0].x - r[1].y) * 2;
  return {(r[0].z + r[2].x) / k, (r[1].z + r[2].y) / k, k / 4, (r[1].x - r[0].y) / k};
}

class DefaultMatrix3Control;

// One part of the default transform controller: answers that part of its value and the times of its keys.
class TransformPartControl : public Control {
 public:
  enum Part { kPosition, kRotation, kScale };
  TransformPartControl(DefaultMatrix3Control& owner, Part part) : owner(owner), part(part) {}
  void GetValue(TimeValue t, void* val, Interval& valid, GetSetMethod method = CTRL_ABSOLUTE) override;
  int NumKeys() override;
  TimeValue GetKeyTime(int index) override;

 private:
  // The part lives inside its owner as a member, so this reference stays valid exactly as long as
  // the part does.
  DefaultMatrix3Control& owner;
  Part part;
};

class DefaultMatrix3Control : public Control {
 public:
  void GetValue(TimeValue t, void* val, Interval& valid, GetSetMethod method = CTRL_ABSOLUTE) override {
    Matrix3* out = static_cast<Matrix3*>(val);
    // With keys the value can change at the next one, so the answer is vouched for at time t only.
    // Without keys the caller's interval stays untouched.
    if (!keys.empty()) valid &= Interval(t, t);
    *out = method == CTRL_RELATIVE ? valueAt(t) * *out : valueAt(t);
  }
  void SetValue(TimeValue t, void* val, int, GetSetMethod) override {
    const Matrix3& m = *static_cast<const Matrix3*>(val);
    if (Animating()) {
      // Finds the first key not earlier than t: either the one to overwrite or the place to
      // insert. This keeps the list sorted and free of duplicate times, which both binary searches
      // need.
      auto at = std::lower_bound(
          keys.begin(), keys.end(), t,
          [](const std::pair<TimeValue, Matrix3>& k, TimeValue time) { return k.first < time; });
      if (at != keys.end() && at->first == t)
        at->second = m;
      else
        keys.insert(at, {t, m});
    } else if (keys.empty()) {
      value = m;
    } else {
      // Multiplying the key in effect at t by this change gives exactly m, and the other keys move
      // along. With pure translations at x = 10 and x = 30, setting x = 15 at the first key yields
      // 15 and 35. The value at t must be invertible.
      Matrix3 change = Inverse(valueAt(t)) * m;
      for (auto& key : keys) key.second = key.second * change;
    }
    NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
  }
  int NumKeys() override { return static_cast<int>(keys.size()); }
  TimeValue GetKeyTime(int index) override { return index >= 0 && index < NumKeys() ? keys[index].first : 0; }
  Control* GetPositionController() override { return &position; }
  Control* GetRotationController() override { return &rotation; }
  Control* GetScaleController() override { return &scale; }

  Matrix3 valueAt(TimeValue t) const {
    if (keys.empty()) return value;
    // Finds the first key later than t; the one before it is in effect. With keys at 0 and 100,
    // time 50 answers key 0, time 100 answers key 100, and time -10 falls back to the first key.
    auto after = std::upper_bound(
        keys.begin(), keys.end(), t,
        [](TimeValue time, const std::pair<TimeValue, Matrix3>& k) { return time < k.first; });
    return after == keys.begin() ? keys.front().second : std::prev(after)->second;
  }

 private:
  Matrix3 value;
  std::vector<std::pair<TimeValue, Matrix3>> keys;  // ascending by time, one per time
  TransformPartControl position{*this, TransformPartControl::kPosition};
  TransformPartControl rotation{*this, TransformPartControl::kRotation};
  TransformPartControl scale{*this, TransformPartControl::kScale};
};

// The type behind val depends on the part: Point3 for position, Quat for rotation, ScaleValue for
// scale. The method argument is ignored, so the answer is absolute even for CTRL_RELATIVE.
void TransformPartControl::GetValue(TimeValue t, void* val, Interval& valid, GetSetMethod) {
  Matrix3 m;
  owner.GetValue(t, &m, valid);
  if (part == kPosition)
    *static_cast<Point3*>(val) = m.GetTrans();
  else if (part == kRotation)
    *static_cast<Quat*>(val) = transformRotation(m);
  else
    *static_cast<ScaleValue*>(val) = ScaleValue(transformScaleFactors(m));
}

int TransformPartControl::NumKeys() {
  return owner.NumKeys();
}

TimeValue TransformPartControl::GetKeyTime(int index) {
  return owner.GetKeyTime(index);
}

}  // namespace

BOOL Animating() {
  return animateModeOn ? TRUE : FALSE;
}

void AnimateOn() {
  animateModeOn = true;
}

void AnimateOff() {
  animateModeOn = false;
}

int GetDefaultInTangentType() {
  return defaultInTangent;
}

int GetDefaultOutTangentType() {
  return defaultOutTangent;
}

// The values are stored without a range check, and the third argument has no effect.
void SetDefaultTangentType(int dfltInTangentType, int dfltOutTangentType, BOOL) {
  defaultInTangent = dfltInTangentType;
  defaultOutTangent = dfltOutTangentType;
}

namespace {

// One float; an on/off controller keeps it at 0 or 1.
class DefaultFloatControl : public Control {
 public:
  explicit DefaultFloatControl(bool onOff) : onOff(onOff) {}
  Class_ID ClassID() override { return onOff ? BOOLCNTRL_CLASS_ID : HYBRIDINTERP_FLOAT_CLASS_ID; }
  SClass_ID SuperClassID() override { return CTRL_FLOAT_CLASS_ID; }
  void GetValue(TimeValue, void* val, Interval& valid, GetSetMethod) override {
    *static_cast<float*>(val) = value;
    valid = FOREVER;
  }
  void SetValue(TimeValue, void* val, int, GetSetMethod) override {
    const float v = *static_cast<float*>(val);
    // For an on/off controller anything but zero counts as on, so 0.25 and -3 are both stored as
    // 1.
    value = onOff ? (v != 0.0f ? 1.0f : 0.0f) : v;
  }

 private:
  bool onOff;
  float value = 0.0f;
};

}  // namespace

Control* NewDefaultFloatController() {
  return new DefaultFloatControl(false);
}

Control* NewDefaultBoolController() {
  return new DefaultFloatControl(true);
}

Control* NewDefaultMatrix3Controller() {
  return new DefaultMatrix3Control;
}
