// The simulator in the viewports: the order and switches of the display, its status line, the hit test's
// boxes, the retained display's items, and the delegator that draws the preview into the graphics window.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "max/simulator/BaseSimObjMax.h"
#include "max/simulator/FireSimObjMax.h"
#include "max/simulator/PreviewDataReaderForcesMax.h"
#include "max/simulator/SimulatorFixture.h"
#include "max/simulator/ViewportDrawDelegator.h"
#include "platform/host/RenderItems.h"
#include "platform/host/ViewExp.h"
#include "sim/core/solver/SimThreadSynchronizer.h"
#include "sim/grid/FluidCoreGrid.h"

namespace {

using Call = GraphicsWindow::Call;

// The render component with the preview's gathering recorded: what it was asked, in order, at which time.
class RecordingRend : public FireSimObjMax::RendFireComponentMax {
 public:
  using RendFireComponentMax::RendFireComponentMax;
  // Records the request and returns particlesSucceed, so a test can make the particle step fail
  // and watch how Display leaves early. The time goes into times next to the entry in asked.
  bool gatherPreviewParticles(INode*, TimeValue t, GraphicsWindow*, bool, const PreviewCursorRay&) override {
    asked.push_back("particles");
    times.push_back(t);
    return particlesSucceed;
  }
  // Encodes noCache in the recorded word, so that one comparison of asked checks both that voxels
  // were requested and how the cache was to be used.
  bool gatherPreviewVoxels(TimeValue t, GraphicsWindow*, PreviewDataReader* reader, const Matrix3&,
                           bool noCache, bool, const PreviewCursorRay&) override {
    asked.push_back(noCache ? "voxels without cache" : "voxels");
    times.push_back(t);
    hadReader = reader != nullptr;
    return true;
  }
  // Notes the call but no time, and the GPU item does the same. As a result times can be shorter
  // than asked, and the two must not be matched index by index.
  void drawChannelBoxes(TimeValue, ViewportDrawDelegator&, int) override { asked.push_back("channel boxes"); }
  bool prepareGPUViewport(TimeValue) override {
    asked.push_back("gpu item");
    return true;
  }
  std::vector<std::string> asked;
  std::vector<TimeValue> times;
  bool particlesSucceed = true;
  bool hadReader = false;
};

// A synchronizer whose simulate does no work, so a test can pause and resume it without a
// simulation running behind it.
class IdleSync : public SimThreadSynchronizer {
 public:
  void simulate(int) override {}
};

// Fixture with one fire simulator in the scene, its render component replaced by a RecordingRend.
// Display then runs its real control flow while the gathering steps only leave entries in asked.
// Simulation state comes from run and goes away with stopRunning; drawing is read back from the
// call log of gw.
class SimulatorDisplay : public SimulatorObject {
 protected:
  void SetUp() override {
    SimulatorObject::SetUp();
    node = addSimulator(fire);
    node->SetName(u"Sim");
    // The recording component takes over the blocks of the one the simulator made.
    RendComponentMaxGUI* made = fire->rendComp();
    rend = new RecordingRend(fire);
    // The parameter blocks and the mesh are taken over before the old component is deleted, so
    // values set through rend reach the blocks the simulator already uses.
    rend->rendPB = made->rendPB;
    rend->previewPB = made->previewPB;
    rend->mesh = made->mesh;
    // Clearing both pointers leaves rend as the one component that refers to the blocks when made
    // is deleted below.
    made->rendPB = made->previewPB = nullptr;
    // The simulator and its simulation component each keep their own pointer to the render
    // component. Both have to be switched before the delete, or one would be left pointing at a
    // destroyed object.
    fire->rendComponent = rend;
    fire->simComp()->rendComponent = rend;
    delete made;
    vpt.resetView();
    gw = vpt.getGW();
    // The starting limits that the tests compare against: a display or hit test may add bits while
    // drawing but has to end at 0x3 again.
    gw->setRndLimits(0x3);
  }
  void TearDown() override {
    // Has to come before the base class tears down, while fire still exists, because stopRunning
    // writes through it.
    stopRunning();
    SimulatorObject::TearDown();
  }
  // Makes the simulator look as if it were running: a small 4 x 4 x 4 grid as solver plus the
  // running flag. stepsPerFrame lands in frameRatio, from which the status line takes its step
  // total, so 1.0 shows as STEP 1/1. A failed ASSERT leaves only this helper, not the calling
  // test.
  void run(float stepsPerFrame) {
    core = std::make_unique<FluidCoreGrid>(nullptr);
    ASSERT_TRUE(core->initCore(4, 4, 4, 0x4));
    core->stats.frameRatio = stepsPerFrame;
    core->stats.stepCount = 2;
    // The component gets a plain pointer; core keeps the ownership, so the grid must outlive this
    // assignment until stopRunning clears it.
    fire->simComp()->solver = core.get();
    fire->simComp()->runFlags |= SimComponentMax::kRunRunning;
  }
  // Detaches solver and synchronizer before the grid is freed, so the component never holds a
  // pointer to a destroyed core. Calling it twice, or without run, does no harm to the state: the
  // pointers are simply set to null again.
  void stopRunning() {
    fire->simComp()->solver = nullptr;
    fire->simComp()->synchronizer = nullptr;
    fire->simComp()->runFlags = 0;
    core.reset();
  }
  // Collects the window texts in drawing order. A status line appears twice, once for the black
  // pass and once for the white one, which is why the tests expect two entries for one line.
  std::vector<std::u16string> texts() {
    std::vector<std::u16string> shown;
    for (const auto& r : gw->calls())
      if (r.call == Call::WindowText) shown.push_back(r.text);
    return shown;
  }
  size_t count(Call call) {
    size_t n = 0;
    for (const auto& r : gw->calls()) n += r.call == call;
    return n;
  }

