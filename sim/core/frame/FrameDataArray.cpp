/*
 * Keeps the process's shared frames in one list and counts their references. addFrameDataRef lists
 * a frame or raises its count; releaseFrameDataRef lowers the count and deletes the frame at zero.
 * Both hold the frame-list lock from the search to the last change, so no other thread can list or
 * delete the same frame in between.
 */
#include "sim/core/frame/FrameDataArray.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kyxutils/KyxAlloc.h"
#include "kyxutils/Log.h"
#include "sim/core/frame/KestrixFrameData.h"

using KYXUtils::logMessage;

namespace {

FrameDataArray* frameList = nullptr;

// Keeps the low 32 bits of the address, to match %08X in the log lines; it must not be used to
// identify a frame.
unsigned int lowAddress(const KestrixFrameData* frame) {
  return static_cast<unsigned int>(reinterpret_cast<uintptr_t>(frame));
}

int headerOnlyFlag(const KestrixFrameData* frame) {
  return (frame->flags & KestrixFrameDataMinimal::kHeaderOnly) ? 1 : 0;
}

int indexOf(const FrameDataArray& list, const KestrixFrameData* frame) {
  for (int i = 0; i < list.count; ++i) {
    if (list.data[i] == frame) return i;
  }
  return -1;
}

// Appends without the array's own growth, which empties the array when it cannot allocate: a full list grows
// into a new block first and stays as it was when there is none.
bool appendFrame(FrameDataArray& list, KestrixFrameData* frame) {
  if (list.count == list.capacity) {
    // Grows by a quarter, but by at least 8: a full list of 16 becomes 24, one of 100 becomes 125.
    const int grown = list.count + (list.count / 4 > 8 ? list.count / 4 : 8);
    KestrixFrameData** block =
        static_cast<KestrixFrameData**>(KYXUtils::allocNoThrow(sizeof(KestrixFrameData*) * size_t(grown)));
    if (!block) return false;
    if (list.count > 0) memcpy(block, list.data, sizeof(KestrixFrameData*) * size_t(list.count));
    free(list.data);
    list.data = block;
    list.capacity = grown;
  }
  list.data[list.count++] = frame;
  return true;
}

}  // namespace

FrameDataArray::FrameDataArray() = default;

FrameDataArray::~FrameDataArray() {
  for (int i = count - 1; i >= 0; --i) {
    KestrixFrameData* frame = data[i];
    logMessage(1, "Kestrix cache file not released %d ref:%d\n", frame->frameNumber, frame->refCount);
    delete frame;
  }
  freeMem();
}

LmUtils::CriticalSection& getFrameListLock() {
  // A function-local static is constructed on the first call, so the lock also works for callers
  // that run during static initialisation.
  static LmUtils::CriticalSection lock;
  return lock;
}

FrameDataArray* getFrameDataArray() {
  // Callers such as addFrameDataRef already hold this lock, so it has to be re-entrant.
  HoldFrameList hold;
  if (!frameList) frameList = new FrameDataArray();
  return frameList;
}

KestrixFrameData* addFrameDataRef(KestrixFrameData* frame, bool appendAlways) {
  if (!frame) return nullptr;
  HoldFrameList hold;
  FrameDataArray& list = *getFrameDataArray();
  if (!appendAlways && indexOf(list, frame) >= 0) {
    ++frame->refCount;
    logMessage(0, "KestrixFrameData refCount++ %08X %d, I:%d, %s\n", lowAddress(frame), frame->refCount,
               headerOnlyFlag(frame), frame->fileName.c_str());
    return frame;
  }
  if (!appendFrame(list, frame)) {
    // refCount is still untouched here, so the caller keeps sole charge of the frame.
    logMessage(2, "The frame list cannot grow: frame %d is not shared\n", frame->frameNumber);
    return nullptr;
  }
  frame->refCount = 1;
  logMessage(0, "KestrixFrameData refCount=1 %08X %d, I:%d, %s\n", lowAddress(frame), frame->refCount,
             headerOnlyFlag(frame), frame->fileName.c_str());
  return frame;
}

void releaseFrameDataRef(KestrixFrameData* frame) {
  if (!frame) return;
  HoldFrameList hold;
  FrameDataArray& list = *getFrameDataArray();
  const int at = indexOf(list, frame);
  if (at < 0) return;
  --frame->refCount;
  logMessage(0, "KestrixFrameData refCount-- %08X %d, I:%d, %s\n", lowAddress(frame), frame->refCount,
             headerOnlyFlag(frame), frame->fileName.c_str());
  if (frame->refCount > 0) return;
  delete frame;
  // Order does not matter in the list, so the last entry fills the gap; when the frame was itself
  // last, this copies the entry onto itself.
  list.data[at] = list.data[list.count - 1];
  --list.count;
}
