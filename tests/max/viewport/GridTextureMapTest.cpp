// The grid texture as a material map: it finds its simulator by name and follows renames and deletions,
// samples a frame through its tiling, scale, offset and alpha, answers black inside the shader it samples,
// upgrades old scenes, and, rendered by the host program under the plume, lights up where the fire is.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gui/win32/GuiThreadRegistry.h"
#include "gui/win32/MessageBox.h"
#include "kyxutils/KyxString.h"
#include "max/render/KestrixGridTexMax.h"
#include "max/render/GridTexRescalePanel.h"
#include "max/simulator/FireSimObjMax.h"
#include "max/viewport/RendComponentMaxGUI.h"
#include "platform/host/IMtlParams.h"
#include "platform/host/INode.h"
#include "platform/host/Interface.h"
#include "platform/host/Primitives.h"
#include "platform/win32/ScriptedUser.h"
#include "platform/win32/TestHooks.h"
#include "platform/win32/Threads.h"
#include "shading/GridTexture.h"
#include "sim/core/frame/KestrixFrameData.h"
#include "tests/cache/CacheTestSupport.h"
#include "tests/max/plugin/HostPicture.h"
#include "tests/max/plugin/HostScript.h"
#include "tests/max/simulator/SimulatorFixture.h"
#include "tests/shading/ShadingDoubles.h"

namespace {

// A shade context at one point in object space, in or out of the material editor, with its first UVW.
class GridTexContext : public ShadeContext {
 public:
  BOOL InMtlEditor() override { return mtlEditor; }
  Point3 P() override { return point; }
  Point3 PObj() override { return point; }
  Point3 UVW(int) override { return uvw; }
  Point3 point{0.0f, 0.0f, 0.0f};
  Point3 uvw{0.0f, 0.0f, 0.0f};
  BOOL mtlEditor = FALSE;
};

// The renderer-facing face of a test shader, as the bridge would hand it out.
class GridTexShaderFace : public IVolumeShader3dsMax {
 public:
  VolumeShader* getVolumeShader() override { return &shader; }
  ScanlineLightState* getLightState() override { return &state; }
  ShadingTest::TestShader shader;
  ScanlineLightState state;
};

// A 10 x 10 x 10 frame whose temperature is its x cell index.
struct GridTexFrame {
  GridTexFrame() {
    const int box[6] = {0, 0, 0, 10, 10, 10};
    for (int i = 0; i < 6; ++i) frame.gridBox[i] = box[i];
    GridChannelProxy<float>& h = frame.channels[1];
    if (!h.allocate(box, GridChannelProxy<float>::kIdentity)) return;
    for (int z = 0; z < 10; ++z)
      for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) h.getDenseData()[x + 10 * (y + 10 * z)] = float(x);
  }
  KestrixFrameData frame;
};

class GridTextureMap : public SimulatorObject {
 protected:
  void TearDown() override {
    if (tex) {
      // The frame is the test's own: the texture must not let go of it.
      tex->frame = nullptr;
      tex->shader = nullptr;
      tex->DeleteThis();
    }
    SimulatorObject::TearDown();
  }
  // A texture bound to the test frame, prepared for time 0, without a generator (the point is in cells).
  KestrixGridTexMax* boundTexture(int channel, int tiling) {
    tex = static_cast<KestrixGridTexMax*>(getKestrixGridTexMaxDesc()->Create(TRUE));
    tex->frame = &grid.frame;
    tex->channel = channel;
    tex->tiling = tiling;
    tex->sampler = 0;
    tex->lastUpdateTime = 0;
    return tex;
  }
  AColor at(float x, float y = 4.0f, float z = 4.0f) {
    GridTexContext sc;
    sc.point = Point3(x, y, z);
    return tex->EvalColor(sc);
  }

  GridTexFrame grid;
  KestrixGridTexMax* tex = nullptr;
};

