#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <vector>

#include "cache/CacheFileFormat.h"
#include "gui/win32/GuiThreadRegistry.h"
#include "kyxutils/BlackbodyTable.h"
#include "max/render/Atmos.h"
#include "max/render/RendGlobalMax.h"
#include "max/render/RendererBridge.h"
#include "max/simulator/FireSimObjMax.h"
#include "max/simulator/IVolumeShader3dsMax.h"
#include "max/simulator/LiquidSimObjMax.h"
#include "max/simulator/ObjectRoutines.h"
#include "max/viewport/RendComponentMaxGUI.h"
#include "platform/host/ClassDirectory.h"
#include "platform/host/HostMaps.h"
#include "platform/host/Primitives.h"
#include "platform/host/ToneOp.h"
#include "shading/VolumeShader.h"
#include "sim/core/frame/FrameDataArray.h"
#include "tests/cache/CacheTestSupport.h"
#include "tests/max/simulator/SimulatorFixture.h"

namespace {

// A fire simulator in the scene whose render input is a sequence of small smoke frames with cells of 2 units.
struct RendComponent : SimulatorObject {
  CacheTest::TempDir dir;
  std::string pattern = dir.file("plume_####.ekv");
  FireSimObjMax* sim = nullptr;
  INode* node = nullptr;
  RendComponentMaxGUI* rend = nullptr;

  void SetUp() override {
    SimulatorObject::SetUp();
    node = addSimulator(sim);
    rend = sim->rendComp();
    rend->setString("rendinput", 0, pattern.c_str(), 0);
  }
  void writeFrame(int n) {
    auto frame = CacheTest::makeFrame(4, 3, 2, {2}, 0);
    const float cells[12] = {2, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0};
    std::copy(cells, cells + 12, frame->gridTransform);
    frame->frameNumber = n;
    ASSERT_EQ(frame->saveFrame(pattern.c_str(), 1u << 2, false), 0);
  }
};

// The host's exposure control set to a tone operator for a scope, and back to none after it.
struct ExposureControlSet {
  ExposureControlSet(ToneOperatorInterface* tone, ToneOperator* op) : tone(tone) {
    tone->SetToneOperator(op);
  }
  ~ExposureControlSet() { tone->SetToneOperator(nullptr); }
  ToneOperatorInterface* tone;
};

TEST_F(RendComponent, ALoadThatBringsDataMarksBothPreviewsAndTheMesh) {
  writeFrame(0);
  rend->stateWord = 0;
  rend->meshTime = 160;
  const FrameLoadResult loaded = rend->loadCacheFrame(0, 0);
  EXPECT_EQ(loaded.code, FrameLoadResult::kLoaded);
  ASSERT_NE(rend->getCurrentFrame(), nullptr);
  EXPECT_EQ(rend->stateWord & RendComponentMaxGUI::kStateNewFrameData,
            RendComponentMaxGUI::kStateNewFrameData);
  EXPECT_EQ(rend->meshTime, TIME_NegInfinity);
  EXPECT_GE(rend->lastLoadStamp, 0);

  // The same frame again changes nothing.
  rend->stateWord = 0;
  rend->meshTime = 160;
  EXPECT_EQ(rend->loadCacheFrame(0, 0).code, FrameLoadResult::kUnchanged);
  EXPECT_EQ(rend->stateWord, 0u);
  EXPECT_EQ(rend->meshTime, 160);

  // A time without a file replaces the frame by nothing: the mesh is built again.
  EXPECT_EQ(rend->loadCacheFrame(5 * GetTicksPerFrame(), 1).code, FrameLoadResult::kNothing);
  EXPECT_EQ(rend->meshTime, TIME_NegInfinity);
}

TEST_F(RendComponent, ChangedSmoothingMarksBothPreviewsEvenWhenTheFrameIsTheSame) {
  writeFrame(0);
  ASSERT_EQ(rend->loadCacheFrame(0, 0).code, FrameLoadResult::kLoaded);
  rend->stateWord = 0;
  ASSERT_EQ(rend->loadCacheFrame(0, 0).code, FrameLoadResult::kUnchanged);
  EXPECT_EQ(rend->stateWord, 0u);
  rend->setInt("enablesmoothsmoke", 0, 1, 0);
  rend->loadCacheFrame(0, 0);
  EXPECT_EQ(rend->stateWord & RendComponentMaxGUI::kStateNewFrameData,
            RendComponentMaxGUI::kStateNewFrameData);
}

TEST_F(RendComponent, AProductionRenderRefusesOtherTimesUnlessTheLoadIsOfType1) {
  writeFrame(0);
  writeFrame(1);
  ASSERT_EQ(rend->loadCacheFrame(0, 0).code, FrameLoadResult::kLoaded);
  rend->stateWord |= KestrixRendComponentInterface::kStateRendering;
  rend->renderingActive = 1;
  const TimeValue next = GetTicksPerFrame();
  for (int type : {0, 2, 3}) {
    EXPECT_EQ(rend->loadCacheFrame(next, type).code, FrameLoadResult::kUnchanged) << "type " << type;
    EXPECT_EQ(rend->getCurrentFrame()->frameNumber, 0);
  }
  EXPECT_EQ(rend->loadCacheFrame(next, 1).code, FrameLoadResult::kLoaded);
  EXPECT_EQ(rend->getCurrentFrame()->frameNumber, 1);

  // A material-editor render is no production render.
  rend->stateWord |= KestrixRendComponentInterface::kStateMaterialEditor;
  EXPECT_EQ(rend->loadCacheFrame(0, 0).code, FrameLoadResult::kLoaded);
}

TEST_F(RendComponent, AFrameOfTheOtherUpAxisIsSwappedOnce) {
  writeFrame(0);
  rend->setInt("ifyz", 0, 1, 0);
  ASSERT_EQ(rend->loadCacheFrame(0, 0).code, FrameLoadResult::kLoaded);
  KestrixFrameData* frame = rend->getCurrentFrame();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->axisSwapped, 1);
  // Rows 1 and 2 exchanged, then row 1 negated.
  EXPECT_FLOAT_EQ(frame->gridTransform[5], -2.0f);
  EXPECT_FLOAT_EQ(frame->gridTransform[7], 2.0f);
  EXPECT_EQ(rend->loadCacheFrame(0, 0).code, FrameLoadResult::kUnchanged);
  EXPECT_EQ(frame->axisSwapped, 1);
  EXPECT_FLOAT_EQ(frame->gridTransform[5], -2.0f);
}

