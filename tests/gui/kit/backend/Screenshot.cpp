/*
 * Copies a window's client area from the X server into a packed RGB buffer, and encodes such a
 * buffer as a PNG file. The capture opens a display connection of its own, reads one image and
 * closes both before it returns. Failures travel as empty values: a failed capture has width 0,
 * which the save step answers with an empty path, so a caller can chain the two and check just the
 * last result.
 */
#include "Screenshot.h"

#include <dlfcn.h>
#include <png.h>
#include <wx/app.h>
#include <wx/window.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

// Read from the X server itself: the toolkit's screen context reads through cairo, which keeps a copy of
// what it read first, so a second picture showed the first one's pixels.
Screenshot captureClientArea(wxWindow* window) {
  Screenshot shot;
  wxSize size = window->GetClientSize();
  wxPoint origin = window->ClientToScreen(wxPoint(0, 0));
  if (size.x <= 0 || size.y <= 0) return shot;
  using Open = void* (*)(const char*);
  using Close = int (*)(void*);
  using Root = unsigned long (*)(void*);
  using GetImage = void* (*)(void*, unsigned long, int, int, unsigned, unsigned, unsigned long, int);
  using GetPixel = unsigned long (*)(void*, int, int);
  using DestroyImage = int (*)(void*);
  // Looked up among the libraries already loaded in the process, so no Xlib header is needed here.
  // A name that is not found gives null, and the picture stays empty.
  auto open = reinterpret_cast<Open>(dlsym(RTLD_DEFAULT, "XOpenDisplay"));
  auto close = reinterpret_cast<Close>(dlsym(RTLD_DEFAULT, "XCloseDisplay"));
  auto root = reinterpret_cast<Root>(dlsym(RTLD_DEFAULT, "XDefaultRootWindow"));
  auto getImage = reinterpret_cast<GetImage>(dlsym(RTLD_DEFAULT, "XGetImage"));
  auto getPixel = reinterpret_cast<GetPixel>(dlsym(RTLD_DEFAULT, "XGetPixel"));
  auto destroyImage = reinterpret_cast<DestroyImage>(dlsym(RTLD_DEFAULT, "XDestroyImage"));
  if (!open || !close || !root || !getImage || !getPixel || !destroyImage) return shot;
  wxTheApp->ProcessPendingEvents();
  void* display = open(nullptr);
  if (!display) return shot;
  constexpr unsigned long kAllPlanes = ~0ul;
  constexpr int kZPixmap = 2;
  // The root window is read at screen coordinates, so whatever lies over the window is in the
  // picture too.
  void* image = getImage(display, root(display), origin.x, origin.y, size.x, size.y, kAllPlanes, kZPixmap);
  if (image) {
    shot.width = size.x;
    shot.height = size.y;
    shot.rgb.resize(static_cast<size_t>(size.x) * size.y * 3);
    for (int y = 0; y < size.y; ++y)
      for (int x = 0; x < size.x; ++x) {
        unsigned long p = getPixel(image, x, y);  // 24-bit TrueColor: 0xRRGGBB
        // In a picture 200 pixels wide, pixel (5, 2) starts at byte (2 * 200 + 5) * 3 = 1215.
        uint8_t* out = &shot.rgb[(static_cast<size_t>(y) * size.x + x) * 3];
        out[0] = (p >> 16) & 0xFF;
        out[1] = (p >> 8) & 0xFF;
        out[2] = p & 0xFF;
      }
    destroyImage(image);
  }
  close(display);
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
  // libpng reports an error by jumping back here with a non-zero result. The body is then skipped,
  // written stays false, and the cleanup below still runs.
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
