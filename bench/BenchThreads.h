// The global thread manager of the parallel runs, made once per benchmark program as the plug-in makes its
// own at start-up.
#pragma once

#include "kyxutils/KyxParallel.h"
#include "lmutils/base/WinThreadManager.h"

namespace KyxBench {

inline void ensureThreads() {
  static LmUtils::WinThreadManager* manager = [] {
    auto* m = new LmUtils::WinThreadManager();
    KYXUtils::setGlobalThreadManager(m);
    return m;
  }();
  (void)manager;
}

}  // namespace KyxBench