TEST_F(GridTextureMap, ItBindsTheFirstSimulatorOfItsNameAndFollowsItsRenameAndDeletion) {
  Interface* ip = GetCOREInterface();
  ip->CreateObjectNode(new BoxObject, u"Plume");
  FireSimObjMax* sim = nullptr;
  INode* simNode = addSimulator(sim);
  simNode->SetName(u"Plume");
  tex = static_cast<KestrixGridTexMax*>(getKestrixGridTexMaxDesc()->Create(FALSE));
  ASSERT_NE(tex, nullptr);
  EXPECT_EQ(tex->findSimulatorNode(), nullptr);
  tex->setSimulatorName(u"Plume");
  EXPECT_EQ(tex->findSimulatorNode(), simNode);
  simNode->SetName(u"Smoke");
  EXPECT_EQ(std::u16string(tex->pblock->GetStr(pb_gt_nodename, 0)), u"Smoke");
  EXPECT_EQ(tex->findSimulatorNode(), simNode);
  ip->DeleteNode(simNode);
  EXPECT_EQ(std::u16string(tex->pblock->GetStr(pb_gt_nodename, 0)), u"");
  EXPECT_EQ(tex->findSimulatorNode(), nullptr);
}

// Temperature is the x index: tiling "Single" samples the last cell and refuses just past it; mirror reflects
// -0.5 to 0.5 (on the nearest cell: 0 then 1 by the half-way rounding of the box sampler).
TEST_F(GridTextureMap, TilingsMapThePointIntoTheGrid) {
  struct Case {
    int tiling;
    float x;
    AColor want;
  };
  const Case cases[] = {
      {0, 9.0f, AColor(9.0f, 9.0f, 9.0f, 1.0f)},   {0, 9.01f, AColor(0.0f, 0.0f, 0.0f, 0.0f)},
      {0, -0.01f, AColor(0.0f, 0.0f, 0.0f, 0.0f)}, {1, 12.0f, AColor(9.0f, 9.0f, 9.0f, 1.0f)},
      {2, 12.0f, AColor(2.0f, 2.0f, 2.0f, 1.0f)},  {3, 10.0f, AColor(9.0f, 9.0f, 9.0f, 1.0f)},
      {3, 12.0f, AColor(8.0f, 8.0f, 8.0f, 1.0f)},
  };
  boundTexture(KestrixGridTexBase::kTemperature, 0);
  for (const Case& c : cases) {
    tex->tiling = c.tiling;
    const AColor got = at(c.x);
    SCOPED_TRACE(testing::Message() << "tiling " << c.tiling << " at " << c.x);
    EXPECT_FLOAT_EQ(got.r, c.want.r);
    EXPECT_FLOAT_EQ(got.b, c.want.b);
    EXPECT_FLOAT_EQ(got.a, c.want.a);
  }
  tex->tiling = 3;
  tex->sampler = 1;
  EXPECT_FLOAT_EQ(at(-0.5f).r, 0.5f);
}

// Alpha from intensity is the mean of the scaled and offset components, also beyond 1.
TEST_F(GridTextureMap, AlphaFromIntensityIsTheMeanOfTheScaledComponents) {
  boundTexture(KestrixGridTexBase::kTemperature, 1);
  tex->outputScale = 0.5f;
  tex->outputOffset = 0.25f;
  tex->flags = KestrixGridTexMax::kFlagAlphaIntensity;
  const AColor c = at(6.0f);
  EXPECT_FLOAT_EQ(c.r, 3.25f);
  EXPECT_FLOAT_EQ(c.a, 3.25f);
  EXPECT_EQ(tex->EvalMono(*std::make_unique<GridTexContext>()), at(0.0f).g);
  // Not yet updated: transparent black.
  tex->lastUpdateTime = TIME_NegInfinity;
  EXPECT_EQ(at(6.0f).a, 0.0f);
}

