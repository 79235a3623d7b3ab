// The classic GPU preview as the component and the window drive it: the lights, the drawing order of the
// simulators, the background, the upload's failure path, the preview lights of the scene and the Preview and
// Rendering rollouts' buttons.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "gui/win32/GuiThreadRegistry.h"
#include "max/render/FireLightObjectLumoMax.h"
#include "max/simulator/FireSimObjMax.h"
#include "max/simulator/RenderParamBuilders.h"
#include "max/simulator/SimRolloutControls.h"
#include "max/viewport/PreviewPanel.h"
#include "max/viewport/RendComponentMaxGUI.h"
#include "max/viewport/RenderingPanel.h"
#include "max/viewport/VolumeVis.h"
#include "platform/host/CameraObject.h"
#include "platform/host/Lights.h"
#include "platform/host/ViewExp.h"
#include "platform/win32/D3D9.h"
#include "platform/win32/ScriptedUser.h"
#include "platform/win32/TestHooks.h"
#include "tests/cache/CacheTestSupport.h"
#include "tests/max/simulator/SimulatorFixture.h"

namespace {

// Drives the classic GPU preview through a scripted host and Direct3D layer, then checks the state
// left in the window object and in currentVolumeVis. The fixture writes one cache frame to a
// temporary directory and registers the window with the host; simulatorAt adds simulators that
// read that frame. Some tests call the component's preparation directly, others open the window
// and let a redraw do it, so currentVolumeVis is looked at only after open(). A derived fixture
// makes the host interactive and presses rollout buttons with prepared answers.
Matrix3 translatedBy(const Point3& p) {
  Matrix3 m;
  m.SetTrans(p);
  return m;
}

// Fire simulators whose render input is one small smoke frame (4 x 3 x 2 cells of half a unit), and the
// classic preview registered with the host as the plug-in registers it.
struct ClassicPreview : SimulatorObject {
  // Must stay above pattern, whose initialiser calls dir.file(); members are initialised in
  // declaration order.
  CacheTest::TempDir dir;
  std::string pattern = dir.file("plume_####.ekv");
  // The fixture holds only a reference, so a change to the window, such as useRenderSize, is not
  // undone when the fixture is destroyed.
  ClassicGPUPreviewMaxWindow& window = classicGPUPreviewWindow();

