// The headless viewport: the recording graphics window with its hit testing, the view's rays and the
// construction plane, what a test steers of the cursor and the render output, and the render-item container.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/host/Interface.h"
#include "platform/host/Primitives.h"
#include "platform/host/RenderItems.h"
#include "platform/win32/ScriptedUser.h"

namespace {

using Call = GraphicsWindow::Call;

// The view and its graphics window belong to the core interface and are shared by the tests. The
// reset on both sides clears what was steered, so a test neither inherits state nor passes it on.
struct Viewport : ::testing::Test {
  ViewExp& view = GetCOREInterface()->GetActiveViewExp();
  GraphicsWindow* gw = view.getGW();
  void SetUp() override { HostTest::resetScene(); }
  void TearDown() override { HostTest::resetScene(); }
};

void expectNear(const Point3& a, const Point3& b) {
  EXPECT_NEAR(a.x, b.x, 1e-4f);
  EXPECT_NEAR(a.y, b.y, 1e-4f);
  EXPECT_NEAR(a.z, b.z, 1e-4f);
}

TEST_F(Viewport, ASegmentIsHitFourPixelsAwayAndMissedAtFive) {
  struct Case {
    int type, crossing;
    IPoint2 p[2];
    bool hit;
  } cases[] = {
      {HITTYPE_POINT, 0, {{5, 4}, {}}, true},      {HITTYPE_POINT, 0, {{5, 5}, {}}, false},
      {HITTYPE_POINT, 0, {{-3, 0}, {}}, true},     // beyond the start: distance to the end point
      {HITTYPE_POINT, 0, {{14, 3}, {}}, false},    // 5 from the end (4, 3)
      {HITTYPE_BOX, 1, {{2, -2}, {4, 2}}, true},   // crossing the box
      {HITTYPE_BOX, 0, {{2, -2}, {4, 2}}, false},  // not wholly inside
      {HITTYPE_BOX, 0, {{-1, -1}, {11, 1}}, true}, {HITTYPE_CIRCLE, 1, {{5, 3}, {5, 6}}, true},
  };
  // In the default view one unit is one pixel, so the segment runs from pixel (0, 0) to (10, 0).
  // The point (14, 3) is off its end by (4, 3), a distance of 5. The circle about (5, 3) through
  // (5, 6) has radius 3 and just reaches the line.
  Point3 seg[2] = {Point3(0.0f, 0.0f, 0.0f), Point3(10.0f, 0.0f, 0.0f)};
  for (const Case& c : cases) {
    HitRegion hr;
    IPoint2 p[2] = {c.p[0], c.p[1]};
    MakeHitRegion(hr, c.type, c.crossing, 4, p);
    gw->setHitRegion(&hr);
    // A hit stays recorded until it is cleared, so without this a miss would still show the hit of
    // the case before.
    gw->clearHitCode();
    gw->setTransform(Matrix3());
    gw->startSegments();
    gw->segment(seg, 1);
    gw->endSegments();
    EXPECT_EQ(gw->checkHitCode(), c.hit ? TRUE : FALSE) << c.type << " at " << c.p[0].x << "," << c.p[0].y;
    EXPECT_EQ(gw->getHitCode(), c.hit ? 1u : 0u);
  }
  HitRegion hr;
  IPoint2 p(5, 4);
  MakeHitRegion(hr, HITTYPE_POINT, 0, 4, &p);
  gw->setHitRegion(&hr);
  gw->clearHitCode();
  gw->segment(seg, 1);
  // The distance from (5, 4) down to the line, in pixels.
  EXPECT_EQ(gw->getHitDistance(), 4u);
  // Setting the code to 0 by hand takes the hit back.
  gw->setHitCode(0);
  EXPECT_FALSE(gw->checkHitCode());
}

TEST_F(Viewport, TheTransformAndAPerspectiveViewPlaceWhatIsHit) {
  // The segment moved 100 units along x: hit where it now lies, not where it was.
  Matrix3 moved;
  moved.SetTrans(Point3(100.0f, 0.0f, 0.0f));
  Point3 seg[2] = {Point3(0.0f, 0.0f, 0.0f), Point3(10.0f, 0.0f, 0.0f)};
  HitRegion hr;
  // The moved segment covers x from 100 to 110, so this point is 2 pixels off it, but 95 from the
  // place where the segment used to end.
  IPoint2 p(105, 2);
  MakeHitRegion(hr, HITTYPE_POINT, 0, 4, &p);
  gw->setHitRegion(&hr);
  gw->clearHitCode();
  gw->setTransform(moved);
  gw->segment(seg, 1);
  EXPECT_TRUE(gw->checkHitCode());

  // A camera 100 units above the origin looking down, 90 degrees across 640 pixels: f = 320, so the point
  // (10, 0, 0) shows 32 pixels right of the centre (320, 240).
  Matrix3 worldToView;
  // Moving the world by -100 along z puts the eye at z = 100. The point then lies 100 units in
  // front of it and is shifted by 320 * 10 / 100 = 32 pixels.
  worldToView.SetTrans(Point3(0.0f, 0.0f, -100.0f));
  view.setView(worldToView, true, 3.14159265f / 2);
  Point3 pixel;
  ASSERT_TRUE(gw->wTransPoint(Point3(10.0f, 0.0f, 0.0f), &pixel));
  EXPECT_NEAR(pixel.x, 352.0f, 1e-3f);
  EXPECT_NEAR(pixel.y, 240.0f, 1e-3f);
  // At z = 150 the point is above the eye, which looks down, so it has no place in the window.
  EXPECT_FALSE(gw->wTransPoint(Point3(0.0f, 0.0f, 150.0f), &pixel)) << "behind the eye";
  // In this view the segment runs from pixel (320, 240) to (352, 240); the point is 4 pixels below
  // its middle.
  IPoint2 nearCentre(336, 244);
  MakeHitRegion(hr, HITTYPE_POINT, 0, 4, &nearCentre);
  gw->setHitRegion(&hr);
  gw->clearHitCode();
  // Takes off the shift by 100 units, which would otherwise carry the segment far to the right of
  // the pick point.
  gw->setTransform(Matrix3());
  gw->segment(seg, 1);
  EXPECT_TRUE(gw->checkHitCode());
  EXPECT_TRUE(view.IsPerspView());

  float mat[4][4];
  Matrix3 inv;
  int persp = 0;
  float hither = 0, yon = 0;
  // The matrix goes from view to world: its last row is the eye and its third row the view's z
  // axis. The inverse given back with it is therefore the world-to-view matrix that was set.
  gw->getCameraMatrix(mat, &inv, &persp, &hither, &yon);
  EXPECT_EQ(persp, 1);
  EXPECT_FLOAT_EQ(mat[3][2], 100.0f) << "the eye";
  EXPECT_FLOAT_EQ(mat[2][2], 1.0f) << "the view's z axis";
  EXPECT_FLOAT_EQ(mat[3][3], 1.0f);
  EXPECT_EQ(inv, worldToView);
  EXPECT_LT(hither, yon);
}

TEST_F(Viewport, RenderLimitsSetWith0x400AreRestoredByTheCallersRestore) {
  gw->setRndLimits(0x11);
  // Drops the record of the first setRndLimits, so that exactly the two calls that follow are
  // left.
  gw->clearCalls();
  DWORD saved = gw->getRndLimits();
  gw->setRndLimits(saved | 0x400);
  EXPECT_EQ(gw->getRndLimits(), 0x411u);
  gw->setRndLimits(saved);
  EXPECT_EQ(gw->getRndLimits(), 0x11u);
  ASSERT_EQ(gw->calls().size(), 2u);
  // Each record holds the limits as they are after the call: 0x11 | 0x400 = 0x411, then 0x11
  // again.
  EXPECT_EQ(gw->calls()[0].limits, 0x411u);
  EXPECT_EQ(gw->calls()[1].limits, 0x11u);
}

TEST_F(Viewport, EveryDrawingCallIsRecordedWithTheStateInForce) {
  Matrix3 tm;
  tm.SetTrans(Point3(1.0f, 2.0f, 3.0f));
  // Changes of state are recorded like drawing, so this call and setColor take the first two
  // places in the list. The test relies on the reset in SetUp for an empty record.
  gw->setTransform(tm);
  gw->setColor(LINE_COLOR, 0.5f, 0.25f, 1.0f);
  Point3 tri[3] = {Point3(0.0f, 0.0f, 0.0f), Point3(1.0f, 0.0f, 0.0f), Point3(0.0f, 1.0f, 0.0f)};
  Point3 rgb[3] = {Point3(1.0f, 0.0f, 0.0f), Point3(1.0f, 0.0f, 0.0f), Point3(1.0f, 0.0f, 0.0f)};
  gw->startTriangles();
  gw->triangle(tri, rgb);
  gw->endTriangles();
  gw->polyline(3, tri, nullptr, 1, nullptr);
  Point3 at(4.0f, 5.0f, 6.0f);
  gw->text(&at, u"object");
  IPoint3 px(320, 30, 0);
  gw->wText(&px, u"Tavix Kestrix \"Sim\": [PAUSED]");
  Call expected[] = {Call::SetTransform, Call::SetColor, Call::StartTriangles, Call::Triangle,
                     Call::EndTriangles, Call::Polyline, Call::Text,           Call::WindowText};
  const auto& calls = gw->calls();
  // Must hold before the indexed checks below, which would otherwise read past the end.
  ASSERT_EQ(calls.size(), std::size(expected));
  for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i].call, expected[i]) << i;
  EXPECT_EQ(calls[3].points[2], Point3(0.0f, 1.0f, 0.0f));
  EXPECT_EQ(calls[3].colors[0], Point3(1.0f, 0.0f, 0.0f));
  EXPECT_EQ(calls[3].transform, tm);
  EXPECT_EQ(calls[5].flag, 1) << "closed";
  // The colour was set before the triangle and still holds for the polyline.
  EXPECT_EQ(calls[5].lineColor, Point3(0.5f, 0.25f, 1.0f));
  EXPECT_EQ(calls[6].text, u"object");
  // The integer window position is stored as a floating-point point.
  EXPECT_EQ(calls[7].points[0], Point3(320.0f, 30.0f, 0.0f));
  SIZE size;
  gw->getTextExtents(u"Tavix", &size);
  EXPECT_EQ(size.cx, 35);  // 5 characters of the 7-pixel GUI font
  EXPECT_EQ(size.cy, 13);
  EXPECT_EQ(gw->getWinSizeX(), 640);
  EXPECT_EQ(gw->getWinSizeY(), 480);
}