// Evaluated from inside the shading of the very shader it samples, for the four shader channels, the map
// answers transparent black; the grid channels are not guarded.
TEST_F(GridTextureMap, InsideTheShaderItSamplesItIsTransparentBlack) {
  GridTexShaderFace face;
  const int box[6] = {0, 0, 0, 10, 10, 10};
  face.shader.setGridBox(box);
  for (int channel : {0, 1, 2, 4}) {
    boundTexture(channel, 1);
    tex->shader = &face;
    KestrixGridTexBase::CachedShaderList* list = KestrixGridTexBase::getThreadCachedShaders(tex->threadSlot);
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(KestrixGridTexBase::addCachedShader(&face.shader, channel, *list));
    const AColor nested = at(3.0f);
    EXPECT_EQ(nested.r, 0.0f) << channel;
    EXPECT_EQ(nested.a, 0.0f) << channel;
    KestrixGridTexBase::removeCachedShader(&face.shader, channel, *list);
    EXPECT_EQ(at(3.0f).a, 1.0f) << channel;
    tex->shader = nullptr;
    tex->frame = nullptr;
    tex->DeleteThis();
    tex = nullptr;
  }
  boundTexture(KestrixGridTexBase::kTemperature, 1);
  tex->shader = &face;
  KestrixGridTexBase::CachedShaderList* list = KestrixGridTexBase::getThreadCachedShaders(tex->threadSlot);
  KestrixGridTexBase::addCachedShader(&face.shader, KestrixGridTexBase::kTemperature, *list);
  EXPECT_FLOAT_EQ(at(3.0f).r, 3.0f);
}

// A scene of data version 0 stored the tiling as string numbers and knew no alpha from intensity; the
// obsolete node parameter becomes the name.
TEST_F(GridTextureMap, AnOldSceneIsUpgradedAfterLoading) {
  FireSimObjMax* sim = nullptr;
  INode* simNode = addSimulator(sim);
  simNode->SetName(u"Plume");
  struct Case {
    int version;
    int stored;
    int tiling;
    BOOL alpha;
  };
  for (const Case& c : {Case{0, 122, 2, TRUE}, Case{0, 121, 3, TRUE}, Case{0, 120, 0, TRUE},
                        Case{0, 7, 1, TRUE}, Case{1, 3, 3, TRUE}, Case{2, 3, 3, FALSE}}) {
    auto* old = static_cast<KestrixGridTexMax*>(getKestrixGridTexMaxDesc()->Create(TRUE));
    old->version = c.version;
    old->pblock->SetValue(pb_gt_tiling, 0, c.stored);
    old->pblock->SetValue(pb_gt_node, 0, simNode);
    old->updateNodeVersion();
    EXPECT_EQ(old->pblock->GetInt(pb_gt_tiling, 0), c.tiling) << c.stored;
    EXPECT_EQ(old->pblock->GetInt(pb_gt_alpha_intensity, 0), c.alpha) << c.version;
    EXPECT_EQ(old->pblock->GetINode(pb_gt_node, 0), nullptr);
    EXPECT_EQ(std::u16string(old->pblock->GetStr(pb_gt_nodename, 0)), u"Plume");
    EXPECT_EQ(old->version, 2);
    old->DeleteThis();
  }
}

// In the material editor without data the map shows its 48 x 48 logo; u = 1 and v = 0 read its edge pixels,
// and threads that first reach it together make it once.
TEST_F(GridTextureMap, TheLogoIsReadInsideItsBitmapAndMadeOnce) {
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int k = 0; k < 4; ++k)
    threads.emplace_back([&] {
      ready.fetch_add(1);
      while (ready.load() < 4) {
      }
      (void)KestrixGridTexMax::logoPixel(24, 24);
    });
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(KestrixGridTexMax::logoBuildCount(), 1);
  tex = static_cast<KestrixGridTexMax*>(getKestrixGridTexMaxDesc()->Create(TRUE));
  GridTexContext sc;
  sc.mtlEditor = TRUE;
  sc.uvw = Point3(1.0f, 0.0f, 0.0f);
  const AColor corner = tex->EvalColor(sc);
  const uint32_t pixel = KestrixGridTexMax::logoPixel(47, 47);
  EXPECT_FLOAT_EQ(corner.r, ((pixel >> 16) & 255) / 255.0f);
  EXPECT_FLOAT_EQ(corner.g, ((pixel >> 8) & 255) / 255.0f);
  EXPECT_EQ(corner.a, 1.0f);
  EXPECT_EQ(KestrixGridTexMax::logoPixel(48, 48), pixel);
  sc.mtlEditor = FALSE;
  EXPECT_EQ(tex->EvalColor(sc).a, 0.0f);
}