  void SetUp() override {
    SimulatorObject::SetUp();
    D3D9Test::reset();
    auto frame = CacheTest::makeFrame(4, 3, 2, {2}, 0);
    // Three groups of three with 2 on the diagonal, then a zero offset: one unit becomes two cells
    // on each axis. The lighting test depends on this factor.
    const float cells[12] = {2, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0};
    std::copy(cells, cells + 12, frame->gridTransform);
    frame->frameNumber = 0;
    // The mask has bit 2 set, matching the 2 in the list given to makeFrame. The assertion stops
    // the test early, since every simulator reads this file.
    ASSERT_EQ(frame->saveFrame(pattern.c_str(), 1u << 2, false), 0);
    // Two registrations are needed: this one lets OpenViewWindow find the window by its title, the
    // next lets RedrawViews reach it.
    GetCOREInterface()->RegisterViewWindow(&window);
    GetCOREInterface()->RegisterRedrawViewsCallback(&window);
  }
  void TearDown() override {
    // The view is closed while the window is still registered. The registrations then go in
    // reverse order, before the base fixture takes the scene down.
    GetCOREInterface()->CloseViewWindows();
    GetCOREInterface()->UnRegisterRedrawViewsCallback(&window);
    GetCOREInterface()->UnRegisterViewWindow(&window);
    SimulatorObject::TearDown();
    D3D9Test::reset();
  }
  // A simulator at a position reading the frame.
  RendComponentMaxGUI* simulatorAt(const Point3& position, INode** nodeOut = nullptr) {
    FireSimObjMax* sim = nullptr;
    INode* node = addSimulator(sim);
    node->SetNodeTM(0, translatedBy(position));
    RendComponentMaxGUI* rend = sim->rendComp();
    // The path has to be set before loadCacheFrame, which takes the frame from it.
    rend->setString("rendinput", 0, pattern.c_str(), 0);
    rend->loadCacheFrame(0, 0);
    if (nodeOut) *nodeOut = node;
    return rend;
  }
  // A null answer from the host, as when a preview is already open, becomes false.
  bool open() { return GetCOREInterface()->OpenViewWindow(u"Kestrix GPU Preview") != nullptr; }
};

TEST_F(ClassicPreview, WithoutAnEnabledLightOneWhiteLightShinesFromFarAway) {
  INode* node = nullptr;
  RendComponentMaxGUI* rend = simulatorAt(Point3(0.0f, 0.0f, 0.0f), &node);
  // Inclusion is switched on before the light is created, because a light joins the list at
  // creation only while it is on.
  rend->setInt("gpu_light_incl", 0, 1, 0);
  auto* off = new OmniLightObject;
  off->SetUseLight(0);
  GetCOREInterface()->CreateObjectNode(off, u"Off");
  // The disabled light is on the list, so the fallback light below comes from its being off and
  // not from an empty list.
  ASSERT_EQ(rend->getCount("gpu_lightnodes"), 1);
  VolumeVis vis;
  rend->setupPreviewLighting(node, 0, &vis);
  ASSERT_EQ(vis.lights.count, 1);
  // Colour in the first three entries, direction in the last three; the loop reads them at k and 3
  // + k.
  const float expected[6] = {1, 1, 1, 100000, -100000, 100000};
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(vis.lights[0].color[k], expected[k]);
    EXPECT_EQ(vis.lights[0].direction[k], expected[3 + k]);
  }
  // A light that is on: colour times intensity, its position in cells (two per unit) from the node.
  auto* on = new OmniLightObject;
  on->SetRGBColor(0, Point3(1.0f, 0.5f, 0.25f));
  on->SetIntensity(0, 2.0f);
  INode* lit = GetCOREInterface()->CreateObjectNode(on, u"On");
  lit->SetNodeTM(0, translatedBy(Point3(3.0f, 4.0f, 5.0f)));
  node->SetNodeTM(0, translatedBy(Point3(1.0f, 1.0f, 1.0f)));
  // The same vis is filled a second time. A count of 1 shows that the call replaces the fallback
  // light instead of adding to it.
  rend->setupPreviewLighting(node, 0, &vis);
  ASSERT_EQ(vis.lights.count, 1);
  // Colour is (1, 0.5, 0.25) times intensity 2. Direction is light minus node, (3, 4, 5) - (1, 1,
  // 1) = (2, 3, 4), times two cells per unit.
  const float lit6[6] = {2.0f, 1.0f, 0.5f, 4, 6, 8};
  for (int k = 0; k < 3; ++k) {
    EXPECT_FLOAT_EQ(vis.lights[0].color[k], lit6[k]);
    EXPECT_FLOAT_EQ(vis.lights[0].direction[k], lit6[3 + k]);
  }
}

TEST_F(ClassicPreview, ScatteringFollowsNoScatterTwoAndThree) {
  INode* node = nullptr;
  RendComponentMaxGUI* rend = simulatorAt(Point3(0.0f, 0.0f, 0.0f), &node);
  const struct {
    int noscatter;
    bool scatter;
  } cases[] = {{1, false}, {2, true}, {3, true}};
  for (const auto& c : cases) {
    rend->setInt("noscatter", 0, c.noscatter, 0);
    // A fresh object for each case, so a flag set by an earlier case cannot carry over.
    VolumeVis vis;
    rend->setupPreviewLighting(node, 0, &vis);
    EXPECT_EQ((vis.lightFlags & KestrixPreviewRendererBase::kLightScatter) != 0, c.scatter) << c.noscatter;
  }
}

