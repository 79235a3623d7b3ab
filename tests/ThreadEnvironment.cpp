// Every test of a program built with GLOBAL_THREADS runs with a global thread manager, as the plug-in does
// after its DLL attach.
#include <gtest/gtest.h>

#include "kyxutils/KyxParallel.h"
#include "lmutils/base/WinThreadManager.h"

namespace {

class ThreadEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    manager = new LmUtils::WinThreadManager();
    KYXUtils::setGlobalThreadManager(manager);
  }
  void TearDown() override {
    KYXUtils::releaseGlobalThreadManager();
    delete manager;
    manager = nullptr;
  }

 private:
  LmUtils::WinThreadManager* manager = nullptr;
};

const ::testing::Environment* const kGlobalThreads =
    ::testing::AddGlobalTestEnvironment(new ThreadEnvironment);

}  // namespace
