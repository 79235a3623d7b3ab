// The Nitrous preview item over the recording graphics device: what Realize uploads (buffers, volume and
// table textures) and what Display sets (effect variants, device states, effect parameters).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "kyxutils/KyxParallel.h"
#include "lmutils/base/WinThreadManager.h"
#include "max/viewport/KestrixViewportRenderer.h"
#include "platform/host/INode.h"
#include "platform/host/ViewExp.h"

namespace {

namespace Nit = MaxSDK::Graphics;

class FakeViewportOwner : public KestrixViewportRenderer::Owner {
 public:
  void setupPreviewLighting(INode*, TimeValue, KestrixPreviewRendererBase& renderer) override {
    ++lightingCalls;
    const float ambient[3] = {0.1f, 0.1f, 0.1f};
    renderer.setLights(lightsOn, ambient, 1.0f, false, lights.data(), int(lights.size()));
  }
  bool isShownInView(ViewExp*, INode*) override { return shown; }

  bool lightsOn = false;
  std::vector<KestrixPreviewRendererBase::PrvLightProps> lights{
      {{1.0f, 1.0f, 1.0f}, {100000.0f, -100000.0f, 100000.0f}}};
  bool shown = true;
  int lightingCalls = 0;
};

// The fast power of two written out from its published constants, as the expected table values.
float expectedFastExp(float x) {
  const float p0 = x * 1.442695f;
  const float c = std::max(p0, -126.0f);
  const float f = c - std::trunc(c) + (p0 < 0 ? 1.0f : 0.0f);
  const uint32_t bits =
      uint32_t((27.728024f / (4.8425255f - f) + c + 121.274055f - 1.4901291f * f) * 8388608.0f);
  float r;
  memcpy(&r, &bits, sizeof r);
  return r;
}

Nit::Matrix44 translation44(float x, float y, float z) {
  Nit::Matrix44 m;
  m.m[3][0] = x, m.m[3][1] = y, m.m[3][2] = z;
  return m;
}

class ViewportRendererTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KYXUtils::setGlobalThreadManager(&manager);
    NitrousTest::reset();
    item = new KestrixViewportRenderer(&owner);
    item->AddRef();
    context.node = &node;
    context.view = &view;
    view.setView(Matrix3(), true);
    // Camera 100 units out on -z, looking at the grid.
    context.viewMatrix = translation44(0, 0, 100);
  }
  void TearDown() override {
    item->Release();
    KYXUtils::releaseGlobalThreadManager();
  }

  // A 4 x 4 x 4 grid of transparency 0.5 with a table of four entries, one cell per node unit.
  void stage(int32_t n = 4) {
    item->nx = item->ny = item->nz = n;
    item->transparencyValues.setSize(0);
    const float half = 0.5f;
    item->transparencyValues.setSize(int64_t(n) * n * n, &half);
    const float table[4] = {0.0f, -1.0f, -2.0f, -4.0f};
    item->transmittanceSource.setSize(0);
    for (float v : table) item->transmittanceSource.append(v);
    item->setRenderSettings(0.5f, nullptr, 0, 1, 2.0f, 2.0f);
    const float white[3] = {1.0f, 1.0f, 1.0f};
    item->setSimpleColor(white, nullptr);
    item->newData = 1;
  }

  const Nit::DrawRecord& lastDraw() { return context.device.draws.back(); }

  LmUtils::WinThreadManager manager;
  FakeViewportOwner owner;
  KestrixViewportRenderer* item = nullptr;
  INode node;
  ViewExp view;
  Nit::DrawContext context;
};