  FireSimObjMax* fire = nullptr;
  INode* node = nullptr;
  RecordingRend* rend = nullptr;
  ViewExp vpt;
  GraphicsWindow* gw = nullptr;
  std::unique_ptr<FluidCoreGrid> core;
};

// The numbers after the name are steps per frame, progress within the frame, overall progress and
// the frame total. When paused they do not show up in the text at all.
TEST(SimulationStatusText, PausedOrTheStepsAndFramesDone) {
  EXPECT_STREQ(simulationStatusText("Sim", true, 4, 0.5, 0.5, 10).c_str(), "Tavix Kestrix \"Sim\": [PAUSED]");
  EXPECT_STREQ(simulationStatusText("Sim", false, 1, 1.0, 0.0, 12).c_str(),
               "Tavix Kestrix \"Sim\" running: [STEP 1/1][FRAME 0/12]");
  // floor(4 x 0.375 + 0.5) = 2 steps, ceil(10 x 0.41) = 5 frames; steps below one count as one.
  EXPECT_STREQ(simulationStatusText("Sim", false, 4.7, 0.375, 0.41, 10).c_str(),
               "Tavix Kestrix \"Sim\" running: [STEP 2/4][FRAME 5/10]");
  // 0.2 steps are raised to 1, then floor(1 x 0.5 + 0.5) = 1 gives STEP 1/1, and ceil(3 x 1.0) = 3
  // gives the last frame.
  EXPECT_STREQ(simulationStatusText("Sim", false, 0.2, 0.5, 1.0, 3).c_str(),
               "Tavix Kestrix \"Sim\" running: [STEP 1/1][FRAME 3/3]");
}

TEST_F(SimulatorDisplay, WithTheGpuViewportTheStatusLineAndGridAreDrawnButNoVoxels) {
  run(1.0f);
  rend->setInt("gpu_viewport", 0, 1, 0);
  rend->setInt("showgrid", 0, 1, 0);
  rend->setInt("prv_read_cache", 0, 0, 0);
  EXPECT_EQ(fire->Display(0, node, &vpt, 0), 0);
  const auto shown = texts();
  ASSERT_EQ(shown.size(), 2u);
  // rfind with position 0 can match only at the start, so this is a prefix test. The frame numbers
  // are left open.
  EXPECT_EQ(shown[0].rfind(u"Tavix Kestrix \"Sim\" running: [STEP 1/1][FRAME ", 0), 0u);
  EXPECT_GE(count(Call::Segment), 12u);
  EXPECT_EQ(rend->asked, (std::vector<std::string>{"channel boxes", "particles"}));
  // Without the GPU viewport the voxels follow.
  rend->setInt("gpu_viewport", 0, 0, 0);
  fire->Display(0, node, &vpt, 0);
  // asked still holds the entries of the first Display, so only the last one is looked at.
  EXPECT_EQ(rend->asked.back(), "voxels");
}

// A frame is 160 ticks here. The rounding is a floor and not a cut towards zero: -5 goes to -160,
// where truncation would give 0, and 165 goes to 160. Each Display adds two times, one from the
// particles and one from the voxels.
TEST_F(SimulatorDisplay, ATimeBetweenFramesIsMovedDownToAWholeFrame) {
  fire->Display(-5, node, &vpt, 0);
  fire->Display(165, node, &vpt, 0);
  EXPECT_EQ(rend->times, (std::vector<TimeValue>{-160, -160, 160, 160}));
}

TEST_F(SimulatorDisplay, APausedSimulationShowsInTheActiveViewportOnlyAndAStoppedOneNothing) {
  run(4.0f);
  IdleSync sync;
  // sync is local to the test, so the component's pointer to it has to be cleared by stopRunning
  // before the test body ends.
  fire->simComp()->synchronizer = &sync;
  sync.pause();
  fire->Display(0, node, &vpt, 0);
  auto shown = texts();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0], u"Tavix Kestrix \"Sim\": [PAUSED]");
  // Black, then white one pixel left and down; centred at the top sixteenth of the 640 x 480 window.
  std::vector<GraphicsWindow::Record> lines;
  for (const auto& r : gw->calls())
    if (r.call == Call::WindowText || (r.call == Call::SetColor && r.flag == TEXT_COLOR)) lines.push_back(r);
  // Two passes of colour then text: entries 0 and 2 are the colours, 1 and 3 the texts drawn with
  // them.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].colors[0], Point3(0.0f, 0.0f, 0.0f));
  EXPECT_EQ(lines[2].colors[0], Point3(1.0f, 1.0f, 1.0f));
  SIZE extent{};
  gw->getTextExtents(shown[0].c_str(), &extent);
  // x is the window centre 320 less half the text width, cut to a whole pixel; y is 480 / 16 = 30.
  EXPECT_EQ(lines[1].points[0], Point3(float(int(320.0f - extent.cx / 2.0f)), 30.0f, 0.0f));
  // Window rows count downwards, so +1 in y is one pixel lower.
  EXPECT_EQ(lines[3].points[0], lines[1].points[0] + Point3(-1.0f, 1.0f, 0.0f));

  gw->clearCalls();
  vpt.setActive(false);
  fire->Display(0, node, &vpt, 0);
  EXPECT_TRUE(texts().empty());
  vpt.setActive(true);
  sync.resume();
  stopRunning();
  // Without clearing the log, texts drawn earlier could be mistaken for output of the next
  // Display.
  gw->clearCalls();
  fire->Display(0, node, &vpt, 0);
  EXPECT_TRUE(texts().empty());
}

