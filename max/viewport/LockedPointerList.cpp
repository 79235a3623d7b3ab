/*
 * Keeps a last-in, first-out list of pointers for several threads by moving nodes between a free
 * and a used chain, each under its own lock and never two locks at once; node memory is released
 * only by the destructor.
 */
#include "max/viewport/LockedPointerList.h"

#include <new>

LockedPointerList::LockedPointerList(int32_t chunkSize) : chunkSize(chunkSize < 1 ? 1 : chunkSize) {}

LockedPointerList::~LockedPointerList() {
  while (ChunkRecord* record = chunkHead) {
    chunkHead = record->next;
    delete[] record->nodes;
    delete record;
  }
}

bool LockedPointerList::push(void* value) {
  for (;;) {
    freeLock.enter();
    Node* node = freeHead;
    if (node) freeHead = node->next;
    freeLock.leave();
    if (node) {
      node->value = value;
      usedLock.enter();
      node->next = usedHead;
      usedHead = node;
      usedLock.leave();
      return true;
    }
    Node* nodes = new (std::nothrow) Node[size_t(chunkSize)];
    if (!nodes) return false;
    ChunkRecord* record = new (std::nothrow) ChunkRecord{nullptr, nodes};
    if (!record) {
      delete[] nodes;
      return false;
    }
    chunkLock.enter();
    record->next = chunkHead;
    chunkHead = record;
    chunkLock.leave();
    nodes[0].next = nullptr;
    for (int32_t i = 1; i < chunkSize; ++i) nodes[i].next = &nodes[i - 1];
    freeLock.enter();
    // Another thread may have refilled the chain meanwhile, so the new chunk's tail links to the
    // current head: a chunk of 3 gives 2, 1, 0, then the older nodes.
    nodes[0].next = freeHead;
    freeHead = &nodes[chunkSize - 1];
    freeLock.leave();
  }
}

void* LockedPointerList::pop() {
  usedLock.enter();
  Node* node = usedHead;
  if (node) usedHead = node->next;
  usedLock.leave();
  if (!node) return nullptr;
  // Read before the node rejoins the free chain, where a push could overwrite it.
  void* value = node->value;
  freeLock.enter();
  node->next = freeHead;
  freeHead = node;
  freeLock.leave();
  return value;
}