TEST_F(ClassicPreview, TheTransmittanceRampRunsFromZeroToOneStepShortOfTheValue) {
  VolumeVis vis;
  // Without a table, entry i is the value times i / count. The last of 8000 is -4 * 7999 / 8000 =
  // -3.9995, so -4 itself is not reached.
  vis.setTransparencyTable(nullptr, -4.0f, 8000);
  ASSERT_EQ(vis.transmittanceSource.count, 8000);
  EXPECT_EQ(vis.transmittanceSource[0], 0.0f);
  EXPECT_FLOAT_EQ(vis.transmittanceSource[7999], -4.0f * 7999.0f / 8000.0f);
  const float curve[3] = {-1, -2, -3};
  // With a table the entries come from it: the last one is -3 although the value passed is 0.
  vis.setTransparencyTable(curve, 0.0f, 3);
  ASSERT_EQ(vis.transmittanceSource.count, 3);
  EXPECT_EQ(vis.transmittanceSource[2], -3.0f);
}

TEST_F(ClassicPreview, OnlyTheActiveViewShowsWithoutAViewNothingShows) {
  INode* node = nullptr;
  RendComponentMaxGUI* rend = simulatorAt(Point3(0.0f, 0.0f, 0.0f), &node);
  rend->setInt("prv_avonly", 0, 1, 0);
  EXPECT_FALSE(rend->isShownInView(nullptr, node));
  EXPECT_TRUE(rend->isShownInView(&GetCOREInterface()->GetActiveViewExp(), node));
}

TEST_F(ClassicPreview, SimulatorsDrawFarthestFirstOverTheSelectedOnesBackground) {
  INode* nearNode = nullptr;
  INode* farNode = nullptr;
  RendComponentMaxGUI* nearSim = simulatorAt(Point3(5.0f, 0.0f, 0.0f), &nearNode);
  RendComponentMaxGUI* farSim = simulatorAt(Point3(20.0f, 0.0f, 0.0f), &farNode);
  // A simulator inside a group is not drawn.
  INode* grouped = nullptr;
  simulatorAt(Point3(1.0f, 0.0f, 0.0f), &grouped);
  // Left ungrouped, this simulator would be a third entry in the drawn list, at distance 1.
  nearNode->AttachChild(grouped);
  ASSERT_TRUE(open());
  window.drawSimulators();
  // The near simulator was added first, so finding the far one at index 0 shows sorting by
  // distance and not creation order.
  ASSERT_EQ(window.drawn.count, 2);
  EXPECT_EQ(window.drawn[0].component, farSim);
  EXPECT_EQ(window.drawn[1].component, nearSim);
  EXPECT_FLOAT_EQ(window.drawn[0].distance, 20.0f);
  EXPECT_FLOAT_EQ(window.drawn[1].distance, 5.0f);
  // Nothing is selected yet, so the background is zero in all four components and gamma is
  // neutral.
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(window.background[k], 0.0f);
    EXPECT_EQ(window.gamma[k], 1.0f);
  }
  nearSim->setPoint3("prv_gpu_color", 0.0f, {0.25f, 0.5f, 0.75f}, 0.0f);
  nearSim->setFloat("gpu_gamma", 0, 2.0f, 0);
  GetCOREInterface()->SelectNode(nearNode);
  // The flag is set on the simulator that is not selected: the far one drops out and the near one
  // stays.
  farSim->setInt("show_only_sel", 0, 1, 0);
  window.drawSimulators();
  ASSERT_EQ(window.drawn.count, 1);
  EXPECT_EQ(window.drawn[0].component, nearSim);
  // The selected simulator's colour with a fourth component of 1. Gamma is kept as its reciprocal,
  // 1 / 2 = 0.5, in all four components.
  const float background[4] = {0.25f, 0.5f, 0.75f, 1.0f};
  for (int k = 0; k < 4; ++k) {
    EXPECT_FLOAT_EQ(window.background[k], background[k]);
    EXPECT_FLOAT_EQ(window.gamma[k], 0.5f);
  }
}