TEST_F(ViewportRendererTest, RealizeBuildsTheBoxAndTheTexturesOnce) {
  stage();
  const int32_t size[3] = {4, 4, 4};
  const float rows[12] = {2, 0, 0, 0, 2, 0, 0, 0, 2, 1, 2, 3};
  item->setPreviewGrid(size, rows);
  item->Realize(context);
  EXPECT_EQ(item->newData, 0);
  ASSERT_EQ(item->vertexStreams.length(), 1u);

  const Nit::BufferData* indices = item->indexBuffer.bufferData();
  ASSERT_NE(indices, nullptr);
  EXPECT_EQ(int(indices->indexType), 1);
  const uint16_t expected[36] = {0, 1, 5, 0, 5, 4, 1, 0, 2, 1, 2, 3, 0, 4, 6, 0, 6, 2,
                                 1, 3, 7, 1, 7, 5, 2, 6, 7, 2, 7, 3, 4, 5, 7, 4, 7, 6};
  ASSERT_EQ(indices->bytes.size(), sizeof expected);
  EXPECT_EQ(memcmp(indices->bytes.data(), expected, sizeof expected), 0);

  // Corner 7 is cell (4, 4, 4): node (4 - 1, 4 - 2, 4 - 3) / 2; corner 0 is cell 0: node (-0.5, -1, -1.5).
  const Nit::BufferData* corners = item->vertexBuffer.bufferData();
  ASSERT_NE(corners, nullptr);
  EXPECT_EQ(corners->stride, 12u);
  const float* c = reinterpret_cast<const float*>(corners->bytes.data());
  EXPECT_FLOAT_EQ(c[0], -0.5f);
  EXPECT_FLOAT_EQ(c[1], -1.0f);
  EXPECT_FLOAT_EQ(c[2], -1.5f);
  EXPECT_FLOAT_EQ(c[21], 1.5f);
  EXPECT_FLOAT_EQ(c[22], 1.0f);
  EXPECT_FLOAT_EQ(c[23], 0.5f);
  // Corner 1 is cell (4, 0, 0).
  EXPECT_FLOAT_EQ(c[3], 1.5f);
  EXPECT_FLOAT_EQ(c[4], -1.0f);

  // Volume texel of the inner cell (1, 1, 1): transparency 0.5 on a table of A = 4 entries is
  // 0.5 * 4 / 6 + 1 / 4 = 0.58333, stored as trunc(0.58333 * 65535) = 38228; no emission: 1 / B with B = 0 is
  // 0.
  const Nit::TextureData* volume = item->volumeTexture.textureData();
  ASSERT_NE(volume, nullptr);
  EXPECT_EQ(int(volume->type), 6);
  EXPECT_EQ(int(volume->format), 23);
  EXPECT_EQ(volume->width, 4);
  EXPECT_EQ(volume->depth, 4);
  EXPECT_EQ(volume->texel<uint16_t>(1, 1, 1, 3), 38228);
  EXPECT_EQ(volume->texel<uint16_t>(1, 1, 1, 2), 0);
  // A face cell holds the value 0, at the table coordinate 1 / A: trunc(65535 / 4) = 16383.
  EXPECT_EQ(volume->texel<uint16_t>(0, 1, 1, 3), 16383);

  // The transmittance table: 4 + 2 texels of e^(d * s * v) with d = 2, s = 0.5, ends repeated.
  const Nit::TextureData* table = item->transmittanceTable.textureData();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(int(table->type), 1);
  EXPECT_EQ(int(table->format), 15);
  ASSERT_EQ(table->width, 6);
  const float source[4] = {0.0f, -1.0f, -2.0f, -4.0f};
  for (int i = 0; i < 4; ++i) {
    // The shared fast exponential sums the same terms in another order: equal to a few units in the last
    // place.
    EXPECT_NEAR(table->texel<float>(i + 1, 0, 0, 0), expectedFastExp(source[i]),
                2e-5f * expectedFastExp(source[i]))
        << i;
    EXPECT_NEAR(table->texel<float>(i + 1, 0, 0, 0), std::exp(source[i]),
                2e-3f * std::exp(source[i]) + 1e-4f);
  }
  EXPECT_EQ(table->texel<float>(0, 0, 0, 0), table->texel<float>(1, 0, 0, 0));
  EXPECT_EQ(table->texel<float>(5, 0, 0, 0), table->texel<float>(4, 0, 0, 0));
  // Without emission tables there are none on the device.
  EXPECT_FALSE(item->emissionColorTable.IsValid());
  EXPECT_FALSE(item->emissionTransmittanceTable.IsValid());
  // Lights off: the illumination texture holds black, as the staging arrays that fed it are gone.
  ASSERT_TRUE(item->illumTexture.IsValid());
  EXPECT_EQ(item->illumTexture.textureData()->texel<uint16_t>(2, 2, 2, 0), 0);
  EXPECT_EQ(item->illumination.count, 0);
  EXPECT_EQ(item->transparencyValues.count, 64);
  EXPECT_EQ(item->transmittanceSource.count, 4);

  // Nothing new: a second Realize keeps every resource.
  const int created = NitrousTest::countCalls("TextureHandle::Initialize");
  item->Realize(context);
  EXPECT_EQ(NitrousTest::countCalls("TextureHandle::Initialize"), created);
  EXPECT_EQ(owner.lightingCalls, 2);
}

