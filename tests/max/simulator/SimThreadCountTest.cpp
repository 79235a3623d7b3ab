#include "max/simulator/SimThreadCount.h"

#include <gtest/gtest.h>

#include "max/simulator/BaseSimObjMax.h"
#include "max/simulator/NumaNodeInfo.h"
#include "max/simulator/SimulatorFixture.h"
#include "platform/win32/TestHooks.h"

namespace {

class SimThreadCount : public SimulatorObject {
 protected:
  void SetUp() override {
    SimulatorObject::SetUp();
    // Two nodes of 4 processors each.
    Win32Test::setTopology({{{4, 4}}});
  }
  void TearDown() override {
    Win32Test::clearTopology();
    SimulatorObject::TearDown();
  }
};

TEST_F(SimThreadCount, SelectedNodesLimitTheThreads) {
  FireSimObjMax* fire = nullptr;
  addSimulator(fire);
  SimComponentMax* sim = fire->simComp();
  const struct {
    int maxThreads;
    bool first;
    bool second;
    int threads;
    bool reselected;
  } cases[] = {
      {16, true, false, 4, false},  // the first node's 4 processors
      {2, true, true, 2, false},    // fewer asked than selected
      {16, false, false, 8, true},  // nothing selected: all nodes again, the machine's 8 processors
  };
  for (const auto& c : cases) {
    NumaNodeInfo topology;
    topology.refresh();
    KYXUtils::KyxArray<bool> selected;
    selected.append(c.first);
    selected.append(c.second);
    sim->setInt("maxthreads", 0, c.maxThreads, 0);
    EXPECT_EQ(getSimThreadCount(*sim, topology, selected), c.threads) << c.maxThreads;
    EXPECT_EQ(selected[0], c.first || c.reselected);
    EXPECT_EQ(selected[1], c.second || c.reselected);
  }
}

TEST_F(SimThreadCount, FirstUseReadsTheTopology) {
  FireSimObjMax* fire = nullptr;
  addSimulator(fire);
  SimComponentMax* sim = fire->simComp();
  sim->setInt("maxthreads", 0, 6, 0);
  NumaNodeInfo topology;
  KYXUtils::KyxArray<bool> selected;
  // Read now, two new unselected nodes: every node with processors is selected again; 6 of 8.
  EXPECT_EQ(getSimThreadCount(*sim, topology, selected), 6);
  EXPECT_EQ(topology.nodeCount, 2);
  ASSERT_EQ(selected.count, 2);
  EXPECT_TRUE(selected[0] && selected[1]);
}

}  // namespace