TEST_F(ClassicPreview, ADistanceThatIsNoNumberSortsFirstAndTheOrderStaysWellDefined) {
  ClassicGPUPreviewMaxWindow::SimDistanceArray list;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Two NaN entries are mixed in because a plain comparison with NaN is false both ways. That
  // would make NaN equal to 5 and to 20 although those two differ, which is no valid ordering for
  // a sort. The null pointers mean that sorting may use nothing but the distance.
  for (float d : {5.0f, nan, 20.0f, 1.0f, nan, 7.0f, 3.0f, 9.0f}) list.append({d, nullptr, nullptr});
  list.sort();
  ASSERT_EQ(list.count, 8);
  EXPECT_TRUE(std::isnan(list[0].distance));
  EXPECT_TRUE(std::isnan(list[1].distance));
  const float rest[6] = {20, 9, 7, 5, 3, 1};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(list[2 + i].distance, rest[i]) << i;
  // An ordering for sorting must never place an element before itself, and this has to hold for
  // the NaN entries too.
  for (int i = 0; i < list.count; ++i) EXPECT_FALSE(list.compare(list[i], list[i])) << i;
}

TEST_F(ClassicPreview, UploadArraysThatCannotBeHadKeepThePreviousVolume) {
  INode* node = nullptr;
  RendComponentMaxGUI* rend = simulatorAt(Point3(0.0f, 0.0f, 0.0f), &node);
  ASSERT_TRUE(open());
  // A first upload that succeeds gives the later failure a texture and a size to preserve.
  ASSERT_TRUE(rend->prepareClassicGPUPreview(node, 0));
  VolumeVis* vis = currentVolumeVis;
  ASSERT_NE(vis->volumeTexture, nullptr);
  IDirect3DVolumeTexture9* before = vis->volumeTexture;
  const int32_t size[3] = {vis->volumeSize[0], vis->volumeSize[1], vis->volumeSize[2]};
  // A grid box no memory holds: 2^60 preview cells.
  KestrixFrameData* frame = rend->getCurrentFrame();
  // gridBox holds three lower bounds followed by three upper ones. Each side becomes 2^20 cells,
  // and the product of the three is 2^60.
  for (int k = 0; k < 3; ++k) frame->gridBox[3 + k] = frame->gridBox[k] + (1 << 20);
  // Bit 0 marks the uploaded volume as stale; setting it makes the next preparation attempt an
  // upload.
  rend->stateWord |= 1;
  // The preparation still answers true, since the previous volume remains there to be drawn.
  EXPECT_TRUE(rend->prepareClassicGPUPreview(node, 0));
  EXPECT_EQ(vis->volumeTexture, before);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(vis->volumeSize[k], size[k]);
  // Still stale: the next preparation tries again.
  EXPECT_NE(rend->stateWord & 1, 0u);
  // Puts the box back to the sides recorded from the first upload, so the frame does not carry the
  // huge extent into teardown.
  for (int k = 0; k < 3; ++k) frame->gridBox[3 + k] = frame->gridBox[k] + size[k];
}

