// The particle shader object's render road driven as the host drives it (render begin, render frame, frame
// end, render end) over spray particle systems of the host: motion blur, empty and deleted entries, fog
// without a tree, the foam warning, the feature bits, the count multiplier, the glass and a linked liquid.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <unistd.h>

#include "cache/KestrixFrame.h"
#include "kyxutils/MeshDistanceMeasurerDll.h"
#include "max/render/ParticleShaderMaxGUI.h"
#include "max/render/RendGlobalMax.h"
#include "max/render/RenderDescriptors.h"
#include "max/simulator/IParticleShader3dsMax.h"
#include "max/simulator/LiquidSimObjMax.h"
#include "max/viewport/RendComponentMaxGUI.h"
#include "platform/host/INode.h"
#include "platform/host/IParamBlock2.h"
#include "platform/host/Interface.h"
#include "platform/host/MAXScript.h"
#include "platform/host/SprayObject.h"
#include "platform/host/Texmap.h"
#include "shading/ParticleShader.h"
#include "shading/Transform12.h"
#include "sim/core/frame/FrameDataArray.h"
#include "sim/core/frame/KestrixFrameData.h"
#include "sim/mesher/DisplacementFade.h"
#include "tests/kyxutils/LogTestSupport.h"

namespace {

constexpr TimeValue kFrame10 = 10 * GetTicksPerFrame();

class ParticleShaderRender : public ::testing::Test {
 protected:
  void SetUp() override {
    HostTest::resetScene();
    setRendGlobals(&globals);
    shader = static_cast<ParticleShaderMaxGUI*>(getParticleShaderMaxGUIDesc()->Create(FALSE));
    ASSERT_NE(shader, nullptr);
    shaderNode = GetCOREInterface()->CreateObjectNode(shader, u"Shader");
    pb = shader->pblock2;
  }
  void TearDown() override {
    shader->onRenderEnd();
    HostTest::resetScene();
    setRendGlobals(nullptr);
  }
  // A spray of `count` particles at frame 10 (one a frame from frame 10 - count + 1 on), named name.
  INode* addSpray(const char16_t* name, int count) {
    auto* spray = static_cast<SprayObject*>(GetSprayDesc()->Create(FALSE));
    spray->pblock2->SetValue(spray_birth_rate, 0, 1.0f);
    spray->pblock2->SetValue(spray_start, 0, 11 - count);
    spray->pblock2->SetValue(spray_life, 0, 30);
    INode* node = GetCOREInterface()->CreateObjectNode(spray, name);
    pb->Append(pb_ps_part_systems, 1, &node);
    return node;
  }
  // Render begin and one frame at frame 10, the renderer's motion blur on or off; the frame is left open.
  void renderFrame(bool rendererBlur) {
    shader->onRenderBegin(true);
    ASSERT_NE(shader->rendererShader, nullptr);
    shader->onRenderFrame(kFrame10, true, rendererBlur ? 1 : 0, kFrame10 - 80, kFrame10 + 80);
  }
  VolumeShader* volume() { return shader->rendererShader->getShader(); }
  ParticleShaderCommon* common() { return shader->rendererShader->getCommon(); }

