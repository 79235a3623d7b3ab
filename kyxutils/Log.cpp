/*
 * Appends messages to a log file that is opened and closed for each one, and sets that file up at
 * start. initLogFile builds the path, keeps a copy of the previous log, stores the path in logPath
 * and then writes its own opening lines through logMessage. An empty logPath is what tells
 * logMessage that there is no file yet. The path and the writing are covered by the same mutex.
 */
#include "kyxutils/Log.h"

#include <cstdarg>
#include <cstdio>

#include "kyxutils/KyxString.h"
#include "kyxutils/Version.h"
#include "lmutils/base/SystemUtils.h"
#include "platform/win32/Windows.h"

namespace KYXUtils {

std::atomic<unsigned char> verboseLogging{1};

namespace {

constexpr int kLogPathSize = 512;
constexpr int kDebugTextSize = 1024;

// Guarded by the log mutex; empty until initLogFile.
char logPath[kLogPathSize];

// Created once, on first use, also when several threads log at the same moment; lives until the process ends.
HANDLE logMutex() {
  // Unnamed, so other processes do not share it.
  static const HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
  return mutex;
}

class LogLock {
 public:
  LogLock() : mutex(logMutex()) { WaitForSingleObject(mutex, INFINITE); }
  ~LogLock() { ReleaseMutex(mutex); }
  LogLock(const LogLock&) = delete;
  LogLock& operator=(const LogLock&) = delete;

 private:
  HANDLE mutex;
};

// 1536 gives 1.5; zero and negative amounts give 0.
double gigabytes(int64_t megabytes) {
  return megabytes > 0 ? double(megabytes) / 1024.0 : 0.0;
}

}  // namespace

void logMessage(int level, const char* format, ...) {
  if (!format) return;
  // Tested before the lock, so a dropped message never waits for another thread. Relaxed order is
  // enough because the flag guards no other data.
  if (level == 0 && verboseLogging.load(std::memory_order_relaxed) == 0) return;

  LogLock lock;
  FILE* file = logPath[0] ? LmUtils::fopenUtf8(logPath, "at") : nullptr;
  if (file) {
    if (level == 2) {
      fputs("[ERROR] ", file);
    } else if (level == 1) {
      fputs("[WARNING] ", file);
    }
  }

  va_list args;
  va_start(args, format);
  if (format[0] == '#') {
    char text[kDebugTextSize];
    va_list copy;
    // Formatting uses up a va_list, and args is still needed for the file below.
    va_copy(copy, args);
    vsnprintf(text, sizeof(text), format, copy);
    va_end(copy);
    OutputDebugStringA(text);
  }
  if (file) {
    vfprintf(file, format, args);
    fclose(file);
  }
  va_end(args);
}

void getDefaultFolder(KyxString& folder) {
  WCHAR small[MAX_PATH];
  WCHAR* drive = small;
  DWORD size = MAX_PATH;
  DWORD length = GetEnvironmentVariableW(u"SystemDrive", drive, size);
  // On success the length excludes the terminating zero ("C:" gives 2), otherwise the needed size
  // includes it. It loops because the value may grow between two calls.
  while (length >= size) {  // a value longer than the buffer answers the size it needs
    if (drive != small) delete[] drive;
    size = length;
    drive = new WCHAR[size];
    length = GetEnvironmentVariableW(u"SystemDrive", drive, size);
  }
  if (length == 0) {
    folder = "C:";
  } else {
    folder = drive;
  }
  if (drive != small) delete[] drive;

  folder += "\\TavixKestrix";
  // The wide copy does not follow later edits, so it is made here, after the folder name is
  // appended.
  CreateDirectoryW(folder.getWide(), nullptr);
  folder += "\\";
}

void getLogFilePath(KyxString& path) {
  getDefaultFolder(path);
  path += "TavixKestrix ";
  path += getHostVersionString();
  path += ".log";
}

void initLogFile() {
  KyxString banner = getTargetString();
  banner += ",\nversion ";
  banner += getVersionString();
  banner += getBannerDateText();
  fputs(banner.c_str(), stdout);
  fflush(stdout);

  KyxString path;
  getLogFilePath(path);

  // A missing log leaves an older backup in place; a failed copy is of no consequence.
  KyxString backup = path + ".backup";
  // Has to come before the "wt" open below, which empties the log. FALSE lets the copy replace an
  // earlier backup.
  CopyFileW(path.getWide(), backup.getWide(), FALSE);

  {
    LogLock lock;
    safeStrCopy(logPath, path.c_str(), kLogPathSize);
    FILE* file = LmUtils::fopenUtf8(logPath, "wt");
    if (file) fclose(file);
  }

  // Passed as an argument, so a percent sign in the banner is not taken as a format.
  logMessage(0, "%s\n", banner.c_str());

  SYSTEMTIME now;
  GetLocalTime(&now);
  logMessage(0, "Log Started on %d.%.2d.%.2d, %.2d:%.2d\n", now.wYear, now.wMonth, now.wDay, now.wHour,
             now.wMinute);

  OSVERSIONINFOW version = {};
  // GetVersionExW requires the size to be set beforehand. If the call fails, the zeroed structure
  // logs version 0.0 without a service pack.
  version.dwOSVersionInfoSize = sizeof(version);
  GetVersionExW(&version);
  const KyxString servicePack(version.szCSDVersion);
  logMessage(0, "Windows version: %d.%d %s\n", int(version.dwMajorVersion), int(version.dwMinorVersion),
             servicePack.c_str());

  logMessage(0, "Platform: x%d\n", 64);
  logMessage(0, "Memory info: Total: %.3f GB; Free: %.3f GB\n",
             gigabytes(LmUtils::getTotalPhysicalMemoryMB()), gigabytes(LmUtils::getAvailableMemoryMB()));
  logMessage(0, "\n");
}

}  // namespace KYXUtils
