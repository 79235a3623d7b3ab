// Text of an lmscene write that comes out in the order it was written although parts of it, the payloads
// of long lists, are produced on worker threads: each output keeps a queue of segments, ready text or
// work not finished yet, and only the writing thread moves the leading ready segments into the output.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "lmutils/base/CharString.h"
#include "lmutils/base/CriticalSection.h"
#include "lmutils/base/JobQueue.h"
#include "lmutils/base/PtrArray.h"
#include "lmutils/scenefile/BufferCodecs.h"
#include "lmutils/scenefile/Sequence.h"

namespace LmUtils {

class ThreadManager;

// Text produced later, possibly on another thread.
class WorkItem {
 public:
  virtual ~WorkItem() = default;
  virtual CharString produce() = 0;
  // Set by produce when the text could not be made: the output would be broken.
  bool failed = false;
};

// The hexadecimal (and possibly compressed) payload of a typed list. The array is shared, not copied: its
// storage lives until the item is gone.
template <typename A, typename T>
class ToStringWorkItem : public WorkItem {
 public:
  ToStringWorkItem(const A& array, int count, int compressLists)
      : array(array), count(count), compressLists(compressLists) {}
  CharString produce() override {
    CharString text;
    if (getStringList(static_cast<const T*>(array.data), count, text, compressLists).head != nullptr) {
      failed = true;
      text.release();
    }
    return text;
  }

  A array;
  int count;
  int compressLists;
};

class MultiThreadedStream final : public JobProcessor {
 public:
  MultiThreadedStream() = default;
  ~MultiThreadedStream();
  MultiThreadedStream(const MultiThreadedStream&) = delete;
  MultiThreadedStream& operator=(const MultiThreadedStream&) = delete;

  // Starts threads workers with 2 x threads job slots; false (nothing started) when no worker could run.
  bool start(ThreadManager* manager, int threads);
  // Appends the text to the output, after everything written to it before.
  void write(std::string* output, const char* text, size_t n);
  void write(std::string* output, const std::string& text) { write(output, text.data(), text.size()); }
  // Hands the item to a worker (waiting while every job slot is busy); its text takes this place.
  void write(std::string* output, WorkItem* item);
  // Moves every leading ready segment into its output.
  void flush();
  // Waits for every item, stops the workers and writes everything out. False when an item failed.
  bool finish();

  void process(unsigned worker, unsigned slot, void* data) override;

 private:
  struct Segment {
    std::string text;
    CharString produced;
    WorkItem* item = nullptr;
    bool finished = false;
  };
  struct PieceBuffer {
    std::deque<Segment*> queue;
  };

  Segment* takeSegment();
  void recycle(Segment* segment);

  JobQueue jobs;
  WaitableCounter* counter = nullptr;
  bool started = false;
  CriticalSection lock;
  std::unordered_map<std::string*, PieceBuffer> pieces;
  std::vector<WorkItem*> finishedItems;
  Sequence<Segment, 1000> segments;
  std::vector<Segment*> freeSegments;
  bool failed = false;
};

}  // namespace LmUtils
