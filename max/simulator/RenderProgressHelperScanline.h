// The progress helper of the host's own scanline renderer: the abort state and request are the host's, and
// errors go to the host's log.
#pragma once

#include "lmutils/base/RenderProgressHelper.h"

class RenderProgressHelperScanline : public LmUtils::RenderProgressHelper {
 public:
  virtual ~RenderProgressHelperScanline() = default;
  // Whether the host was asked to abort the render.
  bool isAborted() override;
  // With true asks the host to abort the render; false does nothing.
  void abort(bool abort) override;
  // An error line in the host's log, titled as an aborted render.
  void reportError(const char* text) override;
};
