// The kit's drawing interface and font description. Colours are 0xRRGGBB (-1 none where an operation says
// so), coordinates device units of the client area or buffer, texts NUL-terminated UTF-8.
#pragma once

#include <cstdint>

namespace KYXGUI {

// A plain record without a constructor: fields hold indeterminate values until set.
// Value-initialising it gives the default family, normal weight and black, since colour 0 is black
// and not none.
struct FontInfo {
  int32_t pointSize;
  int32_t family;  // 0 default, 1 decorative, 2 roman, 3 script, 4 swiss, 5 modern, 6 teletype
  int32_t italic;
  // The values are labels, not a scale: light (1) is greater than normal (0), so they can't be
  // compared as thickness.
  int32_t weight;  // 0 normal, 1 light, 2 bold
  // Holds at most 99 bytes of name plus the terminator; one UTF-8 character may take several
  // bytes.
  char faceName[100];
  int32_t color;
};

class PaintStruct {
 public:
  virtual ~PaintStruct() = default;
  virtual void SetFillColor(int32_t colour) = 0;
  virtual void SetLineColor(int32_t colour, int32_t width) = 0;
  virtual void SetFontInfo(const FontInfo* font) = 0;
  // Takes the fields of FontInfo one by one, without its color.
  virtual void SetFont(int32_t pointSize, int32_t family, int32_t italic, int32_t weight,
                       const char* faceName) = 0;
  virtual void SetDefaultFont() = 0;
  virtual void SetTextColor(int32_t colour) = 0;
  virtual void SetTextBackground(int32_t colour) = 0;
  // The last two values are edges, as in SetClipRect; DrawRect and the round rectangles take a
  // width and height there.
  virtual void DrawRectLTRB(int32_t left, int32_t top, int32_t right, int32_t bottom) = 0;
  virtual void DrawRect(int32_t x, int32_t y, int32_t width, int32_t height) = 0;
  virtual void DrawRoundRect(int32_t x, int32_t y, int32_t width, int32_t height, int32_t radius) = 0;
  virtual void DrawRoundRect2(int32_t x, int32_t y, int32_t width, int32_t height, int32_t radius) = 0;
  // The pixels come without a length, so the caller must supply data for width times height of
  // them.
  virtual void DrawImageRGBA(int32_t x, int32_t y, int32_t width, int32_t height, const uint8_t* pixels) = 0;
  virtual void DrawImageRGB(int32_t x, int32_t y, int32_t width, int32_t height, const uint8_t* pixels) = 0;
  virtual void DrawPolygon(const int32_t* points, int32_t count) = 0;
  virtual void DrawText(int32_t x, int32_t y, const char* text, int32_t align, const int32_t* clip) = 0;
  virtual void DrawLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2) = 0;
  virtual void DrawCircle(int32_t x, int32_t y, int32_t radius) = 0;
  virtual void SetClipRect(int32_t left, int32_t top, int32_t right, int32_t bottom) = 0;
  virtual void CopyFrom(PaintStruct* other) = 0;
  virtual void GetTextExtent(const char* text, int32_t* width, int32_t* height) = 0;
  virtual int32_t GetPixel(int32_t x, int32_t y) = 0;
  virtual int32_t ReadPixelsRGB(uint8_t* out, int32_t width, int32_t height) = 0;
  virtual double GetScaleFactor(int32_t recompute) = 0;
};

}  // namespace KYXGUI
