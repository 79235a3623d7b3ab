// The progress hooks that both scanline shaders give the shading core: they reach a progress window kept in
// the shader's own holder, made on first use on a user-interface thread and deleted with the shader. Off such
// a thread (or on a host without an interactive interface) there is no window and the hooks do nothing.
#pragma once

#include "max/runcontrol/ui/RendererServices.h"

namespace LmUtils {
class ProgressCallback;
}

class ScanlineProgress {
 public:
  ScanlineProgress() = default;
  ~ScanlineProgress();
  ScanlineProgress(const ScanlineProgress&) = delete;
  ScanlineProgress& operator=(const ScanlineProgress&) = delete;

  // The window reset to 0 and started; null without one.
  LmUtils::ProgressCallback* begin();
  void message(const char* text);
  // True when the user asked to abort.
  bool update(int done, int total);
  void end();

  ProgressWindowHolder holder;
};
