// The small window that shows the progress of a long operation run on the host's user-interface thread: an
// information line, the elapsed and estimated total time, a bar and a Cancel button.
//
// Any code that reports through LmUtils::ProgressCallback drives it: setText is the information line,
// start/finish show and hide it (the host's window is disabled in between), and update refreshes the display
// at most every 100 ms and pumps the thread's messages, so the host stays painted and Cancel works without
// a thread of its own. Closing and Alt shortcuts are dropped during the pump so that the host cannot be
// closed in the middle of the operation. Cancel is reported only through getAbort.
#pragma once

#include <cstdint>

#include "gui/win32/CIWnd.h"
#include "lmutils/base/ProgressCallback.h"

namespace KYXUtils {

class KestrixProgressWnd : public CIWnd, public LmUtils::ProgressCallback {
 public:
  static constexpr int kWidth = 400;
  static constexpr int kHeight = 130;
  static constexpr int kBarRange = 65535;
  static constexpr uint32_t kRefreshMs = 100;
  // The joined time line is at most this many bytes.
  static constexpr size_t kTimeTextBytes = 512;

  // Builds the hidden window and its controls; parent is the host's main window.
  explicit KestrixProgressWnd(HWND parent);
  ~KestrixProgressWnd() override;

  // CIWnd
  int wantsCanvas() override { return 0; }
  HBRUSH onCtlColorStatic(HWND control, HDC dc) override;
  void onCommand(int id) override;

  // LmUtils::ProgressCallback
  // The total becomes n as given; answers the previous one.
  int setTotal(int n) override;
  int getTotal() override { return total; }
  void setProgress(int n) override { progress = n; }
  int getProgress() override { return progress; }
  // The information line (UTF-8); null clears it.
  void setText(const char* text) override;
  int getAbort() override { return cancelled; }
  // Passes the code to the listeners, then keeps it as the cancel state.
  int abort(int code) override;
  bool needsUpdates() override { return true; }
  void update() override;
  void threadsStarting() override {}
  void threadsFinished() override {}
  // Shows the window for a new run: progress and cancel state cleared, the clock started, the host disabled.
  void start() override;
  // Enables the host again and hides the window.
  void finish() override;
  void vprint(int, const char*, va_list) override {}

  // The reserved place after getAbort answers the same.
  int getAbort2() { return cancelled; }
  void begin() { start(); }
  void end() { finish(); }

  // "%02i:%02i:%04.1f" of hours, minutes and seconds of a duration in milliseconds, into a buffer of size
  // bytes (cut, never overrun).
  static void formatDuration(uint32_t milliseconds, char* out, size_t size);

  HWND parentWindow = nullptr;
  HWND progressBar = nullptr;
  HWND timeText = nullptr;
  HWND infoText = nullptr;
  HBRUSH backgroundBrush = nullptr;
  int32_t progress = 0;
  int32_t total = 0;
  int32_t cancelled = 0;
  uint32_t startTick = 0;
  uint32_t lastUpdateTick = 0;

 private:
  HFONT font = nullptr;
};

}  // namespace KYXUtils