TEST_F(RendComponent, TheOpacityUnitScaleIsTheReciprocalOfTheMeanCellSize) {
  writeFrame(0);
  rend->setFloat("basedensityscale", 0, 1.0f, 0);
  rend->setInt("alphaunitscale", 0, 0, 0);
  EXPECT_EQ(rend->getOpacityUnitScale(), 1.0f);
  rend->setInt("alphaunitscale", 0, 1, 0);
  ASSERT_EQ(rend->loadCacheFrame(0, 0).code, FrameLoadResult::kLoaded);
  EXPECT_FLOAT_EQ(rend->getOpacityUnitScale(), 0.5f);
  EXPECT_FLOAT_EQ(rend->getDensityScale(nullptr), 0.5f);
  rend->setFloat("basedensityscale", 0, 3.0f, 0);
  EXPECT_FLOAT_EQ(rend->getOpacityUnitScale(), 1.5f);
  // A grid collapsed to a point answers 1 rather than infinity.
  std::fill(rend->getCurrentFrame()->gridTransform, rend->getCurrentFrame()->gridTransform + 12, 0.0f);
  EXPECT_EQ(rend->getOpacityUnitScale(), 1.0f);
}

TEST_F(RendComponent, ThePhysicalScaleIsTheToneOperatorsAnd1500WithoutOne) {
  auto* tone = dynamic_cast<ToneOperatorInterface*>(GetCOREInterface(TONE_OPERATOR_INTERFACE));
  ASSERT_NE(tone, nullptr);
  ASSERT_EQ(tone->GetToneOperator(), nullptr);
  EXPECT_EQ(rend->getHostFrameValue(0), 1500.0f);
  EXPECT_EQ(rend->getLegacyCurveScale(0), 1500.0f);
  ToneOperator exposure(80.0f);
  const ExposureControlSet set(tone, &exposure);
  EXPECT_EQ(rend->getHostFrameValue(0), 80.0f);
  // A scale of nothing is no scale: the fire tables divide by it.
  exposure.SetPhysicalUnit(0.0f, 0);
  EXPECT_EQ(rend->getHostFrameValue(0), 1500.0f);
}

