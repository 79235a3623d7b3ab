// The ocean and foam maps: the ocean filters only for the mesher's sampler, its displacement-scale map can
// still the waves, old foam maps get both pattern sizes, the foam map answers a render thread's repeated
// sample from its cache, and connecting the ocean to the maker's displacement modifier offers to set it up.
#include <gtest/gtest.h>

#include <string>

#include "gui/win32/GuiThreadRegistry.h"
#include "gui/win32/MessageBox.h"
#include "max/render/TextureMaps.h"
#include "max/render/Atmos.h"
#include "max/render/OceanTextureSampler.h"
#include "max/render/RendererBridge.h"
#include "max/runcontrol/ui/RendererServices.h"
#include "platform/host/HostMaps.h"
#include "platform/host/IMtlParams.h"
#include "platform/host/IParamMap2.h"
#include "platform/host/Interface.h"
#include "platform/host/ParamBlockDesc2.h"
#include "platform/host/Renderer.h"
#include "platform/win32/ScriptedUser.h"
#include "platform/win32/TestHooks.h"

namespace {

class OceanMapRenderer : public Renderer {
 public:
  Class_ID ClassID() override { return kMakerRendererClassId; }
};

// The maker renderer's shade context at one point.
class OceanMakersContext : public ShadeContext {
 public:
  Class_ID ClassID() override { return kMakerShadeContextClassId; }
  Point3 P() override { return point; }
  Point3 PObj() override { return point; }
  Point3 PointTo(const Point3& p, RefFrame) override { return p; }
  Point3 PointFrom(const Point3& p, RefFrame) override { return p; }
  // The undisplaced point of the maker's meshes.
  Point3 UVW(int) override { return point; }
  Point3 point{0.0f, 0.0f, 0.0f};
};

class OceanMaps : public ::testing::Test {
 protected:
  void SetUp() override {
    ocean = static_cast<OceanTex*>(getOceanTexDesc()->Create(FALSE));
    ASSERT_NE(ocean, nullptr);
  }
  void TearDown() override {
    if (ocean) ocean->DeleteThis();
    forgetRendererBridge();
    HostTest::setCurrentRenderer(GetScanlineRenderer());
  }
  AColor sample(ShadeContext& sc) {
    Interval valid = FOREVER;
    ocean->Update(480, valid);
    return ocean->EvalColor(sc);
  }
  OceanTex* ocean = nullptr;
};

TEST_F(OceanMaps, OnlyTheOceanSamplerFiltersTheWaves) {
  TextureSampler plain;
  plain.setSamplePoint(Point3(0.0f, 0.0f, 0.0f), Point3(13.0f, 7.0f, 0.0f), 480);
  const AColor unfiltered = sample(plain);
  const Point3 p = getTexturePoint(ocean->xyzGen, plain);
  const LmUtils::Vector want = ocean->ocean.textureValue({p.x, p.y, p.z}, 0.1f, 2, -1.0f);
  EXPECT_FLOAT_EQ(unfiltered.r, want.x);
  EXPECT_FLOAT_EQ(unfiltered.b, want.z);
  OceanTextureSampler coarse;
  coarse.setSamplePoint(Point3(0.0f, 0.0f, 0.0f), Point3(13.0f, 7.0f, 0.0f), 480);
  coarse.filterWidth = 100000.0f;
  const LmUtils::Vector filtered = ocean->ocean.textureValue({p.x, p.y, p.z}, 0.1f, 2, 100000.0f);
  EXPECT_FLOAT_EQ(sample(coarse).b, filtered.z);
  EXPECT_NE(filtered.z, want.z);
}

// The coordinates' tiling scales the waves (as the ocean quick setup sets it): the height at (2x, 2y) with
// tiling 2 across is the height at (x, y) with tiling 1.
TEST_F(OceanMaps, TheCoordinateTilingScalesTheWaves) {
  ocean->pblock->SetValue(otx_vector, 0, FALSE);
  TextureSampler sc;
  sc.setSamplePoint(Point3(0.0f, 0.0f, 0.0f), Point3(31.0f, 17.0f, 0.0f), 480);
  const float plain = sample(sc).r;
  auto* coords = dynamic_cast<StdXYZGen*>(ocean->xyzGen);
  ASSERT_NE(coords, nullptr);
  coords->SetScl(0, 2.0f, 0);
  coords->SetScl(1, 2.0f, 0);
  ocean->lastUpdateTime = TIME_NegInfinity;
  sc.setSamplePoint(Point3(0.0f, 0.0f, 0.0f), Point3(62.0f, 34.0f, 0.0f), 480);
  EXPECT_FLOAT_EQ(sample(sc).r, plain);
  sc.setSamplePoint(Point3(0.0f, 0.0f, 0.0f), Point3(31.0f, 17.0f, 0.0f), 480);
  EXPECT_NE(sample(sc).r, plain);
}

// A black displacement-scale map leaves no displacement: (0.5, 0.5, 0).
TEST_F(OceanMaps, ABlackScaleMapStillsTheWaves) {
  auto* black = static_cast<Texmap*>(GetCheckerDesc()->Create(FALSE));
  ASSERT_NE(black, nullptr);
  ocean->SetSubTexmap(0, black);
  EXPECT_EQ(ocean->GetSubTexmap(0), black);
  TextureSampler sc;
  sc.setSamplePoint(Point3(0.0f, 0.0f, 0.0f), Point3(5.0f, 3.0f, 0.0f), 480);
  const AColor c = sample(sc);
  EXPECT_FLOAT_EQ(c.r, 0.5f);
  EXPECT_FLOAT_EQ(c.g, 0.5f);
  EXPECT_FLOAT_EQ(c.b, 0.0f);
  EXPECT_FLOAT_EQ(c.a, 1.0f);
}

TEST_F(OceanMaps, FoamOfAnyOtherMapIsTransparentBlack) {
  auto* foam = static_cast<FoamTex*>(getFoamTexDesc()->Create(FALSE));
  auto* checker = static_cast<Texmap*>(GetCheckerDesc()->Create(FALSE));
  EXPECT_EQ(foam->xyzGen, nullptr);
  foam->SetSubTexmap(0, checker);
  Interval valid = FOREVER;
  foam->Update(0, valid);
  TextureSampler sc;
  const AColor c = foam->EvalColor(sc);
  EXPECT_EQ(c.r, 0.0f);
  EXPECT_EQ(c.a, 0.0f);
  EXPECT_EQ(foam->EvalMono(sc), 0.0f);
  foam->DeleteThis();
}

// The maker renderer names render thread 3: the second sample of one point and time comes from its entry.
TEST_F(OceanMaps, ARepeatedFoamSampleComesFromTheThreadsCache) {
  const std::string folder = KYX_LUMO_DOUBLE_DIR;
  loadRendererBridgeFrom(std::u16string(folder.begin(), folder.end()).c_str());
  ASSERT_TRUE(isRendererBridgeLoaded());
  OceanMapRenderer makers;
  HostTest::setCurrentRenderer(&makers);
  auto* foam = static_cast<FoamTex*>(getFoamTexDesc()->Create(FALSE));
  foam->SetSubTexmap(0, ocean);
  Interval valid = FOREVER;
  foam->Update(480, valid);
  ASSERT_EQ(foam->ocean, ocean);
  OceanMakersContext sc;
  sc.point = Point3(2.0f, 9.0f, 0.0f);
  const AColor first = foam->EvalColor(sc);
  const float mono = foam->EvalMono(sc);
  EXPECT_EQ(foam->evaluations.load(), 1);
  EXPECT_EQ(mono, first.a);
  sc.point = Point3(2.5f, 9.0f, 0.0f);
  foam->EvalColor(sc);
  EXPECT_EQ(foam->evaluations.load(), 2);
  // The ocean goes with the foam map that held it last.
  foam->DeleteThis();
  ocean = nullptr;
}

// A foam map of data version 0 had one pattern size; an ocean of version 0 with neither vector output nor
// wind kept its height in metres.
TEST_F(OceanMaps, OldMapsAreUpgradedAfterLoading) {
  auto* foam = static_cast<FoamTex*>(getFoamTexDesc()->Create(TRUE));
  foam->version = 0;
  foam->pblock->SetValue(ftx_ptrnsz, 0, 0.3f);
  foam->updateNodeVersion();
  EXPECT_FLOAT_EQ(foam->pblock->GetFloat(ftx_ptrnszx, 0), 0.3f);
  EXPECT_FLOAT_EQ(foam->pblock->GetFloat(ftx_ptrnszy, 0), 0.3f);
  EXPECT_EQ(foam->version, 1);
  foam->DeleteThis();
  auto* old = static_cast<OceanTex*>(getOceanTexDesc()->Create(TRUE));
  EXPECT_TRUE(old->loading);
  EXPECT_EQ(old->xyzGen, nullptr);
  old->version = 0;
  old->pblock->SetValue(otx_vector, 0, FALSE);
  old->pblock->SetValue(otx_usewind, 0, FALSE);
  old->pblock->SetValue(otx_rgbmult, 0, 0.254f);
  old->postLoadFixup();
  old->updateNodeVersion();
  EXPECT_FALSE(old->loading);
  // One scene unit is an inch: 0.254 / 0.0254.
  EXPECT_NEAR(old->pblock->GetFloat(otx_rgbmult, 0), 10.0f, 1e-4f);
  old->DeleteThis();
  // A new ocean is in world coordinates with a wind of 3 metres.
  EXPECT_EQ(ocean->xyzGen->GetCoordSystem(), XYZ_WORLD_COORDS);
  EXPECT_NEAR(ocean->pblock->GetFloat(otx_wind, 0), 3.0f / 0.0254f, 1e-3f);
}

// The maker renderer's displacement modifier as the ocean map sees it: its map, height limits and vector mode
// in one block.
enum OceanDisplaceParamId : ParamID { odm_texmap, odm_texmap_max, odm_texmap_min, odm_vector };

ParamBlockDesc2& oceanDisplaceBlock() {
  static ParamBlockDesc2 desc(0, u"displacement", 0, nullptr, 0);
  static const bool filled = [] {
    desc.AddParam(odm_texmap, u"texmap", TYPE_TEXMAP);
    desc.AddParam(odm_texmap_max, u"texmap_max", TYPE_FLOAT).Default(1.0f);
    desc.AddParam(odm_texmap_min, u"texmap_min", TYPE_FLOAT).Default(0.0f);
    desc.AddParam(odm_vector, u"vectorDisplacement", TYPE_BOOL).Default(false);
    return true;
  }();
  (void)filled;
  return desc;
}

class OceanDisplaceModifier : public ReferenceTarget {
 public:
  OceanDisplaceModifier() { ReplaceReference(0, CreateParameterBlock2(&oceanDisplaceBlock(), this)); }
  Class_ID ClassID() override { return kMakerDisplacementModClassId; }
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int) override { return block; }
  int NumParamBlocks() override { return 1; }
  IParamBlock2* GetParamBlock(int i) override { return i == 0 ? block : nullptr; }
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) override {
    return REF_SUCCEED;
  }
  IParamBlock2* block = nullptr;

 protected:
  void SetReference(int, RefTargetHandle target) override { block = static_cast<IParamBlock2*>(target); }
};

