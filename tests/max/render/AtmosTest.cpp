// The atmospheric effect and the scanline volume shader: the frame's shader list, shading a segment through
// the shading core with the effect's thread slots, the effect's saved chunks, the fire lights and the
// texture slots.
#include "max/render/Atmos.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "max/render/ParticleShaderScanline.h"
#include "max/render/RendGlobalMax.h"
#include "max/render/VolumeShaderScanline.h"
#include "max/simulator/KestrixIds.h"
#include "platform/host/ClassDirectory.h"
#include "platform/host/GenCamera.h"
#include "platform/host/INode.h"
#include "platform/host/IParamMap2.h"
#include "platform/host/IRendParams.h"
#include "platform/host/Interface.h"
#include "platform/host/Lights.h"
#include "platform/host/Notify.h"
#include "platform/host/Renderer.h"
#include "platform/host/SaveLoad.h"
#include "platform/win32/ScriptedUser.h"
#include "shading/Transform12.h"
#include "tests/shading/ShadingDoubles.h"

// A smoke-filled grid of n cells a side at x (a translation), its transmittance e^sigma per unit.
struct AtmosSmoke {
  AtmosSmoke(int n, float x, float sigma = -0.5f, float z = 0.0f) {
    const int box[6] = {0, 0, 0, n, n, n};
    shader.setGridBox(box);
    smoke.allocate(box, GridChannelProxy<float>::kIdentity);
    for (int64_t i = 0; i < smoke.getVoxelCount(); ++i) smoke.getDenseData()[i] = 1.0f;
    shader.bindChannel(nullptr, 2, smoke);
    float tm[12];
    Transform12::identity(tm);
    tm[9] = -x;
    tm[11] = -z;
    shader.setTransforms(tm, tm, tm);
    shader.flags = VolumeShader::kGridBoxSet | VolumeShader::kDiffuse;
    shader.settings.smokeExtinction = sigma;
    shader.settings.sampler = 1;
    // Camera rays step 0.5 cells; 4 cells are 8 whole steps.
    shader.settings.renderStep = 0.5f;
  }
  ShadingTest::TestShader shader;
  GridChannelProxy<float> smoke;
};

class AtmosTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setRendGlobals(&globals);
    atmos.reset(static_cast<Atmos*>(getAtmosDesc()->Create(FALSE)));
    globals.preRender(true);
  }
  void TearDown() override {
    globals.postRender();
    setRendGlobals(nullptr);
  }
  // Shades the camera-space segment along +x at y = z = 2 from x0 to x1; answers the transparency.
  Color shadeAlongX(float x0, float x1, Color colour = Color(0.2f, 0.2f, 0.2f)) {
    ShadeContext sc;
    Color trans(1.0f, 1.0f, 1.0f);
    atmos->Shade(sc, Point3(x0, 2.0f, 2.0f), Point3(x1, 2.0f, 2.0f), colour, trans);
    lastColour = colour;
    return trans;
  }

  RendGlobalMax globals;
  std::unique_ptr<Atmos> atmos;
  Color lastColour;
};


TEST_F(AtmosTest, SegmentsStayUnshadedWithoutShadersOrLength) {
  EXPECT_EQ(shadeAlongX(-5.0f, 20.0f).r, 1.0f);
  AtmosSmoke a(4, 0.0f);
  atmos->shaders.append(&a.shader);
  const Color through = shadeAlongX(-5.0f, 20.0f);
  // 4 units of smoke at 0.5 per unit: e^-2.
  EXPECT_NEAR(through.r, std::exp(-2.0f), 0.02f);
  const Color shortSegment = shadeAlongX(1.0f, 1.0f + 5e-7f, Color(0.3f, 0.4f, 0.5f));
  EXPECT_EQ(shortSegment.r, 1.0f);
  EXPECT_EQ(lastColour.g, 0.4f);
  // An inactive render leaves everything as it is.
  globals.postRender();
  EXPECT_EQ(shadeAlongX(-5.0f, 20.0f).r, 1.0f);
}

