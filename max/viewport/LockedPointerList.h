// A stack of pointers that any number of threads push and pop at once. Nodes come from chunks that live as
// long as the list; popped nodes go back to a free list. Three critical sections guard the free nodes, the
// stored nodes and the chunks, and no step holds two of them, so the list cannot deadlock with itself. The
// list never owns the pointers stored in it.
#pragma once

#include <cstdint>

#include "lmutils/base/CriticalSection.h"

class LockedPointerList {
 public:
  struct Node {
    Node* next;
    void* value;
  };
  struct ChunkRecord {
    ChunkRecord* next;
    Node* nodes;
  };

  explicit LockedPointerList(int32_t chunkSize);
  // Frees every chunk of nodes and every chunk record, not the stored pointers.
  ~LockedPointerList();
  LockedPointerList(const LockedPointerList&) = delete;
  LockedPointerList& operator=(const LockedPointerList&) = delete;

  // False when memory runs out.
  bool push(void* value);
  // The most recently pushed value; null when the list is empty.
  void* pop();

  Node* freeHead = nullptr;
  LmUtils::CriticalSection freeLock;
  Node* usedHead = nullptr;
  LmUtils::CriticalSection usedLock;
  ChunkRecord* chunkHead = nullptr;
  LmUtils::CriticalSection chunkLock;
  int32_t chunkSize;
};