TEST_F(RendComponent, UnmutingGrowsTheTableAndClearsOnlyItsBit) {
  rend->setCount("dontshow", 1);
  rend->setInt("dontshow", 0, 0x5, 0);
  rend->unmuteMessage(40);
  ASSERT_EQ(rend->getCount("dontshow"), 2);
  EXPECT_EQ(rend->getInt("dontshow", 0, 1), 0);
  rend->setInt("dontshow", 0, (1 << 8) | (1 << 9), 1);
  rend->unmuteMessage(40);
  EXPECT_EQ(rend->getInt("dontshow", 0, 1), 1 << 9);
  rend->unmuteMessage(2);
  EXPECT_EQ(rend->getInt("dontshow", 0, 0), 0x1);
  rend->unmuteMessage(-3);
  EXPECT_EQ(rend->getCount("dontshow"), 2);
  EXPECT_EQ(rend->getInt("dontshow", 0, 0), 0x1);
}

TEST_F(RendComponent, TheEffectsSettingsAreTakenAndTheGammaMultiplierBecomesAPower) {
  // The plug-in's own effect in place of the stand-in the simulator brought along.
  Interface* ip = GetCOREInterface();
  while (ip->NumAtmospheric() > 0) {
    ReferenceTarget* standIn = ip->GetAtmospheric(0);
    ip->DeleteAtmosphere(0);
    delete standIn;
  }
  auto* atmos = new Atmos();
  ip->AddAtmosphere(atmos);
  ASSERT_NE(atmos->pblock, nullptr);
  ASSERT_EQ(findAtmos(), atmos);
  ASSERT_EQ(atmos->GetParamBlock(0), atmos->pblock);
  const struct {
    float gammaMult;
    float power;
  } cases[] = {{0.5f, 2.0f}, {0.0001f, 0.0001f}, {0.00005f, 0.00005f}, {4.0f, 0.25f}};
  for (const auto& c : cases) {
    atmos->pblock->SetValue(pb_gamma_mult, 0, c.gammaMult);
    atmos->pblock->SetValue(pb_prob_rend, 0, 1);
    atmos->pblock->SetValue(pb_prob_samples, 0, 7);
    rend->takeAtmosSettings();
    EXPECT_FLOAT_EQ(atmos->getGammaPower(), c.power) << c.gammaMult;
    EXPECT_FLOAT_EQ(rend->getFloat("gamma_mult", 0, 0), c.gammaMult);
  }
  EXPECT_EQ(rend->getInt("prob_rend", 0, 0), 1);
  EXPECT_EQ(rend->getInt("prob_samples", 0, 0), 7);
  int camera = 0, secondary = 0;
  EXPECT_TRUE(atmos->getProbabilisticSamples(&camera, &secondary));
  EXPECT_EQ(camera, 7);
}

TEST_F(RendComponent, TheEmptyGridSizeIsClampedPerAxis) {
  const struct {
    const char* name;
    int axis;
    int value;
    int size;
  } cases[] = {{"empszy", 1, 0, 1}, {"empszy", 1, 25000, 10000}, {"empszx", 0, 37, 37}, {"empszz", 3, 50, 0}};
  for (const auto& c : cases) {
    rend->setInt(c.name, 0, c.value, 0);
    EXPECT_EQ(rend->getEmptyGridSize(c.axis, 0), c.size) << c.name << " " << c.value;
  }
}

