/*
 * Turns preview particles, velocity streaks and cell boxes into triangles and line segments in
 * object space. beginParticles works out the eye, the corner offsets and the particle size that
 * the two particle methods share, and opens the triangle batch that endParticles closes, so those
 * draws belong between the two. drawBox needs none of that state and opens and closes its own
 * segment batch.
 */
#include "max/simulator/ViewportDrawDelegator.h"

#include <algorithm>
#include <cmath>

#include "platform/host/GraphicsWindow.h"

namespace {

Matrix3 viewportMatrixOf(const float* m) {
  Matrix3 r;
  for (int row = 0; row < 4; ++row) r.SetRow(row, Point3(m[row * 3], m[row * 3 + 1], m[row * 3 + 2]));
  return r;
}

// A vector so short that its largest component is 1e18 times its length or more stays as it is.
Point3 normalised(const Point3& v) {
  const float len = v.Length();
  const float most = std::max({std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)});
  // For a zero vector both sides are 0, so it comes back unchanged instead of being divided by
  // zero.
  return most >= 1e18f * len ? v : v / len;
}

}  // namespace

Point3 unpackPreviewColor(uint32_t packed) {
  // This is 1/256, so a byte of 255 gives 0.99609375 and not 1.
  constexpr float k = 0.00390625f;
  return Point3(float(packed & 0xFF) * k, float((packed >> 8) & 0xFF) * k, float((packed >> 16) & 0xFF) * k);
}

void ViewportDrawDelegatorMax::beginParticles(int size, const float* gridTransform) {
  float camera[4][4];
  Matrix3 affine;
  int perspective = 0;
  float hither = 0, yon = 0;
  gw->getCameraMatrix(camera, &affine, &perspective, &hither, &yon);
  auto row = [&](int r) { return Point3(camera[r][0], camera[r][1], camera[r][2]); };
  eye = row(perspective ? 3 : 2) * inverseObjectTM;
  // Normalising takes the object's scale out of the axes, so the triangle's size depends on half
  // alone.
  const Point3 right = normalised(inverseObjectTM.VectorTransform(row(0)));
  const Point3 up = normalised(inverseObjectTM.VectorTransform(row(1)));
  const Matrix3 g = viewportMatrixOf(gridTransform);
  // The mean cell edge in object units: three rows of length 2 (cells per unit) give 3 / 6 = 0.5,
  // and size 1 then gives a half width of 0.5 * 2 / 2 = 0.5.
  const float d = 3.0f / (g.GetRow(0).Length() + g.GetRow(1).Length() + g.GetRow(2).Length());
  const float half = d * float(size + 1) / 2.0f;
  corners[0] = -(right + up) * half;
  corners[1] = (up - right) * half;
  corners[2] = right * half;
  particleSize = size;
  marker = -1;
  gw->startTriangles();
}

void ViewportDrawDelegatorMax::drawParticles(const PreviewParticle* particles, int64_t count) {
  for (int64_t i = 0; i < count; ++i) {
    const PreviewParticle& p = particles[i];
    const Point3 at(p.x, p.y, p.z);
    const Point3 c = unpackPreviewColor(p.color);
    Point3 points[3] = {at + corners[0], at + corners[1], at + corners[2]};
    Point3 colors[3] = {c, c, c};
    gw->triangle(points, colors);
  }
}

void ViewportDrawDelegatorMax::drawVelocityStreaks(const PreviewVelocityStreak* streaks, int64_t count) {
  const float grow = float(particleSize + 1);
  for (int64_t i = 0; i < count; ++i) {
    const PreviewVelocityStreak& s = streaks[i];
    const Point3 p(s.x, s.y, s.z), v(s.vx, s.vy, s.vz);
    const Point3 across = CrossProd(p - eye, v);
    const float len = across.Length();
    // The base lies across both the sight line and the velocity, which turns the streak to the
    // eye. With speed 3 and grow 2 the tip is 6 away and each side 0.6. Seen end-on, the cross
    // product nears zero and is kept, avoiding the division.
    const Point3 side = len > 1e-6f ? across * (v.Length() * grow * 0.1f / len) : across;
    const Point3 c = unpackPreviewColor(s.color);
    Point3 points[3] = {p + side, p + v * grow, p - side};
    Point3 colors[3] = {c, c, c};
    gw->triangle(points, colors);
  }
}

void ViewportDrawDelegatorMax::drawBox(const float* cellBox, const float* gridTransform, float r, float g,
                                       float b, int mode) {
  gw->setColor(LINE_COLOR, r, g, b);
  const Matrix3 toObject = Inverse(viewportMatrixOf(gridTransform));
  auto line = [&](Point3 from, Point3 to) {
    Point3 ends[2] = {from * toObject, to * toObject};
    gw->segment(ends, 1);
  };
  const Point3 lo(cellBox[0], cellBox[1], cellBox[2]), hi(cellBox[3], cellBox[4], cellBox[5]);
  gw->startSegments();
  for (int a = 0; a < 3; ++a) {
    const int b1 = (a + 1) % 3, b2 = (a + 2) % 3;
    // The two bits of corner pick the low or high end on the other two axes, giving four parallel
    // edges per axis.
    for (int corner = 0; corner < 4; ++corner) {
      Point3 from = lo;
      from[b1] = corner & 1 ? hi[b1] : lo[b1];
      from[b2] = corner & 2 ? hi[b2] : lo[b2];
      Point3 to = from;
      to[a] = hi[a];
      line(from, to);
    }
  }
  if (mode != 2) {
    for (int a = 0; a < 3; ++a) {
      for (int bAxis = 0; bAxis < 3; ++bAxis) {
        if (a == bAxis) continue;
        const float length = hi[a] - lo[a];
        const float run = mode == 1 ? hi[bAxis] - lo[bAxis] : 1.0f;
        // Marks start at the low corner, so they lie on the three faces that meet there. A length
        // of 4 gives marks at 0, 1, 2 and 3, none at the far end.
        for (int i = 0; float(i) < length; ++i) {
          Point3 from = lo;
          from[a] += float(i);
          Point3 to = from;
          to[bAxis] += run;
          line(from, to);
        }
      }
    }
  }
  gw->endSegments();
}

void ViewportDrawDelegatorMax::endParticles() {
  gw->endTriangles();
}
