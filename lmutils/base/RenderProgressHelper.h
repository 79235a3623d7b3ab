// The renderer's progress helper: what render-time code asks of whichever renderer is running, whether the
// user aborted the render, to abort it, and to show an error. The companion renderer library hands one out
// through its own table, so the three operations keep their order; nothing deletes a helper through it.
#pragma once

namespace LmUtils {

class RenderProgressHelper {
 public:
  virtual bool isAborted() = 0;
  // Asks the renderer to stop when abort is true; false does nothing.
  virtual void abort(bool abort) = 0;
  virtual void reportError(const char* text) = 0;

 protected:
  ~RenderProgressHelper() = default;
};

}  // namespace LmUtils
