// kestrix-host: the headless host. Loads a plug-in library as the host loads the DLL, runs its process entry,
// makes its classes known, announces the script engine and start-up, runs a script on the main thread and
// pumps messages while any timer is set, then announces shut-down and detaches. The system log is printed on
// standard output: that is the progress display of a run. Script errors are printed on standard error, those
// the host only logs (a simulation hook's, at every step) once each.
//
//   kestrix-host -p PLUGIN (SCRIPT_FILE | -e TEXT)
//
// Exit status: 0 when the script ran and the plug-in logged no error, 1 when a script error stopped the
// script, 2 when the script ran but the plug-in logged an error (a simulation that could not start or that
// stopped on an error) or when the plug-in or the script could not be loaded, 64 for a wrong command line.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>

#include "platform/host/Interface.h"
#include "platform/host/MAXScript.h"
#include "platform/host/Notify.h"
#include "platform/host/WideFormat.h"
#include "platform/host/program/PlugInSession.h"
#include "platform/win32/D3D9VolumeShaderModel.h"
#include "platform/win32/Module.h"
#include "platform/win32/StringApi.h"
#include "platform/win32/TestHooks.h"
#include "platform/win32/WinError.h"
#include "platform/win32/WinUser.h"

namespace {

std::u16string widen(const std::string& text) {
  if (text.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0);
  std::u16string out(static_cast<size_t>(n), u'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

int usage() {
  std::fprintf(stderr, "usage: kestrix-host -p PLUGIN [-d DESCRIPTION=FOLDER]... (SCRIPT_FILE | -e TEXT)\n");
  return 64;
}

// What the host prints of its system log, and what it learns from it for the exit status.
class SystemLog {
 public:
  SystemLog() {
    HostTest::setTitledLogSink(
        [this](DWORD type, const std::string& title, const std::string& text) { entry(type, title, text); });
  }
  ~SystemLog() { HostTest::setTitledLogSink(nullptr); }
  SystemLog(const SystemLog&) = delete;
  SystemLog& operator=(const SystemLog&) = delete;

  bool pluginErrors() {
    std::lock_guard<std::mutex> g(lock);
    return errors > 0;
  }

 private:
  // Simulation threads log too.
  void entry(DWORD type, const std::string& title, const std::string& text) {
    std::lock_guard<std::mutex> g(lock);
    const bool error = (type & SYSLOG_ERROR) != 0;
    // A hook's script error comes back at every step of a run: once is enough to tell it.
    if (error && title == scriptErrors) {
      if (!shownScriptErrors.insert(text).second) return;
      std::fflush(stdout);
      print(text, stderr);
      return;
    }
    if (error) ++errors;
    print(text, stdout);
  }

  static void print(const std::string& text, FILE* stream) {
    std::fputs(text.c_str(), stream);
    if (text.empty() || text.back() != '\n') std::fputc('\n', stream);
    std::fflush(stream);
  }

  const std::string scriptErrors = HostText::toUtf8(kScriptErrorLogTitle);
  std::mutex lock;
  std::set<std::string> shownScriptErrors;
  int errors = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::string plugin, scriptFile, scriptText;
  std::vector<HostTest::PlugInEntry> plugInEntries;
  bool haveText = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "-p") && i + 1 < argc) {
      plugin = argv[++i];
    } else if (!std::strcmp(argv[i], "-d") && i + 1 < argc) {
      // A plug-in directory entry, "description=folder".
      const std::string entry = argv[++i];
      const size_t eq = entry.find('=');
      if (eq == std::string::npos || eq == 0) return usage();
      plugInEntries.push_back({widen(entry.substr(0, eq)), widen(entry.substr(eq + 1))});
    } else if (!std::strcmp(argv[i], "-e") && i + 1 < argc) {
      scriptText = argv[++i];
      haveText = true;
    } else if (argv[i][0] != '-' && scriptFile.empty()) {
      scriptFile = argv[i];
    } else {
      return usage();
    }
  }
  if (plugin.empty() || haveText == !scriptFile.empty()) return usage();
  if (!haveText) {
    std::ifstream in(scriptFile, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "kestrix-host: cannot read the script %s\n", scriptFile.c_str());
      return 2;
    }
    std::ostringstream text;
    text << in.rdbuf();
    scriptText = text.str();
  }

  SystemLog log;
  // Pictures of the classic GPU preview come from the CPU's run of its shader.
  D3D9Test::settings().pixelShaderModel = volumeShaderModel;
  HostTest::printScriptErrorsOn(stderr);
  HostTest::setPlugInEntries(plugInEntries);
  PlugInSession session(plugin);
  if (!session.loaded()) {
    std::fprintf(stderr, "kestrix-host: %s\n", session.error().c_str());
    return 2;
  }
  // Only the script's own text decides 1: an error of a hook the plug-in runs is told, but the script went
  // on.
  const bool ran = ExecuteMAXScriptScript(widen(scriptText).c_str(), 0, FALSE) != FALSE;
  // Work the script started on timers (a simulation's frames) runs here, on this thread.
  MSG msg;
  while (Win32Test::timerCount() > 0 && GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  session.detach();
  std::fflush(stdout);
  if (!ran) return 1;
  return log.pluginErrors() ? 2 : 0;
}