  RendGlobalMax globals;
  ParticleShaderMaxGUI* shader = nullptr;
  INode* shaderNode = nullptr;
  IParamBlock2* pb = nullptr;
};

TEST_F(ParticleShaderRender, MotionBlurFollowsTheRendererUnlessForced) {
  addSpray(u"Spray", 10);
  struct Case {
    int moblur;
    bool renderer;
    bool on;
  };
  for (const Case c : {Case{0, true, true}, Case{0, false, false}, Case{2, true, false}, Case{1, false, true}}) {
    SCOPED_TRACE(c.moblur);
    SCOPED_TRACE(c.renderer);
    pb->SetValue(pb_ps_moblur, 0, c.moblur);
    renderFrame(c.renderer);
    EXPECT_EQ(volume()->settings.motionBlurOn, c.on);
    EXPECT_EQ(shader->gatherer.motionBlurOn, c.on);
    EXPECT_EQ(shader->lastBuild.gathered, 10);
    shader->onRenderFrameEnd();
    shader->onRenderEnd();
  }
}

TEST_F(ParticleShaderRender, EmptyAndDeletedEntriesAreSkippedAndTheOthersIndexed) {
  addSpray(u"Before", 10);
  // Born from frame 50 on: nothing at frame 10.
  INode* empty = addSpray(u"Empty", 10);
  static_cast<SprayObject*>(empty->GetObjectRef())->pblock2->SetValue(spray_start, 0, 50);
  INode* gone = addSpray(u"Gone", 5);
  addSpray(u"After", 7);
  GetCOREInterface()->DeleteNode(gone);
  ASSERT_EQ(pb->Count(pb_ps_part_systems), 4);
  const size_t mark = KyxTest::logMark();
  renderFrame(false);
  EXPECT_NE(KyxTest::logSince(mark).find("Skipping empty particle system Empty\n"), std::string::npos);
  EXPECT_EQ(shader->lastBuild.gathered, 17);
  EXPECT_TRUE(shader->lastBuild.treeBuilt);
  auto* data = static_cast<KestrixParticleShaderInterface*>(shader->GetInterface(KestrixIds::kParticleShaderInterface));
  ASSERT_NE(data->getParticleData(), nullptr);
  EXPECT_EQ(data->getParticleData()->getCount(), 17);
}

TEST_F(ParticleShaderRender, FogSplatsTheParticlesWithoutATree) {
  addSpray(u"Spray", 20);
  pb->SetValue(pb_ps_mode, 0, 4);
  renderFrame(false);
  EXPECT_EQ(shader->lastBuild.gathered, 20);
  EXPECT_FALSE(shader->lastBuild.treeBuilt);
  EXPECT_EQ(common()->points.count + common()->prts.count, 0);
  EXPECT_NE(common()->fogChannel.data, nullptr);
  // Texture maps see the fog grid's points in the world: the middle of the grid's box lies in the middle of
  // the particles, and the box's corners just beyond them (the splat's margin).
  const ParticleShaderRecord* record = shader->rendererShader->getRecord();
  const float* box = record->box;
  const float middle[3] = {(box[0] + box[3]) / 2, (box[1] + box[4]) / 2, (box[2] + box[5]) / 2};
  float world[3], low[3], high[3];
  Transform12::point(record->transforms[0], middle, world);
  Transform12::point(record->transforms[0], box, low);
  Transform12::point(record->transforms[0], box + 3, high);
  const float voxel = pb->GetFloat(pb_ps_fogres, kFrame10);
  for (int a = 0; a < 3; ++a) {
    SCOPED_TRACE(a);
    const float lo = common()->bboxMin[a], hi = common()->bboxMax[a];
    EXPECT_NEAR(world[a], (lo + hi) / 2, voxel);
    EXPECT_LE(low[a], lo + 1e-3f);
    EXPECT_GE(high[a], hi - 1e-3f);
    EXPECT_GT(low[a], lo - 4 * voxel - (hi - lo));
    EXPECT_LT(high[a], hi + 4 * voxel + (hi - lo));
  }
  // Fog mode hands out the volume shader, not the particles.
  auto* particles =
      static_cast<KestrixParticleShaderInterface*>(shader->GetInterface(KestrixIds::kParticleShaderInterface));
  auto* volumes = static_cast<KestrixVolumeShaderInterface*>(shader->GetInterface(KestrixIds::kVolumeShaderInterface));
  EXPECT_EQ(particles->getParticleData(), nullptr);
  EXPECT_EQ(volumes->getVolumeShader(nullptr, nullptr, nullptr), volume());
  pb->SetValue(pb_ps_mode, 0, 3);
  EXPECT_EQ(volumes->getVolumeShader(nullptr, nullptr, nullptr), nullptr);
  EXPECT_NE(particles->getParticleData(), nullptr);
}

TEST_F(ParticleShaderRender, FoamWithoutALinkedLiquidWarnsOncePerFrameUnlessMuted) {
  addSpray(u"Sim_Foam", 10);
  addSpray(u"Sim_MoreFoam", 10);
  renderFrame(false);
  EXPECT_EQ(shader->lastBuild.foamWarnings, 1);
  shader->onRenderFrameEnd();
  shader->onRenderFrame(kFrame10 + 160, true, 0, 0, 0);
  EXPECT_EQ(shader->lastBuild.foamWarnings, 1);
  shader->onRenderFrameEnd();
  // Bit 1 of "dontshow" mutes it.
  pb->SetCount(pb_ps_dontshow, 1);
  pb->SetValue(pb_ps_dontshow, 0, 1 << ParticleShaderMaxGUI::kFoamWithoutLiquidBit, 0);
  shader->onRenderFrame(kFrame10, true, 0, 0, 0);
  EXPECT_EQ(shader->lastBuild.foamWarnings, 0);
}

TEST_F(ParticleShaderRender, SubgroupAboveWaterAndSplashesSetFeatureBitZero) {
  addSpray(u"Spray", 5);
  struct Case {
    int mode;
    int subgroup;
    uint32_t bits;
  };
  const Case cases[] = {{3, 0, 0u}, {3, 2, 1u}, {2, 0, 1u}, {3, 1, 2u}, {3, 3, 8u}, {3, 4, 4u}, {0, 2, 1u}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode * 10 + c.subgroup);
    pb->SetValue(pb_ps_mode, 0, c.mode);
    pb->SetValue(pb_ps_subgroup, 0, c.subgroup);
    shader->onRenderBegin(true);
    shader->prepareRenderData(kFrame10);
    EXPECT_EQ(common()->shaderFlags & 0xF, c.bits);
    EXPECT_EQ(common()->renderMode, c.mode);
    EXPECT_NE(volume()->flags & VolumeShader::kIdentityTransforms, 0u);
    EXPECT_NE(volume()->flags & VolumeShader::kProbabilisticBounces, 0u);
    shader->onRenderEnd();
  }
}