// Keeps maps alive while the modifiers that take them come and go.
class OceanMapHolder : public ReferenceMaker {
 public:
  int NumRefs() override { return 3; }
  RefTargetHandle GetReference(int i) override { return maps[i]; }
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) override {
    return REF_SUCCEED;
  }
  // Lets go of the maps without deleting them.
  void release() {
    for (int i = 0; i < 3; ++i) ReplaceReference(i, nullptr, FALSE);
  }
  RefTargetHandle maps[3] = {nullptr, nullptr, nullptr};

 protected:
  void SetReference(int i, RefTargetHandle target) override { maps[i] = target; }
};

// The person answers the question (Yes sets the limits to +-1000 and vector mode on, No leaves them); a
// modifier already set up, or an ocean still loading, asks nothing, but a copy of that ocean asks.
TEST_F(OceanMaps, TheDisplacementModifierIsOfferedTheOceansLimits) {
  const DWORD savedMainThread = getGuiThreadRegistry()->mainThreadId;
  registerMainUIThread();
  HostTest::setInteractive(true);
  int asked = 0;
  int answer = IDNO;
  Win32Test::setDialogResponder([&](HWND dialog, UINT message) {
    if (message != WM_INITDIALOG || !GetDlgItem(dialog, kMessageBoxTextId)) return;
    ++asked;
    Win32Test::clickButton(GetDlgItem(dialog, answer));
  });
  auto* loaded = static_cast<OceanTex*>(getOceanTexDesc()->Create(TRUE));
  // A copy of a loaded map is no loading map: it is asked like a new one.
  RemapDir remap;
  auto* copied = static_cast<OceanTex*>(loaded->Clone(remap));
  ASSERT_NE(copied, nullptr);
  OceanMapHolder holder;
  holder.ReplaceReference(0, ocean);
  holder.ReplaceReference(1, loaded);
  holder.ReplaceReference(2, copied);
  struct Case {
    OceanTex* map;
    float high, low;
    BOOL vector;
    int answer;
    int asked;
    float highAfter, lowAfter;
    BOOL vectorAfter;
  };
  const Case cases[] = {
      {ocean, 1.0f, 0.0f, FALSE, IDNO, 1, 1.0f, 0.0f, FALSE},
      {ocean, 1.0f, 0.0f, FALSE, IDYES, 1, 1000.0f, -1000.0f, TRUE},
      {ocean, 1000.0005f, -1000.0f, TRUE, IDYES, 0, 1000.0005f, -1000.0f, TRUE},
      {ocean, 1000.0f, -1000.0f, FALSE, IDYES, 1, 1000.0f, -1000.0f, TRUE},
      {ocean, 1000.0f, -999.9f, TRUE, IDYES, 1, 1000.0f, -1000.0f, TRUE},
      {loaded, 1.0f, 0.0f, FALSE, IDYES, 0, 1.0f, 0.0f, FALSE},
      {copied, 1.0f, 0.0f, FALSE, IDYES, 1, 1000.0f, -1000.0f, TRUE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(&c - cases);
    auto* modifier = new OceanDisplaceModifier;
    IParamBlock2* pb = modifier->block;
    pb->SetValue(odm_texmap_max, 0, c.high);
    pb->SetValue(odm_texmap_min, 0, c.low);
    pb->SetValue(odm_vector, 0, c.vector);
    asked = 0;
    answer = c.answer;
    pb->SetValue(odm_texmap, 0, static_cast<Texmap*>(c.map));
    EXPECT_EQ(asked, c.asked);
    EXPECT_FLOAT_EQ(pb->GetFloat(odm_texmap_max, 0), c.highAfter);
    EXPECT_FLOAT_EQ(pb->GetFloat(odm_texmap_min, 0), c.lowAfter);
    EXPECT_EQ(pb->GetInt(odm_vector, 0), c.vectorAfter);
    modifier->DeleteMe();
  }
  holder.release();
  loaded->DeleteThis();
  copied->DeleteThis();
  Win32Test::setDialogResponder(nullptr);
  HostTest::setInteractive(false);
  getGuiThreadRegistry()->mainThreadId = savedMainThread;
}

// In the material editor the playback mode the person chooses enables its own settings: the speed for the
// linear and loop modes, the direct time for the direct mode, the loop length for the loop mode.
TEST_F(OceanMaps, ThePlaybackModeEnablesItsSettings) {
  IMtlParams editor;
  ParamDlg* dialog = ocean->CreateParamDlg(nullptr, &editor);
  ASSERT_NE(dialog, nullptr);
  ASSERT_EQ(editor.rollouts().size(), 1u);
  IParamMap2* map = editor.rollouts()[0];
  EXPECT_EQ(map->dialogTemplate(), 148);
  // The world coordinates' generator came with its dialog.
  ASSERT_EQ(static_cast<IAutoMParamDlg*>(dialog)->NumDlgs(), 1);
  EXPECT_EQ(static_cast<IAutoMParamDlg*>(dialog)->GetDlg(0)->GetThing(), ocean->xyzGen);
  const HWND rollout = map->GetHWnd();
  struct Case {
    int mode;
    bool speed, direct, loop;
  };
  for (const Case& c : {Case{1, false, true, false}, Case{2, true, false, true}, Case{0, true, false, false}}) {
    SCOPED_TRACE(c.mode);
    ASSERT_TRUE(Win32Test::chooseItem(GetDlgItem(rollout, 1244), c.mode));
    EXPECT_EQ(ocean->pblock->GetInt(otx_animmode, 0), c.mode);
    EXPECT_EQ(map->isEnabled(otx_velmult), c.speed);
    EXPECT_EQ(map->isEnabled(otx_t2f), c.direct);
    EXPECT_EQ(map->isEnabled(otx_loopLength), c.loop);
    EXPECT_EQ(IsWindowEnabled(GetDlgItem(rollout, 1141)) != FALSE, c.direct);
  }
  dialog->DeleteThis();
  EXPECT_TRUE(editor.rollouts().empty());
}

}  // namespace
