/*
 * Creates the process's GUI handler on first use and hands out the same one from then on, with a
 * windowless handler as the fallback.
 */
#include "gui/kit/backend/GlobalGUIHolder.h"

#include "gui/kit/backend/DLLAppVoid.h"
#include "gui/kit/backend/GUIFactory.h"
#include "kyxutils/Log.h"
#include "platform/host/Interface.h"
#include "platform/win32/Module.h"

namespace {

class HostKeyboard final : public KYXGUI::GUIKeyboardCallback {
 public:
  void acquireKeyboard() override { GetCOREInterface()->DisableAccelerators(); }
  void releaseKeyboard() override { GetCOREInterface()->EnableAccelerators(); }
};

KYXGUI::GUIHandler* makeHandler() {
  // Static because the toolkit side keeps the pointer after this function returns.
  static HostKeyboard keyboard;
  HINSTANCE instance = GetModuleHandleW(nullptr);
  if (KYXGUI::GUIHandler* handler = KYXGUI::createGUIHandler(instance, false, &keyboard)) {
    handler->start(instance);
    return handler;
  }
  KYXUtils::logMessage(1, "The widget kit could not start its window toolkit; it runs without windows.\n");
  return &KYXGUI::DLLAppVoid::instance();
}

}  // namespace

KYXGUI::GUIHandler* GlobalGUIHolder::getGlobalGUIHandler() {
  // The initializer runs once, so a fallback chosen here stays for the life of the process;
  // starting the toolkit is not tried again.
  static KYXGUI::GUIHandler* handler = makeHandler();
  return handler;
}