TEST_F(Viewport, RaysAndTheConstructionPlaneFollowTheView) {
  EXPECT_FALSE(view.IsPerspView());
  EXPECT_TRUE(view.IsActive());
  EXPECT_FALSE(view.getSFDisplay());
  Ray ray;
  // The default view looks straight down without perspective, so window coordinates are world
  // coordinates and the rays are parallel.
  view.MapScreenToWorldRay(12.0f, -7.0f, ray);
  expectNear(ray.p, Point3(12.0f, -7.0f, 0.0f));
  expectNear(ray.dir, Point3(0.0f, 0.0f, -1.0f));
  IPoint2 out;
  expectNear(view.SnapPoint(IPoint2(14, 26), out), Point3(14.0f, 26.0f, 0.0f));
  EXPECT_EQ(out, IPoint2(14, 26));
  // With a grid of 10 the nearest grid point to (14, 26) is (10, 30), in the world as well as in
  // the window.
  view.setSnap(true, 10.0f);
  expectNear(view.SnapPoint(IPoint2(14, 26), out), Point3(10.0f, 30.0f, 0.0f));
  EXPECT_EQ(out, IPoint2(10, 30));
  // GetPointOnCP ignores the snap; only the Snap methods use the grid.
  expectNear(view.GetPointOnCP(IPoint2(14, 26)), Point3(14.0f, 26.0f, 0.0f));
  EXPECT_FLOAT_EQ(view.SnapLength(14.0f), 10.0f);
  view.SnapPreview(IPoint2(14, 26), out);
  // The preview draws nothing here: it is kept in a list with the snapped position.
  ASSERT_EQ(view.snapPreviews().size(), 1u);
  EXPECT_EQ(view.snapPreviews()[0].second, IPoint2(10, 30));
  // Switched off so that the next displacement is measured without rounding.
  view.setSnap(false);
  // Looking straight down along the line: the mouse's way down the window counts.
  EXPECT_FLOAT_EQ(view.GetCPDisp(Point3(), Point3(0.0f, 0.0f, 1.0f), IPoint2(0, 0), IPoint2(3, 7)), 7.0f);

  // A front view (view y is world -z, the eye looks along world -y): 10 pixels up the window is 10 units up.
  Matrix3 front(Point3(1.0f, 0.0f, 0.0f), Point3(0.0f, 0.0f, 1.0f), Point3(0.0f, -1.0f, 0.0f), Point3());
  view.setView(front, false);
  // Window y grows downwards, so going from 0 to -10 is a way up and gives a positive
  // displacement.
  EXPECT_NEAR(view.GetCPDisp(Point3(), Point3(0.0f, 0.0f, 1.0f), IPoint2(0, 0), IPoint2(0, -10)), 10.0f,
              1e-4f);
  view.setSnap(true, 4.0f);
  // The last argument asks for snapping: 10 / 4 = 2.5 grid steps, which rounds up to 3 and gives
  // 12.
  EXPECT_NEAR(view.GetCPDisp(Point3(), Point3(0.0f, 0.0f, 1.0f), IPoint2(0, 0), IPoint2(0, -10), TRUE), 12.0f,
              1e-4f);

  // Perspective: the centre pixel looks along the view's -z from the eye.
  Matrix3 worldToView;
  worldToView.SetTrans(Point3(0.0f, 0.0f, -100.0f));
  view.setView(worldToView, true);
  // The centre pixel is used because its ray does not depend on the field of view.
  view.MapScreenToWorldRay(320.0f, 240.0f, ray);
  expectNear(ray.p, Point3(0.0f, 0.0f, 100.0f));
  expectNear(ray.dir, Point3(0.0f, 0.0f, -1.0f));

  HWND hwnd = view.GetHWnd();
  EXPECT_TRUE(IsWindow(hwnd));
  // The window is the same one on each request.
  EXPECT_EQ(view.GetHWnd(), hwnd);
}