TEST_F(ViewportRendererTest, EmissionColourTableRepeatsItsEnds) {
  stage();
  item->setShaderMode(1, 2);
  const float one = 1.0f;
  item->emissionValues.setSize(64, &one);
  const LmUtils::Color colors[3] = {{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 2.0f}};
  for (const auto& col : colors) item->emissionColors.append(col);
  const float et[2] = {0.0f, -2.0f};
  for (float v : et) item->emissionTransmittanceSource.append(v);
  item->Realize(context);

  const Nit::TextureData* table = item->emissionColorTable.textureData();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(int(table->format), 25);
  ASSERT_EQ(table->width, 5);
  const float expected[5][4] = {{1, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 2, 1}, {0, 0, 2, 1}};
  for (int i = 0; i < 5; ++i)
    for (int ch = 0; ch < 4; ++ch)
      EXPECT_EQ(table->texel<float>(i, 0, 0, ch), expected[i][ch]) << i << " " << ch;
  const Nit::TextureData* et2 = item->emissionTransmittanceTable.textureData();
  ASSERT_NE(et2, nullptr);
  ASSERT_EQ(et2->width, 4);
  EXPECT_NEAR(et2->texel<float>(3, 0, 0, 0), expectedFastExp(-2.0f), 2e-5f * expectedFastExp(-2.0f));
  // Emission 1 on B = 3 entries: 1 * 3 / 5 + 1 / 3 = 0.93333, trunc(0.93333 * 65535) = 61166.
  EXPECT_EQ(item->volumeTexture.textureData()->texel<uint16_t>(2, 2, 2, 2), 61166);
  // The emission staging arrays are given up; transparency and its table stay for re-lighting.
  EXPECT_EQ(item->emissionValues.count, 0);
  EXPECT_EQ(item->emissionColors.count, 0);
  EXPECT_EQ(item->emissionTransmittanceSource.count, 0);
}

TEST_F(ViewportRendererTest, IncompleteDataDrawsNothing) {
  struct Case {
    int64_t transparency;
    int64_t emission;
    bool fire;
  };
  const Case cases[] = {{63, 0, false}, {65, 0, false}, {64, 10, true}, {0, 0, false}};
  for (const Case& k : cases) {
    item->setShaderMode(0, 0);
    item->emissionValues.setSize(0);
    stage();
    item->Realize(context);
    ASSERT_TRUE(item->volumeTexture.IsValid());
    item->setShaderMode(k.fire ? 1 : 0, 0);
    const float half = 0.5f;
    item->transparencyValues.setSize(0);
    item->transparencyValues.setSize(k.transparency, &half);
    item->emissionValues.setSize(0);
    item->emissionValues.setSize(k.emission, &half);
    item->newData = 1;
    item->Realize(context);
    // The old resources are gone and no new ones are made.
    EXPECT_FALSE(item->volumeTexture.IsValid()) << k.transparency;
    EXPECT_FALSE(item->illumTexture.IsValid());
    EXPECT_EQ(item->vertexStreams.length(), 0u);
    EXPECT_EQ(item->newData, 1);
    const size_t draws = context.device.draws.size();
    item->Display(context);
    EXPECT_EQ(context.device.draws.size(), draws);
  }
}

