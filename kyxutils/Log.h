// The product's log file: one file per host, begun at DLL attach, appended to by every thread.
//
// The file is "TavixKestrix 3ds Max 2022.log" in the product folder (getDefaultFolder). Every message is
// written and the file closed again before logMessage returns, under one process-wide mutex, so that lines of
// different threads never mix and nothing is lost when the host crashes.
#pragma once

#include <atomic>

#include "lmutils/base/StringUtils.h"

namespace KYXUtils {

class KyxString;

// Appends one printf-style message (the caller writes the line break) to the log file. Level 0 is
// information (dropped while verboseLogging is 0), 1 a warning ("[WARNING] " prefix), 2 an error
// ("[ERROR] " prefix); any other level is written without a prefix. A format that starts with "#" also goes,
// without prefix and cut to 1023 characters, to the debugger output. Before initLogFile only that debugger
// copy is made. Never reports an error.
void logMessage(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Begins the log at DLL attach: prints the banner on standard output, copies the previous log to
// "<log>.backup", empties the log and writes the banner, start time, Windows version, platform and memory.
void initLogFile();

// The product folder: the SystemDrive variable ("C:" when unset), then "\TavixKestrix\". Creates the folder
// when it is missing; a failure to create it is ignored.
void getDefaultFolder(KyxString& folder);

// The log file's path: "TavixKestrix <host version>.log" in the product folder (created when missing).
void getLogFilePath(KyxString& path);

// 1 (the default): information messages are written. The simulation run control clears it for the steps whose
// information lines it skips. Read by every logMessage without the lock.
extern std::atomic<unsigned char> verboseLogging;

using LmUtils::safeStrCopy;

}  // namespace KYXUtils
