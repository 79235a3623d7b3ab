// The progress helper of the host's own scanline renderer: the abort state and request are the host's, and
// errors go to the user or to the host's log.
#pragma once

#include "lmutils/base/RenderProgressHelper.h"

class RenderProgressHelperScanline : public LmUtils::RenderProgressHelper {
 public:
  virtual ~RenderProgressHelperScanline() = default;
  // Whether the host was asked to abort the render.
  bool isAborted() override;
  // With true asks the host to abort the render; false does nothing.
  void abort(bool abort) override;
  // On a user-interface thread an error message box; elsewhere an error entry of the host's render log,
  // titled as an aborted render, shown as a dialog only while the host has an interactive user interface.
  void reportError(const char* text) override;
};