TEST_F(ClassicPreview, TheImageTakesTheRenderAspectCentredAndAnOrthographicViewIsFourHundredOverItsScaleWide) {
  RendComponentMaxGUI* rend = simulatorAt(Point3(0.0f, 0.0f, 0.0f));
  Interface* ip = GetCOREInterface();
  ip->SetRendWidth(320);
  ip->SetRendHeight(480);
  rend->setInt("gpu_img_rend_sz", 0, 1, 0);
  ASSERT_TRUE(open());
  // The drawing takes the flag; the next redraw fits the window to it.
  ip->RedrawViews(0);
  ASSERT_TRUE(window.useRenderSize);
  RECT outer = {}, image = {};
  GetClientRect(window.window, &outer);
  ASSERT_EQ(outer.right - outer.left, 640);
  ASSERT_EQ(outer.bottom - outer.top, 480);
  // GetWindowRect answers in screen coordinates, while the margins expected below are relative to
  // the outer window's client area, hence the conversion.
  GetWindowRect(window.inner, &image);
  POINT corner = {image.left, image.top};
  ScreenToClient(window.window, &corner);
  // 640 x 480 holds a 2 : 3 image at full height, 320 wide, 160 from either side.
  EXPECT_EQ(corner.x, 160);
  EXPECT_EQ(corner.y, 0);
  EXPECT_EQ(image.right - image.left, 320);
  EXPECT_EQ(image.bottom - image.top, 480);
  EXPECT_EQ(currentVolumeVis->backBufferSize[0], 320);
  EXPECT_EQ(currentVolumeVis->backBufferSize[1], 480);

  ViewExp& view = ip->GetActiveViewExp();
  view.setView(Matrix3(), false);
  view.setViewScale(2.0f);
  ip->RedrawViews(0);
  // 400 / 2 = 200 wide, 200 * 480 / 320 = 300 high.
  EXPECT_FLOAT_EQ(currentVolumeVis->projection.m[0][0], 2.0f / 200.0f);
  EXPECT_FLOAT_EQ(currentVolumeVis->projection.m[1][1], 2.0f / 300.0f);
  // The fixture's TearDown does not clear this flag, so it is reset here to keep later tests from
  // inheriting the fitted size.
  window.useRenderSize = false;
}

TEST_F(ClassicPreview, ACameraViewTakesItsCamerasFieldOfView) {
  simulatorAt(Point3(0.0f, 0.0f, 0.0f));
  Interface* ip = GetCOREInterface();
  ViewExp& view = ip->GetActiveViewExp();
  // The view is in perspective but has no camera yet, so the first expectation below uses the
  // view's own field of view, 0.7853982 radians.
  view.setView(Matrix3(), true);
  auto* lens = new CameraObject;
  lens->fov = 0.8f;
  INode* camera = ip->CreateObjectNode(lens, u"Camera");
  ASSERT_TRUE(open());
  const float w = float(currentVolumeVis->backBufferSize[0]), h = float(currentVolumeVis->backBufferSize[1]);
  // The width divides in both expected values, so a zero width has to stop the test here.
  ASSERT_GT(w, 0.0f);
  // The vertical field of view is the horizontal one times h / w; the projection's y scale is
  // 1 / tan(half of it).
  ip->RedrawViews(0);
  EXPECT_NEAR(currentVolumeVis->projection.m[1][1], 1.0f / std::tan(0.7853982f * h / w * 0.5f), 1e-5f);
  view.setViewCamera(camera);
  ip->RedrawViews(0);
  // At 640 x 480, for example, 0.8 gives 1 / tan(0.3), about 3.23, against about 3.30 for the
  // view's own angle, so the tolerance of 1e-5 tells the two apart.
  EXPECT_NEAR(currentVolumeVis->projection.m[1][1], 1.0f / std::tan(0.8f * h / w * 0.5f), 1e-5f);
  // The active view belongs to the host and not to this fixture, so the camera is taken off it
  // before teardown.
  view.setViewCamera(nullptr);
}

TEST_F(ClassicPreview, AGridSideBeyondTheDevicesLimitShowsTheLimitInTheStatusLine) {
  INode* node = nullptr;
  RendComponentMaxGUI* rend = simulatorAt(Point3(0.0f, 0.0f, 0.0f), &node);
  ASSERT_TRUE(open());
  VolumeVis* vis = currentVolumeVis;
  EXPECT_TRUE(window.statusText.empty());
  // The frame's longest side is 4 cells.
  const struct {
    int extent;
    std::u16string text;
  } cases[] = {{3, u"THE GRID SIDE CANNOT EXCEED 3 CELLS"}, {4, u""}};
  // The order of the cases matters. A side of 4 exceeds 3 and brings up the message; with a limit
  // of 4 it fits exactly, and the empty text shows that the message is cleared again.
  for (const auto& c : cases) {
    vis->maxVolumeExtent = c.extent;
    // The texture is dropped and the volume marked stale, so that the redraw uploads again under
    // the new limit instead of drawing what it already has.
    vis->releaseVolumeTexture();
    rend->stateWord |= 1;
    GetCOREInterface()->RedrawViews(0);
    EXPECT_EQ(window.statusText, c.text) << c.extent;
  }
}

