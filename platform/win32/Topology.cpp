/*
 * Presents the CPUs available to the process as Windows processor groups and NUMA nodes, and keeps
 * thread affinities in those terms. Queries take a snapshot from activeTopology, which is an
 * injected test topology if one is set and otherwise the machine's, built once on first use.
 * setAffinity checks a group and mask against the snapshot, moves the Linux thread if the topology
 * is the machine's, and then stores the result in the thread's record. Later affinity queries
 * answer from that record and not from the kernel.
 */
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <mutex>

#include "platform/win32/Internal.h"
#include "platform/win32/KernelObject.h"
#include "platform/win32/TestHooks.h"
#include "platform/win32/Threads.h"
#include "platform/win32/Topology.h"
#include "platform/win32/WinError.h"

using namespace Win32Platform;

namespace {

// The number of bits in a KAFFINITY mask, and so the most processors one group can hold.
constexpr DWORD kGroupSize = 64;

// A node lies within a single group; mask marks its processors by their number in that group.
struct Node {
  WORD group;
  KAFFINITY mask;
};

// Treated as immutable once published: readers share it through a pointer to const and need no
// lock.
struct Topology {
  bool injected = false;
  std::vector<DWORD> groupProcessors;  // per group
  std::vector<Node> nodes;             // by node number
  std::vector<int> linuxCpus;          // processor 64 g + k -> Linux CPU (machine topology only)
};

// Sets the lowest count bits: 3 gives 0x7 and 0 gives 0. The case of 64 is split off because
// shifting a 64-bit value by 64 is undefined.
KAFFINITY lowMask(DWORD count) {
  return count >= 64 ? ~KAFFINITY(0) : (KAFFINITY(1) << count) - 1;
}

// Built once, under the language's guarantee that a static local is initialised by one thread.
// CPUs that are added or removed later are not noticed.
std::shared_ptr<const Topology> machineTopology() {
  static const std::shared_ptr<const Topology> machine = [] {
    auto topology = std::make_shared<Topology>();
    cpu_set_t set;
    CPU_ZERO(&set);
    // Allowed CPUs are packed without gaps, so an allowed set of 2, 3 and 8 becomes processors 0,
    // 1 and 2.
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
      for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set)) topology->linuxCpus.push_back(cpu);
      }
    }
    // Without an affinity set, CPUs are numbered from 0 up to the online count, and at least one
    // is listed so that the topology is never empty.
    if (topology->linuxCpus.empty()) {
      long online = sysconf(_SC_NPROCESSORS_ONLN);
      for (long cpu = 0; cpu < (online > 0 ? online : 1); ++cpu)
        topology->linuxCpus.push_back(static_cast<int>(cpu));
    }
    DWORD total = static_cast<DWORD>(topology->linuxCpus.size());
    // Cuts the processors into groups of 64, each with one node covering it. With 100 CPUs, group
    // 0 gets 64, group 1 gets 36, and nodes 0 and 1 match them.
    for (DWORD first = 0; first < total; first += kGroupSize) {
      DWORD count = total - first < kGroupSize ? total - first : kGroupSize;
      topology->nodes.push_back({static_cast<WORD>(topology->groupProcessors.size()), lowMask(count)});
      topology->groupProcessors.push_back(count);
    }
    return std::shared_ptr<const Topology>(topology);
  }();
  return machine;
}

std::mutex injectedLock;
std::shared_ptr<const Topology> injectedTopology;

// Returns shared ownership, so a caller's snapshot stays valid and consistent when a test replaces
// the topology in the meantime. Use one snapshot for a whole operation.
std::shared_ptr<const Topology> activeTopology() {
  {
    std::lock_guard<std::mutex> guard(injectedLock);
    if (injectedTopology) return injectedTopology;
  }
  return machineTopology();
}

// An unknown group yields 0, which makes setAffinity refuse every mask for it.
KAFFINITY groupMask(const Topology& topology, WORD group) {
  return group < topology.groupProcessors.size() ? lowMask(topology.groupProcessors[group]) : 0;
}

// A thread whose affinity was never set counts as allowed on all of group 0.
GROUP_AFFINITY currentAffinity(DWORD id, const Topology& topology) {
  ThreadRecord record = readThreadRecord(id);
  if (record.hasAffinity) return record.affinity;
  GROUP_AFFINITY affinity{};
  affinity.Mask = groupMask(topology, 0);
  return affinity;
}

// Returns false so that callers can set the error and return in one statement.
bool invalidParameter() {
  SetLastError(ERROR_INVALID_PARAMETER);
  return false;
}

