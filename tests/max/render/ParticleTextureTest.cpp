// The particle texture over a host particle system: the falloff, amplitude and the four blends at a shaded
// point, colours from a sub-map around each particle or from a channel, the shift mode, the rule that a
// render-time texture stays black outside a render, and the channel readers.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "max/helpers/ParticleSysNode3dsMax.h"
#include "max/render/TextureMaps.h"
#include "max/render/KestrixParticleTexMax.h"
#include "max/render/ParticleTexChannelReaders.h"
#include "max/render/TextureSampler.h"
#include "platform/host/IMtlParams.h"
#include "platform/host/INode.h"
#include "platform/host/Interface.h"
#include "platform/host/ParticleDoubles.h"
#include "platform/host/ParticleObjects.h"
#include "platform/win32/Menus.h"
#include "platform/win32/ScriptedUser.h"

namespace {

// A tenth of a second at the host's 4800 ticks per second.
constexpr TimeValue kTime = 480;

// A sub-map that shows where it is sampled: its colour is the context's UVW, or, split, red where UVW.x is
// positive and green elsewhere.
class WhereMap : public Texmap {
 public:
  explicit WhereMap(bool splitColours = false) : split(splitColours) {}
  AColor EvalColor(ShadeContext& sc) override {
    const Point3 uvw = sc.UVW(0);
    // The comparison is strict, so a point level with the particle counts as green.
    if (split) return uvw.x > 0.0f ? AColor(1.0f, 0.0f, 0.0f, 1.0f) : AColor(0.0f, 1.0f, 0.0f, 1.0f);
    return AColor(uvw.x, uvw.y, uvw.z, 1.0f);
  }
  // Nothing is cached in this map, so a change elsewhere needs no answer beyond success.
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) override {
    return REF_SUCCEED;
  }
  bool split;
};

HostParticle particleAt(float x, float y, float z, float size = 1.0f) {
  HostParticle p;
  p.position = Point3(x, y, z);
  p.size = size;
  return p;
}

// Texture settings of one case; the rest keep their defaults but "render_time", which is off.
struct TexSetup {
  // The cases below fill some of these fields by position and others by name. Both depend on the
  // order of declaration, so moving a field changes or breaks those rows.
  std::vector<HostParticle> particles;
  int blending = KestrixParticleTexMax::kBlendEqual;
  float radius = 1.0f;
  float amplitude = 1.0f;
  // Multiplies the amplitude by the particle's size and leaves the radius alone: with size 2 a
  // falloff of 0.75 gives 1.5, yet a point 1.5 away from a particle of radius 1 stays black.
  bool mulBySize = false;
  // When on, alpha is the falloff without the amplitude: amplitude 2 at a falloff of 0.75 gives
  // colour 1.5 and alpha 0.75. When off, alpha is 1 in the blended cases.
  bool blendAlpha = false;
  bool shiftMode = false;
  // Percentage of the weighted offset by which the sampled point is moved back towards the
  // particle. From x = 1 with an offset of 0.75, 100 percent samples at 0.25 and 50 percent at
  // 0.625.
  float shift = 100.0f;
  // 0 none, 1 a map of the sampled point, 2 red and green by the side of the particle.
  int map = 0;
  // Null leaves colours from channels switched off, and the two limits below are then not written.
  const char16_t* channel = nullptr;
  // The remap is (value - min) / (max - min) and is not clamped: with the range 2 to 4 a value of
  // 0 becomes -1.
  float channelMin = 0.0f, channelMax = 1.0f;
};

