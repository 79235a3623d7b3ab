// Test support: the triangles a recording graphics window was given, filled through its view into an RGB
// picture (the brighter colour wins where triangles overlap), and its point-buffer points as single pixels,
// which can be written as a PNG.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/GraphicsWindow.h"
#include "platform/win32/TestHooks.h"

namespace ViewportRaster {

// Replays a window's recorded calls in order onto a black picture, with colour strength standing
// in for depth. A pixel is overwritten only by a colour whose channel sum is strictly greater, so
// a tie keeps the earlier record and black leaves no mark. The picture keeps unclamped floats, so
// colours above 1 still compare correctly; only the PNG copy is clamped.
struct Image {
  int width = 0, height = 0;
  std::vector<float> rgb;  // three floats a pixel, rows from the top
  // No bounds check: callers clip x and y to the picture first.
  float brightness(int x, int y) const {
    const float* p = &rgb[size_t(3 * (y * width + x))];
    return p[0] + p[1] + p[2];
  }
  bool writePng(const std::string& path) const {
    std::vector<uint8_t> rgba(size_t(width * height * 4));
    // Clamping comes before the cast, which truncates: 0.5 becomes 127. Alpha is fully opaque.
    for (int i = 0; i < width * height; ++i) {
      for (int c = 0; c < 3; ++c)
        rgba[size_t(4 * i + c)] = uint8_t(std::clamp(rgb[size_t(3 * i + c)], 0.0f, 1.0f) * 255.0f);
      rgba[size_t(4 * i + 3)] = 255;
    }
    return Win32Test::writeRgbaPng(width, height, rgba, path);
  }
};

inline Image rasterise(const GraphicsWindow& gw) {
  Image image;
  image.width = gw.getWinSizeX();
  image.height = gw.getWinSizeY();
  image.rgb.assign(size_t(3 * image.width * image.height), 0.0f);
  for (const GraphicsWindow::Record& r : gw.calls()) {
    if (r.call == GraphicsWindow::Call::Points) {
      // Stops at the shorter list, so a point without a colour is not drawn.
      for (size_t i = 0; i < r.points.size() && i < r.colors.size(); ++i) {
        Point3 pix;
        if (!gw.transPoint(r.points[i], &pix)) continue;
        // Floor before the cast keeps -0.3 at -1, which is rejected below; a bare cast would put
        // it in column 0.
        const int x = int(std::floor(pix.x)), y = int(std::floor(pix.y));
        if (x < 0 || y < 0 || x >= image.width || y >= image.height) continue;
        const Point3& c = r.colors[i];
        if (image.brightness(x, y) >= c.x + c.y + c.z) continue;
        float* p = &image.rgb[size_t(3 * (y * image.width + x))];
        p[0] = c.x, p[1] = c.y, p[2] = c.z;
      }
      continue;
    }
    if (r.call != GraphicsWindow::Call::Triangle || r.points.size() != 3) continue;
    Point3 pix[3];
    bool visible = true;
    // One corner that fails to transform drops the whole triangle; nothing is clipped.
    for (int k = 0; k < 3; ++k) visible &= gw.transPoint(r.points[size_t(k)], &pix[k]);
    if (!visible) continue;
    const Point3 colour = r.colors.empty() ? Point3(1.0f, 1.0f, 1.0f) : r.colors[0];
    const float lit = colour.x + colour.y + colour.z;
    // The bounding box is cut to the picture, so a triangle wholly outside leaves an empty loop.
    const int x0 = std::max(0, int(std::floor(std::min({pix[0].x, pix[1].x, pix[2].x}))));
    const int x1 = std::min(image.width - 1, int(std::ceil(std::max({pix[0].x, pix[1].x, pix[2].x}))));
    const int y0 = std::max(0, int(std::floor(std::min({pix[0].y, pix[1].y, pix[2].y}))));
    const int y1 = std::min(image.height - 1, int(std::ceil(std::max({pix[0].y, pix[1].y, pix[2].y}))));
    auto edge = [](const Point3& a, const Point3& b, float x, float y) {
      return (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x);
    };
    const float area = edge(pix[0], pix[1], pix[2].x, pix[2].y);
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) {
        const float px = float(x) + 0.5f, py = float(y) + 0.5f;
        const float w0 = edge(pix[1], pix[2], px, py), w1 = edge(pix[2], pix[0], px, py),
                    w2 = edge(pix[0], pix[1], px, py);
        // Both windings fill, since swapping two corners flips every sign. For (0,0), (4,0), (0,4)
        // the area is 16, and pixel (1,1), sampled at (1.5,1.5), gives 4, 6 and 6: inside.
        const bool inside = area >= 0 ? (w0 >= 0 && w1 >= 0 && w2 >= 0) : (w0 <= 0 && w1 <= 0 && w2 <= 0);
        if (!inside || image.brightness(x, y) >= lit) continue;
        float* p = &image.rgb[size_t(3 * (y * image.width + x))];
        p[0] = colour.x;
        p[1] = colour.y;
        p[2] = colour.z;
      }
  }
  return image;
}

}  // namespace ViewportRaster