TEST_F(ParticleShaderRender, CountMultiplierThreeTriplesTheGatheredParticles) {
  addSpray(u"Spray", 30);
  pb->SetValue(pb_ps_cntmul, 0, 3.0f);
  renderFrame(false);
  EXPECT_EQ(shader->lastBuild.gathered, 30);
  EXPECT_EQ(common()->points.count, 90);
}

TEST_F(ParticleShaderRender, SizeByAgeHoldsTheSizeMultiplierOfEveryTickOfTheRange) {
  addSpray(u"Spray", 5);
  pb->SetValue(pb_ps_szmul_pa, 0, 1);
  pb->SetValue(pb_ps_szmul, 0, 2.5f);
  GetCOREInterface()->SetAnimRange(Interval(0, 1000));
  shader->onRenderBegin(true);
  EXPECT_EQ(shader->RenderBegin(0, 0), 1);
  ASSERT_EQ(common()->sizeByAge.count, 1001);
  EXPECT_EQ(common()->sizeByAge[0], 2.5f);
  EXPECT_EQ(common()->sizeByAge[1000], 2.5f);
}


TEST_F(ParticleShaderRender, ARangeTooLongForTheTableRendersWithoutSizeByAge) {
  addSpray(u"Spray", 5);
  pb->SetValue(pb_ps_szmul_pa, 0, 1);
  // 2^31 ticks and one: more entries than the table can count.
  GetCOREInterface()->SetAnimRange(Interval(0, 0x7FFFFFFF));
  shader->onRenderBegin(true);
  EXPECT_FALSE(shader->fillSizeByAge());
  EXPECT_EQ(common()->sizeByAge.count, 0);
  // The render goes on: no render error, and the frame gathers its particles.
  EXPECT_EQ(globals.renderErrorRaised.load(), 0);
  shader->onRenderFrame(kFrame10, true, 0, 0, 0);
  EXPECT_EQ(shader->lastBuild.gathered, 5);
}