class ParticleTexture : public ::testing::Test {
 protected:
  // Deletes the texture also when an assertion has left the test early. A test that deletes it
  // itself has to null the pointer first.
  void TearDown() override {
    if (tex) tex->DeleteThis();
  }
  // Builds a particle system, its node and a texture with the given settings, then updates the
  // texture. It overwrites `tex` without deleting the old one, so a test that calls it repeatedly
  // has to do that in between.
  void make(const TexSetup& s) {
    // The lambda keeps its own copy of the particles, so the system can be asked again after the
    // setup is gone.
    auto* system = new HostParticleSystem(
        [particles = s.particles](TimeValue, std::vector<HostParticle>& out) { out = particles; });
    node = GetCOREInterface()->CreateObjectNode(system);
    tex = static_cast<KestrixParticleTexMax*>(getKestrixParticleTexMaxDesc()->Create(FALSE));
    ASSERT_NE(tex, nullptr);
    IParamBlock2* pb = tex->pblock;
    pb->SetValue(ptx_system, 0, node);
    pb->SetValue(ptx_render_time, 0, FALSE);
    pb->SetValue(ptx_blending, 0, s.blending);
    pb->SetValue(ptx_radius, 0, s.radius);
    pb->SetValue(ptx_amplitude, 0, s.amplitude);
    pb->SetValue(ptx_mulbysz, 0, s.mulBySize ? TRUE : FALSE);
    pb->SetValue(ptx_blend_alpha, 0, s.blendAlpha ? TRUE : FALSE);
    pb->SetValue(ptx_shift_mode, 0, s.shiftMode ? TRUE : FALSE);
    pb->SetValue(ptx_shift, 0, s.shift);
    if (s.map) {
      // The block owns the map from here and deletes it with the texture.
      pb->SetValue(ptx_map, 0, static_cast<Texmap*>(new WhereMap(s.map == 2)));
    }
    if (s.channel) {
      pb->SetValue(ptx_colfrompartchan, 0, TRUE);
      pb->SetValue(ptx_colpartchan, 0, s.channel);
      pb->SetValue(ptx_partcolmin, 0, s.channelMin);
      pb->SetValue(ptx_partcolmax, 0, s.channelMax);
    }
    Interval valid = FOREVER;
    // Comes last because the update gathers the particles under the settings in force at that
    // time; the evaluation then works on what was gathered.
    tex->Update(kTime, valid);
  }
  // Samples at one point with a fresh sampler, at the time for which the texture was first
  // updated.
  AColor at(float x, float y, float z) {
    TextureSampler sc;
    sc.setSamplePoint(Point3(x, y, z), Point3(x, y, z), kTime);
    return tex->EvalColor(sc);
  }

  INode* node = nullptr;
  KestrixParticleTexMax* tex = nullptr;
};

struct ColourCase {
  const char* name;
  TexSetup setup;
  float point[3];
  AColor want;
};

