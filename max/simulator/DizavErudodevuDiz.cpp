/*
 * Ties a solver core's lifetime to the process-wide keyboard hook and lets the simulation threads
 * poll for a cancel. createSolver attaches a new core and installs the hook, simulate runs one
 * thread's share, and releaseSolver undoes both. keyboardFlags starts at zero for each core, so
 * checkCancel ignores the keys until armKeyboardCancel has copied the core's bits.
 */
#include "max/simulator/DizavErudodevuDiz.h"

#include <atomic>
#include <new>

#include "gui/win32/GuiThreadRegistry.h"
#include "gui/win32/MessageBox.h"
#include "kyxutils/KyxString.h"
#include "kyxutils/Log.h"
#include "max/simulator/KeyboardWatch.h"
#include "platform/host/Interface.h"
#include "sim/core/solver/FluidCoreBase.h"
#include "sim/flip/FluidCoreFLIP.h"
#include "sim/grid/FluidCoreGrid.h"

// The hook is process-wide: only the object that runs a core installed it, so an idle simulator being deleted or
// released during another simulator's run leaves that run's hook alone.
DizavErudodevuDiz::~DizavErudodevuDiz() {
  if (solver != nullptr) removeKeyboardHook();
  SimThreadSynchronizer::releaseSolver();
}

void DizavErudodevuDiz::releaseSolver() {
  // The test has to come before the base call, which deletes the core that solver points to.
  if (solver != nullptr) removeKeyboardHook();
  SimThreadSynchronizer::releaseSolver();
}

bool DizavErudodevuDiz::createSolver(bool flip, int threadCount) {
  // An earlier core and its hook go first, so a hook is not installed on top of another.
  releaseSolver();
  FluidCoreBase* core = nullptr;
  if (flip) {
    core = new (std::nothrow) FluidCoreFLIP(this);
  } else {
    core = new (std::nothrow) FluidCoreGrid(this);
  }
  // The nothrow allocation answers null on failure, and this return comes before the hook is
  // installed.
  if (core == nullptr) return false;
  attachSolver(core, threadCount);
  keyboardFlags.store(0);
  installKeyboardHook();
  return true;
}

void DizavErudodevuDiz::armKeyboardCancel() {
  const uint32_t bits = solver != nullptr ? solver->flags & (FluidCoreBase::kHostInFront | FluidCoreBase::kEscStops) : 0;
  // Relaxed order is enough because the word stands alone: no other data is published through it.
  keyboardFlags.store(bits, std::memory_order_relaxed);
}

void DizavErudodevuDiz::simulate(int threadIndex) {
  if (solver != nullptr) solver->simThread(threadIndex);
}

void DizavErudodevuDiz::checkCancel() {
  if (solver == nullptr) return;
  const uint32_t flags = keyboardFlags.load(std::memory_order_relaxed);
  if ((flags & FluidCoreBase::kHostInFront) == 0) {
    resetKeyPolls();
    return;
  }
  const bool shift = pollLeftShiftKey();
  const bool esc = pollEscKey();
  if (esc && ((flags & FluidCoreBase::kEscStops) != 0 || shift)) {
    KYXUtils::logMessage(0, "Simulation was canceled using ESC or Shift+ESC.\n");
    transferCtrlToMainThread(etInternalCancel);
  }
}

int DizavErudodevuDiz::reportMessage(const char* text, int flags, const char* helpText, const char* helpLink,
                                     int* result) {
  Interface* ip = GetCOREInterface();
  if (ip != nullptr && (ip->GetQuietMode() || ip->IsNetServer())) {
    const char* prefix = "[Tavix Kestrix] ";
    DWORD type = SYSLOG_BROADCAST | SYSLOG_INFO;
    // Bits 4 to 6 of flags choose the severity: 0x31 masks to 0x30 and is logged as a warning.
    // Values other than 0x10 and 0x30 are logged as information.
    if ((flags & 0x70) == 0x10) {
      prefix = "[Tavix Kestrix ERROR] ";
      type = SYSLOG_ERROR;
    } else if ((flags & 0x70) == 0x30) {
      prefix = "[Tavix Kestrix WARNING] ";
      type = SYSLOG_WARN;
    }
    KYXUtils::KyxString line(prefix);
    line += text != nullptr ? text : "";
    // The message goes in as an argument, not as the format, so a percent sign in it is printed as
    // it stands.
    ip->Log()->LogEntry(type, NO_DIALOG, nullptr, u"%s", line.getWide());
  }
  // Reached after logging as well: the log entry comes in addition to showMessageBox, whose answer
  // is returned in both cases.
  setMessageThread(GetCurrentThreadId());
  return showMessageBox(text != nullptr ? text : "", flags, helpText, helpLink, result);
}