// Twelve grids side by side (so the tree pre-tests segments) and a thread that the effect has no tree slot
// for: its segment is tested and shaded without the tree.
TEST_F(AtmosTest, AThreadBeyondTheTreeSlotsStillShades) {
  std::vector<std::unique_ptr<AtmosSmoke>> grids;
  atmos->tree.configure(VolumeInstancesTree::kHostSlots, false);
  for (int i = 0; i < 12; ++i) {
    grids.push_back(std::make_unique<AtmosSmoke>(4, 10.0f * float(i)));
    atmos->shaders.append(&grids.back()->shader);
    const float box[6] = {10.0f * float(i), 0, 0, 10.0f * float(i) + 4, 4, 4};
    atmos->tree.addVolumeShader(&grids.back()->shader, box);
  }
  // Crossing grids 0 and 1: e^-4 on a thread with a slot.
  EXPECT_NEAR(shadeAlongX(-5.0f, 15.0f).r, std::exp(-4.0f), 0.03f);
  EXPECT_TRUE(atmos->tree.built);
  // 1100 threads took slots before this one.
  atmos->clearFrameState();
  for (int i = 0; i < 12; ++i) atmos->shaders.append(&grids[size_t(i)]->shader);
  for (uint32_t id = 1; id <= 1100; ++id) atmos->threadSlots.emplace(0x7f000000u + id, int(id - 1));
  EXPECT_EQ(atmos->getThreadSlot(), 1100);
  EXPECT_NEAR(shadeAlongX(-5.0f, 15.0f).r, std::exp(-4.0f), 0.03f);
  EXPECT_EQ(shadeAlongX(-5.0f, -1.0f).r, 1.0f);
}

TEST_F(AtmosTest, UpdateKeepsEmptyGridsOut) {
  struct Instance : RenderInstanceMax {
    INode* renderNode() override { return node; }
    VolumeShader* renderShader() override { return shader; }
    bool worldBox(float box[6]) override {
      for (int i = 0; i < 6; ++i) box[i] = i < 3 ? 0.0f : 4.0f;
      return true;
    }
    void prepareRenderData(TimeValue, int, int, int) override {}
    INode* node = nullptr;
    VolumeShader* shader = nullptr;
  };
  AtmosSmoke full(4, 0.0f), empty(4, 10.0f);
  const int flat[6] = {0, 0, 0, 4, 0, 4};
  empty.shader.setGridBox(flat);
  INode* node = GetCOREInterface()->CreateObjectNode(nullptr);
  Instance a, b;
  a.node = b.node = node;
  a.shader = &full.shader;
  b.shader = &empty.shader;
  ShadingTest::MapParams params;
  atmos->renderInstances.append({&params, &a});
  atmos->renderInstances.append({&params, &b});
  Interval valid;
  atmos->Update(0, valid);
  ASSERT_EQ(atmos->shaders.count, 1);
  EXPECT_EQ(atmos->shaders[0], &full.shader);
}

TEST_F(AtmosTest, TheBlockSavesAsChunkTwoAndChunkOneIsIgnored) {
  atmos->pblock->SetValue(pb_gamma_mult, 0, 2.5f);
  ISave save;
  save.BeginChunk(1);
  const uint32_t junk = 0xdeadbeef;
  ULONG written = 0;
  save.Write(&junk, sizeof junk, &written);
  save.EndChunk();
  ASSERT_EQ(atmos->Save(&save), IO_OK);
  ISave alone;
  ASSERT_EQ(atmos->Save(&alone), IO_OK);
  ILoad peek(alone.Bytes());
  ASSERT_EQ(peek.OpenChunk(), IO_OK);
  EXPECT_EQ(peek.CurChunkID(), 2);

  std::unique_ptr<Atmos> loaded(static_cast<Atmos*>(getAtmosDesc()->Create(FALSE)));
  ILoad load(save.Bytes());
  EXPECT_EQ(loaded->Load(&load), IO_OK);
  EXPECT_EQ(loaded->pblock->GetFloat(pb_gamma_mult), 2.5f);
}

