// Shared by the back end's tests: the process's handler in hook mode on this program's main thread (which
// plays the host's main thread), and a kit window that records what the back end calls.
#pragma once

#include <wx/window.h>

#include <functional>
#include <string>
#include <vector>

#include "gui/kit/GUIHandler.h"
#include "gui/kit/GenWnd.h"

// The process's handler, made on this thread on first use.
KYXGUI::GUIHandler* hookHandler();

// Runs the host's loop on this thread until `work`, run on another thread, has finished.
void hostLoopWhile(const std::function<void()>& work);

// Lets the toolkit run until `done` answers true, at most about `limitMs` milliseconds; whether it did.
bool pumpUntil(const std::function<bool()>& done, int limitMs = 3000);

// Runs the toolkit's idle work, where top-level windows destroyed the deferred way are deleted.
void runIdle();

// A plain top-level kit window for a test to put controls in; the test owns it.
struct TestFrame : KYXGUI::GenWnd {
  void Release() override {}
};

// The toolkit window behind a kit window.
inline wxWindow* nativeOf(KYXGUI::GenWnd* wnd) {
  return static_cast<wxWindow*>(wnd->nativeWindow);
}

// A kit window that records its callbacks; it survives its native window unless told otherwise.
struct Probe : KYXGUI::GenWnd {
  explicit Probe(const char* name = "") { setClassName(name); }

  std::vector<std::string> calls;        // OnCreate, OnDestroy, Release, OnClose
  std::vector<std::vector<int>> events;  // {callback number, arguments...}
  int closeAnswer = -1;
  bool deleteOnRelease = false;

  int OnCreate() override { return calls.push_back("OnCreate"), -1; }
  void OnDestroy() override { calls.push_back("OnDestroy"); }
  void Release() override {
    calls.push_back("Release");
    if (deleteOnRelease) delete this;
  }
  int OnClose() override { return calls.push_back("OnClose"), closeAnswer; }

  wxWindow* window() const { return static_cast<wxWindow*>(nativeWindow); }
  bool called(const char* name) const;
};