// Rescaling maps the measured range of the grid channel onto the typed one: velocity over [-hi, hi] of the
// speed, a flat channel to the target minimum, targets typed reversed swapped; a rendered channel is refused
// and changes nothing.
TEST_F(GridTextureMap, RescalingMapsTheChannelsRangeOntoTheTypedOne) {
  FireSimObjMax* sim = nullptr;
  INode* simNode = addSimulator(sim);
  simNode->SetName(u"Plume");
  const int box[6] = {0, 0, 0, 10, 10, 10};
  GridChannelProxy<float>& speed = grid.frame.channels[3];
  GridChannelProxy<float>& viscosity = grid.frame.channels[22];
  ASSERT_TRUE(speed.allocate(box, GridChannelProxy<float>::kIdentity));
  ASSERT_TRUE(viscosity.allocate(box, GridChannelProxy<float>::kIdentity));
  for (int64_t i = 0; i < speed.getVoxelCount(); ++i) {
    speed.getDenseData()[i] = float(i % 5);
    viscosity.getDenseData()[i] = 2.0f;
  }
  boundTexture(KestrixGridTexBase::kEmission, 1);
  tex->setSimulatorName(u"Plume");
  struct Case {
    int channel;
    float a, b;
    bool done;
    float scale, offset;
  };
  const Case cases[] = {
      {KestrixGridTexBase::kEmission, 0.0f, 1.0f, false, 1.0f, 0.0f},
      {KestrixGridTexBase::kVelocity, 0.0f, 1.0f, true, 0.125f, 0.5f},
      {KestrixGridTexBase::kViscosity, 0.2f, 0.8f, true, 0.0f, 0.2f},
      {KestrixGridTexBase::kTemperature, 1.0f, 0.0f, true, 1.0f / 9.0f, 0.0f},
      {KestrixGridTexBase::kColour, 0.0f, 2.0f, true, 2.0f, 0.0f},
      {KestrixGridTexBase::kFuel, 0.0f, 2.0f, false, 2.0f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channel);
    tex->channel = c.channel;
    EXPECT_EQ(rescaleGridTexOutput(tex, kGridTexRescaleFrame, c.a, c.b), c.done);
    EXPECT_FLOAT_EQ(tex->pblock->GetFloat(pb_gt_output_scale, 0), c.scale);
    EXPECT_FLOAT_EQ(tex->pblock->GetFloat(pb_gt_output_offset, 0), c.offset);
  }
}

// The pick button's person chooses among simulators: a box is not listed, one simulator names the texture.
TEST_F(GridTextureMap, ThePickButtonNamesTheChosenSimulator) {
  Interface* ip = GetCOREInterface();
  ip->CreateObjectNode(new BoxObject, u"Box");
  FireSimObjMax* sim = nullptr;
  addSimulator(sim)->SetName(u"Fire");
  tex = static_cast<KestrixGridTexMax*>(getKestrixGridTexMaxDesc()->Create(FALSE));
  KestrixGridTexMax::KestrixGridTexPanel panel(tex);
  HostTest::queueHitByNameChoice({u"Box"});
  panel.DlgProc(0, nullptr, nullptr, WM_COMMAND, kGridTexPickButton, 0);
  EXPECT_EQ(std::u16string(tex->pblock->GetStr(pb_gt_nodename, 0)), u"");
  HostTest::queueHitByNameChoice({u"Fire"});
  panel.DlgProc(0, nullptr, nullptr, WM_COMMAND, kGridTexPickButton, 0);
  EXPECT_EQ(std::u16string(tex->pblock->GetStr(pb_gt_nodename, 0)), u"Fire");
}