TEST_F(ClassicPreview, ASecondClassicPreviewIsRefusedWhileTheFirstIsOpen) {
  ASSERT_TRUE(open());
  EXPECT_NE(currentVolumeVis, nullptr);
  EXPECT_FALSE(open());
  EXPECT_TRUE(GetCOREInterface()->CloseViewWindows());
  EXPECT_EQ(currentVolumeVis, nullptr);
  EXPECT_FALSE(window.isShown());
  // Opening succeeds again after the close, so the refusal above lasts only as long as the open
  // preview.
  EXPECT_TRUE(open());
}

TEST_F(ClassicPreview, ALeftClickMakesThePreviewTheActiveViewportAndARightClickShowsTheViewportMenu) {
  ASSERT_TRUE(open());
  EXPECT_EQ(GetCOREInterface()->activeExtendedViewport(), nullptr);
  // Places the image's client corner at screen (300, 200). The right click at (7, 9) should
  // therefore show its menu at (307, 209).
  Win32Test::setClientOrigin(window.inner, POINT{300, 200});
  Win32Test::clearMenus();
  // Posts the message and then empties the queue, so the window has handled the click by the time
  // the call returns. A failed assertion in here leaves only the lambda, not the test.
  auto deliver = [](HWND target, UINT msg, int x, int y) {
    ASSERT_TRUE(PostMessageW(target, msg, 0, MAKELPARAM(x, y)));
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  };
  deliver(window.inner, WM_LBUTTONDOWN, 10, 10);
  EXPECT_EQ(GetCOREInterface()->activeExtendedViewport(), window.window);
  EXPECT_TRUE(Win32Test::shownMenus().empty());
  deliver(window.inner, WM_RBUTTONDOWN, 7, 9);
  const auto menus = Win32Test::shownMenus();
  ASSERT_EQ(menus.size(), 1u);
  EXPECT_EQ(menus[0].x, 307);
  EXPECT_EQ(menus[0].y, 209);
  bool offered = false;
  // Any position in the menu will do; only the presence of the entry is checked.
  for (const auto& item : menus[0].items) offered = offered || item.text == u"Kestrix GPU Preview";
  EXPECT_TRUE(offered);
  // Nothing chosen: the preview stays open and active.
  EXPECT_TRUE(window.isShown());
  EXPECT_EQ(GetCOREInterface()->activeExtendedViewport(), window.window);
  GetCOREInterface()->CloseViewWindows();
  EXPECT_EQ(GetCOREInterface()->activeExtendedViewport(), nullptr);
}

TEST_F(ClassicPreview, ALightJoinsOnlyWhileLightsAreIncludedAndFireLightsNever) {
  RendComponentMaxGUI* rend = simulatorAt(Point3(0.0f, 0.0f, 0.0f));
  Interface* ip = GetCOREInterface();
  rend->setInt("gpu_light_incl", 0, 0, 0);
  INode* early = ip->CreateObjectNode(new OmniLightObject, u"Early");
  EXPECT_EQ(rend->getCount("gpu_lightnodes"), 0);
  rend->setInt("gpu_light_incl", 0, 1, 0);
  INode* late = ip->CreateObjectNode(new OmniLightObject, u"Late");
  // Inclusion is on at this point, so the fire light is kept out by its kind and not by the
  // setting.
  ip->CreateObjectNode(new FireLightObjectLumoMax, u"Fire");
  ASSERT_EQ(rend->getCount("gpu_lightnodes"), 1);
  EXPECT_EQ(rend->getNode("gpu_lightnodes", 0, 0), late);
  // A standard light the plug-in made for a fire carries the fire light's marker.
  auto* byte = static_cast<uint8_t*>(MAX_malloc(1));
  *byte = 0;
  early->AddAppDataChunk(KestrixIds::kFireLightObjectLumoMaxClassId, LIGHT_CLASS_ID, 0, 1, byte);
  // This light was skipped at its creation only because inclusion was off. Inclusion is on now, so
  // what keeps it out this time is the marker.
  rend->addPreviewLight(early);
  EXPECT_EQ(rend->getCount("gpu_lightnodes"), 1);
  // Leaving the scene takes a light off the list.
  rend->removePreviewLight(late);
  EXPECT_EQ(rend->getCount("gpu_lightnodes"), 0);
}

