// libFuzzer target: the input as a .dgm file, loaded into a plain diagram control (no window). A file it
// takes must give a control whose curve evaluates and paints, and that saves a file which loads again; a file
// it refuses must leave the curve, style and view as they were.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gui/win32/CDiagramControl.h"
#include "platform/host/WideFormat.h"

namespace {

using KYXUtils::CDiagramControl;

const std::string& scratch(const char* name) {
  static const std::string folder = "/tmp/kyx-dgm-fuzz-" + std::to_string(getpid()) + "-";
  static std::string paths[2];
  std::string& path = paths[name[0] == 'i' ? 0 : 1];
  if (path.empty()) path = folder + name;
  return path;
}

// The control as it starts every input: a Bezier curve of two keys in a view of 0 ... 2 by -1 ... 1.
void reset(CDiagramControl& c) {
  c.setStyle(0);
  c.setRange(0, 0.0f, 2.0f, false, false);
  c.setRange(1, -1.0f, 1.0f, false, false);
  const float points[6][2] = {{0.1f, 0.2f}, {0.2f, 0.2f}, {0.3f, 0.2f},
                              {0.6f, 0.7f}, {0.7f, 0.7f}, {0.8f, 0.7f}};
  c.setNumPoints(6);
  for (int i = 0; i < 6; ++i) c.setPoint(i, points[i][0], points[i][1], i == 5);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static CDiagramControl* control = [] {
    auto* c = new CDiagramControl;
    c->canvas.resizeCanvas(48, 32);
    return c;
  }();
  CDiagramControl& c = *control;
  reset(c);
  const std::string& input = scratch("in.dgm");
  FILE* f = fopen(input.c_str(), "wb");
  if (!f) std::abort();
  if (size > 0 && fwrite(data, 1, size, f) != size) std::abort();
  fclose(f);

  const std::u16string path = HostText::fromUtf8(input);
  if (!c.loadFile(path.c_str())) {
    if (c.style != 0 || c.getNumPoints() != 6 || c.curve.points.count != 6 || c.span[0] != 2.0f ||
        c.offset[1] != -1.0f)
      std::abort();
    return 0;
  }
  const bool spline = (c.style & CDiagramControl::kSplineMode) != 0;
  if (spline && (c.xSpline.count != c.ySpline.count || c.getNumPoints() != c.xSpline.count)) std::abort();
  if (!spline && c.getNumPoints() != c.curve.points.count) std::abort();
  for (float x : {-1.0f, 0.0f, 0.5f, 1.0f, 3.0f}) (void)c.evaluate(x);
  for (int i = 0; i < c.getNumPoints(); ++i) (void)c.getKnot(i);
  c.onPaint(nullptr);
  float low = 0, high = 0;
  c.getRange(0, &low, &high);
  c.fitView();

  const std::string& again = scratch("out.dgm");
  const std::u16string outPath = HostText::fromUtf8(again);
  const int before = c.getNumPoints();
  if (!c.saveFile(outPath.c_str()) || !c.loadFile(outPath.c_str()) || c.getNumPoints() != before)
    std::abort();
  return 0;
}
