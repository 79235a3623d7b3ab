// The plume of the examples, simulated by the host program and rendered in-process by the host's scanline
// renderer through the render component and the plug-in's effect (the scene of PlumePictureScene.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "platform/host/Primitives.h"
#include "tests/max/viewport/PlumePictureScene.h"
#include "tests/max/simulator/SimulatorFixture.h"

namespace {

constexpr int kPlumeWidth = 160;
constexpr int kPlumeHeight = 240;

// The pixel a world point falls on, as the renderer's pinhole maps it: camera x is world x, camera y world z,
// and the camera looks along +y.
Point2 plumePixelOf(const Point3& world, float fov) {
  const float scale = (kPlumeWidth / 2.0f) / std::tan(fov / 2.0f);
  const float depth = world.y - PlumeScene::kEye.y;
  return Point2(kPlumeWidth / 2.0f + scale * (world.x - PlumeScene::kEye.x) / depth,
                kPlumeHeight / 2.0f - scale * (world.z - PlumeScene::kEye.z) / depth);
}

float plumeBrightness(const AColor& c) {
  return (c.r + c.g + c.b) / 3.0f;
}

class PlumeScanlinePicture : public SimulatorObject {
 protected:
  // plume.ms is simulated once, by the host program, as a user runs it.
  static void SetUpTestSuite() {
    root = std::make_unique<HostScript::TempRoot>("kyx-plume-picture");
    simulated = PlumeScene::simulate(root->path);
  }
  static void TearDownTestSuite() { root.reset(); }

  void SetUp() override {
    ASSERT_EQ(simulated, 0);
    SimulatorObject::SetUp();
    ClassDirectory::GetClassDirectory().RemoveClass(&atmosDesc);
    scene = std::make_unique<PlumeScene::Scene>(root->path);
  }
  void TearDown() override {
    scene.reset();
    SimulatorObject::TearDown();
  }
  RenderedImage render(int threads) { return scene->render(threads, kPlumeWidth, kPlumeHeight); }
  // The grid box's corners' pixels, widened by a pixel for the pixel centres' rounding.
  void projectedBox(float& left, float& right, float& top, float& bottom) const {
    const float* b = PlumeScene::kGridBox;
    left = top = 1e9f;
    right = bottom = -1e9f;
    for (int corner = 0; corner < 8; ++corner) {
      const Point3 p(b[corner & 1 ? 3 : 0], b[corner & 2 ? 4 : 1], b[corner & 4 ? 5 : 2]);
      const Point2 px = plumePixelOf(p, scene->fov);
      left = std::min(left, px.x - 1.0f);
      right = std::max(right, px.x + 1.0f);
      top = std::min(top, px.y - 1.0f);
      bottom = std::max(bottom, px.y + 1.0f);
    }
  }