TEST_F(ClassicPreview, TheLightListKeepsEveryLightButFireLightsInOrder) {
  RendComponentMaxGUI* rend = simulatorAt(Point3(0.0f, 0.0f, 0.0f));
  Interface* ip = GetCOREInterface();
  // With inclusion off, creating the lights adds nothing to the list, and the loop below alone
  // decides its five entries and their order.
  rend->setInt("gpu_light_incl", 0, 0, 0);
  INode* a = ip->CreateObjectNode(new OmniLightObject, u"A");
  INode* fire1 = ip->CreateObjectNode(new FireLightObjectLumoMax, u"Fire1");
  INode* b = ip->CreateObjectNode(new OmniLightObject, u"B");
  INode* fire2 = ip->CreateObjectNode(new FireLightObjectLumoMax, u"Fire2");
  INode* c = ip->CreateObjectNode(new OmniLightObject, u"C");
  for (INode* n : {a, fire1, b, fire2, c}) rend->appendNode("gpu_lightnodes", 1, n);
  // The dialog answers at once on a host without a person: the five nodes come back as they were.
  PreviewPanel::editLights(rend, nullptr);
  ASSERT_EQ(rend->getCount("gpu_lightnodes"), 3);
  EXPECT_EQ(rend->getNode("gpu_lightnodes", 0, 0), a);
  EXPECT_EQ(rend->getNode("gpu_lightnodes", 0, 1), b);
  EXPECT_EQ(rend->getNode("gpu_lightnodes", 0, 2), c);
}

// The Rendering and Preview rollouts as the person uses them on an interactive host.
struct ClassicPreviewRollouts : ClassicPreview {
  void SetUp() override {
    ClassicPreview::SetUp();
    // Saved before registerMainUIThread changes it; TearDown writes it back.
    savedMainThread = getGuiThreadRegistry()->mainThreadId;
    registerMainUIThread();
    HostTest::setInteractive(true);
    Win32Test::clearMenus();
  }
  void TearDown() override {
    // The rollouts are closed while the host is still interactive and the simulator exists. sim
    // stays null when a test stopped before adding one.
    if (sim) sim->EndEditParams(GetCOREInterface(), END_EDIT_REMOVEUI);
    HostTest::setInteractive(false);
    getGuiThreadRegistry()->mainThreadId = savedMainThread;
    Win32Test::setDialogResponder(nullptr);
    Win32Test::clearMenus();
    ClassicPreview::TearDown();
  }
  // Finds the rollout's window by its map's ID. The answer is null when no such map exists, so it
  // is called after BeginEditParams.
  HWND rollout(MapID id) {
    for (IParamMap2* map : HostTest::paramMaps())
      if (map->GetMapID() == id) return map->GetHWnd();
    return nullptr;
  }
  // The person answers the next message box with the button.
  void answer(int button) {
    // The button is captured by value because the responder runs after this function has returned.
    // It clicks as soon as the dialog initialises, and stays in place until another is set.
    Win32Test::setDialogResponder([button](HWND dialog, UINT message) {
      if (message == WM_INITDIALOG) Win32Test::clickButton(GetDlgItem(dialog, button));
    });
  }
  FireSimObjMax* sim = nullptr;
  uint32_t savedMainThread = 0;
};

