/*
 * Supplies the shared half of a progress callback: the atomic total, the listener list and message
 * printing, while display, current progress and the abort code are left to derived classes. The
 * variadic print methods go through printV, which calls the derived vprint and then the message
 * extension found by getInterface. reset installs the report-once extension when getInterface
 * finds none.
 */
#include "lmutils/base/ProgressCallback.h"

#include <new>

#include "lmutils/base/ProgressCallbackOnce.h"
#include "lmutils/base/StringBuilder.h"

namespace LmUtils {

int ProgressCallback::reset() {
  counter.store(0);
  if (!getInterface(ProgressCallbackOnce::kInterfaceID)) {
    DefaultProgressCallbackOnce* once = new (std::nothrow) DefaultProgressCallbackOnce(this);
    // On success the list owns the object and destroys it through release; on failure nobody does,
    // hence the delete. reset answers 1 either way, so the extension may be missing.
    if (once && !addInterface(once, 1)) delete once;
  }
  return 1;
}

int ProgressCallback::setTotal(int n) {
  return counter.exchange(n > 1 ? n : 1);
}

int ProgressCallback::getTotal() {
  return counter.load();
}

void ProgressCallback::addTotal(int n) {
  counter.fetch_add(n);
}

int ProgressCallback::abort(int code) {
  int answer = 0;
  for (int i = 0; i < listeners.count; ++i) answer = listeners[i]->onAbort(code);
  return answer;
}

bool ProgressCallback::addListener(ProgressListener* listener) {
  if (hasListener(listener)) return false;
  const int n = listeners.count;
  if (!listeners.setCount(n + 1, false)) return false;
  listeners[n] = listener;
  return true;
}

bool ProgressCallback::removeListener(ProgressListener* listener) {
  for (int i = 0; i < listeners.count; ++i) {
    if (listeners[i] == listener) {
      listeners[i] = listeners[listeners.count - 1];
      listeners.setCount(listeners.count - 1, false);
      return true;
    }
  }
  return false;
}

bool ProgressCallback::hasListener(ProgressListener* listener) {
  for (int i = 0; i < listeners.count; ++i) {
    if (listeners[i] == listener) return true;
  }
  return false;
}

void ProgressCallback::printV(int level, const char* format, va_list args) {
  // vprint uses up the list it is given, so it gets a copy and args stays unread for the
  // extension.
  va_list copy;
  va_copy(copy, args);
  vprint(level, format, copy);
  va_end(copy);
  PluginInterface* extension = getInterface(ProgressMessageListener::kInterfaceID);
  // The identifier alone vouches for the type, so anything registered under it must derive from
  // ProgressMessageListener.
  if (extension) static_cast<ProgressMessageListener*>(extension)->onMessage(level, format, args, 0);
}

void ProgressCallback::print(int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  printV(level, format, args);
  va_end(args);
}

void ProgressCallback::debug(const char* format, ...) {
  va_list args;
  va_start(args, format);
  printV(kLevelDebug, format, args);
  va_end(args);
}

void ProgressCallback::warning(const char* format, ...) {
  va_list args;
  va_start(args, format);
  printV(kLevelWarning, format, args);
  va_end(args);
}

void ProgressCallback::error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  printV(kLevelError, format, args);
  va_end(args);
}

void ProgressCallback::info(const char* format, ...) {
  va_list args;
  va_start(args, format);
  printV(kLevelInfo, format, args);
  va_end(args);
}

void ProgressCallback::printError(const ErrorCode& error) {
  if (!error.head) {
    print(0, "%s", "No error");
    return;
  }
  // A first record with where "load", code 7 and message "no file" prints "[load] 7: no file"; a
  // cause with code 2, no where and an empty message prints just the indented 2.
  for (const ErrorData* record = error.head; record; record = record->cause) {
    char buffer[500];
    StringBuilder text(buffer, sizeof(buffer), 0);
    if (record != error.head) text.append("  ");
    if (record->where) {
      text.append("[");
      text.append(record->where);
      text.append("] ");
    }
    text.appendInt(record->code);
    if (record->message[0]) {
      text.append(": ");
      text.append(record->message);
    }
    // Passing the text through "%s" keeps percent signs in a message from being read as
    // conversions.
    print(0, "%s", text.text);
  }
}

}  // namespace LmUtils
