// The helper objects' icons in a viewport: pieces of the polyline calls, billboarding, hit testing and the
// icon's box.
#include <gtest/gtest.h>

#include <vector>

#include "max/simulator/IniSettings.h"
#include "max/simulator/ObjectIcon.h"
#include "platform/host/INode.h"
#include "platform/host/Interface.h"
#include "platform/host/ViewExp.h"

namespace {

// The polylines the viewport was asked to draw, by their vertex counts.
std::vector<int> drawnPieces(const GraphicsWindow& gw) {
  std::vector<int> pieces;
  for (const GraphicsWindow::Record& r : gw.calls())
    if (r.call == GraphicsWindow::Call::Polyline) pieces.push_back(int(r.points.size()));
  return pieces;
}

// One polyline of n vertices along x, one unit apart.
ObjectIcon lineIcon(int n) {
  ObjectIcon icon;
  icon.counts.append(n);
  for (int i = 0; i < n; ++i) icon.vertices.append(Point3(float(i), 0.0f, 0.0f));
  return icon;
}

TEST(ObjectIconDrawing, LongPolylinesGoInPiecesOfThirtyTwoThatShareAVertex) {
  struct Case {
    int vertices;
    std::vector<int> pieces;
  };
  // Pieces start at vertex 0, 31, 62, ...
  for (const Case& c : {Case{2, {2}}, Case{32, {32, 1}}, Case{33, {32, 2}}, Case{63, {32, 32, 1}}}) {
    SCOPED_TRACE(c.vertices);
    ViewExp vpt;
    INode node(u"Icon");
    ObjectIcon icon = lineIcon(c.vertices);
    icon.draw(0, &node, &vpt, 0x2E9F33);
    EXPECT_EQ(drawnPieces(*vpt.getGW()), c.pieces);
    // Each piece begins where the one before ended: the last at vertex 31 times the pieces before it.
    const float lastStart = 31.0f * float(c.pieces.size() - 1);
    EXPECT_EQ(vpt.getGW()->calls().back().points[0], Point3(lastStart, 0.0f, 0.0f));
  }
}

TEST(ObjectIconDrawing, ACountsTextOfThreeGivesOnePolylineOfThreeVerticesInTheColourGiven) {
  // (0, 0, 0), (1, 0, 0) and (0, 2, 0), each float as four bytes lowest first.
  KYXUtils::KyxArray<const char*> vertexTexts;
  vertexTexts.append("000000000000000000000000");
  vertexTexts.append("0000803F0000000000000000000000000000004000000000");
  ObjectIcon icon;
  icon.load("03000000", vertexTexts, 1.0f);
  ViewExp vpt;
  INode node(u"Icon");
  icon.draw(0, &node, &vpt, 0x2E9F33);
  ASSERT_EQ(drawnPieces(*vpt.getGW()), std::vector<int>{3});
  const GraphicsWindow::Record& line = vpt.getGW()->calls().back();
  EXPECT_EQ(line.points[2], Point3(0.0f, 2.0f, 0.0f));
  // 0x2E9F33 is blue 0x2E, green 0x9F, red 0x33.
  EXPECT_FLOAT_EQ(line.lineColor.x, 0x33 / 255.0f);
  EXPECT_FLOAT_EQ(line.lineColor.y, 0x9F / 255.0f);
  EXPECT_FLOAT_EQ(line.lineColor.z, 0x2E / 255.0f);
}

TEST(ObjectIconDrawing, AxisViewsAlwaysBillboardOtherViewsAsThePreferenceSays) {
  // The node: turned a quarter about z, scaled by 2, at (5, 6, 7).
  const Matrix3 nodeTM(Point3(0.0f, 2.0f, 0.0f), Point3(-2.0f, 0.0f, 0.0f), Point3(0.0f, 0.0f, 2.0f),
                       Point3(5.0f, 6.0f, 7.0f));
  // A view looking along world +y (the front view): view x = world x, view y = world z, view z = -world y.
  const Matrix3 frontView(Point3(1.0f, 0.0f, 0.0f), Point3(0.0f, 0.0f, -1.0f), Point3(0.0f, 1.0f, 0.0f),
                          Point3(0.0f, 0.0f, 0.0f));
  // Its inverse's rows, the camera's axes in world space, times the node's scale, at the node's position.
  const Matrix3 facing(Point3(2.0f, 0.0f, 0.0f), Point3(0.0f, 0.0f, 2.0f), Point3(0.0f, -2.0f, 0.0f),
                       Point3(5.0f, 6.0f, 7.0f));
  struct Case {
    int viewType;
    int preference;
    bool billboard;
  };
  for (Case c : {Case{VIEW_FRONT, 0, true}, Case{VIEW_LEFT, 0, true}, Case{VIEW_PERSP_USER, 0, false},
                 Case{VIEW_PERSP_USER, 1, true}, Case{VIEW_CAMERA, 0, false}}) {
    SCOPED_TRACE(testing::Message() << c.viewType << " " << c.preference);
    setIniSettingInt(kPreviewSection, kBillboardedIconsKey, c.preference);
    ViewExp vpt;
    vpt.setView(frontView, c.viewType >= VIEW_PERSP_USER);
    vpt.setViewType(c.viewType);
    INode node(u"Icon");
    node.SetNodeTM(0, nodeTM);
    ObjectIcon icon = lineIcon(2);
    icon.updateBillboarding(&vpt);
    EXPECT_EQ(icon.billboard, c.billboard);
    icon.draw(0, &node, &vpt, 0);
    const Matrix3 drawnWith = vpt.getGW()->calls().back().transform;
    for (int row = 0; row < 4; ++row) {
      const Point3 want = (c.billboard ? facing : nodeTM).GetRow(row);
      const Point3 got = drawnWith.GetRow(row);
      EXPECT_NEAR(got.x, want.x, 1e-5f) << row;
      EXPECT_NEAR(got.y, want.y, 1e-5f) << row;
      EXPECT_NEAR(got.z, want.z, 1e-5f) << row;
    }
  }
  setIniSettingInt(kPreviewSection, kBillboardedIconsKey, 1);
}

TEST(ObjectIconDrawing, AClickWithinFourPixelsOfALineHitsTheIcon) {
  // The headless viewport shows world (x, y) at pixel (x, y); the line runs from pixel (100, 100) to (200,
  // 100).
  ObjectIcon icon;
  icon.counts.append(2);
  icon.vertices.append(Point3(100.0f, 100.0f, 0.0f));
  icon.vertices.append(Point3(200.0f, 100.0f, 0.0f));
  ObjectIcon* icons[] = {&icon};
  ViewExp vpt;
  INode node(u"Icon");
  vpt.getGW()->setRndLimits(0x4);
  struct Case {
    int x, y;
    int hit;
  };
  for (Case c :
       {Case{150, 104, 1}, Case{150, 96, 1}, Case{204, 100, 1}, Case{150, 110, 0}, Case{90, 100, 0}}) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    IPoint2 click(c.x, c.y);
    EXPECT_EQ(ObjectIcon::hitTest(0, &node, HITTYPE_POINT, 0, &click, &vpt, icons, 1), c.hit);
    EXPECT_EQ(vpt.getGW()->getRndLimits(), 0x4u);
  }
}