// The effect's panel in the environment dialog: one rollout over its block, captioned with the effect's
// name; the probabilistic switch, clicked there, enables the two sample counts; pointed at another effect the
// rollout shows that effect's block; deleting the panel closes the rollout.
TEST_F(AtmosTest, ThePanelShowsTheBlockInTheRenderDialog) {
  IRendParams dialog;
  EXPECT_EQ(atmos->CreateParamDialog(nullptr), nullptr);
  AtmosParamDlg* panel = atmos->CreateParamDialog(&dialog);
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->ClassID(), KestrixIds::kAtmosClassId);
  EXPECT_EQ(panel->GetThing(), atmos.get());
  ASSERT_EQ(dialog.rollouts().size(), 1u);
  IParamMap2* map = dialog.rollouts()[0];
  EXPECT_EQ(map->title(), u"RedodarEV Atmosphere settings");
  EXPECT_EQ(map->dialogTemplate(), kAtmosDialog);
  EXPECT_EQ(map->category(), ROLLUP_CAT_STANDARD);
  EXPECT_EQ(map->GetParamBlock(), atmos->pblock);
  EXPECT_TRUE(HostTest::paramMaps().empty());

  HWND samples = GetDlgItem(map->GetHWnd(), IDC_ATMOS_PROB_SAMPLES);
  HWND samplesGi = GetDlgItem(map->GetHWnd(), IDC_ATMOS_PROB_SAMPLES_GI);
  ASSERT_NE(samples, nullptr);
  EXPECT_FALSE(IsWindowEnabled(samples));
  EXPECT_FALSE(IsWindowEnabled(samplesGi));
  ASSERT_TRUE(Win32Test::clickButton(GetDlgItem(map->GetHWnd(), IDC_ATMOS_PROB_REND)));
  EXPECT_EQ(atmos->pblock->GetInt(pb_prob_rend), 1);
  EXPECT_TRUE(IsWindowEnabled(samples));
  EXPECT_TRUE(IsWindowEnabled(samplesGi));

  std::unique_ptr<Atmos> other(static_cast<Atmos*>(getAtmosDesc()->Create(FALSE)));
  panel->SetThing(other.get());
  EXPECT_EQ(panel->GetThing(), other.get());
  EXPECT_EQ(map->GetParamBlock(), other->pblock);
  EXPECT_FALSE(IsWindowEnabled(samples));
  // Anything but the plug-in's effect is refused.
  panel->SetThing(nullptr);
  EXPECT_EQ(panel->GetThing(), other.get());

  panel->DeleteThis();
  EXPECT_TRUE(dialog.rollouts().empty());
  EXPECT_EQ(atmos->pblock->GetMap(0), nullptr);
}

TEST(ScanlineShaders, EmptyTextureSlotsAndNodeQueries) {
  INode* node = GetCOREInterface()->CreateObjectNode(nullptr);
  std::unique_ptr<VolumeShaderScanline> volume(VolumeShaderScanline::create(node, nullptr));
  std::unique_ptr<ParticleShaderScanline> particles(ParticleShaderScanline::create(node, nullptr, nullptr));
  float out[4] = {9, 9, 9, 9};
  const float uvw[3] = {0.5f, 0.5f, 0.5f};
  volume->sampleTexture(out, 3, uvw, uvw);
  EXPECT_EQ(out[3], 0.0f);
  EXPECT_FALSE(volume->hasTexture(3));
  EXPECT_FALSE(volume->hasAbsorptionTexture());
  particles->sampleTexture(out, 3, uvw, uvw);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[3], 1.0f);
  EXPECT_EQ(volume->hostObject(0), node);
  EXPECT_EQ(volume->hostObject(1), nullptr);
  // Without a frame there is no velocity.
  const LmUtils::Vector v = volume->velocityAt(uvw);
  EXPECT_EQ(v.x, 0.0f);
}

