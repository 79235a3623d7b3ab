// Animation controllers and the animate mode. A controller answers its value at a time; a keyframe controller
// also answers its keys' times. The default transform controller keeps a node's transform: set while the
// animate mode is on it records a key at that time (replacing one at the same time); set while the mode is
// off it changes its one value, or, once it has keys, moves every key by the change at that time. Its value
// holds from one key to the next (before the first key, the first key's); its position, rotation and scale
// sub-controllers answer the parts of that value and the times of its keys. Left out: interpolation between
// keys, tangents, the host's other controller classes and setting a sub-controller on its own.
#pragma once

#include <vector>

#include "platform/host/MaxMath.h"
#include "platform/host/ReferenceTarget.h"

enum GetSetMethod { CTRL_ABSOLUTE, CTRL_RELATIVE };

// NumKeys of a controller that keeps no keys.
constexpr int NOT_KEYFRAMEABLE = -1;

// An animation controller. A transform controller asked with CTRL_RELATIVE for a Matrix3 multiplies its own
// transform in front of the one it is given.
class Control : public ReferenceTarget {
 public:
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) override {
    return REF_SUCCEED;
  }
  virtual void GetValue(TimeValue t, void* val, Interval& valid, GetSetMethod method = CTRL_ABSOLUTE) = 0;
  // val points to a value of the controller's type (a Matrix3 for a transform controller); a controller that
  // cannot be set leaves itself as it is.
  virtual void SetValue(TimeValue t, void* val, int commit = 1, GetSetMethod method = CTRL_ABSOLUTE) {
    (void)t, (void)val, (void)commit, (void)method;
  }
  virtual int NumKeys() { return NOT_KEYFRAMEABLE; }
  // The time of key i (ascending with i); 0 for an index out of range.
  virtual TimeValue GetKeyTime(int index) {
    (void)index;
    return 0;
  }
  // A transform controller's parts; null for other controllers.
  virtual Control* GetPositionController() { return nullptr; }
  virtual Control* GetRotationController() { return nullptr; }
  virtual Control* GetScaleController() { return nullptr; }
};

// The host's animate mode (the animate button), off when the host starts.
BOOL Animating();
void AnimateOn();
void AnimateOff();

// The tangent types that new keys get (smooth when the host starts); kept, not used by the stand-in's own
// controllers, which hold their value from key to key.
constexpr int BEZKEY_SMOOTH = 0;
constexpr int BEZKEY_LINEAR = 1;
int GetDefaultInTangentType();
int GetDefaultOutTangentType();
void SetDefaultTangentType(int dfltInTangentType, int dfltOutTangentType, BOOL writeInCfgFile = TRUE);

constexpr SClass_ID CTRL_FLOAT_CLASS_ID = 0x9003;
// The host's default float controller and its on/off controller (a float controller answering 0 or 1).
constexpr Class_ID HYBRIDINTERP_FLOAT_CLASS_ID(0x2007, 0);
constexpr Class_ID BOOLCNTRL_CLASS_ID(0x984b8d27, 0x938f3e43);

// A new float controller of the host's default class, and a new on/off controller: one value (0 at first),
// no keys; owned by whoever references it.
Control* NewDefaultFloatController();
Control* NewDefaultBoolController();

// A new transform controller of the host's default class: the identity, no keys; owned by whoever references
// it.
Control* NewDefaultMatrix3Controller();
