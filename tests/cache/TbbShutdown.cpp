// OpenVDB runs its algorithms on TBB, whose worker threads would otherwise still be winding down while the
// program exits; the leak checker stops every thread at exit and can crash on one that is half gone. The
// workers are joined once the tests are done, so the program ends with its own threads only.
#include <gtest/gtest.h>
#include <oneapi/tbb/global_control.h>

#include <new>

namespace {

class TbbShutdown : public ::testing::Environment {
 public:
  void SetUp() override { handle = oneapi::tbb::task_scheduler_handle(oneapi::tbb::attach{}); }
  void TearDown() override {
    if (handle) oneapi::tbb::finalize(handle, std::nothrow);
  }

 private:
  oneapi::tbb::task_scheduler_handle handle;
};

const bool registered = (::testing::AddGlobalTestEnvironment(new TbbShutdown), true);

}  // namespace