// The texture in the material editor over a simulator whose cache holds two 4 x 4 x 4 frames: temperature
// 100 + i in frame 0 and 40 + 4 i in frame 1 (i the cell index), speed i mod 5 and i mod 9, viscosity 2 in
// both. The person works the rollout's buttons and the rescale dialog.
class GridTextureDialog : public SimulatorObject {
 protected:
  void SetUp() override {
    SimulatorObject::SetUp();
    savedMainThread = getGuiThreadRegistry()->mainThreadId;
    registerMainUIThread();
    HostTest::setInteractive(true);
    HostTest::clearHitByNameDialogs();
    simNode = addSimulator(sim);
    simNode->SetName(u"Plume");
    sim->rendComp()->setString("rendinput", 0, pattern.c_str(), 0);
    writeFrame(0, [](int i) { return 100.0f + float(i); }, 5);
    writeFrame(1, [](int i) { return 40.0f + 4.0f * float(i); }, 9);
    tex = static_cast<KestrixGridTexMax*>(getKestrixGridTexMaxDesc()->Create(FALSE));
    dialog = tex->CreateParamDlg(nullptr, &editor);
  }
  void TearDown() override {
    Win32Test::setDialogResponder(nullptr);
    HostTest::clearHitByNameDialogs();
    if (dialog) dialog->DeleteThis();
    if (tex) tex->DeleteThis();
    HostTest::setInteractive(false);
    getGuiThreadRegistry()->mainThreadId = savedMainThread;
    SimulatorObject::TearDown();
  }
  void writeFrame(int number, float (*temperature)(int), int speedPeriod) {
    auto frame = CacheTest::makeFrame(4, 4, 4, {}, 0);
    const int32_t box[6] = {0, 0, 0, 4, 4, 4};
    SGCompressor<1> compressor;
    KYXUtils::KyxArray<uint8_t, int64_t> scratch;
    uint32_t mask = 0;
    for (int channel : {1, 3, 22}) {
      GridChannelProxy<float> handle;
      ASSERT_TRUE(handle.allocate(box, GridChannelProxy<float>::kIdentity));
      float lo = FLT_MAX, hi = -FLT_MAX;
      for (int i = 0; i < 64; ++i) {
        const float v = channel == 1 ? temperature(i) : channel == 3 ? float(i % speedPeriod) : 2.0f;
        handle.getDenseData()[i] = v;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
      frame->channels[channel].min = lo;
      frame->channels[channel].max = hi;
      ASSERT_TRUE(compressGridChannelEKV(*frame, channel, 16, 5000, compressor, handle, scratch));
      mask |= 1u << channel;
    }
    frame->channelMask = mask;
    frame->frameNumber = number;
    ASSERT_EQ(frame->saveFrame(pattern.c_str(), mask, false), 0);
  }
  IParamMap2* rollout() {
    const std::vector<IParamMap2*> open = editor.rollouts();
    return open.empty() ? nullptr : open.front();
  }
  std::u16string pickButtonText() {
    WCHAR text[128] = {};
    GetWindowTextW(GetDlgItem(rollout()->GetHWnd(), kGridTexPickButton), text, 128);
    return text;
  }
  // The texture shows `channel` of the frame at time 0; the person opens the rescale dialog, types the
  // targets, presses `button`, answers any error with OK and closes the dialog if it is still open.
  void rescale(int channel, const char16_t* low, const char16_t* high, int button) {
    tex->pblock->SetValue(pb_gt_channel, 0, channel);
    Interval valid;
    tex->Update(0, valid);
    errors.clear();
    acceleratorsWhileOpen = TRUE;
    Win32Test::setDialogResponder([&](HWND window, UINT message) {
      if (message != WM_INITDIALOG) return;
      if (GetDlgItem(window, kMessageBoxTextId)) {
        WCHAR text[512] = {};
        GetDlgItemTextW(window, kMessageBoxTextId, text, 512);
        errors.push_back(KYXUtils::KyxString(text).c_str());
        Win32Test::clickButton(GetDlgItem(window, IDOK));
        return;
      }
      if (!GetDlgItem(window, kGridTexRescaleMinSpinner)) return;
      SendMessageW(window, WM_ACTIVATE, WA_ACTIVE, 0);
      acceleratorsWhileOpen = GetCOREInterface()->AreAcceleratorsEnabled();
      Win32Test::typeText(GetDlgItem(window, kGridTexRescaleMinEdit), low);
      Win32Test::typeText(GetDlgItem(window, kGridTexRescaleMaxEdit), high);
      Win32Test::clickButton(GetDlgItem(window, button));
      if (IsWindow(window)) Win32Test::clickButton(GetDlgItem(window, kGridTexRescaleClose));
    });
    Win32Test::clickButton(GetDlgItem(rollout()->GetHWnd(), kGridTexRescaleButton));
    Win32Test::setDialogResponder(nullptr);
  }

  CacheTest::TempDir dir;
  std::string pattern = dir.file("plume_####.ekv");
  DWORD savedMainThread = 0;
  FireSimObjMax* sim = nullptr;
  INode* simNode = nullptr;
  KestrixGridTexMax* tex = nullptr;
  IMtlParams editor;
  ParamDlg* dialog = nullptr;
  std::vector<std::string> errors;
  BOOL acceleratorsWhileOpen = TRUE;
};

// The pick button lists hidden simulators but no box, names the texture after the one chosen and shows its
// name; the dialog shown for a second texture edits that texture and its coordinate generator.
TEST_F(GridTextureDialog, ThePickButtonNamesTheSimulatorAndTheDialogFollowsTheEditedTexture) {
  ASSERT_NE(dialog, nullptr);
  ASSERT_NE(rollout(), nullptr);
  EXPECT_EQ(rollout()->dialogTemplate(), kGridTexDialog);
  EXPECT_EQ(pickButtonText(), kGridTexPickPrompt);
  GetCOREInterface()->CreateObjectNode(new BoxObject, u"Box");
  simNode->Hide(TRUE);
  HostTest::queueHitByNameChoice({u"Plume"});
  Win32Test::clickButton(GetDlgItem(rollout()->GetHWnd(), kGridTexPickButton));
  ASSERT_EQ(HostTest::listedHitByNameDialogs().size(), 1u);
  EXPECT_EQ(HostTest::listedHitByNameDialogs()[0], std::vector<std::u16string>{u"Plume"});
  EXPECT_EQ(std::u16string(tex->pblock->GetStr(pb_gt_nodename, 0)), u"Plume");
  EXPECT_EQ(pickButtonText(), u"Plume");

  auto* other = static_cast<KestrixGridTexMax*>(getKestrixGridTexMaxDesc()->Create(FALSE));
  ASSERT_EQ(dialog->ClassID(), other->ClassID());
  dialog->SetThing(other);
  EXPECT_EQ(rollout()->GetParamBlock(), other->pblock);
  ASSERT_EQ(static_cast<IAutoMParamDlg*>(dialog)->NumDlgs(), 1);
  EXPECT_EQ(static_cast<IAutoMParamDlg*>(dialog)->GetDlg(0)->GetThing(), other->xyzGen);
  HostTest::queueHitByNameChoice({u"Plume"});
  Win32Test::clickButton(GetDlgItem(rollout()->GetHWnd(), kGridTexPickButton));
  EXPECT_EQ(std::u16string(other->pblock->GetStr(pb_gt_nodename, 0)), u"Plume");
  dialog->SetThing(tex);
  other->DeleteThis();
}

// The rollout works through the texture's own panel; re-targeted to a second texture, it outlives the first
// and its pick button goes on naming the texture it shows.
TEST_F(GridTextureDialog, TheRolloutOutlivesTheTextureItWasOpenedFor) {
  ASSERT_NE(rollout(), nullptr);
  EXPECT_EQ(rollout()->GetUserDlgProc(), &tex->panel);
  auto* other = static_cast<KestrixGridTexMax*>(getKestrixGridTexMaxDesc()->Create(FALSE));
  dialog->SetThing(other);
  tex->DeleteThis();
  tex = other;
  EXPECT_EQ(rollout()->GetUserDlgProc(), &other->panel);
  HostTest::queueHitByNameChoice({u"Plume"});
  Win32Test::clickButton(GetDlgItem(rollout()->GetHWnd(), kGridTexPickButton));
  EXPECT_EQ(std::u16string(other->pblock->GetStr(pb_gt_nodename, 0)), u"Plume");
  EXPECT_EQ(pickButtonText(), u"Plume");
}

// The rescale dialog: a rendered channel is refused with an error and changes nothing; velocity over
// [-4, 4] onto [0, 1] puts its zero at 0.5; the flat viscosity gets scale 0 and the target minimum; targets
// typed 1 and 0 are swapped; grid colour is taken as [0, 1]; the whole sequence spans both frames.
TEST_F(GridTextureDialog, TheRescaleDialogSetsScaleAndOffset) {
  ASSERT_NE(rollout(), nullptr);
  tex->setSimulatorName(u"Plume");
  struct Case {
    int channel;
    const char16_t *low, *high;
    int button;
    bool refused;
    float scale, offset;
  };
  const Case cases[] = {
      {KestrixGridTexBase::kEmission, u"0", u"1", kGridTexRescaleFrame, true, 1.0f, 0.0f},
      {KestrixGridTexBase::kVelocity, u"0", u"1", kGridTexRescaleFrame, false, 0.125f, 0.5f},
      {KestrixGridTexBase::kViscosity, u"0.2", u"0.8", kGridTexRescaleFrame, false, 0.0f, 0.2f},
      // Frame 0's temperature spans [100, 163].
      {KestrixGridTexBase::kTemperature, u"1", u"0", kGridTexRescaleFrame, false, 1.0f / 63.0f,
       -100.0f / 63.0f},
      {KestrixGridTexBase::kColour, u"0", u"2", kGridTexRescaleFrame, false, 2.0f, 0.0f},
      // Both frames: [40, 292].
      {KestrixGridTexBase::kTemperature, u"0", u"1", kGridTexRescaleSequence, false, 1.0f / 252.0f,
       -40.0f / 252.0f},
      {KestrixGridTexBase::kSmoke, u"0", u"1", kGridTexRescaleFrame, true, 1.0f / 252.0f, -40.0f / 252.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channel << " " << c.button);
    rescale(c.channel, c.low, c.high, c.button);
    EXPECT_EQ(errors.size(), c.refused ? 1u : 0u);
    EXPECT_FALSE(acceleratorsWhileOpen);
    EXPECT_TRUE(GetCOREInterface()->AreAcceleratorsEnabled());
    EXPECT_NEAR(tex->pblock->GetFloat(pb_gt_output_scale, 0), c.scale, 1e-6f);
    EXPECT_NEAR(tex->pblock->GetFloat(pb_gt_output_offset, 0), c.offset, 1e-5f);
  }
}

// The plume of the examples with a 40 x 40 box standing on the ground below it, its top at the height of the
// fire (z = 6), seen from above under a light above; the box's material shows a grid texture of the plume.
TEST(GridTexturePicture, APlaneUnderThePlumeShowsItsFireAndSmoke) {
  namespace fs = std::filesystem;
  HostScript::TempRoot root("kyx-gridtex-render");
  std::stringstream script;
  script << HostScript::example("plume.ms");
  script << "floor = Box width:40 length:40 height:6 pos:[0,0,0]\n"
            "t = RedodarEVGridTex()\n"
            "t.nodename = \"Plume\"\n"
            "t.channel = 5\n"
            "t.output_scale = 1.0 / 1200\n"
            "floor.material = Standardmaterial diffuseMap:t\n"
            "c = Freecamera pos:[0,0,90] dir:[0,0,1]\n"
            "o = Omnilight pos:[0,0,200]\n"
            "sim.renderable = false\n"
            "render camera:c frame:30 outputwidth:64 outputheight:64 "
            "outputfile:\"C:\\\\pics\\\\fire.png\" vfb:false\n"
            "t.channel = 2\n"
            "t.output_scale = 1\n"
            "render camera:c frame:30 outputwidth:64 outputheight:64 "
            "outputfile:\"C:\\\\pics\\\\smoke.png\" vfb:false\n"
            "print \"rendered\"\n";
  const fs::path file = root.path / "gridtex.ms";
  std::ofstream(file) << script.str();
  const HostScript::HostOutput r = HostScript::run(file, root.path);
  ASSERT_EQ(r.status, 0) << (r.errors.empty() ? "" : r.errors.back());
  ASSERT_FALSE(r.lines.empty());
  EXPECT_EQ(r.lines.back(), "\"rendered\"");
  for (const char* name : {"fire.png", "smoke.png"}) {
    SCOPED_TRACE(name);
    HostScript::Picture picture;
    ASSERT_TRUE(picture.read(root.path / "pics" / name));
    double brightest = 0.0;
    for (int y = 0; y < picture.height; ++y)
      for (int x = 0; x < picture.width; ++x) brightest = std::max(brightest, picture.brightness(x, y));
    // The middle, where the plane cuts the plume, is lit; the box's corners lie outside the grid.
    EXPECT_GT(picture.brightness(32, 32), 8.0);
    EXPECT_GT(brightest, 8.0);
    for (int corner = 0; corner < 4; ++corner) {
      const int x = corner & 1 ? 59 : 4, y = corner & 2 ? 59 : 4;
      EXPECT_EQ(picture.brightness(x, y), 0.0) << corner;
    }
  }
}

// A plane seen from above with an ocean texture as its colour (height output, offset to mid grey): the
// waves make the picture uneven, the same seed and time make it again, another seed makes another.
TEST(OceanTexturePicture, TheSeedAndTimeMakeThePicture) {
  namespace fs = std::filesystem;
  HostScript::TempRoot root("kyx-ocean-render");
  const std::string script =
      "p = Plane length:400 width:400 pos:[0,0,0]\n"
      "o = RedodarEVOceanTex()\n"
      "o.vector = false\n"
      "o.rgbmult = 0.02\n"
      "o.rgboffset = 0.5\n"
      "p.material = Standardmaterial diffuseMap:o\n"
      "c = Freecamera pos:[0,0,300] dir:[0,0,1]\n"
      "l = Omnilight pos:[0,0,1000]\n"
      "render camera:c frame:5 outputwidth:48 outputheight:48 outputfile:\"C:\\\\pics\\\\a.png\" vfb:false\n"
      "render camera:c frame:5 outputwidth:48 outputheight:48 outputfile:\"C:\\\\pics\\\\b.png\" vfb:false\n"
      "o.seed = 1\n"
      "render camera:c frame:5 outputwidth:48 outputheight:48 outputfile:\"C:\\\\pics\\\\c.png\" vfb:false\n"
      "print \"rendered\"\n";
  const fs::path file = root.path / "ocean.ms";
  std::ofstream(file) << script;
  const HostScript::HostOutput r = HostScript::run(file, root.path);
  ASSERT_EQ(r.status, 0) << (r.errors.empty() ? "" : r.errors.back());
  ASSERT_FALSE(r.lines.empty());
  EXPECT_EQ(r.lines.back(), "\"rendered\"");
  HostScript::Picture a, b, c;
  ASSERT_TRUE(a.read(root.path / "pics" / "a.png"));
  ASSERT_TRUE(b.read(root.path / "pics" / "b.png"));
  ASSERT_TRUE(c.read(root.path / "pics" / "c.png"));
  const double first = a.brightness(0, 0);
  bool uneven = false;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) uneven = uneven || a.brightness(x, y) != first;
  EXPECT_TRUE(uneven);
  EXPECT_EQ(a.pixels, b.pixels);
  EXPECT_NE(a.pixels, c.pixels);
}

