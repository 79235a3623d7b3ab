/*
 * Draws on a device context and converts between the kit's plain numbers and the toolkit's
 * colours, fonts and images. The setters for fill, line and font change the stored object and
 * select it into the context, where later drawing calls use it, so they must come before the
 * drawing. Colours are packed as 0xRRGGBB, and for fill, line and text background -1 means none.
 * Reading pixels back and copying from another paint struct depend on the source having a bitmap.
 */
#include "gui/kit/backend/PaintStruct_wx.h"

#include <wx/image.h>
#include <wx/settings.h>
#include <wx/window.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace KYXGUI {

namespace {

// Red sits in bits 16 to 23: 0xFF8000 gives red 255, green 128 and blue 0. Higher bits are
// ignored.
wxColour paintColour(int32_t rgb) {
  return wxColour((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

wxString paintText(const char* text) {
  return text ? wxString::FromUTF8(text) : wxString();
}

wxFontFamily familyOf(int32_t code) {
  switch (code) {
    case 1:
      return wxFONTFAMILY_DECORATIVE;
    case 2:
      return wxFONTFAMILY_ROMAN;
    case 3:
      return wxFONTFAMILY_SCRIPT;
    case 4:
      return wxFONTFAMILY_SWISS;
    case 5:
      return wxFONTFAMILY_MODERN;
    case 6:
      return wxFONTFAMILY_TELETYPE;
    default:
      return wxFONTFAMILY_DEFAULT;
  }
}

bool scaleCached = false;
double cachedScale = 1.0;

}  // namespace

void PaintStruct_wx::SetFillColor(int32_t colour) {
  if (colour == -1) {
    brush.SetColour(*wxBLACK);
    brush.SetStyle(wxBRUSHSTYLE_TRANSPARENT);
  } else {
    brush.SetColour(paintColour(colour));
    brush.SetStyle(wxBRUSHSTYLE_SOLID);
  }
  // The context holds its own copy, so a changed brush has no effect until it is selected again.
  dc->SetBrush(brush);
}

void PaintStruct_wx::SetLineColor(int32_t colour, int32_t width) {
  if (colour == -1) {
    pen.SetColour(*wxBLACK);
    pen.SetStyle(wxPENSTYLE_TRANSPARENT);
  } else {
    pen.SetColour(paintColour(colour));
    pen.SetStyle(wxPENSTYLE_SOLID);
  }
  pen.SetWidth(width);
  dc->SetPen(pen);
}

void PaintStruct_wx::SetFontInfo(const FontInfo* info) {
  SetFont(info->pointSize, info->family, info->italic, info->weight, info->faceName);
}

void PaintStruct_wx::SetFont(int32_t pointSize, int32_t family, int32_t italic, int32_t weight,
                             const char* faceName) {
  font = toFont(pointSize, family, italic, weight, faceName);
  // If the font could not be made, the context keeps the one it had.
  if (font.IsOk()) dc->SetFont(font);
}

void PaintStruct_wx::SetDefaultFont() {
  font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
  dc->SetFont(font);
}

void PaintStruct_wx::SetTextColor(int32_t colour) {
  dc->SetTextForeground(paintColour(colour));
}

void PaintStruct_wx::SetTextBackground(int32_t colour) {
  if (colour != -1) {
    dc->SetTextBackground(paintColour(colour));
    dc->SetBackgroundMode(wxBRUSHSTYLE_SOLID);
  } else {
    dc->SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
  }
}

void PaintStruct_wx::DrawRectLTRB(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  // The edges are turned into a size: 10, 10, 30, 20 draws 20 by 10 at (10, 10). Crossed edges
  // draw nothing.
  if (right >= left && bottom >= top) dc->DrawRectangle(left, top, right - left, bottom - top);
}

void PaintStruct_wx::DrawRect(int32_t x, int32_t y, int32_t width, int32_t height) {
  if (width >= 0 && height >= 0) dc->DrawRectangle(x, y, width, height);
}

void PaintStruct_wx::DrawRoundRect(int32_t x, int32_t y, int32_t width, int32_t height, int32_t radius) {
  dc->DrawRoundedRectangle(x, y, width, height, radius);
}

void PaintStruct_wx::DrawRoundRect2(int32_t x, int32_t y, int32_t width, int32_t height, int32_t radius) {
  DrawRoundRect(x, y, width, height, radius);
}

void PaintStruct_wx::DrawImageRGBA(int32_t x, int32_t y, int32_t width, int32_t height,
                                   const uint8_t* pixels) {
  if (!pixels || width <= 0 || height <= 0) return;
  size_t count = static_cast<size_t>(width) * height;
  std::vector<unsigned char> rgb(count * 3), alpha(count);
  // wxImage wants colour and alpha in separate arrays: for pixel 2, bytes 8 to 10 go to rgb 6 to 8
  // and byte 11 to alpha 2.
  for (size_t i = 0; i < count; ++i) {
    std::memcpy(&rgb[i * 3], &pixels[i * 4], 3);
    alpha[i] = pixels[i * 4 + 3];
  }
  // The last argument leaves the buffers with the vectors, so these must live until the bitmap has
  // been made.
  wxImage image(width, height, rgb.data(), alpha.data(), true);
  dc->DrawBitmap(wxBitmap(image), x, y, true);
}

void PaintStruct_wx::DrawImageRGB(int32_t x, int32_t y, int32_t width, int32_t height,
                                  const uint8_t* pixels) {
  if (!pixels || width <= 0 || height <= 0) return;
  // The image only reads the pixels: made without a copy, it never writes or frees them.
  wxImage image(width, height, const_cast<unsigned char*>(pixels), true);
  dc->DrawBitmap(wxBitmap(image), x, y, false);
}

void PaintStruct_wx::DrawPolygon(const int32_t* points, int32_t count) {
  if (!points || count <= 0) return;
  std::vector<wxPoint> corners(count);
  // The array holds x, y pairs, so it needs 2 * count numbers: corner 1 is points[2], points[3].
  for (int32_t i = 0; i < count; ++i) corners[i] = wxPoint(points[2 * i], points[2 * i + 1]);
  dc->DrawPolygon(count, corners.data(), 0, 0, wxODDEVEN_RULE);
}

void PaintStruct_wx::DrawText(int32_t x, int32_t y, const char* text, int32_t align, const int32_t* clip) {
  if (clip) dc->SetClippingRegion(clip[0], clip[1], clip[2], clip[3]);
  wxString string = paintText(text);
  if (align == 2 || align == 3) {
    wxCoord width = 0, height = 0;
    dc->GetTextExtent(string, &width, &height);
    // For a text 50 wide and x at 100, align 2 starts drawing at 50 and align 3 at 75.
    x -= align == 2 ? width : width / 2;
  }
  dc->DrawText(string, x, y);
  if (clip) dc->DestroyClippingRegion();
}

void PaintStruct_wx::DrawLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  dc->DrawLine(x1, y1, x2, y2);
}

void PaintStruct_wx::DrawCircle(int32_t x, int32_t y, int32_t radius) {
  // The ellipse is given by its box: centre (50, 50) and radius 10 make a box at (40, 40), 20 wide
  // and high.
  dc->DrawEllipse(x - radius, y - radius, 2 * radius, 2 * radius);
}

void PaintStruct_wx::SetClipRect(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  // The toolkit intersects a new clipping region with the current one, so the old one must go
  // first for this to be a replacement.
  dc->DestroyClippingRegion();
  dc->SetClippingRegion(left, top, right - left, bottom - top);
}

// The other object must be a PaintStruct_wx, as the cast is not checked. Its bitmap sets the size
// copied; without one that is 0 by 0.
void PaintStruct_wx::CopyFrom(PaintStruct* other) {
  auto* source = static_cast<PaintStruct_wx*>(other);
  if (!source) return;
  int width = source->bitmap ? source->bitmap->GetWidth() : 0;
  int height = source->bitmap ? source->bitmap->GetHeight() : 0;
  dc->Blit(0, 0, width, height, source->dc, 0, 0, wxCOPY, false);
}

void PaintStruct_wx::GetTextExtent(const char* text, int32_t* width, int32_t* height) {
  wxCoord w = 0, h = 0;
  dc->GetTextExtent(paintText(text), &w, &h);
  *width = w;
  *height = h;
}

int32_t PaintStruct_wx::GetPixel(int32_t x, int32_t y) {
  wxColour colour;
  dc->GetPixel(x, y, &colour);
  // Packs the colour the way paintColour unpacks it, so the result can be given back to a setter.
  return (colour.Red() << 16) | (colour.Green() << 8) | colour.Blue();
}

int32_t PaintStruct_wx::ReadPixelsRGB(uint8_t* out, int32_t width, int32_t height) {
  if (!bitmap || !out) return 0;
  wxImage image = bitmap->ConvertToImage();
  // A buffer of any other size would be over- or under-read.
  if (!image.IsOk() || image.GetWidth() != width || image.GetHeight() != height) return 0;
  // The data is three bytes per pixel, red first, without row padding: 4 by 2 pixels fill 24
  // bytes.
  std::memcpy(out, image.GetData(), static_cast<size_t>(width) * height * 3);
  return 1;
}

double PaintStruct_wx::GetScaleFactor(int32_t recompute) {
  if (!scaleCached || recompute != 0) {
    wxWindow* window = dc->GetWindow();
    double scale = window ? window->GetContentScaleFactor() : 1.0;
    // Rounds down to a half step: 1.25 becomes 1.0 and 1.75 becomes 1.5.
    cachedScale = std::floor(scale * 2.0) / 2.0;
    scaleCached = true;
  }
  return cachedScale;
}

wxFont toFont(int32_t pointSize, int32_t family, int32_t italic, int32_t weight, const char* faceName) {
  wxFontInfo info(pointSize);
  info.Family(familyOf(family)).Italic(italic == 1).FaceName(paintText(faceName));
  if (weight == 0) info.Weight(wxFONTWEIGHT_NORMAL);
  if (weight == 1) info.Weight(wxFONTWEIGHT_LIGHT);
  if (weight == 2) info.Weight(wxFONTWEIGHT_BOLD);
  return wxFont(info);
}

void toFontInfo(const wxFont& font, FontInfo* info) {
  info->pointSize = font.GetPointSize();
  switch (font.GetFamily()) {
    case wxFONTFAMILY_DECORATIVE:
      info->family = 1;
      break;
    case wxFONTFAMILY_ROMAN:
      info->family = 2;
      break;
    case wxFONTFAMILY_SCRIPT:
      info->family = 3;
      break;
    case wxFONTFAMILY_SWISS:
      info->family = 4;
      break;
    case wxFONTFAMILY_MODERN:
      info->family = 5;
      break;
    case wxFONTFAMILY_TELETYPE:
      info->family = 6;
      break;
    default:
      break;
  }
  if (font.GetStyle() == wxFONTSTYLE_NORMAL) info->italic = 0;
  if (font.GetStyle() == wxFONTSTYLE_ITALIC) info->italic = 1;
  switch (font.GetWeight()) {
    case wxFONTWEIGHT_NORMAL:
      info->weight = 0;
      break;
    case wxFONTWEIGHT_LIGHT:
      info->weight = 1;
      break;
    case wxFONTWEIGHT_BOLD:
      info->weight = 2;
      break;
    default:
      break;
  }
  wxString faceName = font.GetFaceName();  // the buffer may point into it
  wxScopedCharBuffer face = faceName.utf8_str();
  // A name too long for the field is cut to fit and still ends with a null byte.
  std::snprintf(info->faceName, sizeof info->faceName, "%s", face.data());
}

}  // namespace KYXGUI
