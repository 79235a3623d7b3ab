// The processor topology that a simulator's run places its threads on: the NUMA nodes of every processor
// group, as the thread placement of the simulation threads reads them, plus the totals the Simulation
// rollout shows.
#pragma once

#include <cstdint>

#include "lmutils/base/ProcessorNodeTable.h"

class NumaNodeInfo : public LmUtils::ProcessorNodeTable {
 public:
  // Looks the kernel functions up; the node list stays unread (node count -1) until refresh.
  NumaNodeInfo();
  // Rebuilds the node list from the system. The processor count ends as the process's usable processors
  // when the nodes give none.
  void refresh();

  // Highest node number.
  int32_t highestNode = 0;
  // Processors of all node masks (or of the system affinity mask when the nodes came from the older queries).
  int32_t systemProcessorCount = 0;
};
