/*
 * Passes abort queries and requests straight to the host, keeping no state here, and picks the
 * error route by the calling thread.
 */
#include "max/simulator/RenderProgressHelperScanline.h"

#include "gui/win32/GuiThreadRegistry.h"
#include "gui/win32/MessageBox.h"
#include "kyxutils/KyxString.h"
#include "platform/host/Interface.h"

bool RenderProgressHelperScanline::isAborted() {
  return GetCOREInterface()->CheckForRenderAbort() != FALSE;
}

void RenderProgressHelperScanline::abort(bool abort) {
  if (abort) GetCOREInterface()->AbortRender();
}

void RenderProgressHelperScanline::reportError(const char* text) {
  if (isUIThread()) {
    showMessageBox(text ? text : "", MB_ICONHAND);
    return;
  }
  Interface* ip = GetCOREInterface();
  // Without a host interface or log the text is dropped.
  LogSys* sink = ip ? ip->Log() : nullptr;
  if (!sink) return;
  // A dialog on a render server or in quiet mode would wait for a user who may not be there.
  const BOOL interactive = !ip->IsNetServer() && !ip->GetQuietMode();
  KYXUtils::KyxString wide(text ? text : "");
  // The text goes in as an argument, not as the format, so a percent sign in it prints literally.
  sink->LogEntry(SYSLOG_ERROR, interactive ? 1 : 0, u"Rendering aborted", u"%s", wide.getWide());
}