TEST_F(Viewport, CursorMiddleButtonAndRenderOutputAreSteerable) {
  HWND hwnd = view.GetHWnd();
  Win32Test::setClientOrigin(hwnd, POINT{100, 50});
  Win32Test::setCursorPos(POINT{130, 90});
  POINT cursor{};
  ASSERT_TRUE(GetCursorPos(&cursor));
  ScreenToClient(hwnd, &cursor);
  // The cursor on the screen minus the window's origin: (130 - 100, 90 - 50).
  EXPECT_EQ(cursor.x, 30);
  EXPECT_EQ(cursor.y, 40);
  // GetKeyState reports a held key in its high-order bit, so the low byte is masked out.
  EXPECT_EQ(GetKeyState(VK_MBUTTON) & 0xFF00, 0);
  Win32Test::setButtonDown(VK_MBUTTON, true);
  EXPECT_NE(GetKeyState(VK_MBUTTON) & 0xFF00, 0);
  // The button, origin and cursor are put back by hand, so that what runs next does not find the
  // button held or the window shifted.
  Win32Test::setButtonDown(VK_MBUTTON, false);
  Win32Test::setClientOrigin(hwnd, POINT{0, 0});
  Win32Test::setCursorPos(POINT{0, 0});

  Interface* ip = GetCOREInterface();
  EXPECT_EQ(ip->GetRendWidth(), 640);
  EXPECT_EQ(ip->GetRendHeight(), 480);
  EXPECT_FLOAT_EQ(ip->GetRendApect(), 1.0f);
  ip->SetRendWidth(1920);
  ip->SetRendHeight(1080);
  ip->SetRendApect(1.5f);
  EXPECT_EQ(ip->GetRendWidth(), 1920);
  EXPECT_FLOAT_EQ(ip->GetRendApect(), 1.5f);
  view.setActive(false);
  view.setSafeFrame(true);
  EXPECT_FALSE(view.IsActive());
  EXPECT_TRUE(view.getSFDisplay());
}

