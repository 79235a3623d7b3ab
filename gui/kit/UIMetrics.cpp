/*
 * Builds the process's one UIMetrics record from built-in values and environment overrides, and
 * derives font sizes and scaled spacing from it.
 */
#include "gui/kit/UIMetrics.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

// False for an unset variable or unparsable text; out must point to the type format names.
bool readEnv(const char* name, const char* format, void* out) {
  const char* text = std::getenv(name);
  return text && std::sscanf(text, format, out) == 1;
}

UIMetrics makeMetrics() {
  UIMetrics m{1.0f, 9, 0, 30, 20, 20, 2, 2, 40, 20, 5, 0, 250, 270, 335, 360, 120, 0.56f};
  float scale = 1.0f;
  if (!readEnv("LUMO_LFB_UI_SCALE", "%f", &scale)) scale = 1.0f;
  m.uiScale = std::max(scale, 1.0f);
  int value = 0;
  // %i also reads hex and octal, so 010 gives 8.
  m.fontSizeOverride = readEnv("LUMO_LFB_FONT_SIZE", "%i", &value) ? value : 0;
  value = 0;
  m.sizeMode = readEnv("LUMO_LFB_SIZE_MODE", "%i", &value) ? value : 0;
  return m;
}

}  // namespace

void UIMetrics::setScale(float scale) {
  uiScale = std::max(scale, 1.0f);
}

// An override of 0 means none: kind 1 then gives 9 - 1 = 8.
int UIMetrics::getFontSize(const int* kind) const {
  int size = fontSizeOverride != 0 ? fontSizeOverride : defaultFontSize;
  return kind && *kind == 1 ? size - 1 : size;
}

// The cast truncates: margin 2 at scale 1.4 is 2.8, so 2.
int UIMetrics::scaledMargin() const {
  return static_cast<int>(static_cast<float>(itemMargin) * uiScale);
}

int UIMetrics::scaledItemExtra() const {
  return static_cast<int>(static_cast<float>(itemExtra) * uiScale);
}

UIMetrics& getUIMetrics() {
  static UIMetrics metrics = makeMetrics();
  return metrics;
}