// Places the Linux thread on the machine CPUs behind a group mask; only for the machine's own topology.
bool applyAffinity(const Topology& topology, const std::shared_ptr<ThreadObject>& thread, WORD group,
                   KAFFINITY mask) {
  // Injected processors have no Linux CPUs behind them, so the request is only recorded by the
  // caller.
  if (topology.injected) return true;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (DWORD bit = 0; bit < kGroupSize; ++bit) {
    // The inverse of the grouping in machineTopology: bit 2 of group 1 is entry 66 of linuxCpus.
    size_t index = size_t(group) * kGroupSize + bit;
    if ((mask >> bit & 1) && index < topology.linuxCpus.size()) CPU_SET(topology.linuxCpus[index], &set);
  }
  std::lock_guard<std::mutex> guard(thread->osLock);
  // An ended thread has no pthread to move; this counts as success, and the affinity is still
  // recorded.
  if (!thread->osAlive) return true;
  int result = pthread_setaffinity_np(thread->osThread, sizeof set, &set);
  if (result != 0) {
    setLastErrorFromErrno(result);
    return false;
  }
  return true;
}

bool setAffinity(HANDLE hThread, const GROUP_AFFINITY& wanted, GROUP_AFFINITY* previous) {
  std::shared_ptr<ThreadObject> thread;
  DWORD id;
  if (!resolveThread(hThread, &id, &thread)) return false;
  std::shared_ptr<const Topology> topology = activeTopology();
  // The mask must be non-empty and lie within the group. In a group of 4 processors 0xF is
  // accepted, while 0x10 is refused.
  if (wanted.Reserved[0] || wanted.Reserved[1] || wanted.Reserved[2] || wanted.Mask == 0 ||
      (wanted.Mask & ~groupMask(*topology, wanted.Group)) != 0) {
    return invalidParameter();
  }
  if (previous) *previous = currentAffinity(id, *topology);
  if (!applyAffinity(*topology, thread, wanted.Group, wanted.Mask)) return false;
  // Recorded only after the placement succeeded, so a failed call leaves the earlier affinity in
  // the record.
  editThreadRecord(id, [&](ThreadRecord& record) {
    record.hasAffinity = true;
    record.affinity = wanted;
  });
  return true;
}

void appendRecord(std::vector<unsigned char>& out, const void* record, size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(record);
  out.insert(out.end(), bytes, bytes + size);
}

}  // namespace

BOOL WINAPI GetNumaHighestNodeNumber(PULONG HighestNodeNumber) {
  if (!HighestNodeNumber) return invalidParameter();
  // Nodes are numbered from 0, so two nodes give 1.
  size_t nodes = activeTopology()->nodes.size();
  *HighestNodeNumber = nodes ? static_cast<ULONG>(nodes - 1) : 0;
  return TRUE;
}

BOOL WINAPI GetNumaNodeProcessorMaskEx(USHORT Node, PGROUP_AFFINITY ProcessorMask) {
  std::shared_ptr<const Topology> topology = activeTopology();
  if (!ProcessorMask || Node >= topology->nodes.size()) return invalidParameter();
  *ProcessorMask = GROUP_AFFINITY{};
  ProcessorMask->Group = topology->nodes[Node].group;
  ProcessorMask->Mask = topology->nodes[Node].mask;
  return TRUE;
}

// Returns the mask without its group, so nodes of different groups can give equal masks.
BOOL WINAPI GetNumaNodeProcessorMask(UCHAR Node, PULONGLONG ProcessorMask) {
  std::shared_ptr<const Topology> topology = activeTopology();
  if (!ProcessorMask || Node >= topology->nodes.size()) return invalidParameter();
  *ProcessorMask = topology->nodes[Node].mask;
  return TRUE;
}

BOOL WINAPI GetNumaProcessorNodeEx(PPROCESSOR_NUMBER Processor, PUSHORT NodeNumber) {
  if (!Processor || !NodeNumber) return invalidParameter();
  std::shared_ptr<const Topology> topology = activeTopology();
  for (size_t node = 0; node < topology->nodes.size(); ++node) {
    const Node& entry = topology->nodes[node];
    // The check for numbers below 64 comes before the shift, which would be undefined for larger
    // ones.
    if (entry.group == Processor->Group && Processor->Number < 64 && (entry.mask >> Processor->Number & 1)) {
      *NodeNumber = static_cast<USHORT>(node);
      return TRUE;
    }
  }
  *NodeNumber = 0xffff;
  return invalidParameter();
}

WORD WINAPI GetActiveProcessorGroupCount() {
  return static_cast<WORD>(activeTopology()->groupProcessors.size());
}

// No group can be added while running, so the maximum equals the active count.
WORD WINAPI GetMaximumProcessorGroupCount() {
  return GetActiveProcessorGroupCount();
}