TEST_F(ParticleTexture, BlendsTheParticlesAroundThePoint) {
  using T = KestrixParticleTexMax;
  // Falloff w = 1 - d^2 / r^2: at (0.5, 0, 0) from a particle at the origin of radius 1, w = 0.75; just
  // inside the radius, at 0.999, w = 1 - 0.998001.
  const float inside = 1.0f - 0.999f * 0.999f;
  // In the case of the biggest, the particle at -0.5 sees the point at +0.5 on its own axis and so
  // gives red, the other sees it at -0.5 and gives green. Both weigh 0.75, and each channel keeps
  // its larger value, not a sum. In the last case the second particle sees the point at -1.2, so
  // the result is 0.625 - 1.2 x 0.375 = 0.175.
  const ColourCase cases[] = {
      {"exactly at the radius the weight is 0", {{particleAt(0, 0, 0)}}, {1.0f, 0, 0}, {0, 0, 0, 1}},
      {"just inside a small weight", {{particleAt(0, 0, 0)}}, {0.999f, 0, 0}, {inside, inside, inside, 1}},
      {"equal: amplitude times falloff",
       {{particleAt(0, 0, 0)}, T::kBlendEqual, 1.0f, 2.0f},
       {0.5f, 0, 0},
       {1.5f, 1.5f, 1.5f, 1}},
      {"equal adds both particles",
       {{particleAt(-0.5f, 0, 0), particleAt(0.5f, 0, 0)}},
       {0, 0, 0},
       {1.5f, 1.5f, 1.5f, 1}},
      {"equal alpha is the covered part",
       {{particleAt(0, 0, 0)}, T::kBlendEqual, 1, 1, false, true},
       {0.5f, 0, 0},
       {0.75f, 0.75f, 0.75f, 0.75f}},
      {"proportional: amplitude times falloff of one particle",
       {{particleAt(0, 0, 0)}, T::kBlendProportional, 1.0f, 2.0f},
       {0.5f, 0, 0},
       {1.5f, 1.5f, 1.5f, 1}},
      {"proportional alpha as equal's",
       {{particleAt(0, 0, 0)}, T::kBlendProportional, 1, 2, false, true},
       {0.5f, 0, 0},
       {1.5f, 1.5f, 1.5f, 0.75f}},
      {"biggest of red and green of equal weight",
       {.particles = {particleAt(-0.5f, 0, 0), particleAt(0.5f, 0, 0)},
        .blending = T::kBlendBiggest,
        .map = 2},
       {0, 0, 0},
       {0.75f, 0.75f, 0, 1}},
      {"the sub-map sees the point around its particle",
       {.particles = {particleAt(2, 3, 4)}, .radius = 2, .map = 1},
       {3, 3, 4},
       {0.75f * 1, 0, 0, 1}},
      {"mulbysz scales the amplitude",
       {.particles = {particleAt(0, 0, 0, 2.0f)}, .mulBySize = true},
       {0.5f, 0, 0},
       {1.5f, 1.5f, 1.5f, 1}},
      {"mulbysz leaves the radius",
       {.particles = {particleAt(0, 0, 0, 2.0f)}, .mulBySize = true},
       {1.5f, 0, 0},
       {0, 0, 0, 1}},
      {"a channel the system lacks: white",
       {.particles = {particleAt(0, 0, 0)}, .channel = u"RGB"},
       {0.5f, 0, 0},
       {0.75f, 0.75f, 0.75f, 1}},
      {"a channel the system lacks: the sub-map",
       {.particles = {particleAt(0, 0, 0)}, .map = 2, .channel = u"RGB"},
       {0.5f, 0, 0},
       {0.75f, 0, 0, 1}},
      // The position 3 in [2, 4] is halfway: 0.5; y 0 and z 4 lie at -1 and 1.
      {"the linear remap maps min to 0 and max to 1",
       {.particles = {particleAt(3, 0, 4)}, .channel = u"position", .channelMin = 2, .channelMax = 4},
       {3, 0, 4},
       {0.5f, -1, 1, 1}},
      {"shift mode without a sub-map is transparent black",
       {.particles = {particleAt(0, 0, 0)}, .shiftMode = true},
       {0.5f, 0, 0},
       {0, 0, 0, 0}},
      // q = (1, 0, 0), radius 2: w = 0.75, offset (q - p) w = (0.75, 0, 0) at 100 percent.
      {"shift 100 displaces by the whole offset",
       {.particles = {particleAt(0, 0, 0)}, .radius = 2, .shiftMode = true, .map = 1},
       {1, 0, 0},
       {0.25f, 0, 0, 1}},
      {"shift 50 by half of it",
       {.particles = {particleAt(0, 0, 0)}, .radius = 2, .shiftMode = true, .shift = 50, .map = 1},
       {1, 0, 0},
       {0.625f, 0, 0, 1}},
      {"voronoi without a sub-map is black",
       {.particles = {particleAt(0, 0, 0)}, .blending = T::kBlendVoronoi},
       {0.5f, 0, 0},
       {0, 0, 0, 1}},
      // The nearest particle alone: the other lies at more than 1.5 times its distance.
      {"voronoi takes the nearest particle's map",
       {.particles = {particleAt(0, 0, 0), particleAt(10, 0, 0)}, .blending = T::kBlendVoronoi, .map = 1},
       {1, 2, 0},
       {1, 2, 0, 1}},
      // Distances 1 and 1.2: weights 1 and 2 (1.5 - 1.2) = 0.6, normalised 1 / 1.6 and 0.6 / 1.6.
      {"voronoi blends the close neighbours",
       {.particles = {particleAt(0, 0, 0), particleAt(2.2f, 0, 0)}, .blending = T::kBlendVoronoi, .map = 1},
       {1, 0, 0},
       {1.0f / 1.6f - 1.2f * 0.6f / 1.6f, 0, 0, 1}},
  };
  for (const ColourCase& c : cases) {
    SCOPED_TRACE(c.name);
    make(c.setup);
    const AColor got = at(c.point[0], c.point[1], c.point[2]);
    EXPECT_NEAR(got.r, c.want.r, 1e-5f);
    EXPECT_NEAR(got.g, c.want.g, 1e-5f);
    EXPECT_NEAR(got.b, c.want.b, 1e-5f);
    EXPECT_NEAR(got.a, c.want.a, 1e-5f);
    // The next pass makes a new texture, and the null pointer keeps TearDown from deleting this
    // one a second time.
    tex->DeleteThis();
    tex = nullptr;
  }
}

