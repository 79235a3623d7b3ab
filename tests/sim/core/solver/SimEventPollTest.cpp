// The main thread's poll loop over the synchroniser's pending event.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/core/CoreTestSupport.h"
#include "sim/core/TestSolver.h"
#include "sim/core/solver/SimEventDispatch.h"

namespace {

using ST = SimThreadSynchronizer;

class Recorder : public SimEventHandler {
 public:
  void handleSimEvent(SimThreadSynchronizer&, int eventType) override { events.push_back(eventType); }
  std::vector<int> events;
};

TEST(SimEventPoll, DispatchesUntilDoneAndGivesUpAtItsLimit) {
  CoreTest::TestSynchronizer sync;
  Recorder handler;

  // Done from the start: nothing is taken.
  sync.pendingEvent.store(ST::etNewStep);
  EXPECT_TRUE(pollSimEvents(sync, handler, [] { return true; }));
  EXPECT_TRUE(handler.events.empty());
  EXPECT_EQ(sync.pendingEvent.load(), ST::etNewStep);

  // The pending event goes to the handler, an unknown one to the log; polling goes on until done.
  const size_t mark = CoreTest::logMark();
  int ticks = 0;
  EXPECT_TRUE(pollSimEvents(sync, handler, [&] {
    if (ticks++ == 1) sync.pendingEvent.store(9);
    return ticks > 3;
  }));
  EXPECT_EQ(handler.events, std::vector<int>{ST::etNewStep});
  EXPECT_EQ(sync.pendingEvent.load(), 0);
  EXPECT_NE(CoreTest::logSince(mark).find("Unknown eventType! 9\n"), std::string::npos);

  // Never done: false once the limit has passed, with the events taken meanwhile handled.
  sync.pendingEvent.store(ST::etNewFrame);
  EXPECT_FALSE(pollSimEvents(
      sync, handler, [] { return false; }, 20));
  EXPECT_EQ(handler.events, (std::vector<int>{ST::etNewStep, ST::etNewFrame}));
}

}  // namespace