// Adds up the groups for ALL_PROCESSOR_GROUPS. An unknown group returns 0 with the last error set.
DWORD WINAPI GetActiveProcessorCount(WORD GroupNumber) {
  std::shared_ptr<const Topology> topology = activeTopology();
  if (GroupNumber == ALL_PROCESSOR_GROUPS) {
    DWORD total = 0;
    for (DWORD count : topology->groupProcessors) total += count;
    return total;
  }
  if (GroupNumber >= topology->groupProcessors.size()) {
    invalidParameter();
    return 0;
  }
  return topology->groupProcessors[GroupNumber];
}

DWORD WINAPI GetMaximumProcessorCount(WORD GroupNumber) {
  return GetActiveProcessorCount(GroupNumber);
}

// Builds the complete answer first and then compares its size with the buffer. A caller can
// therefore pass a null buffer, read the needed size from ReturnedLength and call again.
// Relationships other than nodes, groups and all are refused as not supported.
BOOL WINAPI GetLogicalProcessorInformationEx(LOGICAL_PROCESSOR_RELATIONSHIP RelationshipType,
                                             PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX Buffer,
                                             PDWORD ReturnedLength) {
  if (!ReturnedLength) return invalidParameter();
  bool nodes = RelationshipType == RelationNumaNode || RelationshipType == RelationNumaNodeEx ||
               RelationshipType == RelationAll;
  bool groups = RelationshipType == RelationGroup || RelationshipType == RelationAll;
  if (!nodes && !groups) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  std::shared_ptr<const Topology> topology = activeTopology();
  std::vector<unsigned char> out;
  if (nodes) {
    for (size_t node = 0; node < topology->nodes.size(); ++node) {
      SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX record;
      // Clears padding and reserved bytes too, since the whole record is copied out byte by byte.
      std::memset(&record, 0, sizeof record);
      // Both node relationships produce records labelled RelationNumaNode, with exactly one group
      // each.
      record.Relationship = RelationNumaNode;
      record.Size = sizeof record;
      record.NumaNode.NodeNumber = static_cast<DWORD>(node);
      record.NumaNode.GroupCount = 1;
      record.NumaNode.GroupMask.Group = topology->nodes[node].group;
      record.NumaNode.GroupMask.Mask = topology->nodes[node].mask;
      appendRecord(out, &record, sizeof record);
    }
  }
  if (groups) {
    size_t count = topology->groupProcessors.size();
    // All groups share one record that ends in an array with one entry per group. Its size is
    // computed from the array's offset, but never falls below the size of the full structure.
    size_t size = offsetof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX, Group.GroupInfo) +
                  count * sizeof(PROCESSOR_GROUP_INFO);
    if (size < sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX))
      size = sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX);
    std::vector<unsigned char> bytes(size, 0);
    auto* record = reinterpret_cast<SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(bytes.data());
    record->Relationship = RelationGroup;
    // Readers step to the next record by Size, so it must cover the whole array.
    record->Size = static_cast<DWORD>(size);
    record->Group.MaximumGroupCount = static_cast<WORD>(count);
    record->Group.ActiveGroupCount = static_cast<WORD>(count);
    auto* info = reinterpret_cast<PROCESSOR_GROUP_INFO*>(
        bytes.data() + offsetof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX, Group.GroupInfo));
    for (size_t group = 0; group < count; ++group) {
      info[group].MaximumProcessorCount = static_cast<BYTE>(topology->groupProcessors[group]);
      info[group].ActiveProcessorCount = static_cast<BYTE>(topology->groupProcessors[group]);
      info[group].ActiveProcessorMask = lowMask(topology->groupProcessors[group]);
    }
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  DWORD needed = static_cast<DWORD>(out.size());
  // ReturnedLength is the buffer's size on entry and the needed or written size on return.
  if (!Buffer || *ReturnedLength < needed) {
    *ReturnedLength = needed;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(static_cast<void*>(Buffer), out.data(), needed);
  *ReturnedLength = needed;
  return TRUE;
}

void WINAPI GetCurrentProcessorNumberEx(PPROCESSOR_NUMBER ProcNumber) {
  if (!ProcNumber) return;
  *ProcNumber = PROCESSOR_NUMBER{};
  std::shared_ptr<const Topology> topology = activeTopology();
  if (!topology->injected) {
    int cpu = sched_getcpu();
    // Looks up the position of the Linux CPU in the list; position 70 is processor 6 of group 1.
    // If the CPU is not listed, the zeroed answer stands, which is processor 0 of group 0.
    for (size_t i = 0; i < topology->linuxCpus.size(); ++i) {
      if (topology->linuxCpus[i] == cpu) {
        ProcNumber->Group = static_cast<WORD>(i / kGroupSize);
        ProcNumber->Number = static_cast<BYTE>(i % kGroupSize);
        return;
      }
    }
    return;
  }
  // An injected topology has no processors to run on: answer the first one the thread is allowed.
  GROUP_AFFINITY affinity = currentAffinity(GetCurrentThreadId(), *topology);
  ProcNumber->Group = affinity.Group;
  // The lowest set bit is the first allowed processor: mask 0xC gives 2. The zero case is separate
  // because the builtin is undefined for 0.
  ProcNumber->Number = static_cast<BYTE>(affinity.Mask ? __builtin_ctzll(affinity.Mask) : 0);
}

