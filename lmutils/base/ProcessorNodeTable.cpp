/*
 * Finds out which processors belong to which NUMA node and pins threads to nodes accordingly.
 * lookUpFunctions must run first, because detect chooses its source by which function pointers are
 * set: node records of all processor groups, or else node masks of group 0. detect fills the
 * entries with running processor totals, and applyNodeAffinity walks those totals to find a node
 * for a thread, which placeThread then applies. The default thread count is worked out separately,
 * without a ProcessorNodeTable.
 */
#include "lmutils/base/ProcessorNodeTable.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>

namespace LmUtils {

namespace {

// Unset, or set to a value that reads as a nonzero number: placement is allowed.
bool threadAffinityAllowed() {
  const char* value = getenv("LUMO_USE_THREAD_AFFINITY");
  return value == nullptr || atol(value) != 0;
}

// Only an explicit zero (decimal, hexadecimal or octal) switches processor groups off.
bool cpuGroupsAllowed() {
  const char* value = getenv("LUMO_USE_CPU_GROUPS");
  int number = 0;
  // Text that does not scan, such as "off", keeps groups on, whereas atol in threadAffinityAllowed
  // reads the same text as 0 and switches placement off.
  if (value == nullptr || sscanf(value, "%i", &number) != 1) return true;
  return number != 0;
}

FARPROC kernelFunction(const char* name) {
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  return kernel != nullptr ? GetProcAddress(kernel, name) : nullptr;
}

template <typename Fn>
Fn kernelFunctionAs(const char* name) {
  return reinterpret_cast<Fn>(kernelFunction(name));
}

int popCount(uint64_t mask) {
  return __builtin_popcountll(mask);
}

// The NUMA-node records of all processor groups, in a malloc'd buffer the caller frees; null on failure.
// Records are stepped by the size of the first one (all node records have one size).
PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX readNodeRecords(GetLogicalProcessorInformationExFn query,
                                                         DWORD* length, DWORD* recordSize) {
  DWORD needed = 0;
  // With no buffer the call fails but writes the required size, which is all that is wanted here.
  query(RelationNumaNode, nullptr, &needed);
  if (needed == 0) return nullptr;
  auto* buffer = static_cast<PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX>(malloc(needed));
  if (buffer == nullptr) return nullptr;
  DWORD got = needed;
  const DWORD minimum =
      offsetof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX, NumaNode) + sizeof(NUMA_NODE_RELATIONSHIP);
  // The size check keeps recordMask inside the buffer and recordSize above zero, which the callers
  // divide by.
  if (!query(RelationNumaNode, buffer, &got) || got < minimum || buffer->Size < minimum) {
    free(buffer);
    return nullptr;
  }
  *length = got;
  *recordSize = buffer->Size;
  return buffer;
}

const GROUP_AFFINITY& recordMask(PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX buffer, DWORD recordSize,
                                 DWORD index) {
  auto* record = reinterpret_cast<PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX>(reinterpret_cast<BYTE*>(buffer) +
                                                                            size_t(index) * recordSize);
  return record->NumaNode.GroupMask;
}

int countProcessors() {
  if (const char* value = getenv("LUMO_NUM_THREADS")) {
    const int count = atoi(value);
    if (count > 0) return count;
  }
  if (threadAffinityAllowed()) {
    auto query = kernelFunctionAs<GetLogicalProcessorInformationExFn>("GetLogicalProcessorInformationEx");
    DWORD length = 0;
    DWORD recordSize = 0;
    if (query != nullptr) {
      if (auto* records = readNodeRecords(query, &length, &recordSize)) {
        int count = 0;
        for (DWORD i = 0; i < length / recordSize; ++i)
          count += popCount(recordMask(records, recordSize, i).Mask);
        free(records);
        if (count > 0) return count;
      }
    }
  }
  // dwNumberOfProcessors covers only the current processor group, so it can be lower than the sum
  // over the node records.
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return static_cast<int>(info.dwNumberOfProcessors);
}

}  // namespace

void ProcessorNodeTable::lookUpFunctions() {
  // Clearing all four pointers first means a repeated call drops functions that the environment
  // has since switched off.
  getNumaHighestNodeNumber = nullptr;
  getNumaNodeProcessorMask = nullptr;
  getLogicalProcessorInformationEx = nullptr;
  setThreadGroupAffinity = nullptr;
  if (!threadAffinityAllowed()) return;
  getNumaHighestNodeNumber = kernelFunctionAs<GetNumaHighestNodeNumberFn>("GetNumaHighestNodeNumber");
  getNumaNodeProcessorMask = kernelFunctionAs<GetNumaNodeProcessorMaskFn>("GetNumaNodeProcessorMask");
  if (!cpuGroupsAllowed()) return;
  getLogicalProcessorInformationEx =
      kernelFunctionAs<GetLogicalProcessorInformationExFn>("GetLogicalProcessorInformationEx");
  setThreadGroupAffinity = kernelFunctionAs<SetThreadGroupAffinityFn>("SetThreadGroupAffinity");
}

