// The headless viewport; see ViewExp.h.
#include "platform/host/ViewExp.h"

#include <cmath>

namespace {

// Rounds to the nearest multiple: 27 with step 10 gives 30. A step of 0 or less leaves the value
// alone, which also avoids the division by zero.
float roundTo(float v, float step) {
  return step > 0 ? std::round(v / step) * step : v;
}

}  // namespace

// Builds the ray in view space, looking along negative z, then takes it to world space with the
// inverse view matrix.
void ViewExp::MapScreenToWorldRay(float sx, float sy, Ray& ray) const {
  Matrix3 toWorld = Inverse(gw.viewTM());
  Point3 start, direction;
  if (gw.isPerspectiveView()) {
    // The distance in pixels at which the window's width fills the field of view: 400 pixels at 90
    // degrees give 200. It serves both axes.
    float f = static_cast<float>(gw.getWinSizeX() / 2.0 / std::tan(gw.fov() / 2.0));
    start = Point3();
    direction = Point3((sx - gw.getWinSizeX() / 2.0f) / f, (sy - gw.getWinSizeY() / 2.0f) / f, -1.0f);
  } else {
    float s = gw.orthoScale();
    start = Point3((sx - gw.orthoOrigin().x) / s, (sy - gw.orthoOrigin().y) / s, 0.0f);
    direction = Point3(0.0f, 0.0f, -1.0f);
  }
  ray.p = start * toWorld;
  // The direction is transformed as a vector, without translation. GetCPDisp relies on its unit
  // length.
  ray.dir = Normalize(toWorld.VectorTransform(direction));
}

Point3 ViewExp::pointOnPlane(const IPoint2& ps, bool* found) const {
  Ray ray;
  MapScreenToWorldRay(static_cast<float>(ps.x), static_cast<float>(ps.y), ray);
  // In the plane's own space the construction plane is z = 0, so a ray with d.z near 0 runs
  // parallel to it and has no usable hit.
  Matrix3 toPlane = Inverse(cp);
  Point3 p = ray.p * toPlane, d = toPlane.VectorTransform(ray.dir);
  *found = std::fabs(d.z) > 1e-12f;
  if (!*found) return Point3();
  // Solves p.z + t * d.z = 0: a height of 10 and d.z of -0.5 give t = 20.
  float t = -p.z / d.z;
  Point3 hit = p + d * t;
  // Removes the rounding residue so that the point lies exactly on the plane.
  hit.z = 0.0f;
  return hit;
}

IPoint2 ViewExp::pixelOfPlanePoint(const Point3& planePoint) const {
  Point3 pixel;
  if (!gw.wTransPoint(planePoint * cp, &pixel)) return IPoint2();
  return IPoint2(static_cast<int>(std::lround(pixel.x)), static_cast<int>(std::lround(pixel.y)));
}

Point3 ViewExp::GetPointOnCP(const IPoint2& ps) {
  bool found;
  return pointOnPlane(ps, &found);
}

Point3 ViewExp::SnapPoint(const IPoint2& in, IPoint2& out, Matrix3*, DWORD) {
  bool found;
  Point3 p = pointOnPlane(in, &found);
  if (!found) {
    out = in;
    return p;
  }
  if (snapping) {
    p.x = roundTo(p.x, snapSpacing);
    p.y = roundTo(p.y, snapSpacing);
    // Reports the pixel of the snapped point, so the caller's cursor position agrees with the
    // returned point.
    out = pixelOfPlanePoint(p);
  } else {
    out = in;
  }
  return p;
}

float ViewExp::SnapLength(float len) const {
  return snapping ? roundTo(len, snapSpacing) : len;
}

// Measures the drag from sp1 to m along dir: each pixel's ray gives the nearest parameter on the
// line through base, and the difference is the displacement.
float ViewExp::GetCPDisp(const Point3& base, const Point3& dir, const IPoint2& sp1, const IPoint2& m,
                         BOOL snap) {
  Point3 d = Normalize(dir);
  auto along = [&](const IPoint2& ps, bool* ok) {
    Ray ray;
    MapScreenToWorldRay(static_cast<float>(ps.x), static_cast<float>(ps.y), ray);
    // The line's parameter at its point nearest to the ray.
    Point3 w0 = base - ray.p;
    // Both vectors have unit length, so b is the cosine of their angle and denom falls to 0 as
    // line and ray become parallel.
    float b = DotProd(d, ray.dir), denom = 1.0f - b * b;
    *ok = denom > 1e-8f;
    return *ok ? (b * DotProd(ray.dir, w0) - DotProd(d, w0)) / denom : 0.0f;
  };
  bool ok1, ok2;
  float t1 = along(sp1, &ok1), t2 = along(m, &ok2);
  float disp;
  if (ok1 && ok2) {
    disp = t2 - t1;
  } else {
    // With the line seen end on, vertical mouse travel stands in: 30 pixels at 2 pixels per unit
    // give 15.
    float pixelsPerUnit = gw.orthoScale();
    if (gw.isPerspectiveView()) {
      Point3 v = base * gw.viewTM();
      float f = static_cast<float>(gw.getWinSizeX() / 2.0 / std::tan(gw.fov() / 2.0));
      // Pixels per unit shrink with depth: f = 200 at depth 100 gives 2. A base at or behind the
      // eye uses f itself, avoiding a zero or negative divisor.
      pixelsPerUnit = -v.z > 1e-6f ? f / -v.z : f;
    }
    disp = static_cast<float>(m.y - sp1.y) / pixelsPerUnit;
  }
  return snap ? SnapLength(disp) : disp;
}

void ViewExp::SnapPreview(const IPoint2& in, IPoint2& out, Matrix3* plane2d, DWORD flags) {
  SnapPoint(in, out, plane2d, flags);
  previews.emplace_back(in, out);
}

// Restores the view's settings but leaves the window handle alone, so GetHWnd can go on using an
// existing window.
void ViewExp::resetView() {
  gw = GraphicsWindow();
  active = true;
  viewType = VIEW_TOP;
  safeFrame = false;
  focalDist = 200.0f;
  viewScale = 1.0f;
  snapping = false;
  snapSpacing = 10.0f;
  cp = Matrix3();
  viewCamera = nullptr;
  previews.clear();
}

HWND ViewExp::GetHWnd() {
  // A window destroyed elsewhere, for example with its parent, fails IsWindow and is created anew.
  if (window && IsWindow(window)) return window;
  WNDCLASSEXW known;
  if (!GetClassInfoExW(nullptr, u"KestrixHostViewport", &known)) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = u"KestrixHostViewport";
    RegisterClassExW(&wc);
  }
  // The size is taken from the graphics window at creation; a reused window is not resized here.
  window =
      CreateWindowExW(0, u"KestrixHostViewport", u"Viewport", WS_CHILD | WS_VISIBLE, 0, 0, gw.getWinSizeX(),
                      gw.getWinSizeY(), Win32Platform::mainWindow(), nullptr, nullptr, nullptr);
  return window;
}
