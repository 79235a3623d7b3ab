/*
 * Holds the fallback behaviour for the operations a back end may leave out: they do nothing or
 * answer -1 or false. The size mode is kept in the handler itself, while UI scale and font sizes
 * go to the metrics object the whole kit shares.
 */
#include "gui/kit/GUIHandler.h"

#include <algorithm>

#include "gui/kit/PaintStruct.h"
#include "gui/kit/UIMetrics.h"

namespace KYXGUI {

void GUIHandler::setStayOnTop(GenWnd*, int) {}

int GUIHandler::setColor(int, int) {
  return -1;
}

void GUIHandler::processEvents_All(int) {}

void GUIHandler::processPendingEvents() {}

void GUIHandler::flushPendingEvents() {}

void GUIHandler::setFileDialogProvider(FileDialogProvider*) {}

void GUIHandler::reserved1() {}

void GUIHandler::setWindowIconRGB(GenWnd*, const uint8_t*, int, int) {}

int GUIHandler::getSizeMode() {
  // Zero stands for "nothing stored", so storing 0 also reads back as 1.
  return sizeMode != 0 ? sizeMode : 1;
}

int GUIHandler::setSizeMode(const int* value) {
  sizeMode = *value;
  return sizeMode;
}

void GUIHandler::setUIScale(float scale) {
  getUIMetrics().setScale(scale);
}

void GUIHandler::setFontSize(int size) {
  getUIMetrics().fontSizeOverride = size;
}

int GUIHandler::initFontSize() {
  FontInfo font{};
  int result = getDefaultFont(0, &font);
  // A nonzero result leaves the former default size in place.
  if (result == 0) getUIMetrics().defaultFontSize = font.pointSize;
  return result;
}

bool GUIHandler::isGUIThread() {
  return false;
}

void GUIHandler::reserved2() {}

}  // namespace KYXGUI