TEST_F(RendComponent, EveryInstanceOfASimulatorHasTheSameComponentAndABoxNone) {
  INode* second = GetCOREInterface()->CreateObjectNode(sim);
  EXPECT_EQ(getRendComponent(node), rend);
  EXPECT_EQ(getRendComponent(second), rend);
  INode* box = GetCOREInterface()->CreateObjectNode(static_cast<Object*>(GetBoxDesc()->Create(FALSE)));
  EXPECT_EQ(getRendComponent(box), nullptr);
  EXPECT_EQ(getRendComponent(static_cast<INode*>(nullptr)), nullptr);
}

TEST_F(RendComponent, AShaderIsPreparedOncePerTime) {
  writeFrame(0);
  IVolumeShader3dsMax* shader = createVolumeShader3dsMax(node, sim);
  ASSERT_NE(shader, nullptr);
  EXPECT_TRUE(prepareRenderData(rend, shader, 0, true, false, kPrepareRenderFrame));
  EXPECT_NE(shader->getVolumeShader()->flags & VolumeShader::kGridBoxSet, 0u);
  EXPECT_NE(rend->emissionColorTable, nullptr);
  EXPECT_NE(rend->transparencyTable, nullptr);
  // The second call for the same time leaves the frame alone: a released frame stays released.
  rend->releaseCurrentFrame();
  EXPECT_FALSE(prepareRenderData(rend, shader, 0, true, false, kPrepareRenderFrame));
  EXPECT_EQ(rend->getCurrentFrame(), nullptr);
  EXPECT_TRUE(prepareRenderData(rend, shader, GetTicksPerFrame(), true, false, kPrepareRenderFrame));
  EXPECT_FALSE(prepareRenderData(rend, nullptr, 0, true, false, kPrepareRenderFrame));
  deleteVolumeShader3dsMax(shader);
}

// The default fire of a new simulator over a frame whose temperature runs from 800 to 4000 K: entry i of the
// fire table stands for 800 + 3200 * i / 8000 K, so entry 5500 is 3000 K, the default power curve's second
// key (power 1) and colour key (the black body's colour scaled to a largest channel of 1, red at 3000 K).
// With "blackbody" 0 the entry is that colour; with 1 it is scaled by the luminance 683 * Y(3000 K) / 1500,
// the physical scale without a tone operator (a tone operator's own otherwise). "blackbody" is clamped to
// 0..1 first. Entry 0 (800 K) has (next to) no power.
TEST_F(RendComponent, TheFireTableSpansTheFramesTemperatureRange) {
  auto frame = CacheTest::makeFrame(4, 3, 2, {1}, 0);
  frame->channels[1].min = 800.0f;
  frame->channels[1].max = 4000.0f;
  frame->frameNumber = 0;
  ASSERT_EQ(frame->saveFrame(pattern.c_str(), 1u << 1, false), 0);
  rend->setInt("earg", 0, 1, 0);
  rend->setInt("fire_opacity_mode", 0, 0, 0);
  rend->setFloat("emult", 0, 1.0f, 0);
  IVolumeShader3dsMax* shader = createVolumeShader3dsMax(node, sim);
  ASSERT_NE(shader, nullptr);
  ASSERT_TRUE(prepareRenderData(rend, shader, 0, true, false, kPrepareRenderFrame));
  deleteVolumeShader3dsMax(shader);
  ASSERT_FLOAT_EQ(rend->emissionRange[0], 800.0f);
  ASSERT_FLOAT_EQ(rend->emissionRange[1], 3200.0f);
  const float luminance = KYXUtils::getBlackbodyTable().xyz[3000].y * 683.0f / 1500.0f;
  const struct {
    float blackbody;
    float red;
    float physicalScale;
  } cases[] = {{0.0f, 1.0f, 0.0f},
               {-0.2f, 1.0f, 0.0f},
               {1.0f, luminance, 0.0f},
               {1.7f, luminance, 0.0f},
               {1.0f, luminance * 1500.0f / 80.0f, 80.0f}};
  auto* tone = dynamic_cast<ToneOperatorInterface*>(GetCOREInterface(TONE_OPERATOR_INTERFACE));
  ASSERT_NE(tone, nullptr);
  for (const auto& c : cases) {
    ToneOperator exposure(c.physicalScale);
    const ExposureControlSet set(tone, c.physicalScale > 0.0f ? &exposure : nullptr);
    rend->setFloat("blackbody", 0, c.blackbody, 0);
    rend->freeTables();
    rend->buildEmissionTablesAt(0);
    ASSERT_NE(rend->emissionColorTable, nullptr);
    const float* hot = rend->emissionColorTable + 3 * 5500;
    EXPECT_NEAR(hot[0], c.red, 1e-4f * c.red) << c.blackbody;
    EXPECT_GT(hot[0], hot[1]) << c.blackbody;
    EXPECT_GT(hot[1], hot[2]) << c.blackbody;
    EXPECT_LT(rend->emissionColorTable[0], 1e-6f * c.red) << c.blackbody;
  }
}

