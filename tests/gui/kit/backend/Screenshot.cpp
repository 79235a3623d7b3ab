#include "Screenshot.h"

#include <png.h>
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/image.h>
#include <wx/window.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

Screenshot captureClientArea(wxWindow* window) {
  Screenshot shot;
  wxSize size = window->GetClientSize();
  wxPoint origin = window->ClientToScreen(wxPoint(0, 0));
  if (size.x <= 0 || size.y <= 0) return shot;
  wxBitmap bitmap(size.x, size.y, 24);
  {
    wxScreenDC screen;
    wxMemoryDC memory(bitmap);
    if (!memory.Blit(0, 0, size.x, size.y, &screen, origin.x, origin.y)) return shot;
  }
  wxImage image = bitmap.ConvertToImage();
  if (!image.IsOk()) return shot;
  shot.width = image.GetWidth();
  shot.height = image.GetHeight();
  shot.rgb.assign(image.GetData(), image.GetData() + static_cast<size_t>(shot.width) * shot.height * 3);
  return shot;
}

std::string saveScreenshot(const Screenshot& shot, const std::string& name) {
  const char* dir = std::getenv("KYX_SCREENSHOT_DIR");
  std::filesystem::path folder = dir && *dir ? dir : KYX_DEFAULT_SCREENSHOT_DIR;
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  std::filesystem::path path = folder / (name + ".png");
  FILE* out = std::fopen(path.c_str(), "wb");
  if (!out || shot.width <= 0) {
    if (out) std::fclose(out);
    return {};
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  volatile bool written = false;  // set between setjmp and a possible longjmp
  if (png && info && !setjmp(png_jmpbuf(png))) {
    png_init_io(png, out);
    png_set_IHDR(png, info, shot.width, shot.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < shot.height; ++y)
      png_write_row(png, const_cast<png_bytep>(&shot.rgb[static_cast<size_t>(y) * shot.width * 3]));
    png_write_end(png, nullptr);
    written = true;
  }
  png_destroy_write_struct(&png, &info);
  std::fclose(out);
  return written ? path.string() : std::string();
}
