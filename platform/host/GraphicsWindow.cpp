// The recording graphics window; see GraphicsWindow.h.
#include "platform/host/GraphicsWindow.h"

#include <algorithm>
#include <cmath>

namespace {

struct Pixel {
  double x, y;
};

// Projects p on the line and clamps to the ends. For a segment from (0,0) to (10,0), p (5,3) gives
// t 0.5 and distance 3; p (13,4) gives t 1.3, clamped to 1, and distance 5. A segment of no length
// counts as the point a.
double distanceToSegment(Pixel p, Pixel a, Pixel b) {
  double dx = b.x - a.x, dy = b.y - a.y;
  double length2 = dx * dx + dy * dy;
  double t = length2 > 0 ? std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / length2, 0.0, 1.0) : 0.0;
  double ex = a.x + t * dx - p.x, ey = a.y + t * dy - p.y;
  return std::sqrt(ex * ex + ey * ey);
}

// The edges belong to the box. Left must not exceed right, nor top bottom, which MakeHitRegion
// sees to.
bool insideBox(Pixel p, const HitRegion& r) {
  return p.x >= r.left && p.x <= r.right && p.y >= r.top && p.y <= r.bottom;
}

// Whether the segment meets the box: an end inside, or a crossing of one of its sides.
bool segmentMeetsBox(Pixel a, Pixel b, const HitRegion& r) {
  // Needed besides the side tests, since a segment wholly inside crosses no side.
  if (insideBox(a, r) || insideBox(b, r)) return true;
  auto cross = [](Pixel o, Pixel p, Pixel q) {
    return (p.x - o.x) * (q.y - o.y) - (p.y - o.y) * (q.x - o.x);
  };
  auto intersects = [&](Pixel p1, Pixel p2, Pixel q1, Pixel q2) {
    double d1 = cross(q1, q2, p1), d2 = cross(q1, q2, p2), d3 = cross(p1, p2, q1), d4 = cross(p1, p2, q2);
    // Two segments cross when the ends of each lie on different sides of the other; the sign of
    // the cross product tells the side.
    return ((d1 > 0) != (d2 > 0)) && ((d3 > 0) != (d4 > 0));
  };
  // Corners in ring order, so that each one and the next, wrapping at the last, form a side.
  Pixel c[4] = {{double(r.left), double(r.top)},
                {double(r.right), double(r.top)},
                {double(r.right), double(r.bottom)},
                {double(r.left), double(r.bottom)}};
  for (int i = 0; i < 4; ++i)
    if (intersects(a, b, c[i], c[(i + 1) % 4])) return true;
  return false;
}

}  // namespace

// Box and circle read two points from p, the point type one. With a null p only crossing and
// epsilon are set.
void MakeHitRegion(HitRegion& hr, int type, int crossing, int epsi, IPoint2* p) {
  hr = HitRegion();
  hr.crossing = crossing;
  hr.epsilon = epsi;
  if (!p) return;
  switch (type) {
    case HITTYPE_BOX:
      hr.type = RECT_RGN;
      // The corners may come in any order: (30,5) and (10,20) give left 10, right 30, top 5,
      // bottom 20.
      hr.left = std::min(p[0].x, p[1].x);
      hr.right = std::max(p[0].x, p[1].x);
      hr.top = std::min(p[0].y, p[1].y);
      hr.bottom = std::max(p[0].y, p[1].y);
      break;
    case HITTYPE_CIRCLE: {
      hr.type = CIRCLE_RGN;
      hr.pt = p[0];
      double dx = p[1].x - p[0].x, dy = p[1].y - p[0].y;
      // The second point lies on the rim: centre (10,10) and rim (13,14) give radius 5.
      hr.radius = static_cast<int>(std::lround(std::sqrt(dx * dx + dy * dy)));
      break;
    }
    case HITTYPE_FENCE:
      hr.type = FENCE_RGN;
      break;
    default:
      hr.type = POINT_RGN;
      hr.pt = p[0];
      break;
  }
}

// Each record also copies the limits, transform and line colour in force. The setters change their
// field first, so their own record already shows the new value.
void GraphicsWindow::record(Call call, std::vector<Point3> points, std::vector<Point3> colors,
                            std::u16string text, int flag) {
  records.push_back(Record{call, std::move(points), std::move(colors), std::move(text), flag, rndLimits,
                           transform, lineColor, {}});
}

void GraphicsWindow::setRndLimits(DWORD limits) {
  rndLimits = limits;
  record(Call::SetRndLimits);
}

void GraphicsWindow::setTransform(const Matrix3& m) {
  transform = m;
  record(Call::SetTransform);
}