TEST_F(RendComponent, APreparationWritesTheRenderBlockToTheRenderParameterLog) {
  writeFrame(0);
  node->SetName(u"LoggedPlume");
  RendGlobalMax globals;
  const std::string log = dir.file("render.rlog");
  globals.renderParamLog.logPath = log.c_str();
  setRendGlobals(&globals);
  IVolumeShader3dsMax* shader = createVolumeShader3dsMax(node, sim);
  ASSERT_NE(shader, nullptr);
  EXPECT_TRUE(prepareRenderData(rend, shader, 0, true, false, kPrepareRenderFrame));
  deleteVolumeShader3dsMax(shader);
  setRendGlobals(nullptr);
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("LoggedPlume"), std::string::npos);
  EXPECT_NE(text.str().find("rendMode"), std::string::npos);
}

TEST_F(RendComponent, TheOptionWordsDecideWhetherARenderMayRefuseTheLoadAndWhetherTablesAreBuilt) {
  writeFrame(0);
  writeFrame(1);
  // 0x8AA0 sets bit 7 (refusable load always), 0x0105 neither bit of that option.
  const struct {
    uint16_t options;
    bool tables;
    int frameAfter;
  } cases[] = {{kPrepareAfterSimulatedFrame, false, 0}, {kPrepareRenderFrame, true, 1}};
  for (const auto& c : cases) {
    rend->stateWord = 0;
    rend->renderingActive = 0;
    rend->freeTables();
    rend->loadCacheFrame(0, 1);
    ASSERT_NE(rend->getCurrentFrame(), nullptr);
    ASSERT_EQ(rend->getCurrentFrame()->frameNumber, 0);
    rend->stateWord |= KestrixRendComponentInterface::kStateRendering;
    rend->renderingActive = 1;
    IVolumeShader3dsMax* shader = createVolumeShader3dsMax(node, sim);
    ASSERT_NE(shader, nullptr);
    EXPECT_TRUE(prepareRenderData(rend, shader, GetTicksPerFrame(), c.tables, false, c.options));
    ASSERT_NE(rend->getCurrentFrame(), nullptr);
    EXPECT_EQ(rend->getCurrentFrame()->frameNumber, c.frameAfter) << std::hex << c.options;
    EXPECT_EQ(rend->emissionColorTable != nullptr, c.tables) << std::hex << c.options;
    deleteVolumeShader3dsMax(shader);
  }
}

TEST_F(RendComponent, TheSmokeTransmittanceIsTheLogOfTheClampedTransparency) {
  rend->setInt("alphaunitscale", 0, 0, 0);
  rend->transparencyRange[1] = 2.0f;
  const struct {
    float smoketransp;
    int transpmode;
    float expected;
  } cases[] = {{0.0f, 0, std::log(1e-6f) * 2.0f},
               {0.0f, 1, 0.0f},
               {0.5f, 0, std::log(0.5f) * 2.0f},
               {0.75f, 1, std::log(0.25f) * 2.0f},
               {1.5f, 0, 0.0f}};
  for (const auto& c : cases) {
    rend->setFloat("smoketransp", 0, c.smoketransp, 0);
    rend->setInt("transpmode", 0, c.transpmode, 0);
    EXPECT_FLOAT_EQ(rend->smokeTransmittanceLog(0), c.expected) << c.smoketransp << " " << c.transpmode;
  }
}