TEST_F(ParticleTexture, ARenderTimeTextureIsBlackOutsideAProductionRender) {
  make({{particleAt(0, 0, 0)}});
  tex->pblock->SetValue(ptx_render_time, 0, TRUE);
  Interval valid = FOREVER;
  tex->Update(kTime + 1, valid);
  // The interval came in as unlimited and leaves covering two ticks only, so the black result is
  // not held for later times.
  EXPECT_EQ(valid, Interval(kTime + 1, kTime + 2));
  const AColor viewport = at(0, 0, 0);
  EXPECT_EQ(viewport, AColor(0.0f, 0.0f, 0.0f, 1.0f));
  // The material editor's render does not count.
  EXPECT_EQ(tex->RenderBegin(kTime, RENDERBEGIN_IN_MEDIT), 1);
  tex->Update(kTime + 2, valid);
  EXPECT_EQ(at(0, 0, 0), AColor(0.0f, 0.0f, 0.0f, 1.0f));
  tex->RenderBegin(kTime, 0);
  tex->Update(kTime + 3, valid);
  // White at full strength: the point lies on the particle, where the falloff is 1, and there is
  // neither a map nor a channel.
  EXPECT_EQ(at(0, 0, 0), AColor(1.0f, 1.0f, 1.0f, 1.0f));
  EXPECT_EQ(tex->RenderEnd(kTime), 1);
  // Same time as the update before it, but with the render ended. The result changes all the same,
  // so an equal time must not keep the earlier particles in use.
  tex->Update(kTime + 3, valid);
  EXPECT_EQ(at(0, 0, 0), AColor(0.0f, 0.0f, 0.0f, 1.0f));
}

TEST_F(ParticleTexture, WithoutASystemItIsBlackAndHoldsNothing) {
  make({{particleAt(0, 0, 0)}});
  // The texture has already gathered one particle, so the empty state below shows that the old
  // data is dropped and not merely never filled.
  tex->pblock->SetValue(ptx_system, 0, static_cast<INode*>(nullptr));
  Interval valid = FOREVER;
  tex->Update(kTime + 1, valid);
  EXPECT_EQ(tex->particles.count, 0);
  // Back to a time before any real one, which marks the texture as not updated.
  EXPECT_EQ(tex->lastUpdateTime, TIME_NegInfinity);
  EXPECT_EQ(at(0, 0, 0), AColor(0.0f, 0.0f, 0.0f, 1.0f));
}