// The glass object reaches the shading with its node's inverse transforms at the shutter's open and close;
// the renderer's surface hook decides what it does. Frame end lets it go.
TEST_F(ParticleShaderRender, TheGlassReachesTheShadingWithItsInverseTransformsForOneFrame) {
  addSpray(u"Spray", 5);
  ExecuteMAXScriptScript(u"Box name:\"Pane\" length:4 width:4 height:4 pos:[7,-2,3]\n", 0, FALSE);
  INode* pane = GetCOREInterface()->GetINodeByName(u"Pane");
  ASSERT_NE(pane, nullptr);
  pb->SetValue(pb_ps_useglass, 0, 1);
  pb->SetValue(pb_ps_glass, 0, pane);
  renderFrame(false);
  ASSERT_NE(common()->glassMesh, nullptr);
  EXPECT_EQ(shader->GetReference(2)->ClassID(), Class_ID(0x18071679, 0x145247eb));
  // Rows of the inverse of a translation by (7, -2, 3): the identity, then (-7, 2, -3).
  const float expected[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, -7, 2, -3};
  for (int k = 0; k < 2; ++k)
    for (int i = 0; i < 12; ++i) EXPECT_NEAR(common()->glassInvTm[k][i], expected[i], 1e-5f) << k << ", " << i;
  shader->onRenderFrameEnd();
  EXPECT_EQ(common()->glassMesh, nullptr);
  EXPECT_EQ(shader->GetReference(2), nullptr);
}

namespace {

class FlatMap : public Texmap {
 public:
  AColor EvalColor(ShadeContext&) override { return AColor(0.5f, 0.5f, 0.5f, 1.0f); }
};

}  // namespace

// A linked liquid displaces the particles through its render component's fade record: each frame's
// preparation brings the record's measurer to the fade object the component names at that frame, so that a
// fade object taken away no longer fades.
TEST_F(ParticleShaderRender, ALinkedDisplacedLiquidFadesByTheFadeObjectOfTheFrame) {
  KYXUtils::MeshDistanceMeasurerDll::load();
  addSpray(u"Spray", 5);
  auto* sim = new LiquidSimObjMax(false);
  INode* simNode = GetCOREInterface()->CreateObjectNode(sim, u"Liquid");
  RendComponentMaxGUI* rend = getRendComponent(simNode);
  ASSERT_NE(rend, nullptr);
  ExecuteMAXScriptScript(u"Box name:\"Fader\" length:4 width:4 height:4 pos:[10,0,0]\n", 0, FALSE);
  INode* fader = GetCOREInterface()->GetINodeByName(u"Fader");
  ASSERT_NE(fader, nullptr);
  rend->setInt("rendMode", 0, 4, 0);
  rend->setInt("displacement", 0, 1, 0);
  rend->setTexmap("displ2", 0, new FlatMap, 0);
  rend->setInt("usefadeobj", 0, 1, 0);
  rend->setNode("fadeobj", 0, fader, 0);
  pb->SetValue(pb_ps_useliquid, 0, 1);
  pb->SetValue(pb_ps_liquid, 0, simNode);
  shader->onRenderBegin(true);
  shader->prepareRenderData(kFrame10);
  ASSERT_NE(rend->displacementFade, nullptr);
  MeshDistanceMeasurer* held = rend->displacementFade->fadeObjects;
  ASSERT_NE(held, nullptr);
  const float inside[3] = {10.0f, 0.0f, 2.0f}, outside[3] = {0.0f, 0.0f, 2.0f};
  EXPECT_TRUE(held->isInside(inside));
  EXPECT_FALSE(held->isInside(outside));
  shader->onRenderFrameEnd();
  rend->setNode("fadeobj", 0, nullptr, 0);
  shader->prepareRenderData(kFrame10);
  EXPECT_EQ(rend->displacementFade->fadeObjects, nullptr);
  shader->onRenderFrameEnd();
  shader->onRenderEnd();
  rend->releaseMeshBuilding();
  KYXUtils::MeshDistanceMeasurerDll::unload();
}

