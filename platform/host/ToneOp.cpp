#include "platform/host/ToneOp.h"

float ToneOperator::GetPhysicalUnit(TimeValue t, Interval& valid) const {
  (void)t, (void)valid;
  return physicalUnit;
}

void ToneOperator::SetPhysicalUnit(float value, TimeValue t) {
  (void)t;
  physicalUnit = value;
}

ToneOperatorInterface::ToneOperatorInterface()
    : FPStaticInterface(TONE_OPERATOR_INTERFACE, u"IToneOperatorInterface", 0, nullptr, FP_CORE) {}

namespace {

// Registered while the library loads, as the host's interface exists before any plug-in asks for it; never
// destroyed, since a plug-in may still ask during the program's end.
[[maybe_unused]] ToneOperatorInterface* const toneOperatorInterfaceAtLoad = new ToneOperatorInterface;

}  // namespace
