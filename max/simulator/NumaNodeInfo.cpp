#include "max/simulator/NumaNodeInfo.h"

namespace {

int popCount(uint64_t mask) {
  return __builtin_popcountll(mask);
}

}  // namespace

NumaNodeInfo::NumaNodeInfo() {
  lookUpFunctions();
}

void NumaNodeInfo::refresh() {
  highestNode = 0;
  systemProcessorCount = 0;
  detect();

  DWORD_PTR processMask = 0;
  DWORD_PTR systemMask = 0;
  const bool masksKnown = GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask) != 0;
  const bool groupRecords = getLogicalProcessorInformationEx != nullptr && setThreadGroupAffinity != nullptr;
  if (nodeCount > 0) {
    highestNode = nodeCount - 1;
    // The group records describe every processor of the system; the older per-node masks only the process's
    // share of them, so the system's count then comes from its affinity mask.
    bool fromGroupRecords = groupRecords;
    if (fromGroupRecords) {
      for (int i = 0; i < nodes.count; ++i) systemProcessorCount += popCount(nodes[i].mask);
    }
    if (!fromGroupRecords || systemProcessorCount == 0) {
      systemProcessorCount = masksKnown ? popCount(systemMask) : 0;
    }
  }
  if (totalProcessors == 0 && masksKnown) totalProcessors = static_cast<uint32_t>(popCount(processMask));
}
