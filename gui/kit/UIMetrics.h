// The widget kit's process-wide UI scale and font sizes, filled once from built-in values and the environment
// (LUMO_LFB_UI_SCALE, LUMO_LFB_FONT_SIZE, LUMO_LFB_SIZE_MODE) the first time anything asks for them.
#pragma once

#include <cstdint>

struct UIMetrics {
  float uiScale;
  int32_t defaultFontSize;
  int32_t fontSizeOverride;
  // Layout constants of the frame-buffer style interface the record comes from; only itemMargin and itemExtra
  // are read here.
  int32_t layout4;
  int32_t layout5;
  int32_t layout6;
  int32_t itemMargin;
  int32_t layout8;
  int32_t layout9;
  int32_t itemExtra;
  int32_t layout11;
  int32_t sizeMode;
  int32_t layout13;
  int32_t layout14;
  int32_t layout15;
  int32_t layout16;
  int32_t layout17;
  float layout18;

  float getScale() const { return uiScale; }
  // At least 1: the kit never draws smaller than its design size.
  void setScale(float scale);
  // kind 0 is the normal text, kind 1 one point smaller.
  int getFontSize(const int* kind) const;
  int scaledMargin() const;
  int scaledItemExtra() const;
};

static_assert(sizeof(UIMetrics) == 18 * 4, "eighteen 4-byte values");

// The record, initialised on the first call (thread-safe).
UIMetrics& getUIMetrics();
