/*
 * Keeps text in written order while worker threads make parts of it. A work item takes a place in
 * its output's queue and goes to the job queue; process runs on a worker and only stores the
 * result, while flush, called after queued writes and from finish, moves the ready front of each
 * queue into its string. One lock covers what the workers and the writing thread share.
 */
#include "lmutils/scene/writer/MultiThreadedStream.h"

namespace LmUtils {

MultiThreadedStream::~MultiThreadedStream() {
  finish();
  for (auto& [output, buffer] : pieces) {
    for (Segment* segment : buffer.queue) {
      // A finished segment's item is in finishedItems or already deleted by flush, so only
      // unfinished ones are deleted here.
      if (!segment->finished) delete segment->item;
    }
  }
  for (WorkItem* item : finishedItems) delete item;
}

// After false the stream is still usable: write then makes each item's text itself.
bool MultiThreadedStream::start(ThreadManager* manager, int threads) {
  if (started || manager == nullptr || threads < 2) return false;
  if (!jobs.setThreadManager(manager)) return false;
  if (!jobs.start(threads, 2 * threads)) return false;
  counter = new WaitableCounter(this);
  started = true;
  return true;
}

MultiThreadedStream::Segment* MultiThreadedStream::takeSegment() {
  if (!freeSegments.empty()) {
    Segment* segment = freeSegments.back();
    freeSegments.pop_back();
    return segment;
  }
  return segments.allocate(1);
}

void MultiThreadedStream::recycle(Segment* segment) {
  segment->text.clear();
  segment->produced.release();
  segment->item = nullptr;
  segment->finished = false;
  freeSegments.push_back(segment);
}

void MultiThreadedStream::write(std::string* output, const char* text, size_t n) {
  lock.enter();
  std::deque<Segment*>& queue = pieces[output].queue;
  // An empty queue means all earlier text has reached the string, so this text can follow
  // directly.
  if (queue.empty()) {
    output->append(text, n);
  } else if (queue.back()->item == nullptr) {
    queue.back()->text.append(text, n);
  } else {
    Segment* segment = takeSegment();
    segment->text.assign(text, n);
    queue.push_back(segment);
  }
  lock.leave();
  flush();
}

void MultiThreadedStream::write(std::string* output, WorkItem* item) {
  if (!started) {
    // No workers: the text is made here and now.
    CharString text = item->produce();
    if (item->failed) failed = true;
    delete item;
    if (text.ptr() != nullptr) write(output, text.ptr(), static_cast<size_t>(text.length()));
    return;
  }
  lock.enter();
  Segment* segment = takeSegment();
  segment->item = item;
  pieces[output].queue.push_back(segment);
  lock.leave();
  // Posted outside the lock: acquireSlot can wait for a busy worker, and that worker needs the
  // lock in process to finish.
  jobs.post(counter, jobs.acquireSlot(), segment);
  flush();
}

void MultiThreadedStream::process(unsigned, unsigned, void* data) {
  auto* segment = static_cast<Segment*>(data);
  WorkItem* item = segment->item;
  CharString text = item->produce();
  lock.enter();
  segment->produced = std::move(text);
  segment->finished = true;
  if (item->failed) failed = true;
  finishedItems.push_back(item);
  lock.leave();
}

void MultiThreadedStream::flush() {
  lock.enter();
  for (auto& [output, buffer] : pieces) {
    while (!buffer.queue.empty()) {
      Segment* segment = buffer.queue.front();
      if (segment->item == nullptr) {
        output->append(segment->text);
      } else if (segment->finished) {
        if (segment->produced.ptr() != nullptr)
          output->append(segment->produced.ptr(), static_cast<size_t>(segment->produced.length()));
      } else {
        // Ready segments behind an unfinished one must wait, but the loop goes on to the other
        // outputs.
        break;
      }
      buffer.queue.pop_front();
      recycle(segment);
    }
  }
  for (WorkItem* item : finishedItems) delete item;
  finishedItems.clear();
  lock.leave();
}

bool MultiThreadedStream::finish() {
  if (started) {
    // Waiting first means the flush below finds every segment ready.
    counter->wait();
    delete counter;
    counter = nullptr;
    jobs.release();
    started = false;
  }
  flush();
  lock.enter();
  const bool ok = !failed;
  lock.leave();
  return ok;
}

}  // namespace LmUtils