TEST(ObjectIconDrawing, TheBoxIsTheVerticesBoxOneHundredthLargerAndEmptyForAnEmptyIcon) {
  ViewExp vpt;
  ObjectIcon empty;
  EXPECT_TRUE(empty.getBoundBox(&vpt).IsEmpty());

  ObjectIcon icon = lineIcon(3);
  icon.box += Point3(0.0f, -1.0f, 0.5f);
  icon.box += Point3(2.0f, 1.0f, 0.5f);
  icon.billboard = false;
  Box3 b = icon.getBoundBox(&vpt);
  EXPECT_FLOAT_EQ(b.pmin.x, -0.01f);
  EXPECT_FLOAT_EQ(b.pmin.y, -1.01f);
  EXPECT_FLOAT_EQ(b.pmin.z, 0.49f);
  EXPECT_FLOAT_EQ(b.pmax.x, 2.01f);
  EXPECT_FLOAT_EQ(b.pmax.y, 1.01f);
  EXPECT_FLOAT_EQ(b.pmax.z, 0.51f);

  // Billboarded in a view turned a quarter about z (view x = world y, view y = -world x): the box turns
  // with the camera's axes, x taking the old y extent.
  vpt.setView(Matrix3(Point3(0.0f, -1.0f, 0.0f), Point3(1.0f, 0.0f, 0.0f), Point3(0.0f, 0.0f, 1.0f),
                      Point3(0.0f, 0.0f, 0.0f)),
              false);
  icon.billboard = true;
  b = icon.getBoundBox(&vpt);
  EXPECT_NEAR(b.pmax.x - b.pmin.x, 2.02f, 1e-5f);
  EXPECT_NEAR(b.pmax.y - b.pmin.y, 2.02f, 1e-5f);
  EXPECT_NEAR(b.pmin.x, -1.01f, 1e-5f);
}

}  // namespace
