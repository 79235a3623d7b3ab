/*
 * Both output functions funnel into emit, which appends UTF-8 text to one mutex-guarded capture
 * and optionally copies it to standard error. Tests read and clear the same capture under the same
 * lock, so they may run beside threads that print. Null strings are ignored.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/win32/DebugApi.h"
#include "platform/win32/Internal.h"
#include "platform/win32/TestHooks.h"

namespace {

constexpr size_t kCaptureLimit = 1 << 20;

struct Capture {
  std::mutex lock;
  std::string text;
};

Capture& capture() {
  // Never deleted, so output during static destruction still finds a live capture.
  static Capture* instance = new Capture;
  return *instance;
}

bool forwardToStderr() {
  const char* value = std::getenv("KYX_DEBUG_OUTPUT");
  return value && *value && std::strcmp(value, "0") != 0;
}

void emit(const std::string& text) {
  Capture& c = capture();
  {
    std::lock_guard<std::mutex> guard(c.lock);
    c.text += text;
    if (c.text.size() > kCaptureLimit) c.text.erase(0, c.text.size() - kCaptureLimit);
  }
  // Runs after the lock is released, so a slow stderr does not hold up other threads' captures.
  if (forwardToStderr()) std::fputs(text.c_str(), stderr);
}

}  // namespace

void WINAPI OutputDebugStringA(LPCSTR lpOutputString) {
  if (lpOutputString) emit(lpOutputString);
}

void WINAPI OutputDebugStringW(LPCWSTR lpOutputString) {
  if (lpOutputString) emit(Win32Platform::toUtf8(lpOutputString));
}

BOOL WINAPI IsDebuggerPresent() {
  return FALSE;
}

namespace Win32Platform {

void debugPrint(const char* text) {
  OutputDebugStringA(text);
}

}  // namespace Win32Platform

namespace Win32Test {

std::string debugOutput() {
  Capture& c = capture();
  std::lock_guard<std::mutex> guard(c.lock);
  return c.text;
}

void clearDebugOutput() {
  Capture& c = capture();
  std::lock_guard<std::mutex> guard(c.lock);
  c.text.clear();
}

}  // namespace Win32Test
