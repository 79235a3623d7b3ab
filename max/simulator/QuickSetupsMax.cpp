/*
 * Answers each quick-setup request with an error text naming the setup number.
 */
#include "max/simulator/QuickSetupsMax.h"

KYXUtils::KyxString QuickSetupsMax::doQuickSetup(int setup, int option) {
  (void)option;
  KYXUtils::KyxString error;
  error.format("Quick setup %d: quick setups are not available in this version.", setup);
  return error;
}