  static inline std::unique_ptr<HostScript::TempRoot> root;
  static inline int simulated = -1;
  std::unique_ptr<PlumeScene::Scene> scene;
};

TEST_F(PlumeScanlinePicture, SmokeInItsBoxDenseInTheMiddleOnAnUntouchedBackgroundAlikeOnOneAndEightThreads) {
  const RenderedImage one = render(1);
  ASSERT_EQ(one.error, "");
  ASSERT_EQ(one.rowsDone, kPlumeHeight);
  float left, right, top, bottom;
  projectedBox(left, right, top, bottom);
  int smokeLeft = kPlumeWidth, smokeRight = -1, smokeTop = kPlumeHeight, smokeBottom = -1;
  int bx = 0, by = 0;
  for (int y = 0; y < kPlumeHeight; ++y)
    for (int x = 0; x < kPlumeWidth; ++x) {
      const AColor& p = one.at(x, y);
      if (x + 0.5f < left || x + 0.5f > right || y + 0.5f < top || y + 0.5f > bottom) {
        ASSERT_EQ(p.r, 0.0f) << x << "," << y;
        ASSERT_EQ(p.g, 0.0f) << x << "," << y;
        ASSERT_EQ(p.b, 0.0f) << x << "," << y;
        ASSERT_EQ(p.a, 0.0f) << x << "," << y;
      }
      if (p.a > 0.0f) {
        smokeLeft = std::min(smokeLeft, x);
        smokeRight = std::max(smokeRight, x);
        smokeTop = std::min(smokeTop, y);
        smokeBottom = std::max(smokeBottom, y);
      }
      if (plumeBrightness(p) > plumeBrightness(one.at(bx, by))) bx = x, by = y;
    }
  ASSERT_GT(smokeRight - smokeLeft, 8) << "no smoke in the picture";
  // The smoke's middle: each row's centre against 80 % of that row's half width on either side, summed over
  // the rows of the middle third of the smoke's height, so that one turbulent row cannot decide it.
  const int third = (smokeBottom - smokeTop) / 3;
  double centreSum = 0.0, leftSum = 0.0, rightSum = 0.0;
  int rows = 0;
  for (int row = smokeTop + third; row <= smokeBottom - third; ++row) {
    int rowLeft = kPlumeWidth, rowRight = -1;
    for (int x = 0; x < kPlumeWidth; ++x)
      if (one.at(x, row).a > 0.0f) rowLeft = std::min(rowLeft, x), rowRight = std::max(rowRight, x);
    if (rowRight - rowLeft <= 4) continue;
    const int centre = (rowLeft + rowRight) / 2;
    const int off = static_cast<int>(std::lround(0.8 * (rowRight - rowLeft) / 2.0));
    EXPECT_GT(one.at(centre, row).a, 0.0f) << row;
    centreSum += plumeBrightness(one.at(centre, row));
    leftSum += plumeBrightness(one.at(centre - off, row));
    rightSum += plumeBrightness(one.at(centre + off, row));
    ++rows;
  }
  ASSERT_GT(rows, 0);
  EXPECT_GT(centreSum, leftSum);
  EXPECT_GT(centreSum, rightSum);
  EXPECT_GT(one.at(bx, by).a, 0.0f);

  const RenderedImage eight = render(8);
  ASSERT_EQ(eight.rowsDone, kPlumeHeight);
  for (size_t i = 0; i < one.pixels.size(); ++i) {
    ASSERT_NEAR(one.pixels[i].r, eight.pixels[i].r, 1.0f / 255.0f) << i;
    ASSERT_NEAR(one.pixels[i].g, eight.pixels[i].g, 1.0f / 255.0f) << i;
    ASSERT_NEAR(one.pixels[i].b, eight.pixels[i].b, 1.0f / 255.0f) << i;
    ASSERT_NEAR(one.pixels[i].a, eight.pixels[i].a, 1.0f / 255.0f) << i;
  }
}

// The fire's temperature channel through the black body: the brightest pixel is red before green before blue.
// The fire table spans the frame's temperatures (300 to 900 K here), so the hottest cells near the source
// take the default fire's reddish black-body colour; over 0..1 the table stood for 150 K everywhere and the
// plume was grey.
TEST_F(PlumeScanlinePicture, TheBrightestPixelGlowsRedBeforeGreenBeforeBlue) {
  ASSERT_NE(scene->sim->rendComp()->setInt("earg", 0, 1, 0), 0);
  ASSERT_NE(scene->sim->rendComp()->setFloat("blackbody", 0, 1.0f, 0), 0);
  const RenderedImage one = render(1);
  ASSERT_EQ(one.rowsDone, kPlumeHeight);
  int bx = 0, by = 0;
  for (int y = 0; y < kPlumeHeight; ++y)
    for (int x = 0; x < kPlumeWidth; ++x)
      if (plumeBrightness(one.at(x, y)) > plumeBrightness(one.at(bx, by))) bx = x, by = y;
  const AColor& hot = one.at(bx, by);
  EXPECT_GT(hot.r, hot.g);
  EXPECT_GT(hot.g, hot.b);
}

// A ground box under the plume, its top at z = 0: ground seen beside the grid's box whose way to the light
// crosses the plume's column is at least 10 % darker, the light's angle divided out (an omni without decay
// lights the ground by 60 / |light - point|), than ground whose way to the light misses the grid's box.
TEST_F(PlumeScanlinePicture, TheGroundIsDarkerInThePlumesShadow) {
  // The smoke's heights on the plume's axis, from the picture without ground (the axis lies at depth 60).
  const RenderedImage plume = render(4);
  ASSERT_EQ(plume.rowsDone, kPlumeHeight);
  const float scale = (kPlumeWidth / 2.0f) / std::tan(scene->fov / 2.0f);
  float low = 1e9f, high = -1e9f;
  for (int y = 0; y < kPlumeHeight; ++y)
    if (plume.at(kPlumeWidth / 2, y).a > 0.1f) {
      const float z = PlumeScene::kEye.z - (y + 0.5f - kPlumeHeight / 2.0f) * 60.0f / scale;
      low = std::min(low, z);
      high = std::max(high, z);
    }
  ASSERT_LT(low, high) << "no smoke on the axis";

  auto* box = static_cast<BoxObject*>(GetBoxDesc()->Create(FALSE));
  box->pblock2->SetValue(box_width, 0, 200.0f);
  box->pblock2->SetValue(box_length, 0, 200.0f);
  box->pblock2->SetValue(box_height, 0, 1.0f);
  INode* ground = GetCOREInterface()->CreateObjectNode(box);
  Matrix3 at;
  at.SetTrans(Point3(0.0f, 0.0f, -1.0f));
  ground->SetNodeTM(0, at);
  const RenderedImage lit = render(4);
  ASSERT_EQ(lit.rowsDone, kPlumeHeight);

  float left, right, top, bottom;
  projectedBox(left, right, top, bottom);
  const float* b = PlumeScene::kGridBox;
  const Point3& L = PlumeScene::kLight;
  double inSum = 0.0, outSum = 0.0;
  int inCount = 0, outCount = 0;
  for (int y = kPlumeHeight / 2 + 1; y < kPlumeHeight; ++y)
    for (int x = 0; x < kPlumeWidth; ++x) {
      if (x + 0.5f >= left && x + 0.5f <= right && y + 0.5f >= top && y + 0.5f <= bottom) continue;
      // The ground point the pixel sees.
      const Point3 d((x + 0.5f - kPlumeWidth / 2.0f) / scale, 1.0f, -(y + 0.5f - kPlumeHeight / 2.0f) / scale);
      const float s = -PlumeScene::kEye.z / d.z;
      const Point3 g = PlumeScene::kEye + d * s;
      if (std::fabs(g.x) > 90.0f || std::fabs(g.y) > 90.0f) continue;
      // Its way to the light against the grid's box (slabs) and the plume's axis.
      float t0 = 0.0f, t1 = 1.0f;
      for (int a = 0; a < 3; ++a) {
        const float o = a == 0 ? g.x : a == 1 ? g.y : g.z, e = (a == 0 ? L.x : a == 1 ? L.y : L.z) - o;
        if (e == 0.0f) {
          if (o < b[a] || o > b[3 + a]) t0 = 2.0f;
          continue;
        }
        float n = (b[a] - o) / e, f = (b[3 + a] - o) / e;
        if (n > f) std::swap(n, f);
        t0 = std::max(t0, n);
        t1 = std::min(t1, f);
      }
      const bool missesBox = t0 > t1;
      // Where the way passes the axis' x = -y plane nearest: its height there and distance from the axis.
      const Point3 e = L - g;
      const float k = -(g.x * e.x + g.y * e.y) / (e.x * e.x + e.y * e.y);
      const Point3 q = g + e * k;
      const bool crossesColumn = k > 0.0f && k < 1.0f && std::hypot(q.x, q.y) < 2.0f && q.z > low && q.z < high;
      const float lambert = (L.z - g.z) / Length(e);
      const double v = plumeBrightness(lit.at(x, y)) / lambert;
      if (missesBox) {
        outSum += v;
        ++outCount;
      } else if (crossesColumn) {
        inSum += v;
        ++inCount;
      }
    }
  ASSERT_GT(inCount, 0) << "no shadowed ground in view; smoke on the axis between " << low << " and " << high;
  ASSERT_GT(outCount, 0);
  EXPECT_LE(inSum / inCount, 0.9 * (outSum / outCount)) << inCount << " shadowed, " << outCount << " lit";
}

}  // namespace