// A script connects ocean maps to the maker renderer's displacement modifier: the new map and a copy of it
// both ask whether the modifier is to be set up for the ocean (the headless host shows the question and
// answers it with cancel, leaving the modifier as it was); a modifier already set up asks nothing.
TEST(OceanTextureScript, ANewMapAndItsCopyAskAboutTheDisplacementModifier) {
  namespace fs = std::filesystem;
  HostScript::TempRoot root("kyx-ocean-copy");
  const std::string script =
      "o = RedodarEVOceanTex()\n"
      "a = LumoDisplacementMod()\n"
      "print \"new\"\n"
      "a.texmap = o\n"
      "b = LumoDisplacementMod()\n"
      "print \"copy\"\n"
      "b.texmap = copy o\n"
      "c = LumoDisplacementMod texmap_max:1000 texmap_min:-1000 vectorDisplacement:true\n"
      "print \"set up\"\n"
      "c.texmap = copy o\n"
      "print b.texmap_max\n"
      "print \"done\"\n";
  const fs::path file = root.path / "ocean-copy.ms";
  std::ofstream(file) << script;
  const HostScript::HostOutput r = HostScript::run(file, root.path);
  ASSERT_EQ(r.status, 0) << (r.errors.empty() ? "" : r.errors.back());
  ASSERT_FALSE(r.lines.empty());
  EXPECT_EQ(r.lines.back(), "\"done\"");
  int questions = 0;
  for (const std::string& line : r.errors)
    if (line.find("displacement modifier") != std::string::npos) ++questions;
  EXPECT_EQ(questions, 2);
  EXPECT_EQ(r.lines[r.lines.size() - 2], "1.0");
}

}  // namespace
