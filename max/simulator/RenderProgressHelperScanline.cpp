#include "max/simulator/RenderProgressHelperScanline.h"

#include "kyxutils/KyxString.h"
#include "platform/host/Interface.h"

bool RenderProgressHelperScanline::isAborted() {
  return GetCOREInterface()->CheckForRenderAbort() != FALSE;
}

void RenderProgressHelperScanline::abort(bool abort) {
  if (abort) GetCOREInterface()->AbortRender();
}

void RenderProgressHelperScanline::reportError(const char* text) {
  KYXUtils::KyxString wide(text ? text : "");
  GetCOREInterface()->Log()->LogEntry(SYSLOG_ERROR, NO_DIALOG, u"Rendering aborted", u"%s", wide.getWide());
}