TEST_F(SimulatorDisplay, TheSafeFrameMovesTheStatusLineIntoTheRenderedArea) {
  run(1.0f);
  vpt.setSafeFrame(true);
  Interface* ip = GetCOREInterface();
  // A render of 2:1 in a 640 x 480 viewport shows 320 rows: y = (480 - 320) / 2 + 320 / 16.
  const int width = ip->GetRendWidth(), height = ip->GetRendHeight();
  ip->SetRendWidth(1000);
  ip->SetRendHeight(500);
  fire->Display(0, node, &vpt, 0);
  std::vector<float> rows;
  for (const auto& r : gw->calls())
    if (r.call == Call::WindowText) rows.push_back(r.points[0].y);
  // The black pass is at 80 + 20 = 100 and the white pass one row below it.
  EXPECT_EQ(rows, (std::vector<float>{100.0f, 101.0f}));
  ip->SetRendWidth(width);
  ip->SetRendHeight(height);
  vpt.setSafeFrame(false);
}

// Display can end at several points, and each row of the table steers it to a different one.
// Whatever the exit, the limits must be back at 0x3, since the graphics window keeps them for
// whoever draws next.
TEST_F(SimulatorDisplay, EveryWayOutRestoresTheRenderLimits) {
  struct Case {
    const char* name;
    int avonly, gpu, showmesh;
    bool particles;
  } cases[] = {{"preview not shown", 1, 0, 0, true},
               {"particles failed", 0, 0, 0, false},
               {"gpu viewport", 0, 1, 0, true},
               {"voxels and mesh", 0, 0, 1, true},
               {"voxels", 0, 0, 0, true}};
  rend->setInt("showgrid", 0, 1, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the first row has avonly set, and it gets an inactive viewport, so the preview is
    // suppressed there and allowed in the other rows.
    vpt.setActive(c.avonly == 0);
    rend->setInt("prv_avonly", 0, c.avonly, 0);
    rend->setInt("gpu_viewport", 0, c.gpu, 0);
    rend->setInt("showmesh", 0, c.showmesh, 0);
    rend->particlesSucceed = c.particles;
    gw->clearCalls();
    fire->Display(0, node, &vpt, 0);
    EXPECT_EQ(gw->getRndLimits(), 0x3u);
    // The grid was drawn under the display's limits.
    bool drawn = false;
    for (const auto& r : gw->calls())
      if (r.call == Call::Segment) {
        drawn = true;
        // 0x403 is the starting 0x3 with 0x400 added for the time of the display.
        EXPECT_EQ(r.limits, 0x403u);
      }
    // Guards the check inside the loop, which would pass unnoticed if no segment had been drawn.
    EXPECT_TRUE(drawn);
  }
  vpt.setActive(true);
}

