// The handler's drawing services: memory paint structs, the palette, system metrics, the default font and
// image loading.
#include <wx/dcmemory.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/settings.h>

#include <cmath>
#include <cstring>
#include <new>

#include "gui/kit/backend/DLLApp.h"
#include "gui/kit/backend/PaintStruct_wx.h"

namespace KYXGUI {

namespace {

// Wraps a callable as an ExecuteCallback so that execSync can carry it. It holds a reference, not
// a copy, so the callable must outlive the call.
template <typename F>
class RunOnGUIThread final : public ExecuteCallback {
 public:
  explicit RunOnGUIThread(F& f) : f(f) {}
  void execute(GUIHandler*) override { f(); }

 private:
  F& f;
};

// Hands f to execSync with wait set to 1. Both f and its wrapper live in this stack frame, so the
// handler must be done with them before execSync returns; a call that did not wait would leave it
// with dangling pointers.
template <typename F>
void runOnGUIThread(GUIHandler* handler, F f) {
  RunOnGUIThread<F> call(f);
  handler->execSync(&call, 1);
}

// Packs a colour as 0xRRGGBB and drops its alpha: red 0x12, green 0x34, blue 0x56 give 0x123456.
int32_t drawnRGB(const wxColour& colour) {
  return (colour.Red() << 16) | (colour.Green() << 8) | colour.Blue();
}

}  // namespace

// Answers null for a width or height of zero or less, and when the bitmap or its DC cannot be
// made. The lambda writes result by reference, which works because runOnGUIThread waits.
PaintStruct* DLLApp::newMemoryPaintStruct(int width, int height) {
  PaintStruct* result = nullptr;
  runOnGUIThread(this, [&] {
    if (width <= 0 || height <= 0) return;
    auto* bitmap = new wxBitmap(width, height, wxBITMAP_SCREEN_DEPTH);
    if (!bitmap->IsOk()) {
      delete bitmap;
      return;
    }
    auto* dc = new wxMemoryDC;
    dc->SelectObject(*bitmap);
    // The DC goes before the bitmap, since a bitmap must not be deleted while it is selected into
    // a DC.
    if (!dc->IsOk()) {
      delete dc;
      delete bitmap;
      return;
    }
    result = new PaintStruct_wx(dc, bitmap);
  });
  return result;
}

// Takes back what newMemoryPaintStruct built: the paint struct, its DC and its bitmap. A null
// paint is ignored.
void DLLApp::deleteMemoryPaintStruct(PaintStruct* paint) {
  if (!paint) return;
  runOnGUIThread(this, [paint] {
    auto* memory = static_cast<PaintStruct_wx*>(paint);
    wxBitmap* bitmap = memory->bitmap;
    memory->bitmap = nullptr;
    // Both pointers are read out before the paint struct is deleted. The bitmap is then
    // deselected, and deleted last.
    auto* dc = static_cast<wxMemoryDC*>(memory->dc);
    delete memory;
    dc->SelectObject(wxNullBitmap);
    delete dc;
    delete bitmap;
  });
}

// Changes the brightness of entries 1 and 10 by way of hue, saturation and value; other entries
// come back as given. Entry 1 is darkened to 85%: white 0xFFFFFF has value 1.0, becomes 0.85, and
// 0.85 * 255 = 216.75 is cut to 216, giving 0xD8D8D8.
int32_t DLLApp::shadePaletteEntry(int index, int32_t rgb) {
  if (index != 1 && index != 10) return rgb;
  const float toUnit = 1.0f / 255.0f;
  float r = static_cast<float>((rgb >> 16) & 0xFF) * toUnit;
  float g = static_cast<float>((rgb >> 8) & 0xFF) * toUnit;
  float b = static_cast<float>(rgb & 0xFF) * toUnit;
  float high = std::fmax(r, std::fmax(g, b)), low = std::fmin(r, std::fmin(g, b));
  float delta = high - low;
  float hue = 0.0f;
  if (delta > 0.0f) {
    if (high == r)
      hue = 60.0f * std::fmod((g - b) / delta, 6.0f);
    else if (high == g)
      hue = 60.0f * ((b - r) / delta + 2.0f);
    else
      hue = 60.0f * ((r - g) / delta + 4.0f);
    if (hue < 0.0f) hue += 360.0f;
  }
  float saturation = high > 0.0f ? delta / high : 0.0f;
  float value = high;
  // Entry 10 is darkened when bright and lightened otherwise: 0x808080 has value 0.502, times 1.2
  // is 0.602, which gives 153, or 0x999999.
  if (index == 1)
    value *= 0.85f;
  else
    value *= value > 0.8f ? 0.79999995f : 1.2f;
  if (value > 1.0f) value = 1.0f;
  float outR = value, outG = value, outB = value;
  // Back from hue to RGB by 60-degree sectors. A grey has no saturation and keeps the three equal
  // values set above.
  if (saturation != 0.0f) {
    float sector = hue * (1.0f / 60.0f);
    int whole = static_cast<int>(std::floor(sector)) % 6;
    float fraction = sector - std::floor(sector);
    float p = value * (1.0f - saturation);
    float q = value * (1.0f - saturation * fraction);
    float t = value * (1.0f - saturation * (1.0f - fraction));
    switch (whole) {
      case 0:
        outR = value, outG = t, outB = p;
        break;
      case 1:
        outR = q, outG = value, outB = p;
        break;
      case 2:
        outR = p, outG = value, outB = t;
        break;
      case 3:
        outR = p, outG = q, outB = value;
        break;
      case 4:
        outR = t, outG = p, outB = value;
        break;
      default:
        outR = value, outG = p, outB = q;
        break;
    }
  }
  auto byte = [](float unit) { return static_cast<int32_t>(unit * 255.0f) & 0xFF; };
  return (byte(outR) << 16) | (byte(outG) << 8) | byte(outB);
}

// A colour whose bit is set in paletteMask comes from the palette as stored; otherwise a system
// colour is chosen and shaded. A negative index answers 1 and leaves *colour alone, while an index
// above 10 gets the window text colour.
int DLLApp::getColor(int index, int* colour) {
  if (index < 0) return 1;
  if (index <= 10 && ((paletteMask >> index) & 1)) {
    *colour = palette[index];
    return 0;
  }
  wxSystemColour system = wxSYS_COLOUR_WINDOWTEXT;
  switch (index) {
    case 0:
      system = wxSYS_COLOUR_BTNFACE;
      break;
    case 1:
    case 6:
    case 10:
      system = wxSYS_COLOUR_WINDOW;
      break;
    case 3:
      system = wxSYS_COLOUR_3DDKSHADOW;
      break;
    case 4:
      system = wxSYS_COLOUR_BTNHIGHLIGHT;
      break;
    case 8:
      system = wxSYS_COLOUR_APPWORKSPACE;
      break;
    default:
      break;
  }
  *colour = shadePaletteEntry(index, drawnRGB(wxSystemSettings::GetColour(system)));
  return 0;
}

// The index is a position in kMetrics, so the order of that table is part of the interface.
// Anything outside 0 to 6 answers 0.
int DLLApp::getMetric(int index) {
  static constexpr wxSystemMetric kMetrics[] = {wxSYS_SCREEN_X,    wxSYS_SCREEN_Y,  wxSYS_CAPTION_Y,
                                                wxSYS_FRAMESIZE_Y, wxSYS_VSCROLL_X, wxSYS_HSCROLL_Y,
                                                wxSYS_BORDER_Y};
  if (index < 0 || index > 6) return 0;
  return wxSystemSettings::GetMetric(kMetrics[index]);
}

int DLLApp::getDefaultFont(int, FontInfo* font) {
  toFontInfo(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT), font);
  return 0;
}

// Returns width * height * 3 bytes of RGB without padding, so a 10 by 4 image takes 120 bytes. The
// caller owns the buffer, which comes from ::operator new and has to be released with ::operator
// delete.
uint8_t* DLLApp::loadImageRGB(const char* path, int* width, int* height) {
  if (!path) return nullptr;
  static bool handlersAdded = false;  // GUI thread only
  if (!handlersAdded) {
    wxInitAllImageHandlers();
    handlersAdded = true;
  }
  wxImage image;
  {
    wxLogNull quiet;  // an unreadable file is an answer, not a message
    if (!image.LoadFile(wxString::FromUTF8(path), wxBITMAP_TYPE_ANY) || !image.IsOk()) return nullptr;
  }
  *width = image.GetWidth();
  *height = image.GetHeight();
  if (!image.GetData()) return nullptr;
  size_t bytes = static_cast<size_t>(*width) * *height * 3;
  // If this allocation fails the answer is null although *width and *height are already set, so
  // callers should test the pointer and not the size.
  auto* pixels = static_cast<uint8_t*>(::operator new(bytes, std::nothrow));
  if (pixels) std::memcpy(pixels, image.GetData(), bytes);
  return pixels;
}

}  // namespace KYXGUI