TEST_F(ViewportRendererTest, ChangedLightsRemakeOnlyTheIllumination) {
  stage();
  item->Realize(context);
  const int volumeId = item->volumeTexture.textureData()->id;
  const int tableId = item->transmittanceTable.textureData()->id;
  NitrousTest::calls().clear();

  owner.lightsOn = true;
  item->Realize(context);
  EXPECT_EQ(NitrousTest::countCalls("TextureHandle::Initialize"), 1);
  EXPECT_EQ(NitrousTest::countCalls("TextureHandle::Initialize 6 4 4 4 23"), 1);
  EXPECT_EQ(item->volumeTexture.textureData()->id, volumeId);
  EXPECT_EQ(item->transmittanceTable.textureData()->id, tableId);
  // The light lights the grid now: at least the ambient 0.1 reaches every cell.
  EXPECT_GE(item->illumTexture.textureData()->texel<uint16_t>(2, 2, 2, 0), 6554);

  // Lighting off and on again over the same lights brings the illumination back.
  owner.lightsOn = false;
  item->Realize(context);
  NitrousTest::calls().clear();
  owner.lightsOn = true;
  item->Realize(context);
  EXPECT_EQ(NitrousTest::countCalls("TextureHandle::Initialize"), 1);
}

TEST_F(ViewportRendererTest, FailedTexturesAreLeftOutOfTheEffect) {
  stage();
  NitrousTest::settings().fail = [](const std::string& call, int format) {
    return (call == "TextureHandle::Initialize" && format == 15) ||
           (call == "TextureHandle::Map" && format == 23);
  };
  item->Realize(context);
  EXPECT_FALSE(item->transmittanceTable.IsValid());
  EXPECT_FALSE(item->volumeTexture.IsValid());
  EXPECT_FALSE(item->illumTexture.IsValid());
  item->Display(context);
  ASSERT_EQ(context.device.draws.size(), 1u);
  for (const char* name : {"volumeTexture", "tableT", "tableE", "tableET", "illumTexture"})
    EXPECT_EQ(lastDraw().parameters.count(name), 0u) << name;
  EXPECT_EQ(lastDraw().parameters.count("stepSz"), 1u);
}

TEST_F(ViewportRendererTest, DisplaySetsStatesAndParametersAndRestores) {
  stage();
  item->nodeToCell = Matrix3(Point3(2.0f, 0.0f, 0.0f), Point3(0.0f, 2.0f, 0.0f), Point3(0.0f, 0.0f, 2.0f),
                             Point3(1.0f, 2.0f, 3.0f));
  item->Realize(context);
  Nit::RasterizerState before;
  before.SetCullMode(Nit::CullMode(7));
  context.device.SetRasterizerState(before);
  item->Display(context);
  ASSERT_EQ(context.device.draws.size(), 1u);
  const Nit::DrawRecord& d = lastDraw();
  EXPECT_EQ(int(d.primitive), 3);
  EXPECT_EQ(d.start, 0);
  EXPECT_EQ(d.count, 12);
  EXPECT_EQ(d.indices, 36u);
  EXPECT_EQ(d.vertexStreams, 1u);
  EXPECT_TRUE(d.depthStencil.GetDepthEnabled());
  EXPECT_TRUE(d.depthStencil.GetDepthWriteEnabled());
  const Nit::TargetBlendState& b = d.blend.GetTargetBlendState(0);
  EXPECT_TRUE(b.blendEnabled);
  EXPECT_EQ(int(b.sourceBlend), 10);
  EXPECT_EQ(int(b.destinationBlend), 8);
  EXPECT_EQ(int(b.colorOperation), 0);
  EXPECT_EQ(int(b.alphaSourceBlend), 14);
  EXPECT_EQ(int(b.alphaDestinationBlend), 8);
  EXPECT_FALSE(d.blend.GetAlphaToCoverageEnabled());
  // Restored after the draw.
  EXPECT_FALSE(context.device.GetDepthStencilState().GetDepthEnabled());
  EXPECT_EQ(int(context.device.GetRasterizerState().GetCullMode()), 7);
  EXPECT_EQ(context.device.streamRequirement.GetNumberOfStreams(), 1u);
  EXPECT_EQ(int(context.device.streamRequirement.GetStreamElement(0).GetType()), 24);

  ASSERT_EQ(d.parameters.count("stepSz"), 1u);
  EXPECT_EQ(d.parameters.at("stepSz").values[0], 0.5f);
  EXPECT_EQ(d.parameters.at("gamma").values[0], 0.5f);
  // nodeToObject: the columns over the grid size 4: axes 0.5, translation (1, 2, 3) / 4.
  const std::vector<float> toObject = {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0.5f, 0, 0.25f, 0.5f, 0.75f, 1};
  EXPECT_EQ(d.parameters.at("nodeToObject").values, toObject);
  // nodeToStep: unit axes times step / size = 0.125, translation (1, 2, 3) * 0.125.
  const std::vector<float> toStep = {0.125f, 0, 0,      0, 0,      0.125f, 0,      0,
                                     0,      0, 0.125f, 0, 0.125f, 0.25f,  0.375f, 1};
  EXPECT_EQ(d.parameters.at("nodeToStep").values, toStep);
  for (const char* name : {"volumeTexture", "tableT", "illumTexture"})
    EXPECT_EQ(d.parameters.count(name), 1u) << name;
  EXPECT_EQ(d.parameters.at("volumeTexture").texture->id, item->volumeTexture.textureData()->id);
  // The emission tables were not made, so they are not bound.
  EXPECT_EQ(d.parameters.count("tableE"), 0u);
  // The perspective variant: its markers were rewritten, bit 0 set.
  ASSERT_TRUE(item->material.IsValid());
  EXPECT_NE(item->material.materialData()->source.find("#define PERSPECTIVE 1"), std::string::npos);
  EXPECT_NE(item->material.materialData()->source.find("technique11"), std::string::npos);
}