TEST_F(RendComponent, ALiquidRendersItsSurfaceFromTheSmokePlaceAtRenderBegin) {
  LiquidSimObjMax* liquid = nullptr;
  addSimulator(liquid);
  RendComponentMaxGUI* liquidRend = liquid->rendComp();
  liquidRend->setInt("sarg", 0, 0, 0);
  rend->setInt("sarg", 0, 0, 0);
  liquidRend->adjustRenderBegin();
  rend->adjustRenderBegin();
  EXPECT_EQ(liquidRend->getInt("sarg", 0, 0), 1);
  EXPECT_EQ(rend->getInt("sarg", 0, 0), 0);
}

}  // namespace

namespace {

Texmap* newRendCheckerMap() {
  return static_cast<Texmap*>(CreateInstance(TEXMAP_CLASS_ID, CHECKER_CLASS_ID));
}

// The frame's cells are 2 units (G = 2 I maps object space to cells), the node stands at (10, 0, 0): the rows
// of the cells-to-world transform G^-1 N are 0.5 I and the translation (10, 0, 0), those of G^-1 0.5 I and 0.
TEST_F(RendComponent, APreparedShaderHoldsTheSlotMapsItsTransformRowsAndItsTime) {
  writeFrame(1);
  Texmap* fire = newRendCheckerMap();
  Texmap* displacement = newRendCheckerMap();
  ASSERT_NE(fire, nullptr);
  rend->setTexmap("etxt", 0, fire, 0);
  rend->setTexmap("displ2", 0, displacement, 0);
  Matrix3 at;
  at.SetTrans(Point3(10.0f, 0.0f, 0.0f));
  node->SetNodeTM(0, at);
  const float cellToWorld[12] = {0.5f, 0, 0, 0, 0.5f, 0, 0, 0, 0.5f, 10, 0, 0};
  const float gridToObject[12] = {0.5f, 0, 0, 0, 0.5f, 0, 0, 0, 0.5f, 0, 0, 0};
  for (int displacementOn : {0, 1}) {
    rend->setInt("displacement", 0, displacementOn, 0);
    IVolumeShader3dsMax* shader = createVolumeShader3dsMax(node, sim);
    ASSERT_NE(shader, nullptr);
    VolumeShaderRenderData* data = shader->getRenderData();
    ASSERT_NE(data, nullptr);
    ASSERT_TRUE(prepareRenderData(rend, shader, GetTicksPerFrame(), true, false, kPrepareRenderFrame));
    EXPECT_EQ(data->node, node);
    EXPECT_EQ(data->textures[0], fire);
    EXPECT_EQ(data->textures[6], displacementOn ? displacement : nullptr);
    for (int slot : {1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14, 15})
      EXPECT_EQ(data->textures[slot], nullptr);
    for (int i = 0; i < 12; ++i) {
      EXPECT_NEAR(data->cellToWorld[i], cellToWorld[i], 1e-5f) << i;
      EXPECT_NEAR(data->gridToObject[i], gridToObject[i], 1e-5f) << i;
    }
    // The hand-over tells the shader the time its maps are sampled at.
    EXPECT_EQ(data->sampleTime, GetTicksPerFrame());
    // After a simulated frame the shader is prepared but not handed over: its maps keep their time.
    ASSERT_TRUE(
        prepareRenderData(rend, shader, 2 * GetTicksPerFrame(), false, false, kPrepareAfterSimulatedFrame));
    EXPECT_EQ(data->sampleTime, GetTicksPerFrame());
    deleteVolumeShader3dsMax(shader);
  }
}

}  // namespace