TEST_F(ParticleTexture, ItKeepsTheLargestRadiusAndEveryParticleIndex) {
  TexSetup s;
  for (int i = 0; i < 50; ++i) s.particles.push_back(particleAt(float(i), 0, 0));
  // The particles stand 1 apart, so a midpoint is 0.5 from both neighbours and beyond the radius
  // 0.4. That is why the value there can be compared with exactly 0.
  s.radius = 0.4f;
  make(s);
  ASSERT_EQ(tex->particles.count, 50);
  EXPECT_FLOAT_EQ(tex->searchRadius, 0.4f);
  // Each stored particle still carries the number it had in the system, which a channel reader
  // needs to look up its value.
  for (int i = 0; i < 50; ++i) EXPECT_EQ(tex->particles[i].index, i);
  // Every particle's spot and nothing between them.
  for (int i = 0; i < 50; ++i) {
    EXPECT_NEAR(at(float(i), 0, 0).r, 1.0f, 1e-6f) << i;
    EXPECT_EQ(at(float(i) + 0.5f, 0, 0).r, 0.0f) << i;
  }
}

TEST_F(ParticleTexture, TheChannelMenuOffersTheSystemsChannelsAndWritesTheChosenOne) {
  using Panel = KestrixParticleTexMax::KestrixParticleTexPanel;
  make({{particleAt(0, 0, 0)}});
  Panel panel(tex);
  // Without a system: one disabled item, and nothing is written.
  tex->pblock->SetValue(ptx_system, 0, static_cast<INode*>(nullptr));
  // A value that none of the offered channels has, so any write by the menu would show.
  tex->pblock->SetValue(ptx_colpartchan, 0, u"heat");
  Win32Test::clearMenus();
  panel.DlgProc(kTime, nullptr, nullptr, WM_COMMAND, Panel::kChannelMenuButton, 0);
  std::vector<Win32Test::ShownMenu> menus = Win32Test::shownMenus();
  ASSERT_EQ(menus.size(), 1u);
  ASSERT_EQ(menus[0].items.size(), 1u);
  // The single item is greyed and only tells the user that there is nothing to choose.
  EXPECT_NE(menus[0].items[0].flags & MF_GRAYED, 0u);
  EXPECT_EQ(std::u16string(tex->pblock->GetStr(ptx_colpartchan)), u"heat");
  // With the system: its five standard channels; the fourth chosen.
  tex->pblock->SetValue(ptx_system, 0, node);
  Win32Test::clearMenus();
  // Queued beforehand because the menu is opened and answered within the DlgProc call. Commands
  // count from the first channel, so an offset of 3 is the fourth item, age.
  Win32Test::queueMenuChoice(Panel::kFirstChannelCommand + 3);
  panel.DlgProc(kTime, nullptr, nullptr, WM_COMMAND, Panel::kChannelMenuButton, 0);
  menus = Win32Test::shownMenus();
  ASSERT_EQ(menus.size(), 1u);
  const char16_t* want[] = {u"position", u"velocity", u"size", u"age", u"life"};
  ASSERT_EQ(menus[0].items.size(), 5u);
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(menus[0].items[size_t(k)].text, want[k]);
    EXPECT_EQ(menus[0].items[size_t(k)].flags & MF_GRAYED, 0u);
  }
  EXPECT_EQ(std::u16string(tex->pblock->GetStr(ptx_colpartchan)), u"age");
}

