/*
 * Converts positions and float colours into the host's point and packed colour arrays, then
 * replaces the item's lines with them in one call.
 */
#include "max/viewport/FillStreamlineRenderItem.h"

#include <vector>

namespace {

DWORD streamlineColourByte(float v) {
  // Clamps before the conversion and rounds to the nearest step: 0.5 becomes int(128.0), which is
  // 128.
  return DWORD(v <= 0.0f ? 0 : v >= 1.0f ? 255 : int(v * 255.0f + 0.5f));
}

}  // namespace

void fillStreamlineRenderItem(const KYXUtils::KyxArray<unsigned int, int64_t>& indices,
                              const KYXUtils::KyxArray<LmUtils::Vector, int64_t>& positions,
                              const KYXUtils::KyxArray<LmUtils::AColor, int64_t>& colours,
                              MaxSDK::Graphics::SplineRenderItem& item) {
  // The shorter count, so neither array is read past its end. The index pairs are handed on as
  // they come and must refer to points below n.
  const int64_t n = positions.count < colours.count ? positions.count : colours.count;
  std::vector<Point3> points(static_cast<size_t>(n));
  std::vector<DWORD> packed(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) {
    const LmUtils::Vector& p = positions[i];
    const LmUtils::AColor& c = colours[i];
    points[size_t(i)] = Point3(p.x, p.y, p.z);
    packed[size_t(i)] =
        streamlineColourByte(c.r) | streamlineColourByte(c.g) << 8 | streamlineColourByte(c.b) << 16;
  }
  item.ClearLines();
  item.AddLineList(points.data(), packed.data(), size_t(n), indices.data, size_t(indices.count));
}