// "lights" 0 makes no nodes; four make four tagged omni lights, and an update with two gathered lights
// switches on the first two, coloured "lightsmult" / "radmult"^2 times the light's colour, and off the rest.
TEST(ScanlineShaders, FireLightsAreMadeTaggedAndSwitched) {
  Interface* ip = GetCOREInterface();
  INode* node = ip->CreateObjectNode(nullptr);
  std::unique_ptr<VolumeShaderScanline> shader(VolumeShaderScanline::create(node, nullptr));
  ShadingTest::MapParams params;
  params.set("earg", 1).set("rendMode", 0).set("al_enable", 1).set("lights", 0);
  shader->createFireLights(&params);
  EXPECT_EQ(shader->lightState.lightNodes.count, 0);
  EXPECT_TRUE(shader->updateFireLights(0, &params));

  params.set("lights", 4).set("radmult", 2.0).set("lightsmult", 8.0).set("al_decay", 2).set("selfshadow", 1);
  shader->createFireLights(&params);
  ASSERT_EQ(shader->lightState.lightNodes.count, 4);
  for (int i = 0; i < 4; ++i) {
    auto* light = dynamic_cast<GenLight*>(shader->lightState.lightNodes[i]->GetObjectRef());
    ASSERT_NE(light, nullptr);
    EXPECT_EQ(light->ClassID(), OMNI_LIGHT_CLASS_ID);
    AppDataChunk* tag = light->GetAppDataChunk(KestrixIds::kFireLightObjectLumoMaxClassId, LIGHT_CLASS_ID, 0);
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(tag->length, 1u);
    // The host's scanline renderer is current: shadow type 1 rather than a generator.
    EXPECT_EQ(light->GetShadowType(), 1);
  }
  shader->lightState.lights.append({1.0f, 0.5f, 0.25f, 10, 20, 30, 3});
  shader->lightState.lights.append({0.5f, 0.5f, 0.5f, -1, -2, -3, 1});
  EXPECT_TRUE(shader->updateFireLights(160, &params));
  auto light = [&](int i) { return static_cast<GenLight*>(shader->lightState.lightNodes[i]->GetObjectRef()); };
  EXPECT_TRUE(light(0)->GetUseLight());
  EXPECT_TRUE(light(1)->GetUseLight());
  EXPECT_FALSE(light(2)->GetUseLight());
  EXPECT_FALSE(light(3)->GetUseLight());
  Interval valid;
  // 8 / 2^2 = 2 times (1, 0.5, 0.25); decay radius 2 x 3.
  const Point3 c = light(0)->GetRGBColor(160, valid);
  EXPECT_FLOAT_EQ(c.x, 2.0f);
  EXPECT_FLOAT_EQ(c.y, 1.0f);
  EXPECT_FLOAT_EQ(c.z, 0.5f);
  EXPECT_FLOAT_EQ(light(0)->GetDecayRadius(160), 6.0f);
  EXPECT_EQ(light(0)->GetDecayType(), 2);
  EXPECT_EQ(light(0)->GetShadow(), 1);
  const Point3 at = shader->lightState.lightNodes[0]->GetNodeTM(160).GetTrans();
  EXPECT_FLOAT_EQ(at.x, 10.0f);
  EXPECT_FLOAT_EQ(at.z, 30.0f);
}

// A rendered simulator of the picture: its grid's world box (a translation only) and no preparation.
class PictureInstance : public RenderInstanceMax {
 public:
  PictureInstance(INode* n, AtmosSmoke& g, float x, float z, int cells) : node(n), grid(g) {
    const float b[6] = {x, 0.0f, z, x + float(cells), float(cells), z + float(cells)};
    for (int i = 0; i < 6; ++i) box[i] = b[i];
  }
  INode* renderNode() override { return node; }
  VolumeShader* renderShader() override { return &grid.shader; }
  bool worldBox(float out[6]) override {
    for (int i = 0; i < 6; ++i) out[i] = box[i];
    return true;
  }
  void prepareRenderData(TimeValue, int, int, int) override {}
  INode* node;
  AtmosSmoke& grid;
  float box[6];
};

