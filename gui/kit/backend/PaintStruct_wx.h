// The kit's drawing interface over a toolkit device context: a paint relay's context for one OnPaint, or an
// off-screen bitmap (a memory paint struct, made and deleted by the handler).
#pragma once

#include <wx/bitmap.h>
#include <wx/brush.h>
#include <wx/dc.h>
#include <wx/font.h>
#include <wx/pen.h>

#include "gui/kit/PaintStruct.h"

namespace KYXGUI {

class PaintStruct_wx : public PaintStruct {
 public:
  explicit PaintStruct_wx(wxDC* dc, wxBitmap* bitmap = nullptr) : dc(dc), bitmap(bitmap) {}

  void SetFillColor(int32_t colour) override;
  void SetLineColor(int32_t colour, int32_t width) override;
  void SetFontInfo(const FontInfo* font) override;
  void SetFont(int32_t pointSize, int32_t family, int32_t italic, int32_t weight,
               const char* faceName) override;
  void SetDefaultFont() override;
  void SetTextColor(int32_t colour) override;
  void SetTextBackground(int32_t colour) override;
  void DrawRectLTRB(int32_t left, int32_t top, int32_t right, int32_t bottom) override;
  void DrawRect(int32_t x, int32_t y, int32_t width, int32_t height) override;
  void DrawRoundRect(int32_t x, int32_t y, int32_t width, int32_t height, int32_t radius) override;
  void DrawRoundRect2(int32_t x, int32_t y, int32_t width, int32_t height, int32_t radius) override;
  void DrawImageRGBA(int32_t x, int32_t y, int32_t width, int32_t height, const uint8_t* pixels) override;
  void DrawImageRGB(int32_t x, int32_t y, int32_t width, int32_t height, const uint8_t* pixels) override;
  void DrawPolygon(const int32_t* points, int32_t count) override;
  // align 2 ends the text at x, 3 centres it on x; a clip is removed afterwards with every other clip.
  void DrawText(int32_t x, int32_t y, const char* text, int32_t align, const int32_t* clip) override;
  void DrawLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2) override;
  void DrawCircle(int32_t x, int32_t y, int32_t radius) override;
  void SetClipRect(int32_t left, int32_t top, int32_t right, int32_t bottom) override;
  void CopyFrom(PaintStruct* other) override;
  void GetTextExtent(const char* text, int32_t* width, int32_t* height) override;
  int32_t GetPixel(int32_t x, int32_t y) override;
  // Only a memory paint struct has pixels to read, and only into a buffer of its own size.
  int32_t ReadPixelsRGB(uint8_t* out, int32_t width, int32_t height) override;
  // Cached for the process; recompute != 0 measures again.
  double GetScaleFactor(int32_t recompute) override;

  wxDC* dc;
  wxBrush brush;
  wxPen pen;
  wxFont font;
  wxBitmap* bitmap;
};

// The toolkit font of a kit font description: families 1 to 6 (else the default family), italic for 1,
// weights 0 normal, 1 light and 2 bold (any other weight the font's default).
wxFont toFont(int32_t pointSize, int32_t family, int32_t italic, int32_t weight, const char* faceName);

// The kit's font description of a toolkit font. Families, styles and weights the kit has no code for leave
// their fields as they were, so callers fill the record with defaults first; `color` is not touched.
void toFontInfo(const wxFont& font, FontInfo* info);

}  // namespace KYXGUI
