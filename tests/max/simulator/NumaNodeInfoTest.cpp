#include "max/simulator/NumaNodeInfo.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/win32/TestHooks.h"

namespace {

struct ScopedTopology {
  explicit ScopedTopology(const std::vector<Win32Test::TopologyGroup>& groups) { Win32Test::setTopology(groups); }
  ~ScopedTopology() { Win32Test::clearTopology(); }
};

struct NodeExpect {
  uint16_t group;
  uint64_t mask;
  int32_t cumulative;
};

struct TopologyCase {
  const char* name;
  std::vector<Win32Test::TopologyGroup> groups;
  bool groupQueries;
  bool olderQueries;
  std::vector<NodeExpect> nodes;
  uint32_t processors;
  int32_t highest;
  int32_t systemProcessors;
};

TEST(NumaNodeInfo, NodeCountIsUnknownUntilRefreshed) {
  NumaNodeInfo info;
  EXPECT_EQ(info.nodeCount, -1);
}

TEST(NumaNodeInfo, RefreshReadsTheNodesOfEveryQueryKind) {
  const TopologyCase cases[] = {
      // One group of two nodes: masks 0xF and 0xF0, totals 4 and 8.
      {"one group, two nodes", {{{4, 4}}}, true, true, {{0, 0xF, 4}, {0, 0xF0, 8}}, 8, 1, 8},
      // Two groups of one node each: 4 processors in group 0, 2 in group 1.
      {"two groups", {{{4}}, {{2}}}, true, true, {{0, 0xF, 4}, {1, 0x3, 6}}, 6, 1, 6},
      // Without the group queries the per-node masks of group 0 are read within the process mask.
      {"older queries", {{{4, 4}}}, false, true, {{0, 0xF, 4}, {0, 0xF0, 8}}, 8, 1, 8},
      // Without any query: no nodes, and the processors of the process mask.
      {"no queries", {{{3}}}, false, false, {}, 3, 0, 0},
  };
  for (const TopologyCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTopology topology(c.groups);
    NumaNodeInfo info;
    if (!c.groupQueries) {
      info.getLogicalProcessorInformationEx = nullptr;
      info.setThreadGroupAffinity = nullptr;
    }
    if (!c.olderQueries) {
      info.getNumaHighestNodeNumber = nullptr;
      info.getNumaNodeProcessorMask = nullptr;
    }
    info.refresh();
    ASSERT_EQ(info.nodeCount, static_cast<int32_t>(c.nodes.size()));
    for (size_t i = 0; i < c.nodes.size(); ++i) {
      EXPECT_EQ(info.nodes[static_cast<int>(i)].group, c.nodes[i].group) << i;
      EXPECT_EQ(info.nodes[static_cast<int>(i)].mask, c.nodes[i].mask) << i;
      EXPECT_EQ(info.nodes[static_cast<int>(i)].cumulativeCount, c.nodes[i].cumulative) << i;
    }
    EXPECT_EQ(info.totalProcessors, c.processors);
    EXPECT_EQ(info.highestNode, c.highest);
    EXPECT_EQ(info.systemProcessorCount, c.systemProcessors);
  }
}

}  // namespace
