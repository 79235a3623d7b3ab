// The seam through which the event loop of another library (a window toolkit living on a host's thread) runs
// while that thread waits for its own messages in GetMessageW, WaitMessage or MsgWaitForMultipleObjects(Ex).
// On the real platform both share one message queue; here the thread's waits hand their time to the other
// loop, which is woken when a message is posted to the thread, a timer is set for it, or an object of a
// MsgWaitForMultipleObjects(Ex) wait is signalled, and whose wait never outlasts the thread's next due timer.
#pragma once

#include "platform/win32/WinTypes.h"

namespace Win32Platform {

class ThreadEventLoop {
 public:
  // On the owning thread: runs the library's pending work and waits for more, for at most `milliseconds`
  // (INFINITE: no limit). Returns early after wake(), also after a wake() that came before the call.
  virtual void wait(DWORD milliseconds) = 0;
  // Any thread, any lock held: makes the owner's current or next wait return promptly.
  virtual void wake() = 0;

 protected:
  ~ThreadEventLoop() = default;
};

// Installs the loop for the calling thread (null removes it) and returns the one it replaces. A loop is not
// woken any more once it has been removed.
ThreadEventLoop* setThreadEventLoop(ThreadEventLoop* loop);
// The calling thread's loop, or null.
ThreadEventLoop* threadEventLoop();
// Wakes the loop of that thread, if it has one.
void wakeThreadEventLoop(DWORD threadId);

// Milliseconds until the thread's next timer falls due: 0 when one is due, INFINITE when it has none.
DWORD timerDelay(DWORD threadId);

}  // namespace Win32Platform
