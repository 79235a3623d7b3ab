// The host's exposure control: the render settings' tone operator, reached through the core interface
// TONE_OPERATOR_INTERFACE. No tone operator is set until a test or a script sets one. The stand-in's tone
// operator is only its physical scale: the luminance (candelas per square metre) that a rendered value of 1
// stands for.
#pragma once

#include "platform/host/FunctionPublishing.h"
#include "platform/host/MaxTypes.h"

constexpr Interface_ID TONE_OPERATOR_INTERFACE(0x1563269c, 0x7ec41d84);

class ToneOperator {
 public:
  explicit ToneOperator(float physicalUnit = 1500.0f) : physicalUnit(physicalUnit) {}
  virtual ~ToneOperator() = default;
  // The physical scale at t; valid is narrowed to the time the value holds (always: it is not animated).
  virtual float GetPhysicalUnit(TimeValue t, Interval& valid) const;
  virtual void SetPhysicalUnit(float value, TimeValue t);

 private:
  float physicalUnit;
};

class ToneOperatorInterface : public FPStaticInterface {
 public:
  ToneOperatorInterface();
  // The current tone operator, or null; not owned.
  virtual ToneOperator* GetToneOperator() const { return current; }
  virtual void SetToneOperator(ToneOperator* op) { current = op; }

 private:
  ToneOperator* current = nullptr;
};