// Twelve smoke grids of 4 cells in a row along x, 6 units apart, rendered by the host's scanline renderer
// through the render notifications, with the effect in the scene.
class AtmosPicture : public ::testing::Test {
 protected:
  void SetUp() override {
    setRendGlobals(&globals);
    RegisterNotification(onPreRender, nullptr, NOTIFY_PRE_RENDER);
    RegisterNotification(onPostRender, nullptr, NOTIFY_POST_RENDER);
    RegisterNotification(onRenderPreEval, nullptr, NOTIFY_RENDER_PREEVAL);
    ip = GetCOREInterface();
    atmos = static_cast<Atmos*>(getAtmosDesc()->Create(FALSE));
    ip->AddAtmosphere(atmos);
    params.set("rendMode", 0);
    INode* node = ip->CreateObjectNode(nullptr);
    for (int i = 0; i < 12; ++i) {
      const float x = -58.0f + 10.0f * float(i);
      grids.push_back(std::make_unique<AtmosSmoke>(4, x, -0.5f, 8.0f));
      instances.push_back(std::make_unique<PictureInstance>(node, *grids.back(), x, 8.0f, 4));
    }
    camera = ip->CreateObjectNode(new GenCamera);
    camera->SetNodeTM(0, Matrix3(Point3(1.0f, 0.0f, 0.0f), Point3(0.0f, 0.0f, 1.0f), Point3(0.0f, -1.0f, 0.0f),
                                 Point3(0.0f, -200.0f, 10.0f)));
    INode* omni = ip->CreateObjectNode(static_cast<Object*>(CreateInstance(LIGHT_CLASS_ID, OMNI_LIGHT_CLASS_ID)));
    Matrix3 at;
    at.SetTrans(Point3(0.0f, -200.0f, 10.0f));
    omni->SetNodeTM(0, at);
  }
  void TearDown() override {
    UnRegisterNotification(onPreRender, nullptr, NOTIFY_PRE_RENDER);
    UnRegisterNotification(onPostRender, nullptr, NOTIFY_POST_RENDER);
    UnRegisterNotification(onRenderPreEval, nullptr, NOTIFY_RENDER_PREEVAL);
    for (int i = ip->NumAtmospheric() - 1; i >= 0; --i)
      if (ip->GetAtmospheric(i) == atmos) ip->DeleteAtmosphere(i);
    HostTest::setRenderThreads(0);
    setRendGlobals(nullptr);
  }
  // The render component lists its simulators with the effect at render begin.
  RenderedImage render(int threads) {
    atmos->renderInstances.setSize(0);
    for (auto& instance : instances) atmos->renderInstances.append({&params, instance.get()});
    HostTest::setRenderThreads(threads);
    return HostTest::renderFrame(camera, 0, 240, 60);
  }

  RendGlobalMax globals;
  Interface* ip = nullptr;
  Atmos* atmos = nullptr;
  ShadingTest::MapParams params;
  std::vector<std::unique_ptr<AtmosSmoke>> grids;
  std::vector<std::unique_ptr<PictureInstance>> instances;
  INode* camera = nullptr;
};


TEST_F(AtmosPicture, TwelveGridsShowAsTwelveRunsOfSmokeOnAnUntouchedBackground) {
  const RenderedImage one = render(1);
  ASSERT_EQ(one.error, "");
  ASSERT_EQ(one.rowsDone, 60);
  // More than ten shaders: the tree pre-tested the segments.
  EXPECT_TRUE(atmos->tree.built);
  // Along the middle row (z = 10, the grids' middle height) smoke and background alternate twelve times;
  // every other pixel of the picture is the background exactly.
  int runs = 0;
  bool inSmoke = false;
  for (int x = 0; x < 240; ++x) {
    const AColor& p = one.at(x, 30);
    const bool smoke = p.a > 0.0f;
    if (smoke && !inSmoke) ++runs;
    inSmoke = smoke;
    if (!smoke) {
      EXPECT_EQ(p.r, 0.0f);
      EXPECT_EQ(p.a, 0.0f);
    }
  }
  EXPECT_EQ(runs, 12);
  for (int x = 0; x < 240; ++x) {
    EXPECT_EQ(one.at(x, 0).a, 0.0f);
    EXPECT_EQ(one.at(x, 59).r, 0.0f);
  }
  // The render's list of simulators is emptied when it ends.
  EXPECT_EQ(atmos->renderInstances.count, 0);

  const RenderedImage eight = render(8);
  ASSERT_EQ(eight.rowsDone, 60);
  for (size_t i = 0; i < one.pixels.size(); ++i) {
    EXPECT_NEAR(one.pixels[i].r, eight.pixels[i].r, 1.0f / 255.0f);
    EXPECT_NEAR(one.pixels[i].a, eight.pixels[i].a, 1.0f / 255.0f);
  }
}