// Drops the group, so processors of different groups can share a number.
DWORD WINAPI GetCurrentProcessorNumber() {
  PROCESSOR_NUMBER number;
  GetCurrentProcessorNumberEx(&number);
  return number.Number;
}

// Answers only for the current process, and describes group 0 alone, as a plain mask has no room
// for a group.
BOOL WINAPI GetProcessAffinityMask(HANDLE hProcess, PDWORD_PTR lpProcessAffinityMask,
                                   PDWORD_PTR lpSystemAffinityMask) {
  if (hProcess != GetCurrentProcess()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!lpProcessAffinityMask || !lpSystemAffinityMask) return invalidParameter();
  KAFFINITY mask = groupMask(*activeTopology(), 0);
  *lpProcessAffinityMask = mask;
  *lpSystemAffinityMask = mask;
  return TRUE;
}

DWORD_PTR WINAPI SetThreadAffinityMask(HANDLE hThread, DWORD_PTR dwThreadAffinityMask) {
  DWORD id;
  if (!resolveThread(hThread, &id, nullptr)) return 0;
  GROUP_AFFINITY wanted{};
  // A plain mask names no group, so the thread stays in the group it has now.
  wanted.Group = currentAffinity(id, *activeTopology()).Group;
  wanted.Mask = dwThreadAffinityMask;
  GROUP_AFFINITY previous{};
  if (!setAffinity(hThread, wanted, &previous)) return 0;
  return previous.Mask;
}

BOOL WINAPI SetThreadGroupAffinity(HANDLE hThread, const GROUP_AFFINITY* GroupAffinity,
                                   PGROUP_AFFINITY PreviousGroupAffinity) {
  if (!GroupAffinity) return invalidParameter();
  return setAffinity(hThread, *GroupAffinity, PreviousGroupAffinity) ? TRUE : FALSE;
}

BOOL WINAPI GetThreadGroupAffinity(HANDLE hThread, PGROUP_AFFINITY GroupAffinity) {
  DWORD id;
  if (!resolveThread(hThread, &id, nullptr)) return FALSE;
  if (!GroupAffinity) return invalidParameter();
  *GroupAffinity = currentAffinity(id, *activeTopology());
  return TRUE;
}

namespace Win32Test {

// Builds a topology from the node sizes listed for each group; an empty list goes back to the
// machine's. The new topology is completed before it is published under the lock.
void setTopology(const std::vector<TopologyGroup>& groups) {
  if (groups.empty()) {
    // clearTopology takes injectedLock itself, so it must be called before this function locks it.
    clearTopology();
    return;
  }
  auto topology = std::make_shared<Topology>();
  topology->injected = true;
  for (const TopologyGroup& group : groups) {
    WORD number = static_cast<WORD>(topology->groupProcessors.size());
    DWORD first = 0;
    for (DWORD processors : group.nodeProcessors) {
      // Nodes take consecutive bits and are cut off at 64. Sizes 40 and 40 give the first node
      // bits 0 to 39 and the second 24 processors at bits 40 to 63; a third node would get an
      // empty mask.
      DWORD count =
          first + processors > kGroupSize ? (first < kGroupSize ? kGroupSize - first : 0) : processors;
      topology->nodes.push_back({number, lowMask(count) << (first < kGroupSize ? first : 0)});
      first += count;
    }
    topology->groupProcessors.push_back(first);
  }
  std::lock_guard<std::mutex> guard(injectedLock);
  injectedTopology = topology;
}

void clearTopology() {
  std::lock_guard<std::mutex> guard(injectedLock);
  injectedTopology.reset();
}

// False means that no affinity was ever recorded for the thread, as opposed to the default that
// GetThreadGroupAffinity reports. The output pointer may be null.
bool lastThreadAffinity(DWORD threadId, GROUP_AFFINITY* affinity) {
  ThreadRecord record = readThreadRecord(threadId);
  if (!record.hasAffinity) return false;
  if (affinity) *affinity = record.affinity;
  return true;
}

}  // namespace Win32Test