// In the material editor the remap gradient's settings follow the two checks: the gradient's component with
// both on, the range with the channel on and the remap off, none with the channel off.
TEST_F(ParticleTexture, TheColourChecksEnableTheRemapSettings) {
  make({{particleAt(0, 0, 0)}});
  IMtlParams editor;
  ParamDlg* dialog = tex->CreateParamDlg(nullptr, &editor);
  ASSERT_NE(dialog, nullptr);
  ASSERT_EQ(editor.rollouts().size(), 1u);
  IParamMap2* map = editor.rollouts()[0];
  struct Case {
    bool channel, remap, component, range;
  };
  // The component is enabled when both checks are on, the range when the channel is on and the
  // remap off. The two are never enabled together.
  for (const Case& c : {Case{true, true, true, false}, Case{true, false, false, true},
                        Case{false, true, false, false}, Case{false, false, false, false}}) {
    SCOPED_TRACE(testing::Message() << c.channel << c.remap);
    tex->pblock->SetValue(ptx_colfrompartchan, 0, c.channel ? TRUE : FALSE);
    tex->pblock->SetValue(ptx_partcolremap, 0, c.remap ? TRUE : FALSE);
    // The enabled states are compared only after the map has been told to refresh, since the
    // parameters are written directly and not through its controls.
    map->Invalidate();
    EXPECT_EQ(map->isEnabled(ptx_remapcolcomp), c.component);
    EXPECT_EQ(map->isEnabled(ptx_partcolmin), c.range);
    EXPECT_EQ(map->isEnabled(ptx_partcolmax), c.range);
  }
  // The dialog belongs to the test and goes before the texture it edits, which TearDown deletes.
  dialog->DeleteThis();
}

// A data channel named like a standard channel is read from the particle interface, not from the group.
TEST(ParticleTexChannels, AThinkingParticlesChannelNamedSizeIsTheParticlesSize) {
  auto* tp = new ThinkingParticlesDouble;
  tp->particles.resize(1);
  // The particle's own size is 3 and the data channel of the same name holds 7, so the number read
  // tells which source was used.
  tp->particles[0].size = 3.0f;
  TPGroup group;
  group.name = u"Sparks";
  group.particles = {0};
  TPDataChannel size;
  size.name = u"size";
  size.type = TP_CHANNEL_FLOAT;
  TPDataValue v;
  v.f = 7.0f;
  size.values = {{0, v}};
  group.channels = {size};
  tp->groups = {group};
  Interface* ip = GetCOREInterface();
  INode* provider = ip->CreateObjectNode(tp);
  auto* sysObject = static_cast<Object*>(getParticleSysNode3dsMaxDesc()->Create(FALSE));
  ASSERT_NE(sysObject, nullptr);
  INode* systemNode = ip->CreateObjectNode(sysObject);
  IParamBlock2* pb = sysObject->GetParamBlockByID(kParticleSysNodeBlockId);
  ASSERT_NE(pb, nullptr);
  pb->SetValue(pb_psn_provider_node, 0, provider);
  // Selects the group by its name, which has to equal the one given above.
  pb->SetValue(pb_psn_partsys_name, 0, u"Sparks");
  // The caller owns the reader that is returned.
  std::unique_ptr<KestrixParticleTexBase::ParticleChannelToVector3> reader(
      createParticleTexChannelReader("size", systemNode, kTime));
  ASSERT_NE(reader, nullptr);
  float out[3];
  ASSERT_TRUE(reader->getValue(0, out));
  EXPECT_FLOAT_EQ(out[0], 3.0f);
  const KYXUtils::KyxArray<KYXUtils::KyxString> names = listParticleTexChannels(systemNode, kTime);
  // Five standard channels and the group's own one. The name size is therefore listed twice, at
  // positions 2 and 5, though a lookup by that name gives the particle's size.
  ASSERT_EQ(names.count, 6);
  EXPECT_STREQ(names[5].c_str(), "size");
}