TEST_F(SimulatorDisplay, TheHitTestWithoutGridOrFrameTestsZeroLengthEdgesAtTheOrigin) {
  rend->setInt("showgrid", 0, 0, 0);
  // The reset view puts the origin at pixel (0, 0). The point (2, 2) is close enough to hit the
  // collapsed edges there, and (100, 100) is not.
  IPoint2 near(2, 2), far(100, 100);
  EXPECT_NE(fire->HitTest(0, node, HITTYPE_POINT, 0, 0, &near, &vpt), 0);
  EXPECT_EQ(count(Call::Segment), 36u);
  for (const auto& r : gw->calls())
    if (r.call == Call::Segment) {
      EXPECT_EQ(r.points[0], Point3(0.0f, 0.0f, 0.0f));
      EXPECT_EQ(r.points[1], Point3(0.0f, 0.0f, 0.0f));
      // The hit test adds 0x1000 to the starting limits while it draws, and line by line this must
      // hold for its segments; 0x3 is expected again afterwards.
      EXPECT_EQ(r.limits, 0x1003u);
    }
  EXPECT_EQ(fire->HitTest(0, node, HITTYPE_POINT, 0, 0, &far, &vpt), 0);
  EXPECT_EQ(gw->getRndLimits(), 0x3u);
  // With the grid shown its box is tested.
  rend->setInt("showgrid", 0, 1, 0);
  float box[6];
  fire->simComp()->getGridBox(0, box, nullptr);
  // The box holds the minimum corner in elements 0 to 2 and the maximum in 3 to 5. World x and y
  // serve directly as pixels in this view, so the point lies on a corner of the drawn box.
  IPoint2 corner{static_cast<int>(box[3]), static_cast<int>(box[4])};
  EXPECT_NE(fire->HitTest(0, node, HITTYPE_POINT, 0, 0, &corner, &vpt), 0);
}