void ProcessorNodeTable::detect() {
  nodes.setCount(0, false);
  nonEmptyNodes = 0;
  totalProcessors = 0;
  nodeCount = 0;

  // Both are needed: masks of other groups are of no use unless threads can be moved to those
  // groups.
  if (getLogicalProcessorInformationEx != nullptr && setThreadGroupAffinity != nullptr) {
    DWORD length = 0;
    DWORD recordSize = 0;
    if (auto* records = readNodeRecords(getLogicalProcessorInformationEx, &length, &recordSize)) {
      const int count = static_cast<int>(length / recordSize);
      if (nodes.setCount(count, true)) {
        int32_t total = 0;
        for (int i = 0; i < count; ++i) {
          const GROUP_AFFINITY& affinity = recordMask(records, recordSize, static_cast<DWORD>(i));
          ProcessorNode& node = nodes[i];
          node.group = affinity.Group;
          node.mask = affinity.Mask;
          // Empty nodes keep their entry and repeat the total before them: masks 0xF, 0 and 0x3
          // give cumulative counts 4, 4 and 6, so no position falls in the middle entry.
          if (node.mask != 0) {
            ++nonEmptyNodes;
            total += popCount(node.mask);
          }
          node.cumulativeCount = total;
        }
        totalProcessors = static_cast<uint32_t>(total);
        nodeCount = count;
      }
      free(records);
    }
  }
  if (nodes.count != 0 || getNumaHighestNodeNumber == nullptr || getNumaNodeProcessorMask == nullptr) return;

  ULONG highest = 0;
  DWORD_PTR processMask = 0;
  DWORD_PTR systemMask = 0;
  // With highest 0 there is a single node and nothing to spread over; 255 is the largest number
  // that fits the UCHAR passed below.
  if (!getNumaHighestNodeNumber(&highest) || highest == 0 || highest > 255 ||
      !GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask))
    return;
  const int count = static_cast<int>(highest) + 1;
  if (!nodes.setCount(count, true)) return;
  // Counted from the process mask, not from the entries, so it can exceed the last
  // cumulativeCount; applyNodeAffinity wraps in that case.
  totalProcessors = static_cast<uint32_t>(popCount(processMask));
  int32_t total = 0;
  for (int i = 0; i < count; ++i) {
    ULONGLONG mask = 0;
    if (!getNumaNodeProcessorMask(static_cast<UCHAR>(i), &mask)) {
      nodes.setCount(0, false);
      nonEmptyNodes = 0;
      totalProcessors = 0;
      nodeCount = 0;
      return;
    }
    ProcessorNode& node = nodes[i];
    node.group = 0;
    node.mask = mask & processMask;
    if (node.mask != 0) {
      ++nonEmptyNodes;
      total += popCount(node.mask);
    }
    node.cumulativeCount = total;
  }
  nodeCount = count;
}

void ProcessorNodeTable::placeThread(HANDLE thread, const ProcessorNode& node) const {
  // Entries built from node masks carry group 0, so they are valid for the group call as well.
  if (setThreadGroupAffinity != nullptr) {
    GROUP_AFFINITY affinity = {};
    affinity.Mask = static_cast<KAFFINITY>(node.mask);
    affinity.Group = node.group;
    setThreadGroupAffinity(thread, &affinity, nullptr);
  } else {
    SetThreadAffinityMask(thread, static_cast<DWORD_PTR>(node.mask));
  }
}

void applyNodeAffinity(int threadCount, const HANDLE* threads, const ProcessorNodeTable* table,
                       const bool* usable, int usableCount) {
  if (table == nullptr || usable == nullptr || table->nonEmptyNodes < 2) return;
  const int entries = table->nodes.count;
  if (entries <= 0) return;
  int usableNodes = 0;
  for (int k = 0; k < table->nonEmptyNodes && k < usableCount; ++k)
    if (usable[k]) ++usableNodes;
  auto takesThreads = [&](int k) { return usableNodes == 0 || (k < usableCount && usable[k]); };

  // position counts processors in table order and k is the entry that holds it. With two usable
  // nodes of 4 processors, threads 0 to 3 go to entry 0, 4 to 7 to entry 1, and thread 8 starts
  // over.
  int k = 0;
  int64_t position = 0;
  for (int t = 0; t < threadCount; ++t) {
    int wraps = 0;
    for (;;) {
      // A position past the last entry (a total that counts more processors than the entries hold) starts
      // again at the first node rather than reading past the table; a whole pass that finds no place means
      // no entry can take a thread.
      if (k >= entries) {
        k = 0;
        position = 0;
        if (++wraps > 1) return;
      }
      const ProcessorNode& node = table->nodes[k];
      if (takesThreads(k)) {
        if (position < node.cumulativeCount) break;
      } else {
        // Skipping a node must advance position past its processors to stay in step with
        // cumulativeCount. If entry 0 of two 4-processor nodes is barred, position jumps to 4 and
        // entry 1 takes positions 4 to 7; without the jump it would get eight threads before the
        // wrap instead of four.
        position += popCount(node.mask);
      }
      ++k;
    }
    table->placeThread(threads[t], table->nodes[k]);
    if (++position >= static_cast<int64_t>(table->totalProcessors)) {
      k = 0;
      position = 0;
    }
  }
}

int getNumProcessors() {
  // Initialised once even when several threads make the first call together, so later changes to
  // LUMO_NUM_THREADS have no effect.
  static const int count = countProcessors();
  return count;
}

}  // namespace LmUtils
