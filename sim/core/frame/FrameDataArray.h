// The frames in use in this process: one list of shared, reference-counted frame records.
//
// Whoever keeps a frame pointer holds one reference, taken with addFrameDataRef (directly or through a frame
// loader), and gives it back with releaseFrameDataRef exactly once; the last release deletes the frame. The
// list and every frame's refCount change only under the frame-list lock.
#pragma once

#include "kyxutils/KyxArray.h"
#include "lmutils/base/CriticalSection.h"

class KestrixFrameData;

// Unordered, unique frame pointers.
class FrameDataArray : public KYXUtils::KyxArray<KestrixFrameData*> {
 public:
  FrameDataArray();
  // Deletes every frame still listed, last first, each with the warning "Kestrix cache file not released".
  ~FrameDataArray() override;
};

// The process-wide list, made on first use and kept until the process ends.
FrameDataArray* getFrameDataArray();
// The frame-list lock (re-entrant).
LmUtils::CriticalSection& getFrameListLock();
// Holds the frame-list lock for a scope.
class HoldFrameList {
 public:
  HoldFrameList() { getFrameListLock().enter(); }
  ~HoldFrameList() { getFrameListLock().leave(); }
  HoldFrameList(const HoldFrameList&) = delete;
  HoldFrameList& operator=(const HoldFrameList&) = delete;
};

// Takes a reference: a listed frame's count goes up by one, an unlisted frame is listed with count 1. With
// appendAlways (only for a frame that cannot be listed yet) the search is skipped. Answers the frame; null for
// null, and null (the frame left as it was, unlisted) when the list cannot grow.
KestrixFrameData* addFrameDataRef(KestrixFrameData* frame, bool appendAlways);
// Gives a reference back; the frame is deleted and leaves the list at count 0. Null or an unlisted frame:
// nothing happens.
void releaseFrameDataRef(KestrixFrameData* frame);