TEST_F(ClassicPreviewRollouts, APresetSetsTheBaseDensityForTheCellSizeAndNoChangesNothing) {
  INode* node = addSimulator(sim);
  (void)node;
  RendComponentMaxGUI* rend = sim->rendComp();
  sim->BeginEditParams(GetCOREInterface(), 0);
  HWND rendering = rollout(kMapRendering);
  ASSERT_NE(rendering, nullptr);
  HWND presets = GetDlgItem(rendering, SimRolloutControls::IDC_REND_PRESETS);
  rend->setInt("alphaunitscale", 0, 0, 0);
  rend->setFloat("basedensityscale", 0, 3.0f, 0);
  // 77 and the density of 3 are recognisable values: if they survive the refused preset, nothing
  // was written.
  rend->setInt("rendstep", 0, 77, 0);
  // The answer and the menu choice both have to be ready before the click, which runs through the
  // menu and the question before it returns.
  answer(IDNO);
  Win32Test::queueMenuChoice(RenderingPanel::kPresetMenuFirst);
  ASSERT_TRUE(Win32Test::clickButton(presets));
  EXPECT_EQ(rend->getInt("rendstep", 0, 0), 77);
  EXPECT_FLOAT_EQ(rend->getFloat("basedensityscale", 0, 0), 3.0f);
  ASSERT_FALSE(Win32Test::shownMenus().empty());
  const std::vector<Win32Test::ShownMenuItem> items = Win32Test::shownMenus().back().items;
  // Guards the three indexed reads that follow.
  ASSERT_GT(items.size(), 2u);
  EXPECT_EQ(items[0].id, RenderingPanel::kLoadPresetCommand);
  EXPECT_EQ(items[1].id, RenderingPanel::kSavePresetCommand);
  EXPECT_EQ(items[2].id, RenderingPanel::kPresetMenuFirst);
  answer(IDYES);
  Win32Test::queueMenuChoice(RenderingPanel::kPresetMenuFirst);
  ASSERT_TRUE(Win32Test::clickButton(presets));
  // The density was 3 until now, so reading 1 shows that the accepted preset wrote it.
  EXPECT_FLOAT_EQ(rend->getFloat("basedensityscale", 0, 0), 1.0f);
}

TEST_F(ClassicPreviewRollouts, TheVolumetricOptionsButtonOpensTheFloatingDialog) {
  addSimulator(sim);
  RendComponentMaxGUI* rend = sim->rendComp();
  sim->BeginEditParams(GetCOREInterface(), 0);
  HWND rendering = rollout(kMapRendering);
  ASSERT_NE(rendering, nullptr);
  ASSERT_TRUE(Win32Test::clickButton(GetDlgItem(rendering, SimRolloutControls::IDC_REND_VOLUMETRIC_OPTIONS)));
  EXPECT_TRUE(rend->rendDlgOpen);
  // TearDown ends only the parameter editing, so the floating dialog is closed here.
  rend->closeRenderDialog();
}

TEST_F(ClassicPreviewRollouts, SelfIlluminationOfTheSelectedSimulatorShowsInTheStatusLine) {
  INode* node = addSimulator(sim);
  RendComponentMaxGUI* rend = sim->rendComp();
  // simulatorAt keeps its simulator to itself, but TearDown needs the sim member, so the frame is
  // attached by hand here.
  rend->setString("rendinput", 0, pattern.c_str(), 0);
  rend->setInt("earg", 0, 2, 0);
  rend->loadCacheFrame(0, 0);
  sim->BeginEditParams(GetCOREInterface(), 0);
  HWND preview = rollout(kMapPreview);
  ASSERT_NE(preview, nullptr);
  HWND button = GetDlgItem(preview, SimRolloutControls::IDC_PRV_GPU_SELF_ILLUM);
  // Without the classic preview the person is told to open it.
  answer(IDOK);
  ASSERT_TRUE(Win32Test::clickButton(button));
  ASSERT_TRUE(open());
  // The status line speaks for the selected simulator, so the node is selected before the second
  // press.
  GetCOREInterface()->SelectNode(node);
  ASSERT_TRUE(Win32Test::clickButton(button));
  ASSERT_NE(currentVolumeVis->lightCacheTexture, nullptr);
  EXPECT_EQ(window.statusText, u"SELF-ILLUMINATED");
}

}  // namespace