TEST_F(ViewportRendererTest, CameraInsideTestAndCullMode) {
  struct Case {
    Point3 camera;
    bool perspective;
    Point3 nodeScale;
    bool inside;
    int cull;
  };
  // The grid is 4 cells a side, node space = cell space = world space unless the node is mirrored.
  const Case cases[] = {
      {{0.0f, 0.0f, 0.0f}, true, {1.0f, 1.0f, 1.0f}, true, 0},    // on the low face: inside
      {{4.0f, 1.0f, 1.0f}, true, {1.0f, 1.0f, 1.0f}, false, 1},   // on the high face: outside
      {{1.0f, 1.0f, 3.999f}, true, {1.0f, 1.0f, 1.0f}, true, 0},  // just inside the high face
      {{-0.001f, 1.0f, 1.0f}, true, {1.0f, 1.0f, 1.0f}, false, 1},
      {{2.0f, 2.0f, 2.0f}, false, {1.0f, 1.0f, 1.0f}, false, 1},    // orthographic views are never inside
      {{2.0f, 2.0f, 100.0f}, true, {-1.0f, 1.0f, 1.0f}, false, 0},  // mirrored node, outside
      {{0.0f, 0.0f, 0.0f}, true, {-1.0f, 1.0f, 1.0f}, true, 1},     // mirrored node, inside
  };
  for (const Case& k : cases) {
    NitrousTest::reset();
    context.device.draws.clear();
    stage();
    Matrix3 tm;
    tm.Scale(k.nodeScale);
    node.SetNodeTM(0, tm);
    view.setView(Matrix3(), k.perspective);
    context.viewMatrix = translation44(-k.camera.x, -k.camera.y, -k.camera.z);
    item->Realize(context);
    item->Display(context);
    ASSERT_EQ(context.device.draws.size(), 1u);
    const Nit::DrawRecord& d = lastDraw();
    EXPECT_EQ(d.parameters.at("isCamInsideSim").values[0], k.inside ? 1.0f : 0.0f)
        << k.camera.x << " " << k.camera.z;
    EXPECT_EQ(int(d.rasterizer.GetCullMode()), k.cull) << k.camera.x << " " << k.nodeScale.x;
    EXPECT_EQ(d.parameters.count("camDirNodeSpace"), k.perspective ? 0u : 1u);
  }
}

