// Writes the seed files of the .dgm reader's fuzz target with the diagram control's own writer: Bezier curves
// (plain, free order with a key's smooth flag cleared) and spline curves (sorted, parametric, on log axes).
// Usage: make_dgm_corpus <folder>
#include <cstdio>
#include <string>
#include <vector>

#include "gui/win32/CDiagramControl.h"
#include "platform/host/WideFormat.h"

namespace {

using KYXUtils::CDiagramControl;

bool save(uint32_t style, const std::vector<CDiagramControl::Value>& points, const std::string& path) {
  CDiagramControl c;
  c.setStyle(style);
  c.setRange(0, 1.0f, 4.0f, false, false);
  c.setRange(1, 0.5f, 8.0f, false, false);
  c.setNumPoints(static_cast<int>(points.size()));
  for (size_t i = 0; i < points.size(); ++i)
    c.setPoint(static_cast<int>(i), points[i].x, points[i].y, i + 1 == points.size());
  if (!(style & CDiagramControl::kSplineMode) && c.curve.points.count > 4) c.curve.points[4].flags = 0;
  return c.saveFile(HostText::fromUtf8(path).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: make_dgm_corpus <folder>\n");
    return 2;
  }
  const std::string folder = std::string(argv[1]) + "/";
  const std::vector<CDiagramControl::Value> keys = {{1.1f, 1.0f}, {1.5f, 1.0f}, {1.9f, 1.0f},
                                                    {2.6f, 6.0f}, {3.0f, 6.0f}, {3.4f, 6.0f}};
  const std::vector<CDiagramControl::Value> knots = {{1.5f, 1.0f}, {2.0f, 6.0f}, {3.0f, 3.0f}, {3.5f, 7.0f}};
  const bool ok = save(0, keys, folder + "bezier-two-keys.dgm") &&
                  save(0x2 | 0x104, keys, folder + "bezier-free-order.dgm") &&
                  save(0x200, knots, folder + "spline-four-knots.dgm") &&
                  save(0x200 | 0x2 | 0x4 | 0x20, knots, folder + "spline-parametric.dgm") &&
                  save(0x200 | 0x8 | 0x10 | 0x100, knots, folder + "spline-log-axes.dgm");
  return ok ? 0 : 1;
}