namespace {

// Messages reach the person only from the host's user-interface thread: the test's thread is that thread for
// the scope.
struct RendTestOnUIThread {
  RendTestOnUIThread() : saved(getGuiThreadRegistry()->mainThreadId) { registerMainUIThread(); }
  ~RendTestOnUIThread() { getGuiThreadRegistry()->mainThreadId = saved; }
  uint32_t saved;
};

// Frames 0 and 1 loaded at the time halfway between them: with velocity blending ("frmblend" 1) the frames
// lack the grid velocity, so the blend falls back to interpolation (status 5): the user is told (message 32),
// but nothing is marked new and the mesh stays. With frame 1's cells three units instead of two the frames
// cannot be blended at all (status 2): frame 0 is shown, marked new, and the mesh stays. Every blending mode
// pairs particles by their ids: with a particle system written without the id channel the grids blend by
// interpolation ("frmblend" 0) and the system is left out (status 3): the user is told which system (message
// 7), the frame is marked new and the mesh is built again.
TEST_F(RendComponent, ABlendThatFellBackWarnsAndMarksNothingAFailedOneMarksTheFrameAlone) {
  const RendTestOnUIThread uiThread;
  const struct {
    int blending;
    float secondCell;
    bool particlesWithoutIds;
    int status;
    bool marked;
    bool meshRebuilt;
    const char* warning;
  } cases[] = {{1, 2.0f, false, FrameLoadResult::kBlendedFallback, false, false, "Grid Velocity"},
               {0, 3.0f, false, FrameLoadResult::kBlendFailed, true, false, nullptr},
               {0, 2.0f, true, FrameLoadResult::kBlendedWithoutIds, true, true, "ID channel"}};
  for (const auto& c : cases) {
    rend->releaseCurrentFrame();
    for (int n : {0, 1}) {
      auto frame = CacheTest::makeFrame(4, 3, 2, {2}, 0);
      const float cell = n == 0 ? 2.0f : c.secondCell;
      const float cells[12] = {cell, 0, 0, 0, cell, 0, 0, 0, cell, 0, 0, 0};
      std::copy(cells, cells + 12, frame->gridTransform);
      frame->frameNumber = n;
      if (c.particlesWithoutIds) {
        frame->setParticleSystemCount(1);
        KestrixFramePartSys* splashes = getFramePartSys(*frame, 0);
        ASSERT_NE(splashes, nullptr);
        splashes->name = "Splashes";
        splashes->count = 2;
        KYXUtils::KyxArray<uint8_t, int64_t> positions;
        ASSERT_TRUE(positions.setSize(2 * 12, nullptr, true));
        ASSERT_TRUE(splashes->compressChannel(0, 1, 6, positions, 3));
        splashes->channelMask = 0x1;
      }
      ASSERT_EQ(frame->saveFrame(pattern.c_str(), 1u << 2, false), 0);
    }
    rend->setInt("frmblend", 0, c.blending, 0);
    rend->stateWord = 0;
    rend->meshTime = 160;
    testing::internal::CaptureStderr();
    const FrameLoadResult result = rend->loadCacheFrame(GetTicksPerFrame() / 2, 0);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result.code, c.status) << said;
    EXPECT_EQ(rend->stateWord & RendComponentMaxGUI::kStateNewFrameData,
              c.marked ? RendComponentMaxGUI::kStateNewFrameData : 0u)
        << c.status;
    EXPECT_EQ(rend->meshTime, c.meshRebuilt ? TIME_NegInfinity : 160) << c.status;
    const std::string warning = c.warning ? c.warning : "Grid Velocity";
    EXPECT_EQ(said.find(warning) != std::string::npos, c.warning != nullptr) << said;
    if (c.particlesWithoutIds) {
      EXPECT_NE(said.find("Splashes"), std::string::npos) << said;
    }
    // A load of type 2 keeps the warning to itself.
    rend->releaseCurrentFrame();
    testing::internal::CaptureStderr();
    EXPECT_EQ(rend->loadCacheFrame(GetTicksPerFrame() / 2, 2).code, c.status);
    EXPECT_EQ(testing::internal::GetCapturedStderr().find(warning), std::string::npos);
  }
}