TEST_F(SimulatorDisplay, TheRetainedDisplayAddsTheGpuItemOrTheStreamlines) {
  using namespace MaxSDK::Graphics;
  auto* item = new KestrixViewportRenderer(rend);
  rend->setGpuPreviewItem(item);
  // One value is put in so that the later check for an empty array proves that PrepareDisplay
  // cleared it.
  item->transparencyValues.append(1.0f);
  rend->setInt("gpu_viewport", 0, 1, 0);
  rend->setInt("prv_read_cache", 0, 0, 0);
  UpdateDisplayContext context(0);
  UpdateNodeContext nodeContext(node);
  IRenderItemContainer container;
  EXPECT_TRUE(fire->PrepareDisplay(context));
  EXPECT_EQ(rend->asked, std::vector<std::string>{"gpu item"});
  EXPECT_TRUE(fire->UpdatePerNodeItems(context, nodeContext, container));
  ASSERT_EQ(container.GetNumberOfRenderItems(), 1u);
  EXPECT_EQ(CustomRenderItemHandle::from(container.GetRenderItem(0)).GetCustomImplementation(), item);
  EXPECT_EQ(container.GetRenderItem(0).GetVisibilityGroup(), RenderItemVisibilityGroup(3));

  // A preview that does not read the cache empties the item.
  rend->setInt("prv_read_cache", 0, 3, 0);
  EXPECT_TRUE(fire->PrepareDisplay(context));
  EXPECT_EQ(item->transparencyValues.count, 0);
  EXPECT_TRUE(item->newData);

  // Streamlines need a frame and no GPU viewport; the item is made once.
  container.ClearAllRenderItems();
  rend->setInt("gpu_viewport", 0, 0, 0);
  rend->setInt("viewVelStreamlines", 0, 1, 0);
  fire->UpdatePerNodeItems(context, nodeContext, container);
  EXPECT_EQ(container.GetNumberOfRenderItems(), 0u);
  const float size[3] = {2.0f, 2.0f, 2.0f};
  // Gives the component a current frame, the condition that was lacking when the previous update
  // added nothing.
  ASSERT_TRUE(createEmptyFrame(rend->frame.currentFrame, size, 1.0f, 0, false));
  fire->UpdatePerNodeItems(context, nodeContext, container);
  fire->UpdatePerNodeItems(context, nodeContext, container);
  // The container is not cleared between the two updates, so each adds a handle. Both handles wrap
  // the same streamlinesItem, which shows that the item is reused and not built again.
  ASSERT_EQ(container.GetNumberOfRenderItems(), 2u);
  const CustomRenderItemHandle streamlines = CustomRenderItemHandle::from(container.GetRenderItem(0));
  EXPECT_EQ(streamlines.GetCustomImplementation(), rend->streamlinesItem);
  EXPECT_EQ(CustomRenderItemHandle::from(container.GetRenderItem(1)).GetCustomImplementation(),
            rend->streamlinesItem);
  EXPECT_EQ(streamlines.GetConsolidationData().Strategy, &SplineConsolidationStrategy::GetInstance());
  // The key is the address of a member of the component, so handles from one component share it.
  EXPECT_EQ(streamlines.GetConsolidationData().Key, &rend->streamlineKey);
  EXPECT_EQ(rend->streamlinesItem->component, rend);
}

// Tests the delegator directly, without a simulator or scene; resetting the view gives each test
// the same camera.
class DelegatorTest : public ::testing::Test {
 protected:
  void SetUp() override { vpt.resetView(); }
  ViewExp vpt;
};