TEST_F(Viewport, ASimpleObjectIsDrawnAndHitAsTheEdgesOfItsMesh) {
  auto* box = new BoxObject;  // 25 by 25 by 25, its base centred on the pivot
  // From here on the object is used through its node; the test does not delete it.
  INode* node = GetCOREInterface()->CreateObjectNode(box);
  Matrix3 at;
  at.SetTrans(Point3(100.0f, 100.0f, 0.0f));
  node->SetNodeTM(0, at);
  // Leaves only what Display draws in the record.
  gw->clearCalls();
  box->Display(0, node, &view, 0);
  size_t segments = 0;
  for (const auto& c : gw->calls()) segments += c.call == Call::Segment;
  // An edge shared by two triangles is drawn once for each of them, hence 12 * 3.
  EXPECT_EQ(segments, 36u) << "three edges of each of the twelve triangles";
  // Seen from above the box covers x and y from 87.5 to 112.5.
  struct Case {
    IPoint2 p;
    int hit;
  } cases[] = {{{116, 100}, TRUE}, {{118, 100}, FALSE}, {{100, 84}, TRUE}, {{100, 82}, FALSE}};
  for (const Case& c : cases) {
    IPoint2 p = c.p;
    // The near points are 3.5 pixels outside an edge and hit, the far ones 5.5 and miss: 116 -
    // 112.5 and 118 - 112.5 in x, 87.5 - 84 and 87.5 - 82 in y.
    EXPECT_EQ(box->HitTest(0, node, HITTYPE_POINT, 0, 0, &p, &view), c.hit) << c.p.x << "," << c.p.y;
  }
}

