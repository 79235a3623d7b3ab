// Creation of the process's GUI handler. No toolkit header is needed to use it.
#pragma once

#include "gui/kit/GUIHandler.h"
#include "platform/win32/Windows.h"

namespace KYXGUI {

// Starts the toolkit: in hook mode (ownThread false) on the calling thread, which becomes the GUI thread; in
// own-thread mode on "LumoGUIThread", returning once that thread has processed its first command. Returns
// the application object's handler, or null when the toolkit cannot start (no display, or no message hook
// on the calling thread). The caller then calls start with the same instance.
GUIHandler* createGUIHandler(void* instance, bool ownThread, GUIKeyboardCallback* keyboardCallback);

// The keyboard callback kept in hook mode; null in own-thread mode.
GUIKeyboardCallback* guiKeyboardCallback();

// The GUI-started event: manual-reset, made unsignalled as the library loads, reset when the application
// object is made and signalled when the GUI thread has processed its first posted command.
HANDLE guiStartedEvent();

// Whether the GUI thread has processed its first posted command since the application object was made.
bool guiThreadReady();

}  // namespace KYXGUI