TEST_F(DelegatorTest, ParticlesAreCameraFacingTrianglesInTheirColour) {
  GraphicsWindow* gw = vpt.getGW();
  ViewportDrawDelegatorMax delegator(Matrix3(), gw);
  // Cells of 0.5: the mean cell size d = 3 / (2 + 2 + 2) = 0.5; size 1 makes u = 2, so the corners lie at
  // -(right + up) / 2, (up - right) / 2 and right / 2 with the identity view.
  const float grid[12] = {2, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0};
  delegator.beginParticles(1, grid);
  EXPECT_EQ(delegator.marker, -1);
  EXPECT_EQ(delegator.particleSize, 1);
  const PreviewParticle particles[2] = {{1, 2, 3, 0xFFFFFF}, {0, 0, 0, 0x0080FF}};
  delegator.drawParticles(particles, 2);
  delegator.endParticles();
  std::vector<GraphicsWindow::Record> triangles;
  for (const auto& r : gw->calls())
    if (r.call == Call::Triangle) triangles.push_back(r);
  ASSERT_EQ(triangles.size(), 2u);
  EXPECT_EQ(triangles[0].points[0], Point3(0.5f, 1.5f, 3.0f));
  EXPECT_EQ(triangles[0].points[1], Point3(0.5f, 2.5f, 3.0f));
  EXPECT_EQ(triangles[0].points[2], Point3(1.5f, 2.0f, 3.0f));
  const float k = 255.0f / 256.0f;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(triangles[0].colors[i], Point3(k, k, k));
  // Colours carry red in the lowest byte and are divided by 256, not 255. 0x0080FF therefore gives
  // red 255/256, green 128/256 and blue 0, and full white stays just below 1.
  EXPECT_EQ(triangles[1].colors[0], Point3(k, 128.0f / 256.0f, 0.0f));
  // The triangles must lie between one start and one end call, with nothing logged outside that
  // pair.
  EXPECT_EQ(gw->calls().front().call, Call::StartTriangles);
  EXPECT_EQ(gw->calls().back().call, Call::EndTriangles);
}

