/*
 * Keeps one process-wide list of handlers and calls those that match a broadcast code. A broadcast
 * copies its matching handlers under the lock, then looks each one up again by serial just before
 * calling it outside that lock, so a handler can change the list without disturbing the walk.
 * Registering, counting and the log share the same lock.
 */
#include "platform/host/Notify.h"

#include <mutex>
#include <vector>

namespace {

struct Handler {
  NOTIFYPROC proc;
  void* param;
  int code;
  // Unique to one registration, so a handler removed and registered again counts as a new one.
  unsigned long long serial;
  // The serial is left out, so that repeats and removals match on procedure, parameter and code
  // alone.
  bool operator==(const Handler& o) const { return proc == o.proc && param == o.param && code == o.code; }
};

struct Registry {
  std::recursive_mutex lock;
  std::vector<Handler> handlers;
  unsigned long long nextSerial = 1;
  std::vector<int> log;
};

Registry& notifyRegistry() {
  static Registry* instance = new Registry;  // handlers may unregister from static destructors
  return *instance;
}

}  // namespace

int RegisterNotification(NOTIFYPROC proc, void* param, int code) {
  if (!proc) return 0;
  Registry& r = notifyRegistry();
  std::lock_guard<std::recursive_mutex> guard(r.lock);
  r.log.push_back(code);
  Handler h{proc, param, code, 0};
  for (const Handler& existing : r.handlers)
    if (existing == h) return 1;
  h.serial = r.nextSerial++;
  r.handlers.push_back(h);
  return 1;
}

int UnRegisterNotification(NOTIFYPROC proc, void* param, int code) {
  Registry& r = notifyRegistry();
  std::lock_guard<std::recursive_mutex> guard(r.lock);
  Handler h{proc, param, code, 0};
  return std::erase(r.handlers, h) ? 1 : 0;
}

int UnRegisterNotification(NOTIFYPROC proc, void* param) {
  Registry& r = notifyRegistry();
  std::lock_guard<std::recursive_mutex> guard(r.lock);
  return std::erase_if(r.handlers, [&](const Handler& h) { return h.proc == proc && h.param == param; }) ? 1
                                                                                                         : 0;
}

void BroadcastNotification(int code) {
  BroadcastNotification(code, nullptr);
}

void BroadcastNotification(int code, void* callParam) {
  Registry& r = notifyRegistry();
  std::vector<Handler> targets;
  unsigned long long last;
  {
    std::lock_guard<std::recursive_mutex> guard(r.lock);
    for (const Handler& h : r.handlers)
      if (h.code == code) targets.push_back(h);
    last = r.nextSerial;
  }
  for (const Handler& h : targets) {
    {
      std::lock_guard<std::recursive_mutex> guard(r.lock);
      bool still = false;
      // Example: handlers with serials 1 and 2 are copied; the first removes the second and
      // registers it again as 3. Serial 2 is no longer found, so that handler waits for the next
      // broadcast.
      for (const Handler& now : r.handlers) still |= now.serial == h.serial;
      if (!still || h.serial >= last) continue;
    }
    NotifyInfo info{code, callParam};
    h.proc(h.param, &info);
  }
}

namespace HostTest {

int notificationHandlerCount(int code) {
  Registry& r = notifyRegistry();
  std::lock_guard<std::recursive_mutex> guard(r.lock);
  int n = 0;
  for (const Handler& h : r.handlers) n += h.code == code;
  return n;
}

std::vector<int> registrationLog() {
  Registry& r = notifyRegistry();
  std::lock_guard<std::recursive_mutex> guard(r.lock);
  return r.log;
}

void clearRegistrationLog() {
  Registry& r = notifyRegistry();
  std::lock_guard<std::recursive_mutex> guard(r.lock);
  r.log.clear();
}

}  // namespace HostTest