// With a linked liquid whose frame the shader holds, texture maps see the particles as on the liquid itself:
// from its grid into the world, in the object space of its frame's grid, within that frame's grid box.
TEST_F(ParticleShaderRender, ALinkedLiquidsFrameGivesTheTextureMapsItsGrid) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::temp_directory_path() / ("kyx-particle-shader-liquid-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const std::string pattern = (folder / "Liquid_####.ekv").string();
  {
    // 5 x 3 x 2 cells of 0.5.
    KestrixFrameData* frame = nullptr;
    const float size[3] = {5.0f, 3.0f, 2.0f};
    ASSERT_TRUE(createEmptyFrame(frame, size, 0.5f, 0, false));
    frame->frameNumber = 10;
    ASSERT_EQ(frame->saveFrame(pattern.c_str(), 10, false), 0);
    releaseFrameDataRef(frame);
  }
  addSpray(u"Spray", 5);
  auto* sim = new LiquidSimObjMax(false);
  INode* simNode = GetCOREInterface()->CreateObjectNode(sim, u"Liquid");
  RendComponentMaxGUI* rend = getRendComponent(simNode);
  ASSERT_NE(rend, nullptr);
  rend->setString("rendinput", 0, pattern.c_str(), 0);
  rend->setInt("sarg", 0, 1, 0);
  pb->SetValue(pb_ps_useliquid, 0, 1);
  pb->SetValue(pb_ps_liquid, 0, simNode);
  renderFrame(false);
  KestrixFrameData* frame = common()->liquidFrame;
  ASSERT_NE(frame, nullptr);
  ASSERT_TRUE(shader->lastBuild.treeBuilt);
  const ParticleShaderRecord* record = shader->rendererShader->getRecord();
  const float expectedBox[6] = {0, 0, 0, 5, 3, 2};
  for (int a = 0; a < 6; ++a) EXPECT_EQ(record->box[a], expectedBox[a]) << a;
  // The second takes the frame's cells back into its object space; the first takes the liquid's grid into
  // the world, undone by the liquid's own world-to-grid.
  float worldToGrid[12], cell[3], there[3], back[3];
  common()->liquidShader->getTransformAtTime(0.0f, worldToGrid);
  const float p[3] = {3.0f, 4.0f, 5.0f};
  Transform12::point(frame->gridTransform, p, cell);
  Transform12::point(record->transforms[1], cell, back);
  for (int a = 0; a < 3; ++a) EXPECT_NEAR(back[a], p[a], 1e-4f) << a;
  Transform12::point(record->transforms[0], p, there);
  Transform12::point(worldToGrid, there, back);
  for (int a = 0; a < 3; ++a) EXPECT_NEAR(back[a], p[a], 1e-4f) << a;
  shader->onRenderFrameEnd();
  shader->onRenderEnd();
  rend->releaseCurrentFrame();
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

TEST_F(ParticleShaderRender, AMaterialEditorRenderAndAHiddenNodePrepareNothing) {
  addSpray(u"Spray", 5);
  shader->onRenderBegin(true);
  shader->RenderBegin(0, RENDERBEGIN_IN_MEDIT);
  shader->onRenderFrame(kFrame10, true, 0, 0, 0);
  EXPECT_EQ(shader->lastBuild.gathered, 0);
  shader->RenderEnd(0);
  shaderNode->Hide(TRUE);
  shader->onRenderFrame(kFrame10, true, 0, 0, 0);
  EXPECT_EQ(shader->lastBuild.gathered, 0);
  shaderNode->Hide(FALSE);
  shader->onRenderFrame(kFrame10, true, 0, 0, 0);
  EXPECT_EQ(shader->lastBuild.gathered, 5);
  // A render of nothing (0 x 0, no duration) makes no renderer shader.
  shader->onRenderEnd();
  shader->onRenderBegin(false);
  EXPECT_EQ(shader->rendererShader, nullptr);
}

}  // namespace
