// One frame rendered in-process by the host's scanline renderer, with the render globals and the plug-in's
// effect registered as the plug-in registers them: the simulator's render component hears the render's five
// notifications in their order and leaves nothing of the render behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "max/simulator/ObjectRoutines.h"
#include "tests/cache/CacheTestSupport.h"
#include "tests/max/simulator/SimulatorFixture.h"
#include "tests/max/viewport/PlumePictureScene.h"

namespace {

// The render component with its render hooks recorded, each with what the component held when it was
// called.
class RenderCycleRend : public FireSimObjMax::RendFireComponentMax {
 public:
  using RendFireComponentMax::RendFireComponentMax;
  void onRenderBegin(bool hooksActive) override {
    RendFireComponentMax::onRenderBegin(hooksActive);
    heard.push_back("render begin " + std::to_string(volumeShaders.count));
  }
  void onPreRenderFrame(TimeValue t) override {
    RendFireComponentMax::onPreRenderFrame(t);
    heard.push_back("per-frame preparation " + std::to_string(t));
  }
  void onRenderFrame(double time, bool given, int on, int start, int end) override {
    RendFireComponentMax::onRenderFrame(time, given, on, start, end);
    nodesDuringFrame = GetCOREInterface()->GetRootNode()->NumberOfChildren();
    framesDuringFrame.push_back(getCurrentFrame() ? getCurrentFrame()->frameNumber : -1);
    heard.push_back("frame begin " + std::to_string(static_cast<int>(time)));
  }
  void onRenderFrameEnd() override {
    RendFireComponentMax::onRenderFrameEnd();
    heard.push_back("frame end");
  }
  void onRenderEnd() override {
    RendFireComponentMax::onRenderEnd();
    heard.push_back("render end " + std::to_string(volumeShaders.count));
  }
  std::vector<std::string> heard;
  int nodesDuringFrame = -1;
  std::vector<int> framesDuringFrame;
};

class RenderCycle : public SimulatorObject {
 protected:
  void SetUp() override {
    SimulatorObject::SetUp();
    ClassDirectory::GetClassDirectory().RemoveClass(&atmosDesc);
    // A burning frame where the scene's simulator reads its cache.
    ASSERT_EQ(PlumeScene::saveCubeFrame(root.path), 0);
    scene = std::make_unique<PlumeScene::Scene>(root.path);
    // The recording component takes over the blocks of the one the simulator made.
    FireSimObjMax* fire = scene->sim;
    RendComponentMaxGUI* made = fire->rendComp();
    rend = new RenderCycleRend(fire);
    rend->rendPB = made->rendPB;
    rend->previewPB = made->previewPB;
    rend->mesh = made->mesh;
    made->rendPB = made->previewPB = nullptr;
    fire->rendComponent = rend;
    fire->simComp()->rendComponent = rend;
    delete made;
  }
  void TearDown() override {
    scene.reset();
    SimulatorObject::TearDown();
  }

  HostScript::TempRoot root{"kyx-render-cycle"};
  std::unique_ptr<PlumeScene::Scene> scene;
  RenderCycleRend* rend = nullptr;
};

TEST_F(RenderCycle, TheComponentHearsTheRenderInOrderAndLeavesNothingBehind) {
  // Fire lights stand in for the burning volume during the render: the component makes its two at render
  // begin and deletes them at render end.
  rend->setInt("earg", 0, 1, 0);
  rend->setInt("al_enable", 0, 1, 0);
  rend->setInt("lights", 0, 2, 0);
  INode* sceneRoot = GetCOREInterface()->GetRootNode();
  const int nodesBefore = sceneRoot->NumberOfChildren();
  const TimeValue t = PlumeScene::kFrame * GetTicksPerFrame();
  const RenderedImage image = scene->render(1, 32, 24);
  ASSERT_TRUE(image.error.empty()) << image.error;
  const std::vector<std::string> expected = {"render begin 1", "per-frame preparation " + std::to_string(t),
                                             "frame begin " + std::to_string(t), "frame end", "render end 0"};
  EXPECT_EQ(rend->heard, expected);
  EXPECT_EQ(rend->renderingActive, 0);
  EXPECT_EQ(rend->nodesDuringFrame, nodesBefore + 2);
  EXPECT_EQ(sceneRoot->NumberOfChildren(), nodesBefore);
  auto* atmos = dynamic_cast<Atmos*>(findAtmos());
  ASSERT_NE(atmos, nullptr);
  EXPECT_EQ(atmos->renderInstances.count, 0);
  // The frame rendered: the component holds it.
  ASSERT_NE(rend->getCurrentFrame(), nullptr);
  EXPECT_EQ(rend->getCurrentFrame()->frameNumber, PlumeScene::kFrame);
}

// "prv_read_cache" 2 keeps no cache frame for the viewport: each render lets its frame go at its end and
// marks both previews stale, and the next render loads it again.
TEST_F(RenderCycle, WithoutACachePreviewEachRenderLoadsItsFrameAndLetsItGo) {
  rend->setInt("prv_read_cache", 0, 2, 0);
  for (int render = 0; render < 2; ++render) {
    rend->stateWord = 0;
    const RenderedImage image = scene->render(1, 32, 24);
    ASSERT_TRUE(image.error.empty()) << image.error;
    EXPECT_EQ(rend->getCurrentFrame(), nullptr) << render;
    EXPECT_EQ(rend->stateWord & RendComponentMaxGUI::kStateNewFrameData,
              RendComponentMaxGUI::kStateNewFrameData)
        << render;
  }
  EXPECT_EQ(rend->framesDuringFrame, (std::vector<int>{PlumeScene::kFrame, PlumeScene::kFrame}));
}

}  // namespace
