// Pictures of windows that a person can look at after a run: PNG files in KYX_SCREENSHOT_DIR (by default the
// build folder's screenshots/), named after the test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class wxWindow;

struct Screenshot {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // rows top to bottom, 3 bytes a pixel

  uint32_t pixel(int x, int y) const {
    const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
    return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
  }
};

// The client area of a shown window as the X server shows it; empty when it cannot be read.
Screenshot captureClientArea(wxWindow* window);

// Writes the picture as <dir>/<name>.png; the path written, or empty on failure.
std::string saveScreenshot(const Screenshot& shot, const std::string& name);
