// The host's colour picker, answered by a scripted person, and its gamma settings; see HSVDlg.h.
#include "platform/host/HSVDlg.h"

#include <deque>
#include <mutex>

GammaMgr gammaMgr;

namespace {

struct Script {
  std::vector<DWORD> colours;
  bool accept;
};

struct Picks {
  std::mutex lock;
  std::deque<Script> scripts;
  std::vector<HostTest::ColorPick> made;
};

// Built on first use and never deleted, so it can still be used while other static objects are
// being constructed or destroyed.
Picks& picks() {
  static Picks* instance = new Picks;
  return *instance;
}

}  // namespace

int HSVDlg_Do(HWND hwndOwner, DWORD* lpc, IPoint2*, HSVCallback* callBack, const MCHAR* name) {
  Script script{{}, false};
  {
    // The lock covers only taking the script and logging the pick. It is released before any
    // callback runs, because a callback that opened another pick or scripted one would otherwise
    // block on this non-recursive mutex.
    Picks& p = picks();
    std::lock_guard<std::mutex> guard(p.lock);
    if (!p.scripts.empty()) {
      script = p.scripts.front();
      p.scripts.pop_front();
    }
    p.made.push_back({hwndOwner, lpc ? *lpc : 0, name ? name : u"", script.accept});
  }
  if (callBack) callBack->ButtonDown();
  for (DWORD colour : script.colours)
    if (callBack) callBack->ColorChanged(colour, FALSE);
  if (callBack) callBack->ButtonUp(script.accept ? TRUE : FALSE);
  const DWORD initial = lpc ? *lpc : 0;
  const IPoint2 where(0, 0);
  if (!script.accept) {
    if (callBack) callBack->OnCancel(initial, where);
    return 0;
  }
  // With colours {1, 2} accepted, 2 is taken; accepting an empty script takes the starting colour.
  const DWORD taken = script.colours.empty() ? initial : script.colours.back();
  // Written before OnOK, so a callback that reads the caller's variable there already finds the
  // taken colour.
  if (lpc) *lpc = taken;
  if (callBack) callBack->OnOK(taken, where);
  return 1;
}

namespace HostTest {

void scriptColorPick(const std::vector<DWORD>& colours, bool accept) {
  Picks& p = picks();
  std::lock_guard<std::mutex> guard(p.lock);
  p.scripts.push_back({colours, accept});
}

std::vector<ColorPick> colorPicks() {
  Picks& p = picks();
  std::lock_guard<std::mutex> guard(p.lock);
  return p.made;
}

void clearColorPicks() {
  Picks& p = picks();
  std::lock_guard<std::mutex> guard(p.lock);
  p.made.clear();
  p.scripts.clear();
}

void setGamma(bool enabled, float displayGamma) {
  gammaMgr.enable = enabled ? TRUE : FALSE;
  gammaMgr.dispGamma = displayGamma;
}

}  // namespace HostTest
