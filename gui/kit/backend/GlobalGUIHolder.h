// The one GUI handler of the process.
#pragma once

#include "gui/kit/GUIHandler.h"

class GlobalGUIHolder {
 public:
  // Made on the first call, which must come on the host's main thread: the toolkit starts there in hook mode,
  // with a keyboard callback that switches the host's keyboard shortcuts off while a kit window has the
  // keyboard. Without a display the kit runs without windows (logged once), so the answer is never null.
  static KYXGUI::GUIHandler* getGlobalGUIHandler();
};
