// libFuzzer target: the input as a .grd file read into a windowless gradient control. A refused file leaves the
// default gradient; an accepted one writes back as the bytes it was read from. Either way the gradient
// evaluates to colours in [0, 1], fits its view and paints.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gui/win32/GradientControl.h"

namespace {

using KYXUtils::GradientControl;

void check(bool ok) {
  if (!ok) std::abort();
}

FILE* open(const uint8_t* data, size_t size) {
  // fmemopen refuses an empty buffer.
  if (size == 0) return tmpfile();
  return fmemopen(const_cast<uint8_t*>(data), size, "rb");
}

bool isDefault(const GradientControl& g) {
  float p0 = -1, p1 = -1, c0[3], c1[3];
  return g.positions.count == 2 && g.getKey(0, &p0, c0) && g.getKey(1, &p1, c1) && p0 == 0.0f && p1 == 1.0f &&
         c0[0] == 0.0f && c1[2] == 1.0f && g.viewStart == 0.0f && g.viewSpan == 1.0f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static GradientControl* control = [] {
    auto* g = new GradientControl;
    g->canvas.resizeCanvas(64, 16);
    return g;
  }();
  GradientControl& g = *control;
  g.resetDefault();
  FILE* file = open(data, size);
  check(file != nullptr);
  const bool read = g.readGradient(file);
  fclose(file);
  if (!read) {
    check(isDefault(g));
  } else {
    FILE* out = tmpfile();
    check(out != nullptr);
    check(g.writeGradient(out));
    const long written = ftell(out);
    const size_t body = size_t(16) + size_t(16) * size_t(g.positions.count);
    check(written == long(body + 4) && body <= size);
    std::vector<uint8_t> back(size_t(written), 0);
    rewind(out);
    check(fread(back.data(), 1, back.size(), out) == back.size());
    fclose(out);
    check(std::memcmp(back.data(), data, body) == 0);
    check(back[body] == 0 && back[body + 1] == 0 && back[body + 2] == 0 && back[body + 3] == 0);
  }
  g.updateSplines();
  for (float x : {-1.0f, 0.0f, 0.3f, 0.5f, 1.0f, 7.0f}) {
    float rgb[3];
    g.evaluate(x, rgb);
    for (float c : rgb) check(c >= 0.0f && c <= 1.0f);
  }
  g.onPaint(nullptr);
  for (int i = 0; i < g.getNumPoints() && i < 8; ++i) (void)g.hitTest(g.getPointPos(i));
  g.fitView();
  g.onPaint(nullptr);
  return 0;
}