TEST_F(ViewportRendererTest, OrthographicViewGetsTheViewingDirectionInNodeSpace) {
  stage();
  view.setView(Matrix3(), false);
  // The view looks down -z of a camera turned a quarter about y: its z axis is world +x... with the world
  // matrix scaling node space by 2, the direction in node space is halved.
  Nit::Matrix44 viewMatrix;
  // World to view of a camera whose axes are x' = -z, y' = y, z' = x (rows of the camera transform).
  viewMatrix.m[0][0] = 0, viewMatrix.m[0][2] = 1;
  viewMatrix.m[2][0] = -1, viewMatrix.m[2][2] = 0;
  context.viewMatrix = viewMatrix;
  context.worldMatrix.m[0][0] = context.worldMatrix.m[1][1] = context.worldMatrix.m[2][2] = 2;
  item->Realize(context);
  item->Display(context);
  const std::vector<float>& dir = lastDraw().parameters.at("camDirNodeSpace").values;
  // The inverse view's third row is the camera's z axis (1, 0, 0); negated and into node space: (-0.5, 0, 0).
  ASSERT_EQ(dir.size(), 3u);
  EXPECT_FLOAT_EQ(dir[0], -0.5f);
  EXPECT_FLOAT_EQ(dir[1], 0.0f);
  EXPECT_FLOAT_EQ(dir[2], 0.0f);
  EXPECT_EQ(lastDraw().parameters.at("isCamInsideSim").values[0], 0.0f);
  EXPECT_NE(item->material.materialData()->source.find("#define PERSPECTIVE 0"), std::string::npos);
}

TEST_F(ViewportRendererTest, EffectIsRebuiltOnlyForANewVariantKeyAndFeatureLevel) {
  stage();
  item->Realize(context);
  const std::string build = "HLSLMaterialHandle::InitializeWithString";
  item->Display(context);
  item->Display(context);
  EXPECT_EQ(NitrousTest::countCalls(build), 1);
  view.setView(Matrix3(), false);
  item->Display(context);
  item->Display(context);
  EXPECT_EQ(NitrousTest::countCalls(build), 2);
  view.setView(Matrix3(), true);
  item->Display(context);
  EXPECT_EQ(NitrousTest::countCalls(build), 3);
  EXPECT_EQ(context.device.draws.size(), 5u);
}

TEST_F(ViewportRendererTest, FeatureLevelChoosesTheEffect) {
  struct Case {
    int level;
    const char* technique;
  };
  const Case cases[] = {{50, "technique11"}, {30, "compile ps_3_0"}, {40, nullptr}, {0, nullptr}};
  for (const Case& k : cases) {
    item->Release();
    NitrousTest::reset();
    NitrousTest::settings().featureLevel = k.level;
    context.device.draws.clear();
    item = new KestrixViewportRenderer(&owner);
    item->AddRef();
    stage();
    item->Realize(context);
    item->Display(context);
    if (!k.technique) {
      EXPECT_FALSE(item->material.IsValid()) << k.level;
      EXPECT_EQ(NitrousTest::countCalls("HLSLMaterialHandle::InitializeWithString"), 0);
      EXPECT_TRUE(context.device.draws.empty());
      continue;
    }
    ASSERT_TRUE(item->material.IsValid()) << k.level;
    EXPECT_NE(item->material.materialData()->source.find(k.technique), std::string::npos) << k.level;
    EXPECT_EQ(item->material.materialData()->source.find('@'), std::string::npos);
    EXPECT_EQ(context.device.draws.size(), 1u);
  }
}

TEST_F(ViewportRendererTest, HiddenViewsAndEmptyItemsDrawNothing) {
  item->Display(context);
  EXPECT_TRUE(context.device.draws.empty());
  stage();
  item->Realize(context);
  owner.shown = false;
  item->Display(context);
  EXPECT_TRUE(context.device.draws.empty());
  owner.shown = true;
  item->Display(context);
  EXPECT_EQ(context.device.draws.size(), 1u);
}

TEST_F(ViewportRendererTest, ZeroStepStillMarchesForward) {
  stage();
  item->setRenderSettings(0.0f, nullptr, 0, 1, 2.0f, 1.0f);
  item->Realize(context);
  item->Display(context);
  const float s = lastDraw().parameters.at("stepSz").values[0];
  EXPECT_GT(s, 0.0f);
  EXPECT_GT(lastDraw().parameters.at("nodeToStep").values[0], 0.0f);
}

}  // namespace
