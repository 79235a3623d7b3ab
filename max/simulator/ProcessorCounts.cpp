// Processor counts for sizing a run: the machine's, and that of the processor groups switched on for
// simulation.
#include <bit>

#include "lmutils/base/ProcessorNodeTable.h"
#include "max/simulator/SimComponentMax.h"

int getProcessorCount() {
  return LmUtils::getNumProcessors();
}

// Adds up the set bits of the masks whose group is switched on; with mask 0x0F in group 0 and 0xFF
// in group 1, the switches {1, 0} give 4.
int getSimProcessorCount(const std::vector<uint8_t>& enabledGroups,
                         const LmUtils::ProcessorNodeTable& table) {
  if (enabledGroups.empty()) return 0;
  int count = 0;
  for (int i = 0; i < table.nodeCount; ++i) {
    const LmUtils::ProcessorNode& node = table.nodes[i];
    // A group beyond the end of the vector counts as switched off.
    if (node.group < enabledGroups.size() && enabledGroups[node.group] != 0)
      count += std::popcount(node.mask);
  }
  return count;
}

int getSimProcessorCount(const std::vector<uint8_t>& enabledGroups) {
  // Detected once, on the first call, and kept until the process ends.
  static const LmUtils::ProcessorNodeTable* const machine = [] {
    auto* table = new LmUtils::ProcessorNodeTable;
    table->lookUpFunctions();
    table->detect();
    return table;
  }();
  return getSimProcessorCount(enabledGroups, *machine);
}
