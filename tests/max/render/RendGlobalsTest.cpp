// The render globals through the host's render notifications, with an effect whose rendered simulators are
// render-instance doubles over parameter maps.
#include "max/render/RendGlobalMax.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "max/render/Atmos.h"
#include "max/render/RendererBridge.h"
#include "max/simulator/IniSettings.h"
#include "platform/host/INode.h"
#include "platform/host/Interface.h"
#include "platform/host/Renderer.h"
#include "tests/shading/ShadingDoubles.h"

// A rendered simulator: records the option words it was prepared with.
class GlobalsTestInstance : public RenderInstanceMax {
 public:
  INode* renderNode() override { return node; }
  VolumeShader* renderShader() override { return nullptr; }
  bool worldBox(float box[6]) override {
    for (int i = 0; i < 6; ++i) box[i] = i < 3 ? 0.0f : 1.0f;
    return true;
  }
  void prepareRenderData(TimeValue t, int a, int b, int options) override {
    prepared.push_back({t, a, b, options});
  }
  struct Call {
    TimeValue t;
    int a, b, options;
  };
  INode* node = nullptr;
  std::vector<Call> prepared;
};

class RendGlobalsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setRendGlobals(&globals);
    ip = GetCOREInterface();
    atmos = static_cast<Atmos*>(getAtmosDesc()->Create(FALSE));
    ip->AddAtmosphere(atmos);
    node = ip->CreateObjectNode(nullptr);
  }
  void TearDown() override {
    for (int i = ip->NumAtmospheric() - 1; i >= 0; --i)
      if (ip->GetAtmospheric(i) == atmos) ip->DeleteAtmosphere(i);
    setRendGlobals(nullptr);
  }
  void preRender(RendParams* params) {
    NotifyInfo info{NOTIFY_PRE_RENDER, params};
    onPreRender(nullptr, &info);
  }
  void preEval(TimeValue t) {
    NotifyInfo info{NOTIFY_RENDER_PREEVAL, &t};
    onRenderPreEval(nullptr, &info);
  }
  GlobalsTestInstance* addSimulator(ShadingTest::MapParams& params) {
    instances.push_back(std::make_unique<GlobalsTestInstance>());
    instances.back()->node = node;
    atmos->renderInstances.append({&params, instances.back().get()});
    return instances.back().get();
  }

  RendGlobalMax globals;
  Interface* ip = nullptr;
  Atmos* atmos = nullptr;
  INode* node = nullptr;
  std::vector<std::unique_ptr<GlobalsTestInstance>> instances;
};


TEST_F(RendGlobalsTest, PreEvaluationPreparesTheSimulatorsRenderingAsVolumes) {
  ShadingTest::MapParams volume, other;
  volume.set("rendMode", 0);
  other.set("rendMode", 1);
  GlobalsTestInstance* rendered = addSimulator(volume);
  GlobalsTestInstance* skipped = addSimulator(other);
  RendParams params;
  params.width = 160;
  params.height = 240;
  params.frameDur = 160.0f;
  preRender(&params);
  EXPECT_EQ(globals.inRender, 1);
  EXPECT_EQ(globals.renderActive, 1);
  preEval(480);
  ASSERT_EQ(rendered->prepared.size(), 1u);
  EXPECT_EQ(rendered->prepared[0].t, 480);
  EXPECT_EQ(rendered->prepared[0].a, 1);
  EXPECT_EQ(rendered->prepared[0].b, 1);
  EXPECT_EQ(rendered->prepared[0].options, 0x105);
  EXPECT_TRUE(skipped->prepared.empty());
  // The host's renderer gets the tree's 1024 slots without preallocation.
  EXPECT_TRUE(atmos->tree.enabled);
  EXPECT_EQ(atmos->tree.slotCount, 1024);
  EXPECT_FALSE(atmos->tree.preallocate);
  NotifyInfo post{NOTIFY_POST_RENDER, nullptr};
  onPostRender(nullptr, &post);
  EXPECT_EQ(globals.inRender, 0);
  EXPECT_EQ(globals.renderActive, 0);
  EXPECT_EQ(atmos->renderInstances.count, 0);
}

// A render of frame duration 0 and size 0 x 0 leaves the plug-in out; a render without parameters does not.
TEST_F(RendGlobalsTest, TheRenderSwitch) {
  ShadingTest::MapParams volume;
  GlobalsTestInstance* rendered = addSimulator(volume);
  RendParams empty;
  preRender(&empty);
  EXPECT_EQ(globals.inRender, 1);
  EXPECT_EQ(globals.renderActive, 0);
  preEval(0);
  EXPECT_TRUE(rendered->prepared.empty());
  EXPECT_FALSE(atmos->tree.enabled);
  NotifyInfo post{NOTIFY_POST_RENDER, nullptr};
  onPostRender(nullptr, &post);
  EXPECT_EQ(atmos->renderInstances.count, 1);

  preRender(nullptr);
  EXPECT_EQ(globals.renderActive, 1);
  preEval(0);
  EXPECT_EQ(rendered->prepared.size(), 1u);
}

// Two render threads report an error: one message reaches the host's log, and the render is stopped.
TEST_F(RendGlobalsTest, TwoErrorsInOneRenderGiveOneMessage) {
  int entries = 0;
  HostTest::setLogSink([&](DWORD, const std::string&) { ++entries; });
  preRender(nullptr);
  std::thread a([] { reportVolumeInitOutOfMemory(); });
  std::thread b([] { reportRenderError("second"); });
  a.join();
  b.join();
  HostTest::setLogSink(nullptr);
  EXPECT_EQ(entries, 1);
  EXPECT_EQ(globals.renderErrorRaised.load(), 1);
  EXPECT_TRUE(ip->CheckForRenderAbort());
  // The next render starts without the error.
  preRender(nullptr);
  EXPECT_EQ(globals.renderErrorRaised.load(), 0);
}

TEST_F(RendGlobalsTest, AnUnsavedSceneLogsUnderTheScenesFolder) {
  ASSERT_TRUE(ip->GetCurFilePath().empty());
  setIniSetting(kLoggingSection, kWriteLogPresetsKey, "1");
  preRender(nullptr);
  setIniSetting(kLoggingSection, kWriteLogPresetsKey, "0");
  std::string expected;
  for (const MCHAR* p = ip->GetDir(APP_SCENE_DIR); p && *p; ++p) expected += char(*p);
  expected += "_Kestrix_frames/rendering";
  const std::string path = globals.renderParamLog.logPath.c_str();
  // The logger keeps its dated files in a folder of its own beside the path it is given.
  EXPECT_EQ(path.compare(0, expected.size() - 9, expected.substr(0, expected.size() - 9)), 0) << path;
  EXPECT_NE(path.find("/rendering/"), std::string::npos) << path;
  EXPECT_NE(path.find(".rlog"), std::string::npos) << path;
}