void GraphicsWindow::getCameraMatrix(float mat[4][4], Matrix3* invTM, int* persp, float* nearDistance,
                                     float* farDistance) const {
  // With affine as the world-to-view matrix, mat receives view-to-world and invTM the stored
  // matrix itself. Any output may be null.
  Matrix3 camera = Inverse(affine);
  if (mat) {
    for (int r = 0; r < 4; ++r) {
      Point3 row = camera.GetRow(r);
      mat[r][0] = row.x;
      mat[r][1] = row.y;
      mat[r][2] = row.z;
      mat[r][3] = r == 3 ? 1.0f : 0.0f;
    }
  }
  if (invTM) *invTM = affine;
  if (persp) *persp = perspective ? 1 : 0;
  if (nearDistance) *nearDistance = hither;
  if (farDistance) *farDistance = yon;
}

void GraphicsWindow::startTriangles() {
  record(Call::StartTriangles);
}

void GraphicsWindow::triangle(Point3* xyz, Point3* rgb) {
  std::vector<Point3> colors;
  if (rgb) colors.assign(rgb, rgb + 3);
  // Triangles are recorded but not hit-tested; only segments and polylines can set the hit code.
  record(Call::Triangle, xyz ? std::vector<Point3>(xyz, xyz + 3) : std::vector<Point3>(), colors);
}

void GraphicsWindow::endTriangles() {
  record(Call::EndTriangles);
}

void GraphicsWindow::startSegments() {
  record(Call::StartSegments);
}

void GraphicsWindow::segment(Point3* xyz, int vis) {
  if (!xyz) return;
  record(Call::Segment, {xyz[0], xyz[1]}, {}, {}, vis);
  hitTestSegment(xyz[0], xyz[1]);
}

void GraphicsWindow::endSegments() {
  record(Call::EndSegments);
}

void GraphicsWindow::polyline(int ct, Point3* xyz, Point3* rgb, int closed, int*) {
  if (!xyz || ct <= 0) return;
  std::vector<Point3> colors;
  if (rgb) colors.assign(rgb, rgb + ct);
  record(Call::Polyline, std::vector<Point3>(xyz, xyz + ct), colors, {}, closed);
  for (int i = 0; i + 1 < ct; ++i) hitTestSegment(xyz[i], xyz[i + 1]);
  // Four closed points test four segments. With two points the closing segment would only retrace
  // the first.
  if (closed && ct > 2) hitTestSegment(xyz[ct - 1], xyz[0]);
}

GraphicsWindow::PointBufferEntry* GraphicsWindow::getPointBuffer(int wanted, int total, int& capacity) {
  (void)total;
  capacity = 0;
  if (!offersPointBuffer || wanted <= 0) return nullptr;
  // The caller may get less than it wants: 5000 wanted with a capacity of 1000 gives 1000, so it
  // must fill, draw and ask again. At least one entry is granted, so such a loop moves on.
  capacity = std::min(wanted, std::max(pointBufferCapacity, 1));
  pointBuffer.assign(size_t(capacity), PointBufferEntry{Point3(), 0});
  return pointBuffer.data();
}

void GraphicsWindow::drawPointBuffer(int count) {
  count = std::min(count, int(pointBuffer.size()));
  if (count <= 0) return;
  std::vector<Point3> points, colors;
  std::vector<DWORD> packed;
  points.reserve(size_t(count));
  colors.reserve(size_t(count));
  packed.reserve(size_t(count));
  for (int i = 0; i < count; ++i) {
    const PointBufferEntry& e = pointBuffer[size_t(i)];
    points.push_back(e.p);
    // Red is in bits 16 to 23, green in 8 to 15, blue in the lowest 8: 0xFF8000 becomes about (1,
    // 0.5, 0).
    colors.push_back(Point3(float((e.color >> 16) & 0xFF) / 255.0f, float((e.color >> 8) & 0xFF) / 255.0f,
                            float(e.color & 0xFF) / 255.0f));
    packed.push_back(e.color);
  }
  record(Call::Points, std::move(points), std::move(colors));
  // Must directly follow the record call, as it fills in the entry just appended.
  records.back().packed = std::move(packed);
}

void GraphicsWindow::setColor(ColorType t, float r, float g, float b) {
  // Other colour types don't touch the line colour; they appear only in the record, with the type
  // as its flag.
  if (t == LINE_COLOR) lineColor = Point3(r, g, b);
  record(Call::SetColor, {}, {Point3(r, g, b)}, {}, t);
}

void GraphicsWindow::text(Point3* xyz, const MCHAR* s) {
  record(Call::Text, xyz ? std::vector<Point3>{*xyz} : std::vector<Point3>(), {}, s ? s : u"");
}

void GraphicsWindow::wText(IPoint3* xyz, const MCHAR* s) {
  std::vector<Point3> at;
  if (xyz)
    at.push_back(Point3(static_cast<float>(xyz->x), static_cast<float>(xyz->y), static_cast<float>(xyz->z)));
  record(Call::WindowText, at, {}, s ? s : u"");
}