// Counts its living instances, so that the test can tell when the last reference to an item was
// given up.
struct CountedItem : MaxSDK::Graphics::ICustomRenderItem {
  static inline int alive = 0;
  CountedItem() { ++alive; }
  ~CountedItem() override { --alive; }
};

// An extended viewport that allows one window at a time, as a plug-in offers it.
class OneViewWindow : public ViewWindow {
 public:
  const MCHAR* GetName() override { return u"One View"; }
  HWND CreateViewWindow(HWND parent, int x, int y, int w, int h) override {
    // Holds the offered place as x, y, width and height, so right is a width and bottom a height
    // here, not coordinates.
    made = {x, y, w, h};
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = u"OneViewTest";
    RegisterClassExW(&wc);
    // Created at 10 by 10 whatever size was offered, so a window that ends up covering the
    // viewport must have been resized by the interface.
    open = CreateWindowExW(0, u"OneViewTest", u"", WS_CHILD | WS_VISIBLE, x, y, 10, 10, parent, nullptr,
                           nullptr, nullptr);
    return open;
  }
  void DestroyViewWindow(HWND hwnd) override {
    DestroyWindow(hwnd);
    open = nullptr;
  }
  // Refuses a second window until DestroyViewWindow has cleared the handle.
  BOOL CanCreate() override { return open ? FALSE : TRUE; }
  int NumberCanCreate() override { return 1; }
  HWND open = nullptr;
  RECT made = {};
};

