#include "lmutils/base/RWSpinLock.h"

namespace LmUtils {

namespace {

// The processor is given up only after this many failed attempts in a row.
constexpr int kSpinsBeforeYield = 20000;

void backOff(int& failures) {
  YieldProcessor();
  if (++failures == kSpinsBeforeYield) {
    SwitchToThread();
    failures = 0;
  } else {
    YieldProcessor();
  }
}

}  // namespace

void RWSpinLock::waitRead() {
  int failures = 0;
  do {
    InterlockedDecrement(&word);
    backOff(failures);
  } while (InterlockedIncrement(&word) < 0);
}

void RWSpinLock::waitWrite() {
  int failures = 0;
  do {
    InterlockedExchangeAdd(&word, kWriter);
    backOff(failures);
  } while (InterlockedExchangeAdd(&word, -kWriter) != 0);
}

}  // namespace LmUtils
