/*
 * Checks how many processors a set of enabled processor groups gives, and how that number limits a
 * simulator's thread count. The first test passes a made-up node table, so its results are fixed
 * numbers; the second passes none and works out what to expect at run time.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "SimulatorFixture.h"
#include "lmutils/base/ProcessorNodeTable.h"
#include "max/simulator/FireSimObjMax.h"
#include "max/simulator/SimComponentMax.h"
#include "platform/host/Interface.h"

namespace {

TEST(ProcessorCounts, OnlyTheEnabledGroupsProcessorsCount) {
  LmUtils::ProcessorNodeTable table;
  ASSERT_TRUE(table.nodes.setCount(3, true));
  table.nodes[0] = {0, 0xF, 4};     // group 0: 4 processors
  table.nodes[1] = {1, 0x3F, 10};   // group 1: 6
  table.nodes[2] = {1, 0x100, 11};  // group 1 again, another node: 1
  table.nodeCount = 3;
  // The list is indexed by group number, and groups past its end count as off: {1} gives group 0's
  // 4, {0, 1} gives 6 + 1 = 7, and {1, 1} gives 11.
  const struct {
    std::vector<uint8_t> groups;
    int count;
  } cases[] = {{{}, 0}, {{1}, 4}, {{0, 1}, 7}, {{1, 1}, 11}, {{0, 0}, 0}, {{0, 0, 1}, 0}};
  for (const auto& k : cases) EXPECT_EQ(getSimProcessorCount(k.groups, table), k.count) << k.groups.size();
}

TEST_F(SimulatorObject, ThreadCountIsLoweredToTheEnabledGroupsProcessors) {
  auto* sim = new FireSimObjMax(false);
  GetCOREInterface()->CreateObjectNode(sim);
  SimComponentMax* c = sim->simComp();
  c->setInt("maxthreads", 0, 3, 0);
  EXPECT_EQ(sim->getThreadCount(), 3);
  c->setInt("maxthreads", 0, 0, 0);
  EXPECT_EQ(sim->getThreadCount(), getProcessorCount());
  // No processor of an enabled group known: the count stands.
  c->simProcessorGroups = {0, 0, 0};
  EXPECT_EQ(sim->getThreadCount(), getProcessorCount());
  c->simProcessorGroups = {1};
  const int groups = getSimProcessorCount(c->simProcessorGroups);
  c->setInt("maxthreads", 0, 100000, 0);
  // The value is read back, not taken as 100000, so the check still holds if setting it lowers it.
  const int maxThreads = c->getInt("maxthreads", 0, 0);
  EXPECT_EQ(sim->getThreadCount(), groups > 0 && groups < maxThreads ? groups : maxThreads);
}

}  // namespace
