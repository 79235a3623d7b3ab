/*
 * Forwards a script's quick-setup request to a replaceable callback, or answers an error text
 * while none is installed.
 */
#include "max/simulator/QuickSetupEntry.h"

namespace {

QuickSetupRunner quickSetupRunner = nullptr;

}  // namespace

void setQuickSetupRunner(QuickSetupRunner runner) {
  quickSetupRunner = runner;
}

KYXUtils::KyxString runQuickSetupFromScript(int number) {
  if (quickSetupRunner == nullptr) return KYXUtils::KyxString("The quick setups are not available.");
  return quickSetupRunner(number);
}