// An import that lowered the grid's resolution marks the frame; every load that shows such a frame says so
// (message 14), at error level, unless the user muted it.
TEST_F(RendComponent, AFrameDownsampledOnImportIsReported) {
  const RendTestOnUIThread uiThread;
  writeFrame(0);
  ASSERT_EQ(rend->loadCacheFrame(0, 1).code, FrameLoadResult::kLoaded);
  // The frame stays in the shared list while this test holds it, so the next load finds it there.
  KestrixFrameData* imported = addFrameDataRef(rend->getCurrentFrame(), false);
  ASSERT_NE(imported, nullptr);
  imported->flags |= 0x2;
  for (bool muted : {false, true}) {
    if (muted) {
      rend->setCount("dontshow", 1);
      rend->setInt("dontshow", 0, 1 << 14, 0);
    }
    rend->releaseCurrentFrame();
    testing::internal::CaptureStderr();
    EXPECT_EQ(rend->loadCacheFrame(0, 1).code, FrameLoadResult::kLoaded);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rend->getCurrentFrame(), imported);
    EXPECT_EQ(said.find("downsampled") != std::string::npos, !muted) << said;
    // Showing the same frame again is no load: nothing is said.
    testing::internal::CaptureStderr();
    EXPECT_EQ(rend->loadCacheFrame(0, 1).code, FrameLoadResult::kUnchanged);
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("downsampled"), std::string::npos);
  }
  rend->releaseCurrentFrame();
  releaseFrameDataRef(imported);
}

// A shading core whose displacement pre-computation is stopped at its first progress report, as when its
// memory runs out, behind a shader face of its own: the settings read fails.
class RendFailingSettingsCore : public VolumeShader {
 public:
  bool hasTexture(int textureIndex) override { return textureIndex == 6; }
  bool progressUpdate(int, int) override { return true; }
};

class RendFailingSettingsShader : public IVolumeShader3dsMax {
 public:
  explicit RendFailingSettingsShader(INode* node) {
    state.node = node;
    state.face = this;
  }
  VolumeShader* getVolumeShader() override { return &core; }
  ScanlineLightState* getLightState() override { return &state; }
  VolumeShaderRenderData* getRenderData() override { return &data; }
  void handOver(KestrixParams*, TimeValue) override { ++handOvers; }
  void updateRenderDataForFrame(KestrixParams* component, bool flag) override {
    updatedFor = component;
    frameFlags.push_back(flag);
  }
  RendFailingSettingsCore core;
  ScanlineLightState state;
  VolumeShaderRenderData data;
  int handOvers = 0;
  KestrixParams* updatedFor = nullptr;
  std::vector<bool> frameFlags;
};

TEST_F(RendComponent, ASettingsReadThatFailsIsNoSuccessAndStopsTheRenderOnce) {
  for (int n : {0, 1, 2}) writeFrame(n);
  rend->setInt("sarg", 0, 2, 0);
  rend->setInt("displacement", 0, 1, 0);
  rend->setFloat("displmul", 0, 1.0f, 0);
  rend->setInt("displ2d", 0, 1, 0);
  RendGlobalMax globals;
  setRendGlobals(&globals);
  // While the component renders, the render-frame words do not skip the displacement.
  rend->renderingActive = 1;
  RendFailingSettingsShader first(node), second(node);
  EXPECT_FALSE(prepareRenderData(rend, &first, 0, true, false, kPrepareRenderFrame));
  EXPECT_EQ(globals.renderErrorRaised.load(), 1);
  EXPECT_FALSE(prepareRenderData(rend, &second, 0, true, false, kPrepareRenderFrame));
  EXPECT_EQ(globals.renderErrorRaised.load(), 1);
  EXPECT_EQ(first.handOvers + second.handOvers, 0);
  // Without the displacement the same shader is prepared.
  rend->setInt("displacement", 0, 0, 0);
  EXPECT_TRUE(prepareRenderData(rend, &first, GetTicksPerFrame(), true, false, kPrepareRenderFrame));
  EXPECT_EQ(first.handOvers, 1);
  // The shader's per-frame update runs once per preparation with a frame; its flag is option 4, which the
  // render-frame words (bit 8) set only while the component does not render.
  rend->renderingActive = 0;
  EXPECT_TRUE(prepareRenderData(rend, &first, 2 * GetTicksPerFrame(), true, false, kPrepareRenderFrame));
  EXPECT_EQ(first.updatedFor, static_cast<KestrixParams*>(rend));
  EXPECT_EQ(first.frameFlags, (std::vector<bool>{false, true}));
  setRendGlobals(nullptr);
}

}  // namespace
