// The Nitrous GPU preview as the render component prepares it: the item made only on feature levels 30 and
// 50, the stride's clamping, the transmittance ramp, the emptied item without a frame, the item given back,
// a viewport redraw that turns the prepared item into textures and a draw on the recording device, and the
// item made again by the redraw after a device change.
#include <gtest/gtest.h>

#include <string>

#include "max/simulator/FireSimObjMax.h"
#include "max/viewport/KestrixViewportRenderer.h"
#include "max/viewport/RendComponentMaxGUI.h"
#include "platform/host/GraphicsDevice.h"
#include "tests/cache/CacheTestSupport.h"
#include "tests/max/simulator/SimulatorFixture.h"

namespace {

// A fire simulator whose render input is one smoke frame of 4 x 3 x 2 cells, with the Nitrous preview on.
struct GpuViewport : SimulatorObject {
  CacheTest::TempDir dir;
  std::string pattern = dir.file("gpu_####.ekv");
  FireSimObjMax* sim = nullptr;
  INode* node = nullptr;
  RendComponentMaxGUI* rend = nullptr;

  void SetUp() override {
    SimulatorObject::SetUp();
    NitrousTest::reset();
    auto frame = CacheTest::makeFrame(4, 3, 2, {2}, 0);
    frame->frameNumber = 0;
    ASSERT_EQ(frame->saveFrame(pattern.c_str(), 1u << 2, false), 0);
    node = addSimulator(sim);
    rend = sim->rendComp();
    rend->setString("rendinput", 0, pattern.c_str(), 0);
    rend->setInt("gpu_viewport", 0, 1, 0);
  }
  void TearDown() override {
    SimulatorObject::TearDown();
    NitrousTest::reset();
  }
};

TEST_F(GpuViewport, OnlyFeatureLevelsThirtyAndFiftyMakeTheItem) {
  const struct {
    int level;
    bool made;
  } cases[] = {{40, false}, {30, true}, {50, true}};
  for (const auto& c : cases) {
    rend->setGpuPreviewItem(nullptr);
    NitrousTest::settings().featureLevel = c.level;
    EXPECT_EQ(rend->prepareGPUViewport(0), c.made) << c.level;
    EXPECT_EQ(rend->gpuPreviewItem != nullptr, c.made) << c.level;
  }
  // With the preview off nothing is asked and nothing made.
  rend->setGpuPreviewItem(nullptr);
  rend->setInt("gpu_viewport", 0, 0, 0);
  EXPECT_TRUE(rend->prepareGPUViewport(0));
  EXPECT_EQ(rend->gpuPreviewItem, nullptr);
}

TEST_F(GpuViewport, TheStrideIsClampedToOneHundredAndOneAndTheGridFollowsIt) {
  const struct {
    int dwnsmp;
    float step;
    int32_t n[3];
  } cases[] = {{-5, 1.0f, {4, 3, 2}}, {1, 2.0f, {2, 2, 1}}, {250, 101.0f, {1, 1, 1}}};
  for (const auto& c : cases) {
    rend->setInt("prv_dwnsmp", 0, c.dwnsmp, 0);
    rend->stateWord |= 2;
    ASSERT_TRUE(rend->prepareGPUViewport(0)) << c.dwnsmp;
    KestrixViewportRenderer& item = *rend->gpuPreviewItem;
    EXPECT_EQ(item.downsample, c.step) << c.dwnsmp;
    EXPECT_EQ(item.nx, c.n[0]) << c.dwnsmp;
    EXPECT_EQ(item.ny, c.n[1]) << c.dwnsmp;
    EXPECT_EQ(item.nz, c.n[2]) << c.dwnsmp;
    EXPECT_EQ(item.transparencyValues.count, int64_t(c.n[0]) * c.n[1] * c.n[2]) << c.dwnsmp;
    EXPECT_EQ(rend->stateWord & 2, 0u) << c.dwnsmp;
  }
}

TEST_F(GpuViewport, WithoutOwnOpacityTheTransmittanceIsARampToTheSmokeExtinction) {
  rend->setInt("targ", 0, 0, 0);
  rend->setInt("rendstep", 0, 40, 0);
  rend->setFloat("gpu_gamma", 0, 2.0f, 0);
  rend->stateWord |= 2;
  ASSERT_TRUE(rend->prepareGPUViewport(0));
  KestrixViewportRenderer& item = *rend->gpuPreviewItem;
  const float value = rend->smokeTransmittanceLog(0);
  EXPECT_LT(value, 0.0f);
  ASSERT_EQ(item.transmittanceSource.count, 8000);
  EXPECT_EQ(item.transmittanceSource[0], 0.0f);
  EXPECT_FLOAT_EQ(item.transmittanceSource[7999], value * 7999.0f / 8000.0f);
  EXPECT_FLOAT_EQ(item.step, 0.4f);
  EXPECT_FLOAT_EQ(item.inverseGamma[0], 0.5f);
  // "earg" 1 turns emission on: its values, and the fire colours when the render data has them.
  EXPECT_NE(item.modeFlags & KestrixPreviewRendererBase::kModeFire, 0);
  EXPECT_EQ(item.emissionValues.count, item.transparencyValues.count);
  EXPECT_EQ(item.emissionColors.count, rend->emissionColorTable ? 8000 : 0);
}

TEST_F(GpuViewport, WithoutAFrameTheItemIsEmptiedAndNothingIsDrawn) {
  rend->stateWord |= 2;
  ASSERT_TRUE(rend->prepareGPUViewport(0));
  KestrixViewportRenderer* item = rend->gpuPreviewItem;
  ASSERT_GT(item->transparencyValues.count, 0);
  item->newData = 0;
  rend->setString("rendinput", 0, dir.file("missing_####.ekv").c_str(), 0);
  rend->releaseCurrentFrame();
  EXPECT_FALSE(rend->prepareGPUViewport(0));
  EXPECT_EQ(item->transparencyValues.count, 0);
  EXPECT_EQ(item->emissionValues.count, 0);
  EXPECT_EQ(item->illumination.count, 0);
  EXPECT_TRUE(item->newData);
}

TEST_F(GpuViewport, AViewportRedrawMakesTheItemsTexturesAndDrawsTheBox) {
  ASSERT_EQ(HostTest::drawRenderItems(0), 1);
  ASSERT_NE(rend->gpuPreviewItem, nullptr);
  // The volume of 4 x 3 x 2 preview cells, the illumination of the same size and the box's twelve triangles.
  EXPECT_EQ(NitrousTest::countCalls("TextureHandle::Initialize 6 4 3 2 23"), 2);
  EXPECT_EQ(NitrousTest::countCalls("IVirtualDevice::Draw 3 0 12"), 1);
  EXPECT_EQ(rend->stateWord & 2, 0u);
  // Nothing changed: the next redraw draws again from the same textures.
  HostTest::drawRenderItems(0);
  EXPECT_EQ(NitrousTest::countCalls("TextureHandle::Initialize 6"), 2);
  EXPECT_EQ(NitrousTest::countCalls("IVirtualDevice::Draw 3 0 12"), 2);
  // New frame data is staged and uploaded again.
  rend->stateWord |= 2;
  HostTest::drawRenderItems(0);
  EXPECT_EQ(NitrousTest::countCalls("TextureHandle::Initialize 6 4 3 2 23"), 4);
}

TEST_F(GpuViewport, AfterADeviceChangeTheRedrawMakesTheItemAgainWithItsVolume) {
  ASSERT_EQ(HostTest::drawRenderItems(0), 1);
  EXPECT_EQ(NitrousTest::countCalls("TextureHandle::Initialize 6 4 3 2 23"), 2);
  // The device lost its resources: the redraw gives the item back and makes a new one, whose volume and
  // illumination textures are made and drawn again.
  NitrousTest::settings().deviceLost = true;
  ASSERT_EQ(HostTest::drawRenderItems(0), 1);
  ASSERT_NE(rend->gpuPreviewItem, nullptr);
  EXPECT_EQ(NitrousTest::countCalls("TextureHandle::Initialize 6 4 3 2 23"), 4);
  EXPECT_EQ(NitrousTest::countCalls("IVirtualDevice::Draw 3 0 12"), 2);
  // The device is back: the item stays and draws from the same textures.
  NitrousTest::settings().deviceLost = false;
  ASSERT_EQ(HostTest::drawRenderItems(0), 1);
  EXPECT_EQ(NitrousTest::countCalls("TextureHandle::Initialize 6 4 3 2 23"), 4);
  EXPECT_EQ(NitrousTest::countCalls("IVirtualDevice::Draw 3 0 12"), 3);
}

TEST_F(GpuViewport, ItemsAreGivenBackAlwaysOrOnlyWhenTheDeviceLostThem) {
  ASSERT_TRUE(rend->prepareGPUViewport(0));
  ASSERT_NE(rend->gpuPreviewItem, nullptr);
  rend->getStreamlinesItem();
  rend->releaseViewportItems(true);
  EXPECT_NE(rend->gpuPreviewItem, nullptr);
  EXPECT_NE(rend->streamlinesItem, nullptr);
  NitrousTest::settings().deviceLost = true;
  rend->releaseViewportItems(true);
  EXPECT_EQ(rend->gpuPreviewItem, nullptr);
  EXPECT_EQ(rend->streamlinesItem, nullptr);
  NitrousTest::settings().deviceLost = false;
  ASSERT_TRUE(rend->prepareGPUViewport(0));
  rend->releaseViewportItems(false);
  EXPECT_EQ(rend->gpuPreviewItem, nullptr);
}

}  // namespace