TEST_F(Viewport, AnExtendedViewportOpensOverTheViewportOnceByItsName) {
  Interface* ip = GetCOREInterface();
  OneViewWindow one;
  ip->RegisterViewWindow(&one);
  EXPECT_EQ(ip->OpenViewWindow(u"Other"), nullptr);
  // The registered name is "One View": names are matched without regard to case.
  HWND hwnd = ip->OpenViewWindow(u"one view");
  ASSERT_NE(hwnd, nullptr);
  EXPECT_EQ(GetParent(hwnd), view.GetHWnd());
  // Made at the viewport's size and laid over all of it.
  EXPECT_EQ(one.made.right, gw->getWinSizeX());
  EXPECT_EQ(one.made.bottom, gw->getWinSizeY());
  RECT client = {};
  GetClientRect(hwnd, &client);
  EXPECT_EQ(client.right - client.left, gw->getWinSizeX());
  EXPECT_EQ(client.bottom - client.top, gw->getWinSizeY());
  // The name matches, but CanCreate refuses while the first window is open.
  EXPECT_EQ(ip->OpenViewWindow(u"One View"), nullptr);
  EXPECT_TRUE(ip->CloseViewWindows());
  EXPECT_EQ(one.open, nullptr);
  // FALSE when there was nothing left to close.
  EXPECT_FALSE(ip->CloseViewWindows());
  // The interface was given the address of a local object, so it has to be taken out before that
  // object goes out of scope.
  ip->UnRegisterViewWindow(&one);
  EXPECT_EQ(ip->OpenViewWindow(u"One View"), nullptr);
}

TEST(RenderItems, TheContainerRecordsItemsWithTheirVisibilityGroup) {
  using namespace MaxSDK::Graphics;
  IRenderItemContainer container;
  {
    // Not deleted by the test: the item lives as long as handles refer to it.
    CountedItem* impl = new CountedItem;
    CustomRenderItemHandle handle;
    ASSERT_TRUE(handle.Initialize());
    handle.SetCustomImplementation(impl);
    handle.SetVisibilityGroup(static_cast<RenderItemVisibilityGroup>(3));
    int key = 7;
    handle.SetConsolidationData(ConsolidationData{nullptr, &key});
    container.AddRenderItem(handle);
    // Still one reference with the item in the container, so the copied handle shares the first
    // one's contents instead of taking a reference of its own.
    EXPECT_EQ(impl->GetReferenceCount(), 1);
  }
  RenderItemHandleArray meshItems;
  CustomRenderItemHandle plain;
  plain.Initialize();
  meshItems.AddRenderItem(plain);
  container.AddRenderItems(meshItems);
  ASSERT_EQ(container.GetNumberOfRenderItems(), 2u);
  EXPECT_EQ(container.GetRenderItem(0).GetVisibilityGroup(), 3);
  // An item whose group was not set reports 0, and items added from an array go behind those
  // already there.
  EXPECT_EQ(container.GetRenderItem(1).GetVisibilityGroup(), 0);
  auto custom = CustomRenderItemHandle::from(container.GetRenderItem(0));
  EXPECT_NE(dynamic_cast<CountedItem*>(custom.GetCustomImplementation()), nullptr);
  // The handle that brought the item in has gone out of scope; the container keeps the item alive.
  EXPECT_EQ(CountedItem::alive, 1);
  // Lets go of this handle first. Otherwise it would still hold the item after the container is
  // cleared, and the count would stay at 1.
  custom = CustomRenderItemHandle();
  container.ClearAllRenderItems();
  EXPECT_EQ(CountedItem::alive, 0) << "the last handle gave back the last reference";
}

}  // namespace