TEST_F(DelegatorTest, VelocityStreaksStandAcrossTheViewAndRunAlongTheVelocity) {
  GraphicsWindow* gw = vpt.getGW();
  ViewportDrawDelegatorMax delegator(Matrix3(), gw);
  const float grid[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  delegator.beginParticles(0, grid);
  // The orthographic eye is row 2 of the camera: (0, 0, 1). D = P - eye = (0, 0, -1), V = (2, 0, 0):
  // C = D x V = (0, -2, 0), side = C x (2 x 1 x 0.1 / 2) = (0, -0.2, 0).
  const PreviewVelocityStreak streaks[2] = {{0, 0, 0, 0x0000FF, 2, 0, 0}, {0, 0, 0, 0, 0, 0, 0}};
  delegator.drawVelocityStreaks(streaks, 2);
  std::vector<GraphicsWindow::Record> triangles;
  for (const auto& r : gw->calls())
    if (r.call == Call::Triangle) triangles.push_back(r);
  ASSERT_EQ(triangles.size(), 2u);
  // The base corners are P + side and P - side, and the tip between them is P + V = (2, 0, 0).
  EXPECT_EQ(triangles[0].points[0], Point3(0.0f, -0.2f, 0.0f));
  EXPECT_EQ(triangles[0].points[1], Point3(2.0f, 0.0f, 0.0f));
  EXPECT_EQ(triangles[0].points[2], Point3(0.0f, 0.2f, 0.0f));
  EXPECT_EQ(triangles[0].colors[0], Point3(255.0f / 256.0f, 0.0f, 0.0f));
  // No velocity: a triangle of no size.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(triangles[1].points[i], Point3(0.0f, 0.0f, 0.0f));
}

TEST_F(DelegatorTest, BoxesHaveTwelveEdgesAndCellMarksByMode) {
  GraphicsWindow* gw = vpt.getGW();
  ViewportDrawDelegatorMax delegator(Matrix3(), gw);
  // Cells of 0.5 units from the origin: the box of 2 x 1 x 1 cells spans 1 x 0.5 x 0.5 units.
  const float grid[12] = {2, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0};
  const float box[6] = {0, 0, 0, 2, 1, 1};
  struct Case {
    int mode;
    size_t segments;
    float longestMark;
  } cases[] = {{2, 12, 0.0f}, {0, 20, 0.5f}, {1, 20, 1.0f}};
  // In mode 2 only the 12 edges are drawn. The other modes add 8 marks: in mode 0 the longest is
  // one cell, 0.5 units, and in mode 1 it spans the box's 2 cells along x, 1.0 unit.
  for (const Case& c : cases) {
    gw->clearCalls();
    delegator.drawBox(box, grid, 0.8f, 0.4f, 1.0f, c.mode);
    std::vector<GraphicsWindow::Record> segments;
    for (const auto& r : gw->calls())
      if (r.call == Call::Segment) segments.push_back(r);
    ASSERT_EQ(segments.size(), c.segments) << c.mode;
    EXPECT_EQ(segments[0].lineColor, Point3(0.8f, 0.4f, 1.0f));
    float longest = 0.0f;
    // The edges come first, so the marks start at index 12. In mode 2 the loop does not run and
    // longest stays 0.
    for (size_t i = 12; i < segments.size(); ++i) {
      // Every mark starts on a face at the minimum corner.
      const Point3 a = segments[i].points[0];
      EXPECT_TRUE(a.x == 0.0f || a.y == 0.0f || a.z == 0.0f);
      longest = std::max(longest, (segments[i].points[1] - a).Length());
    }
    EXPECT_FLOAT_EQ(longest, c.longestMark) << c.mode;
  }
}

TEST(PreviewDataReader, StartsWithEmptyHandlesAndThePreviewDefaults) {
  PreviewDataReaderForcesMax reader;
  for (int h = 0; h < PreviewDataReader::kHandleCount; ++h) {
    EXPECT_FALSE(reader.holdsData(h)) << h;
    // A minimum above the maximum marks a range that holds no value yet.
    EXPECT_GT(reader.channels[h].min, reader.channels[h].max);
  }
  // These checks pin the values a new reader starts with, so a changed default has to be changed
  // here too. For the colours listed, one component stands for the whole.
  const PreviewChannelParams& p = reader.channelParams;
  EXPECT_EQ(p.prv_temperature, 1);
  EXPECT_EQ(p.prv_t_threshold2, 3000.0f);
  EXPECT_EQ(p.prv_t_color2[2], 1.0f);
  EXPECT_EQ(p.prv_smoke_color[0], 0.2f);
  EXPECT_EQ(p.prv_velocity, 0);
  EXPECT_EQ(p.prv_v_color2[0], 0.5f);
  EXPECT_EQ(p.prv_f_threshold2, 100.0f);
  EXPECT_EQ(p.prv_f_color[2], 1.0f);
  EXPECT_EQ(p.prv_visc_color2[1], 0.25f);
  EXPECT_EQ(p.prv_uvw, 1);
  EXPECT_EQ(p.prv_fuel_color2[1], 1.0f);
  EXPECT_EQ(p.prv_plank_t, 1);
  EXPECT_EQ(p.prv_and, 0);
  const StreamlineParams& s = reader.streamlineParams;
  EXPECT_EQ(s.viewVelStreamlinesThreshold, 10.0f);
  EXPECT_EQ(s.viewVelStreamlinesThreshold2, 1000.0f);
  EXPECT_EQ(s.viewVelStreamlines, 0);
  EXPECT_EQ(s.viewVelStreamlinesMaxIterations, 5);
  EXPECT_EQ(s.viewVelStreamlinesColorCurve, 1);
  EXPECT_EQ(s.viewVelStreamlinesColor[1], 1.0f);
  EXPECT_EQ(s.viewVelStreamlinesColor2[2], 1.0f);
  const PreviewGeneralParams& g = reader.generalParams;
  EXPECT_EQ(g.sectionAxis, 3);
  EXPECT_EQ(g.prv_autorange, 1);
  EXPECT_EQ(g.prv_autoreduct, 1);
  EXPECT_EQ(g.gatherBudget, 100.0f);
  EXPECT_EQ(g.forceBudget, 30.0f);
  EXPECT_EQ(g.drawBudget, 80.0f);
}

}  // namespace
