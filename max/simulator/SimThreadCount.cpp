/*
 * Computes a run's thread count as the smaller of the requested count and the processors on the
 * selected NUMA nodes, repairing a selection that holds no processor.
 */
#include "max/simulator/SimThreadCount.h"

#include <algorithm>

#include "lmutils/base/ProcessorNodeTable.h"
#include "max/simulator/NumaNodeInfo.h"
#include "max/simulator/SimComponentMax.h"

void selectNodesWithProcessors(const NumaNodeInfo& topology, KYXUtils::KyxArray<bool>& selected) {
  const int nodes = topology.nodeCount > 0 ? topology.nodeCount : 0;
  const bool off = false;
  selected.setSize(nodes, &off);
  for (int i = 0; i < nodes && i < topology.nodes.count; ++i) selected[i] = topology.nodes[i].mask != 0;
}

int getSimThreadCount(SimComponentMax& sim, NumaNodeInfo& topology, KYXUtils::KyxArray<bool>& selected) {
  int count = sim.getInt("maxthreads", 0, 0);
  if (count == 0) count = LmUtils::getNumProcessors();
  // A node count of -1 marks a topology not read yet.
  if (topology.nodeCount == -1) {
    topology.refresh();
    const bool off = false;
    selected.setSize(topology.nodeCount > 0 ? topology.nodeCount : 0, &off);
  }
  int processors = 0;
  for (int i = 0; i < selected.count && i < topology.nodes.count; ++i) {
    if (selected[i]) processors += __builtin_popcountll(topology.nodes[i].mask);
  }
  // With 16 threads requested and one selected node of mask 0xFF, the sum is 8 and the run gets 8.
  // A sum of zero falls through to the reselection.
  if (processors > 0) return std::min(count, processors);
  selectNodesWithProcessors(topology, selected);
  return std::min(count, static_cast<int>(topology.totalProcessors));
}
