// The machine's processor topology as thread placement sees it: the NUMA nodes of every processor group with
// their processor masks, and the routines that spread threads over them.
//
// The kernel32 functions are looked up at run time, so that a system without them simply places nothing.
// The environment steers the lookup: LUMO_USE_THREAD_AFFINITY=0 (or any text that is not a number) switches
// all placement off; LUMO_USE_CPU_GROUPS=0 keeps the NUMA masks but leaves processor groups alone.
#pragma once

#include <cstdint>

#include "lmutils/base/Table.h"
#include "platform/win32/Windows.h"

namespace LmUtils {

typedef BOOL(WINAPI* GetNumaHighestNodeNumberFn)(PULONG highestNodeNumber);
typedef BOOL(WINAPI* GetNumaNodeProcessorMaskFn)(UCHAR node, PULONGLONG processorMask);
typedef BOOL(WINAPI* GetLogicalProcessorInformationExFn)(LOGICAL_PROCESSOR_RELATIONSHIP relationship,
                                                         PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX buffer,
                                                         PDWORD returnedLength);
typedef BOOL(WINAPI* SetThreadGroupAffinityFn)(HANDLE thread, const GROUP_AFFINITY* groupAffinity,
                                               PGROUP_AFFINITY previousGroupAffinity);

// One NUMA node as seen by one processor group.
struct ProcessorNode {
  uint16_t group = 0;
  // Only the processors the process may use.
  uint64_t mask = 0;
  // Usable processors of this entry and of all entries before it.
  int32_t cumulativeCount = 0;
};

class ProcessorNodeTable {
 public:
  // Looks up the kernel32 entry points that the environment allows; the ones switched off or missing stay
  // null.
  void lookUpFunctions();
  // Reads the nodes through the looked-up functions: the NUMA-node records of every processor group when
  // processor groups are on, else the node masks of group 0 within the process mask. Without either,
  // nodeCount becomes 0 (nothing to place on).
  void detect();
  // Restricts the thread to the node's processors (group affinity when processor groups are on).
  void placeThread(HANDLE thread, const ProcessorNode& node) const;

  GetNumaHighestNodeNumberFn getNumaHighestNodeNumber = nullptr;
  GetNumaNodeProcessorMaskFn getNumaNodeProcessorMask = nullptr;
  GetLogicalProcessorInformationExFn getLogicalProcessorInformationEx = nullptr;
  SetThreadGroupAffinityFn setThreadGroupAffinity = nullptr;
  Table<ProcessorNode, 100> nodes;
  // Entries with at least one usable processor.
  int32_t nonEmptyNodes = 0;
  // Usable processors over all entries.
  uint32_t totalProcessors = 0;
  // Number of entries; -1 until detect has run.
  int32_t nodeCount = -1;
};

// Spreads threads over the nodes of a topology, one thread per processor of the usable nodes in node order,
// wrapping to the first node when there are more threads than processors. usable[k] tells whether entry k may
// take threads (entries beyond usableCount may not); with no usable entry at all every node is used. Does
// nothing when the table or the flags are null or fewer than two nodes have processors.
void applyNodeAffinity(int threadCount, const HANDLE* threads, const ProcessorNodeTable* table,
                       const bool* usable, int usableCount);

// The default number of worker threads, computed once per process: LUMO_NUM_THREADS when it is a number above
// 0, else the processors of all NUMA nodes of all processor groups (unless LUMO_USE_THREAD_AFFINITY switches
// the topology off), else the processor count of GetSystemInfo.
int getNumProcessors();

}  // namespace LmUtils