// The readers of the host's extended interface.
TEST(ParticleTexChannels, TheStandardChannelsReadTheParticleInterface) {
  HostParticle p = particleAt(1, 2, 3, 0.5f);
  p.velocity = Point3(4.0f, 5.0f, 6.0f);
  // Age and life are kept in ticks and read in seconds: 4800 becomes 1 and 9600 becomes 2. Single
  // numbers such as these fill all three components.
  p.age = 4800;
  p.life = 9600;
  auto* system = new HostParticleSystem([p](TimeValue, std::vector<HostParticle>& out) { out = {p}; });
  INode* node = GetCOREInterface()->CreateObjectNode(system);
  struct Want {
    const char* name;
    float v[3];
  };
  const Want wants[] = {{"position", {1, 2, 3}},
                        {"velocity", {4, 5, 6}},
                        {"size", {0.5f, 0.5f, 0.5f}},
                        {"age", {1, 1, 1}},
                        {"life", {2, 2, 2}}};
  for (const Want& w : wants) {
    SCOPED_TRACE(w.name);
    std::unique_ptr<KestrixParticleTexBase::ParticleChannelToVector3> reader(
        createParticleTexChannelReader(w.name, node, kTime));
    ASSERT_NE(reader, nullptr);
    float v[3];
    ASSERT_TRUE(reader->getValue(0, v));
    for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(v[k], w.v[k]);
  }
  // Names are compared exactly.
  EXPECT_EQ(createParticleTexChannelReader("Age", node, kTime), nullptr);
  EXPECT_EQ(createParticleTexChannelReader("RGB", node, kTime), nullptr);
  const KYXUtils::KyxArray<KYXUtils::KyxString> names = listParticleTexChannels(node, kTime);
  ASSERT_EQ(names.count, 5);
  const char* order[] = {"position", "velocity", "size", "age", "life"};
  for (int i = 0; i < 5; ++i) EXPECT_STREQ(names[i].c_str(), order[i]);
}

TEST(ParticleTexChannels, ThinkingParticlesDataChannelsReadByTheirType) {
  ThinkingParticlesDouble tp;
  tp.particles.resize(2);
  TPGroup group;
  group.name = u"Sparks";
  group.particles = {0, 1};
  // Gives a value to particle 1 only, so that particle 0 serves as the one without.
  const auto channel = [](const char16_t* name, int type, TPDataValue v) {
    TPDataChannel c;
    c.name = name;
    c.type = type;
    c.values = {{1, v}};
    return c;
  };
  TPDataValue m, col, f, p, i;
  // Of a matrix channel the reader returns the translation, here 7, 8, 9.
  m.matrix.SetTrans(Point3(7.0f, 8.0f, 9.0f));
  col.color = Color(0.1f, 0.2f, 0.3f);
  f.f = 2.5f;
  p.p = Point3(-1.0f, -2.0f, -3.0f);
  i.i = 42;
  group.channels = {channel(u"align", TP_CHANNEL_MATRIX, m), channel(u"tint", TP_CHANNEL_COLOR, col),
                    channel(u"heat", TP_CHANNEL_FLOAT, f), channel(u"goal", TP_CHANNEL_POINT3, p),
                    channel(u"count", TP_CHANNEL_INT, i)};
  // The group is copied in, so its channels have to be complete before this line.
  tp.groups = {group};
  // The arguments are the object, the group's index and the channel's index. The last must match
  // the order of the list above, and the class must match that channel's type.
  ParticleChannelTPDataChannelAlignment align(&tp, 0, 0);
  ParticleChannelTPDataChannelColor tint(&tp, 0, 1);
  ParticleChannelTPDataChannelFloat heat(&tp, 0, 2);
  ParticleChannelTPDataChannelPoint3 goal(&tp, 0, 3);
  ParticleChannelTPDataChannelInt count(&tp, 0, 4);
  struct Want {
    KestrixParticleTexBase::ParticleChannelToVector3* reader;
    float v[3];
  };
  const Want wants[] = {{&align, {7, 8, 9}},
                        {&tint, {0.1f, 0.2f, 0.3f}},
                        {&heat, {2.5f, 2.5f, 2.5f}},
                        {&goal, {-1, -2, -3}},
                        {&count, {42, 42, 42}}};
  for (const Want& w : wants) {
    float v[3];
    ASSERT_TRUE(w.reader->getValue(1, v));
    for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(v[k], w.v[k]);
    // The particle without a value.
    EXPECT_FALSE(w.reader->getValue(0, v));
  }
}

}  // namespace
