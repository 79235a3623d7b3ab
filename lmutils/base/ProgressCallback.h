// The interface through which long operations report progress and messages, learn that the user asked to
// abort, and keep the user interface responsive while they wait.
//
// The virtual operations keep their documented order, reserved positions included, because drivers such as
// the thread manager and the progress window are written against it. Operations marked "implementation" are
// pure: every callback gives them a meaning.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>

#include "lmutils/base/ErrorCode.h"
#include "lmutils/base/PluginBase.h"
#include "lmutils/base/Table.h"

namespace LmUtils {

// An object told when the operation is aborted.
class ProgressListener {
 public:
  virtual ~ProgressListener() = default;
  // Answers a code that abort() hands back to its caller.
  virtual int onAbort(int code) = 0;
};

// Extension that receives every message printed through a callback carrying it.
class ProgressMessageListener : public PluginInterface {
 public:
  static constexpr uint64_t kInterfaceID = 2021032401;

  uint64_t getInterfaceID() const override { return kInterfaceID; }
  // The formatted message is format with args; the last argument is always 0.
  virtual void onMessage(int level, const char* format, va_list args, int reserved) = 0;
};

class ProgressCallback : public PluginBase {
 public:
  // Message levels: lower numbers are more important.
  static constexpr int kLevelError = 9998;
  static constexpr int kLevelWarning = 19998;
  static constexpr int kLevelInfo = 20000;
  static constexpr int kLevelThreads = 30000;
  static constexpr int kLevelDebug = 39998;

  ProgressCallback() = default;
  ~ProgressCallback() override = default;

  // Prepares the callback for an operation: the total becomes 0 and the report-once extension
  // (ProgressCallbackOnce) is installed, owned by the callback, unless one is there already. Answers 1.
  virtual int reset();
  virtual void reserved6() {}
  // The total becomes max(n, 1); answers the previous total.
  virtual int setTotal(int n);
  virtual int getTotal();
  virtual void addTotal(int n);
  // Implementation: record n as the current progress.
  virtual void setProgress(int n) = 0;
  // Implementation: the current progress.
  virtual int getProgress() = 0;
  virtual void reserved12() {}
  // Implementation: show the text as the operation's current description.
  virtual void setText(const char* text) = 0;
  // The readers of scene files name what they read as the title: the description shown by setText.
  void setTitle(const char* text) { setText(text); }
  // Implementation: the abort code, 0 while the operation may go on.
  virtual int getAbort() = 0;
  virtual void reserved15() {}
  // Tells every listener and answers the last listener's answer (0 without listeners). An implementation
  // also records the code so that getAbort returns it.
  virtual int abort(int code);
  // Appends the listener unless it is present; true when appended.
  virtual bool addListener(ProgressListener* listener);
  // Moves the last listener into its place; true when it was present.
  virtual bool removeListener(ProgressListener* listener);
  virtual bool hasListener(ProgressListener* listener);
  // Implementation: whether the waiting thread should call update regularly and keep processing its window
  // messages.
  virtual bool needsUpdates() = 0;
  // Implementation: refresh the display and process pending window messages of the calling thread.
  virtual void update() = 0;
  virtual void reserved22() {}
  virtual void reserved23() {}
  // Shows the message (vprint), then hands it to the message-listener extension when there is one.
  virtual void print(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
  virtual void reserved25() {}
  virtual void reserved26() {}
  // Implementation: called once before a thread group starts and once after it completed; may be empty.
  virtual void threadsStarting() = 0;
  virtual void threadsFinished() = 0;
  virtual void reserved29() {}
  virtual void reserved30() {}
  // An implementation shows its display.
  virtual void start() {}
  // An implementation hides its display.
  virtual void finish() {}
  // Bracket the reading of one part of the operation (one input file of a parse); empty in the base.
  virtual void beginProgress() {}
  virtual void endProgress() {}
  virtual void debug(const char* format, ...) __attribute__((format(printf, 2, 3)));
  virtual void warning(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Prints each record of the chain, outermost first, as "[where] code: message" at level 0; records after
  // the first are indented by two spaces. An empty chain prints "No error".
  virtual void printError(const ErrorCode& error);
  virtual void error(const char* format, ...) __attribute__((format(printf, 2, 3)));
  virtual void info(const char* format, ...) __attribute__((format(printf, 2, 3)));
  virtual void reserved40() {}
  // Implementation: show or log the formatted message.
  virtual void vprint(int level, const char* format, va_list args) = 0;

  std::atomic<int32_t> counter{0};
  Table<ProgressListener*, 8> listeners;

 private:
  void printV(int level, const char* format, va_list args);
};

}  // namespace LmUtils
