#include "platform/win32/ThreadEventLoop.h"

#include <map>
#include <mutex>

#include "platform/win32/Threads.h"

namespace Win32Platform {

namespace {

struct LoopRegistry {
  // Held while a loop is woken, so that removing a loop waits for a wake in progress.
  std::mutex lock;
  std::map<DWORD, ThreadEventLoop*> loops;
};

LoopRegistry& loopRegistry() {
  static LoopRegistry* instance = new LoopRegistry;  // threads may wake loops while the process exits
  return *instance;
}

thread_local ThreadEventLoop* current = nullptr;

}  // namespace

ThreadEventLoop* setThreadEventLoop(ThreadEventLoop* loop) {
  LoopRegistry& r = loopRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  ThreadEventLoop* previous = current;
  current = loop;
  if (loop)
    r.loops[GetCurrentThreadId()] = loop;
  else
    r.loops.erase(GetCurrentThreadId());
  return previous;
}

ThreadEventLoop* threadEventLoop() {
  return current;
}

void wakeThreadEventLoop(DWORD threadId) {
  LoopRegistry& r = loopRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  auto found = r.loops.find(threadId);
  if (found != r.loops.end()) found->second->wake();
}

}  // namespace Win32Platform