void GraphicsWindow::getTextExtents(const MCHAR* text, SIZE* sp) const {
  if (!sp) return;
  *sp = SIZE{0, 0};
  // Measures in the font the screen's device context comes with, as none is selected. The context
  // must be given back after use.
  HDC dc = GetDC(nullptr);
  size_t n = 0;
  while (text && text[n]) ++n;
  GetTextExtentPoint32W(dc, text ? text : u"", static_cast<int>(n), sp);
  ReleaseDC(nullptr, dc);
}

void GraphicsWindow::setHitRegion(HitRegion* rgn) {
  // Null turns hit testing off but keeps the last region and hit code.
  hitting = rgn != nullptr;
  if (rgn) region = *rgn;
  record(Call::SetHitRegion);
}

// Call before each new pick, since hits only ever lower the stored distance.
void GraphicsWindow::clearHitCode() {
  hitCode = 0;
  hitDistance = 0;
  record(Call::ClearHitCode);
}

bool GraphicsWindow::wTransPoint(const Point3& world, Point3* pixel) const {
  Point3 v = world * affine;
  if (!perspective) {
    *pixel = Point3(origin.x + scale * v.x, origin.y + scale * v.y, v.z);
    return true;
  }
  // The view looks along negative z, so -v.z is the depth. A point nearer than the near distance
  // has no pixel, and the output stays unset.
  if (-v.z < hither) return false;
  // The focal length in pixels: width 800 and a field of view of 90 degrees (in radians here) give
  // 400, so a point 100 to the right at depth 200 lands at x = 400 + 400 * 100 / 200 = 600.
  float f = static_cast<float>(width / 2.0 / std::tan(fieldOfView / 2.0));
  *pixel = Point3(width / 2.0f + f * v.x / -v.z, height / 2.0f + f * v.y / -v.z, v.z);
  return true;
}

bool GraphicsWindow::transPoint(const Point3& objectPoint, Point3* pixel) const {
  return wTransPoint(objectPoint * transform, pixel);
}

void GraphicsWindow::hitTestSegment(const Point3& a, const Point3& b) {
  if (!hitting) return;
  Point3 va = a * transform * affine, vb = b * transform * affine;
  if (perspective) {
    // Keep the part in front of the near distance.
    float da = -va.z - hither, db = -vb.z - hither;
    if (da < 0 && db < 0) return;
    // Moves the hidden end to the near plane: with da -2 and db 6 the factor is 0.25, a quarter of
    // the way to vb. At most one end is cut, as two hidden ends have returned already.
    if (da < 0) va = va + (vb - va) * (da / (da - db));
    if (db < 0) vb = vb + (va - vb) * (db / (db - da));
  }
  // The cut was made in view space, but wTransPoint expects world points.
  Matrix3 toWorld = Inverse(affine);
  Point3 pa, pb;
  if (!wTransPoint(va * toWorld, &pa) || !wTransPoint(vb * toWorld, &pb)) return;
  Pixel sa{pa.x, pa.y}, sb{pb.x, pb.y};
  double distance = -1;
  const HitRegion& r = region;
  switch (r.type) {
    case POINT_RGN: {
      double d = distanceToSegment(Pixel{double(r.pt.x), double(r.pt.y)}, sa, sb);
      if (d <= r.epsilon) distance = d;
      break;
    }
    case RECT_RGN:
      // Crossing mode accepts any contact; otherwise both ends must be inside, which suffices for
      // the whole segment because box and circle are convex.
      if (r.crossing ? segmentMeetsBox(sa, sb, r) : insideBox(sa, r) && insideBox(sb, r)) distance = 0;
      break;
    case CIRCLE_RGN: {
      Pixel c{double(r.pt.x), double(r.pt.y)};
      auto within = [&](Pixel p) { return std::hypot(p.x - c.x, p.y - c.y) <= r.radius; };
      if (r.crossing ? distanceToSegment(c, sa, sb) <= r.radius : within(sa) && within(sb)) distance = 0;
      break;
    }
    default:
      break;
  }
  if (distance < 0) return;
  DWORD pixels = static_cast<DWORD>(std::lround(distance));
  // Keeps the nearest hit: distances 4, 2 and 7 leave 2. The hitCode test lets the first hit in,
  // as the cleared distance of 0 could never be beaten.
  if (!hitCode || pixels < hitDistance) hitDistance = pixels;
  hitCode = 1;
}

void GraphicsWindow::setView(const Matrix3& worldToView, bool perspectiveView, float fov) {
  affine = worldToView;
  perspective = perspectiveView;
  fieldOfView = fov;
}

void GraphicsWindow::setOrthoScale(float pixelsPerUnit, IPoint2 at) {
  // Used only without perspective: scale 2 and origin x 400 put view x 10 at pixel 420.
  scale = pixelsPerUnit;
  origin = at;
}

void GraphicsWindow::setWinSize(int w, int h) {
  width = w;
  height = h;
}
