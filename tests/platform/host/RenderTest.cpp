/*
 * Renders small scenes through HostTest::renderFrame and checks the pixels, the notifications, the
 * abort and the errors that come back. The fixture registers recordRenderEvent for five
 * notification codes, and each call adds to the global renderEvents, which SetUp empties before a
 * test. Test effects and a probe map are put into the scene to watch or disturb the render from
 * inside. The scene, the thread count and the effects belong to the host and outlast a test, so
 * TearDown has to put them back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/Atmospheric.h"
#include "platform/host/ClassDirectory.h"
#include "platform/host/GenCamera.h"
#include "platform/host/HostMaps.h"
#include "platform/host/Interface.h"
#include "platform/host/Notify.h"
#include "platform/host/Primitives.h"
#include "platform/host/Renderer.h"

namespace {

// Adds `add` to the colour of every segment, counts its calling threads and, when told, asks for the render
// to abort at its first call.
class AddingAtmos : public Atmospheric {
 public:
  Color add;
  bool abortAtFirst = false;
  // Guards the set of threads and the abort decision, because Shade is called from several render
  // threads at once.
  std::mutex lock;
  std::set<std::thread::id> threads;
  int updates = 0;
  void Update(TimeValue, Interval&) override { ++updates; }
  void Shade(ShadeContext&, const Point3&, const Point3&, Color& color, Color&, BOOL) override {
    // Needs no lock: the colour belongs to this call, and add does not change during a render.
    color = Color(color.r + add.r, color.g + add.g, color.b + add.b);
    std::lock_guard<std::mutex> hold(lock);
    // The set is still empty only for the first call, because the thread is inserted after this
    // test and under the same lock.
    if (abortAtFirst && threads.empty()) GetCOREInterface()->AbortRender();
    threads.insert(std::this_thread::get_id());
  }
};

// Fails its update as a plug-in's effect might, with an exception.
class FailingAtmos : public Atmospheric {
 public:
  void Update(TimeValue, Interval&) override { throw std::runtime_error("the effect's update failed"); }
  void Shade(ShadeContext&, const Point3&, const Point3&, Color&, Color&, BOOL) override {}
};

// Records sc.UVW of channels 1 and 5 and the face's barycentric coordinates; white.
class UVWProbeMap : public Texmap {
 public:
  // Each evaluation overwrites these without a lock, so the map suits a render of a single pixel.
  Point3 uvw1, uvw5, bary;
  AColor EvalColor(ShadeContext& sc) override {
    uvw1 = sc.UVW(1);
    uvw5 = sc.UVW(5);
    bary = sc.BarycentricCoords();
    return AColor(1.0f, 1.0f, 1.0f, 1.0f);
  }
};

// Fields that a notification does not carry stay 0; the two that end a frame and a render leave
// just their code.
struct RenderEvent {
  int code;
  int width = 0, height = 0;
  TimeValue time = 0;
};
std::vector<RenderEvent> renderEvents;

void recordRenderEvent(void*, NotifyInfo* info) {
  // The type behind callParam depends on the code, so it may be cast only after the code has been
  // checked.
  RenderEvent e{info->intcode};
  if (info->intcode == NOTIFY_PRE_RENDER) {
    auto* p = static_cast<RendParams*>(info->callParam);
    e.width = p->width;
    e.height = p->height;
  } else if (info->intcode == NOTIFY_RENDER_PREEVAL) {
    // Here the parameter points to the time itself, not to a structure that holds it.
    e.time = *static_cast<TimeValue*>(info->callParam);
  } else if (info->intcode == NOTIFY_PRE_RENDERFRAME) {
    auto* rgc = static_cast<RenderGlobalContext*>(info->callParam);
    e.width = rgc->devWidth;
    e.height = rgc->devHeight;
    e.time = rgc->time;
  }
  renderEvents.push_back(e);
}

class RenderTest : public ::testing::Test {
 protected:
  Interface* ip = GetCOREInterface();
  INode* camera = nullptr;
  StdMat* material = nullptr;

  void SetUp() override {
    for (int code : {NOTIFY_PRE_RENDER, NOTIFY_RENDER_PREEVAL, NOTIFY_PRE_RENDERFRAME,
                     NOTIFY_POST_RENDERFRAME, NOTIFY_POST_RENDER})
      RegisterNotification(recordRenderEvent, nullptr, code);
    renderEvents.clear();
  }
  void TearDown() override {
    // Names no code, as the same function was registered for all five.
    UnRegisterNotification(recordRenderEvent, nullptr);
    while (ip->NumAtmospheric() > 0) ip->DeleteAtmosphere(0);
    // Comes before the material is deleted, so that the nodes using it go first.
    HostTest::resetScene();
    // Takes back the thread count that a test may have set.
    HostTest::setRenderThreads(0);
    // Null in tests that make no material.
    if (material) material->DeleteMe();
  }

  // A 20-unit box standing on the origin (x and y from -10 to 10, z from 0 to 20) of diffuse grey 0.62, lit
  // by an omni at the camera, which stands at (0, -100, 10) looking along +y.
  void greyBoxScene() {
    INode* box =
        ip->CreateObjectNode(static_cast<Object*>(CreateInstance(GEOMOBJECT_CLASS_ID, BOXOBJ_CLASS_ID)));
    IParamBlock2* pb = box->GetObjectRef()->GetParamBlock(0);
    for (ParamID id : {box_length, box_width, box_height}) pb->SetValue(id, 0, 20.0f);
    material = static_cast<StdMat*>(CreateInstance(MATERIAL_CLASS_ID, DMTL_CLASS_ID));
    material->GetParamBlock(0)->SetValue(stdmtl_diffuse, 0, Point3(0.62f, 0.62f, 0.62f));
    box->SetMtl(material);
    camera = ip->CreateObjectNode(new GenCamera);
    // The rows are the camera's x, y and z axes in the world, then its position. A camera looks
    // along its negative z axis; z is (0, -1, 0) here, so the view runs along +y, with world z as
    // up.
    camera->SetNodeTM(0, Matrix3(Point3(1.0f, 0.0f, 0.0f), Point3(0.0f, 0.0f, 1.0f),
                                 Point3(0.0f, -1.0f, 0.0f), Point3(0.0f, -100.0f, 10.0f)));
    INode* omni =
        ip->CreateObjectNode(static_cast<Object*>(CreateInstance(LIGHT_CLASS_ID, OMNI_LIGHT_CLASS_ID)));
    Matrix3 at;
    // Same position as the camera, so light and view rays nearly coincide and the centre is lit
    // almost at full strength.
    at.SetTrans(Point3(0.0f, -100.0f, 10.0f));
    omni->SetNodeTM(0, at);
  }
};

TEST_F(RenderTest, TheHostStartsWithItsScanlineRendererAsTheProductionRenderer) {
  Renderer* r = ip->GetCurrentRenderer();
  ASSERT_NE(r, nullptr);
  MSTR name;
  r->GetClassName(name);
  EXPECT_EQ(name, u"Default Scanline Renderer");
}

TEST_F(RenderTest, AGreyBoxIsLitAtTheCentreAndTheCornersAreTransparentBackground) {
  greyBoxScene();
  RenderedImage image = HostTest::renderFrame(camera, 0, 64, 48);
  ASSERT_EQ(image.error, "");
  ASSERT_EQ(image.rowsDone, 48);
  EXPECT_FALSE(image.aborted);
  // The centre ray meets the front face at about (0.58, -10, 9.42), the omni 90 units straight in front:
  // 0.62 times a cosine of 0.99996.
  const AColor centre = image.at(32, 24);
  // 0.62 x 0.99996 = 0.619975, which is well inside the tolerance.
  EXPECT_NEAR(centre.r, 0.62f, 1e-4f);
  // Compared exactly: the three channels start equal and go through the same arithmetic.
  EXPECT_EQ(centre.r, centre.g);
  EXPECT_EQ(centre.r, centre.b);
  EXPECT_EQ(centre.a, 1.0f);
  // The corner rays pass 37 units beside the box at its distance.
  for (auto [x, y] : {std::pair{0, 0}, {63, 0}, {0, 47}, {63, 47}})
    EXPECT_EQ(image.at(x, y), AColor(0.0f, 0.0f, 0.0f, 0.0f)) << x << "," << y;
}

TEST_F(RenderTest, NotificationsComeInTheRenderOrderWithTheRendersSizeAndTime) {
  greyBoxScene();
  AddingAtmos atmos;
  ip->AddAtmosphere(&atmos);
  RenderedImage image = HostTest::renderFrame(camera, 320, 64, 48);
  ASSERT_EQ(image.error, "");
  ASSERT_EQ(renderEvents.size(), 5u);
  // Written as numbers to pin the values too: render begins, evaluation, frame begins, frame ends,
  // render ends.
  const int codes[5] = {20, 57, 22, 23, 21};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(renderEvents[static_cast<size_t>(i)].code, codes[i]);
  EXPECT_EQ(renderEvents[0].width, 64);
  EXPECT_EQ(renderEvents[0].height, 48);
  EXPECT_EQ(renderEvents[1].time, 320);
  EXPECT_EQ(renderEvents[2].width, 64);
  EXPECT_EQ(renderEvents[2].time, 320);
  // One update for the frame, however many segments are shaded.
  EXPECT_EQ(atmos.updates, 1);
}

TEST_F(RenderTest, AnAtmosphericAddingRedRaisesEveryPixelAndTheThreadCountDoesNotChangeThePicture) {
  greyBoxScene();
  HostTest::setRenderThreads(8);
  RenderedImage plain = HostTest::renderFrame(camera, 0, 64, 48);
  AddingAtmos atmos;
  atmos.add = Color(0.1f, 0.0f, 0.0f);
  ip->AddAtmosphere(&atmos);
  RenderedImage eight = HostTest::renderFrame(camera, 0, 64, 48);
  // Each of the eight threads must have shaded at least one segment.
  EXPECT_EQ(atmos.threads.size(), 8u);
  HostTest::setRenderThreads(1);
  // Emptied so that the next count covers the single-threaded render alone.
  atmos.threads.clear();
  RenderedImage one = HostTest::renderFrame(camera, 0, 64, 48);
  EXPECT_EQ(atmos.threads.size(), 1u);
  ASSERT_EQ(plain.pixels.size(), 64u * 48u);
  ASSERT_EQ(eight.pixels.size(), plain.pixels.size());
  for (size_t i = 0; i < plain.pixels.size(); ++i) {
    // Exact equality holds only if the effect is applied once per pixel, with the same float
    // addition as here. A background pixel goes from 0 to 0.1.
    EXPECT_EQ(eight.pixels[i].r, plain.pixels[i].r + 0.1f) << i;
    EXPECT_EQ(eight.pixels[i].g, plain.pixels[i].g) << i;
    EXPECT_EQ(eight.pixels[i].a, plain.pixels[i].a) << i;
    // Bit-for-bit the same picture is expected, so no pixel may depend on which thread renders it
    // or when.
    EXPECT_EQ(one.pixels[i], eight.pixels[i]) << i;
  }
}

TEST_F(RenderTest, AnAbortAfterTheFirstRowKeepsThatRowAndStillEndsTheRender) {
  greyBoxScene();
  // With one thread the rows come one after another, which makes the number of finished rows
  // predictable.
  HostTest::setRenderThreads(1);
  AddingAtmos atmos;
  atmos.add = Color(0.0f, 0.0f, 0.5f);
  atmos.abortAtFirst = true;
  ip->AddAtmosphere(&atmos);
  RenderedImage image = HostTest::renderFrame(camera, 0, 64, 48);
  EXPECT_TRUE(image.aborted);
  // The request comes at the first segment of row 0, yet the row is finished before the render
  // stops.
  EXPECT_EQ(image.rowsDone, 1);
  // A background pixel of the finished row: 0 plus the effect's 0.5 of blue. The same column in
  // the next row was never reached and stays zero.
  EXPECT_EQ(image.at(10, 0).b, 0.5f);
  EXPECT_EQ(image.at(10, 1), AColor(0.0f, 0.0f, 0.0f, 0.0f));
  // An aborted render sends as many notifications as a full one, so handlers that pair begin with
  // end stay balanced.
  ASSERT_EQ(renderEvents.size(), 5u);
  EXPECT_EQ(renderEvents[3].code, NOTIFY_POST_RENDERFRAME);
  EXPECT_EQ(renderEvents[4].code, NOTIFY_POST_RENDER);
  // The next render starts afresh.
  atmos.abortAtFirst = false;
  // Full height again: the earlier abort request does not carry over into a new render.
  EXPECT_EQ(HostTest::renderFrame(camera, 0, 64, 48).rowsDone, 48);
}

TEST_F(RenderTest, BadRequestsFailBeforeAnyNotification) {
  greyBoxScene();
  // A node without an object, for the case where a node is given but holds no camera.
  INode* empty = ip->CreateObjectNode(nullptr, u"NoCamera");
  const struct {
    INode* camera;
    int width, height;
  } cases[] = {{camera, 0, 48}, {camera, 64, -1}, {nullptr, 64, 48}, {empty, 64, 48}};
  for (const auto& c : cases) {
    RenderedImage image = HostTest::renderFrame(c.camera, 0, c.width, c.height);
    EXPECT_NE(image.error, "") << c.width << " " << c.height;
    EXPECT_TRUE(image.pixels.empty());
  }
  // Checked once after the four cases, so none of them may have sent anything.
  EXPECT_TRUE(renderEvents.empty());
}

// 100000 x 100000 pixels take 1.6 TB as colours: refused before the render begins, with the size named.
TEST_F(RenderTest, APictureTooLargeForMemoryIsRefusedBeforeAnyNotification) {
  greyBoxScene();
  RenderedImage image = HostTest::renderFrame(camera, 0, 100000, 100000);
  EXPECT_NE(image.error.find("100000 x 100000"), std::string::npos) << image.error;
  EXPECT_TRUE(image.pixels.empty());
  EXPECT_TRUE(renderEvents.empty());
  // The refusal must leave the host able to render.
  EXPECT_EQ(HostTest::renderFrame(camera, 0, 64, 48).rowsDone, 48);
}

TEST_F(RenderTest, AFailureInsideTheRenderStillEndsItAndTheNextRenderWorks) {
  greyBoxScene();
  FailingAtmos atmos;
  ip->AddAtmosphere(&atmos);
  RenderedImage image = HostTest::renderFrame(camera, 0, 64, 48);
  EXPECT_NE(image.error.find("the effect's update failed"), std::string::npos) << image.error;
  std::vector<int> codes;
  for (const RenderEvent& e : renderEvents) codes.push_back(e.code);
  // The effect fails after the evaluation notice and before the frame begins, so both frame
  // notifications are missing, but the end of the render is still announced.
  EXPECT_EQ(codes, (std::vector<int>{NOTIFY_PRE_RENDER, NOTIFY_RENDER_PREEVAL, NOTIFY_POST_RENDER}));
  // Without this the same effect would fail the next render too.
  ip->DeleteAtmosphere(0);
  renderEvents.clear();
  image = HostTest::renderFrame(camera, 0, 64, 48);
  EXPECT_EQ(image.error, "");
  EXPECT_EQ(image.rowsDone, 48);
  EXPECT_EQ(renderEvents.size(), 5u);
}

TEST_F(RenderTest, AMeshAnswersUVWOnAFaceByBarycentricInterpolationOfItsMapChannel) {
  // One triangle (0,0,0) (4,0,0) (0,4,0) with map vertices A (0.1,0.2,0), B (0.9,0.2,0), C (0.1,0.8,0).
  TriObject* tri = CreateNewTriObject();
  Mesh& mesh = tri->GetMesh();
  mesh.setNumVerts(3);
  mesh.setVert(0, Point3(0.0f, 0.0f, 0.0f));
  mesh.setVert(1, Point3(4.0f, 0.0f, 0.0f));
  mesh.setVert(2, Point3(0.0f, 4.0f, 0.0f));
  mesh.setNumFaces(1);
  // Vertex order fixes the meaning of the barycentric coordinates: x weighs vertex 0, y vertex 1
  // and z vertex 2.
  mesh.faces[0].setVerts(0, 1, 2);
  // Only channel 1 is set up, so that the probe's question for channel 5 meets a channel that is
  // not there.
  mesh.setMapSupport(1, TRUE);
  mesh.setNumMapVerts(1, 3);
  mesh.mapVerts(1)[0] = UVVert(0.1f, 0.2f, 0.0f);
  mesh.mapVerts(1)[1] = UVVert(0.9f, 0.2f, 0.0f);
  mesh.mapVerts(1)[2] = UVVert(0.1f, 0.8f, 0.0f);
  mesh.mapFaces(1)[0].setTVerts(0, 1, 2);
  INode* node = ip->CreateObjectNode(tri);
  // The material's block holds the map and lets it go with the material.
  auto* probePtr = new UVWProbeMap;
  // Stays valid until TearDown deletes the material, so the results can be read after the render.
  UVWProbeMap& probe = *probePtr;
  material = static_cast<StdMat*>(CreateInstance(MATERIAL_CLASS_ID, DMTL_CLASS_ID));
  material->GetParamBlock(0)->SetValue(stdmtl_diffuse_map, 0, static_cast<Texmap*>(probePtr));
  node->SetMtl(material);
  // A camera above (1, 1) looking down: the one pixel's ray meets the triangle at (1, 1, 0), where the
  // barycentric coordinates are (0.5, 0.25, 0.25).
  camera = ip->CreateObjectNode(new GenCamera);
  // The axes are left unturned, so the camera's view along its negative z points straight down.
  Matrix3 tm;
  tm.SetTrans(Point3(1.0f, 1.0f, 10.0f));
  camera->SetNodeTM(0, tm);
  // One pixel, so that the probe keeps the values of the point worked out above.
  RenderedImage image = HostTest::renderFrame(camera, 0, 1, 1);
  ASSERT_EQ(image.error, "");
  EXPECT_NEAR(probe.bary.x, 0.5f, 1e-6f);
  EXPECT_NEAR(probe.bary.y, 0.25f, 1e-6f);
  // 0.5 A + 0.25 B + 0.25 C
  EXPECT_NEAR(probe.uvw1.x, 0.3f, 1e-6f);
  // 0.5 x 0.2 + 0.25 x 0.2 + 0.25 x 0.8 = 0.1 + 0.05 + 0.2 = 0.35.
  EXPECT_NEAR(probe.uvw1.y, 0.35f, 1e-6f);
  EXPECT_EQ(probe.uvw1.z, 0.0f);
  // A channel the mesh lacks.
  EXPECT_EQ(probe.uvw5, Point3(0.0f, 0.0f, 0.0f));
}

TEST_F(RenderTest, TheMotionBlurQueryAnswersOffUnlessATestSetsAnInterval) {
  RenderGlobalContext rgc;
  // 0 means that motion blur is off; when it is on, the same call returns an address.
  EXPECT_EQ(rgc.Execute(RENDER_MOTION_BLUR_QUERY), 0);
  greyBoxScene();
  HostTest::setRenderMotionBlur(true, -80, 80, 3);
  struct Seen {
    static void proc(void* param, NotifyInfo* info) {
      auto* rgc = static_cast<RenderGlobalContext*>(info->callParam);
      // The returned integer is the address of three ints, in the order given to
      // setRenderMotionBlur; off turns into a null pointer.
      auto* v = reinterpret_cast<const int*>(rgc->Execute(RENDER_MOTION_BLUR_QUERY));
      // Copies the values during the callback, so nothing relies on the pointer after the render.
      if (v) *static_cast<std::vector<int>*>(param) = {v[0], v[1], v[2]};
    }
  };
  std::vector<int> seen;
  RegisterNotification(Seen::proc, &seen, NOTIFY_PRE_RENDERFRAME);
  HostTest::renderFrame(camera, 0, 4, 4);
  // Takes the same function and parameter as the registration, and must come before seen goes out
  // of scope, since the handler writes to it.
  UnRegisterNotification(Seen::proc, &seen);
  // Switched off here because TearDown does not make this call itself.
  HostTest::setRenderMotionBlur(false);
  EXPECT_EQ(seen, (std::vector<int>{-80, 80, 3}));
}

}  // namespace
