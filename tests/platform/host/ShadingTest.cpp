/*
 * Exercises the shading side of the host platform: procedural maps are asked for colours at chosen
 * points, and lights are asked what they send to a surface. Maps are made by class ID, set up
 * through their parameter block and evaluated with a context that carries little more than a
 * point. Lights go through a small fixture that puts the light on a node, makes a description from
 * it, updates that for a render and only then asks it to illuminate. The scene and its list of
 * atmospherics are shared by the tests, so both are emptied after each one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/host/Atmospheric.h"
#include "platform/host/ClassDirectory.h"
#include "platform/host/HostMaps.h"
#include "platform/host/Interface.h"
#include "platform/host/Lights.h"
#include "platform/host/SaveLoad.h"

namespace {

// A context that holds only a point (camera, world and object space alike) and a node.
class PointShadeContext : public ShadeContext {
 public:
  Point3 point;
  // Stays null for the map tests; the light fixture sets it, because exclusion lists are decided
  // by node.
  INode* node = nullptr;
  Point3 P() override { return point; }
  INode* Node() override { return node; }
};

// A map with a known answer at any point. It overrides nothing but EvalColor, so whatever else a
// test calls on it runs the code it inherits from Texmap.
class FixedColorMap : public Texmap {
 public:
  AColor color;
  AColor EvalColor(ShadeContext&) override { return color; }
};

// Answers transparency 0.5 on shadow segments and records what it was asked.
class HalfShadowAtmos : public Atmospheric {
 public:
  // Counts shadow queries only, since Shade returns before the increment in any other mode.
  int shadowCalls = 0;
  LightDesc* skipLight = nullptr;
  void Shade(ShadeContext& sc, const Point3&, const Point3&, Color&, Color& trans, BOOL) override {
    if (sc.mode != SCMODE_SHADOW) return;
    ++shadowCalls;
    skipLight = sc.atmosSkipLight;
    // Scales the incoming transparency instead of overwriting it, so what was already absorbed
    // along the segment is kept: 1 becomes 0.5, and 0.5 would become 0.25.
    trans = Color(trans.r * 0.5f, trans.g * 0.5f, trans.b * 0.5f);
  }
};

// Deletes the atmospherics one by one from the front, then resets the scene, so that neither can
// dim or exclude a light in the test that follows.
class ShadingTest : public ::testing::Test {
 protected:
  void TearDown() override {
    Interface* ip = GetCOREInterface();
    while (ip->NumAtmospheric() > 0) ip->DeleteAtmosphere(0);
    HostTest::resetScene();
  }
};

// Only x changes between the two points, so the change of colour comes from x alone: at size 1 the
// points 0.25 and 0.75 lie in neighbouring cells.
TEST_F(ShadingTest, ACheckerOfSizeOneGivesItsTwoColoursAQuarterAndThreeQuartersAlongX) {
  // CreateInstance gives an untyped pointer, hence the cast. The test owns the map and ends it
  // with DeleteMe.
  auto* checker = static_cast<Texmap*>(CreateInstance(TEXMAP_CLASS_ID, CHECKER_CLASS_ID));
  ASSERT_NE(checker, nullptr);
  IParamBlock2* pb = checker->GetParamBlock(0);
  pb->SetValue(hostmap_color1, 0, Point3(1.0f, 0.0f, 0.0f));
  pb->SetValue(hostmap_color2, 0, Point3(0.0f, 0.0f, 1.0f));
  pb->SetValue(hostmap_size, 0, 1.0f);
  PointShadeContext sc;
  sc.point = Point3(0.25f, 0.25f, 0.25f);
  EXPECT_EQ(checker->EvalColor(sc), AColor(1.0f, 0.0f, 0.0f, 1.0f));
  sc.point = Point3(0.75f, 0.25f, 0.25f);
  EXPECT_EQ(checker->EvalColor(sc), AColor(0.0f, 0.0f, 1.0f, 1.0f));
  // The same point again gives the same answer.
  EXPECT_EQ(checker->EvalColor(sc), AColor(0.0f, 0.0f, 1.0f, 1.0f));
  // The map reads its coordinates from the object-space point, which is why a context holding just
  // a point is enough to evaluate it.
  EXPECT_EQ(checker->GetUVWSource(), UVWSRC_OBJXYZ);
  checker->DeleteMe();
}

// Both results come from the inherited methods. EvalMono has to go through the overridden
// EvalColor to reach this colour, and alpha takes no part in the weighted sum.
TEST_F(ShadingTest, TheMonoValueOfAMapIsTheLuminanceOfItsColourAndItsNormalIsNotPerturbed) {
  FixedColorMap map;
  map.color = AColor(0.2f, 0.4f, 0.6f, 1.0f);
  PointShadeContext sc;
  // 0.299 * 0.2 + 0.587 * 0.4 + 0.114 * 0.6
  EXPECT_NEAR(map.EvalMono(sc), 0.363f, 1e-6f);
  EXPECT_EQ(map.EvalNormalPerturb(sc), Point3(0.0f, 0.0f, 0.0f));
}

// The three colours sit at x = 0, 0.5 and 1 with straight blends between them. At 0.25 the result
// is halfway from black to red, (0.5, 0, 0); at 0.75 it is halfway from red to white, (1, 0.5,
// 0.5). The points -1 and 2 lie outside the range and take the nearest end colour.
TEST_F(ShadingTest, TheGradientRunsThroughItsThreeColoursAlongX) {
  auto* gradient = static_cast<Texmap*>(CreateInstance(TEXMAP_CLASS_ID, GRADIENT_CLASS_ID));
  ASSERT_NE(gradient, nullptr);
  IParamBlock2* pb = gradient->GetParamBlock(0);
  pb->SetValue(hostmap_color1, 0, Point3(0.0f, 0.0f, 0.0f));
  pb->SetValue(hostmap_color2, 0, Point3(1.0f, 0.0f, 0.0f));
  pb->SetValue(hostmap_color3, 0, Point3(1.0f, 1.0f, 1.0f));
  PointShadeContext sc;
  const struct {
    float x;
    AColor expected;
  } cases[] = {{-1.0f, {0.0f, 0.0f, 0.0f, 1.0f}},
               {0.25f, {0.5f, 0.0f, 0.0f, 1.0f}},
               {0.75f, {1.0f, 0.5f, 0.5f, 1.0f}},
               {2.0f, {1.0f, 1.0f, 1.0f, 1.0f}}};
  for (const auto& c : cases) {
    sc.point = Point3(c.x, 0.0f, 0.0f);
    EXPECT_EQ(gradient->EvalColor(sc), c.expected) << c.x;
  }
  gradient->DeleteMe();
}

TEST_F(ShadingTest, NoiseIsTheSameForTheSamePointAndSeedAndStaysBetweenItsColours) {
  auto* noise = static_cast<Texmap*>(CreateInstance(TEXMAP_CLASS_ID, NOISE_CLASS_ID));
  auto* other = static_cast<Texmap*>(CreateInstance(TEXMAP_CLASS_ID, NOISE_CLASS_ID));
  ASSERT_TRUE(noise && other);
  // The seed is the one parameter in which the two maps differ, so a difference in their answers
  // can come from nothing else.
  other->GetParamBlock(0)->SetValue(hostmap_seed, 0, 7);
  PointShadeContext sc;
  // Gathered over the four points, because two seeds may happen to agree at one of them; a single
  // difference is enough.
  bool differs = false;
  for (float x : {0.3f, 1.7f, 2.2f, 5.5f}) {
    sc.point = Point3(x, 0.5f * x, 0.1f);
    const AColor a = noise->EvalColor(sc);
    EXPECT_EQ(noise->EvalColor(sc), a);
    EXPECT_GE(a.r, 0.0f);
    EXPECT_LE(a.r, 1.0f);
    // Red and green agree because the noise blends between greys with its default colours.
    EXPECT_EQ(a.r, a.g);
    differs = differs || other->EvalColor(sc).r != a.r;
  }
  EXPECT_TRUE(differs);
  // A point that is not finite lies in no cell: the first colour (black).
  sc.point = Point3(std::nanf(""), 0.0f, 0.0f);
  EXPECT_EQ(noise->EvalColor(sc), AColor(0.0f, 0.0f, 0.0f, 1.0f));
  noise->DeleteMe();
  other->DeleteMe();
}

// Fractal noise adds finer octaves, a raised low threshold turns the lower values black, and another phase is
// other noise; the regular noise at phase 0 is the noise of the lattice alone.
TEST_F(ShadingTest, NoiseTypeThresholdsLevelsAndPhaseShapeTheNoise) {
  // Takes four series at the same eight points, changing the parameters step by step on one map.
  // Each series therefore depends on the settings left by the one before it, and the order of the
  // blocks matters.
  auto* noise = static_cast<Texmap*>(CreateInstance(TEXMAP_CLASS_ID, NOISE_CLASS_ID));
  ASSERT_NE(noise, nullptr);
  IParamBlock2* pb = noise->GetParamBlock(0);
  EXPECT_EQ(pb->GetInt(hostmap_noise_type, 0), 0);
  EXPECT_EQ(pb->GetFloat(hostmap_levels, 0), 3.0f);
  PointShadeContext sc;
  // One red value per point and setting, with the same index standing for the same point in all
  // four.
  std::vector<float> regular, fractal, thresholded, phased;
  const float xs[] = {0.3f, 1.7f, 2.2f, 5.5f, 7.9f, 11.1f, 13.4f, 17.6f};
  for (float x : xs) {
    sc.point = Point3(x, 0.25f * x, 0.6f);
    regular.push_back(noise->EvalColor(sc).r);
  }
  pb->SetValue(hostmap_noise_type, 0, 1);
  pb->SetValue(hostmap_levels, 0, 10.0f);
  for (float x : xs) {
    sc.point = Point3(x, 0.25f * x, 0.6f);
    fractal.push_back(noise->EvalColor(sc).r);
  }
  pb->SetValue(hostmap_phase, 0, 0.5f);
  for (float x : xs) {
    sc.point = Point3(x, 0.25f * x, 0.6f);
    phased.push_back(noise->EvalColor(sc).r);
  }
  // The phase goes back to 0 first: the thresholded series is compared value by value with the
  // fractal one, which was taken at phase 0.
  pb->SetValue(hostmap_phase, 0, 0.0f);
  pb->SetValue(hostmap_threshold_low, 0, 0.5f);
  for (float x : xs) {
    sc.point = Point3(x, 0.25f * x, 0.6f);
    thresholded.push_back(noise->EvalColor(sc).r);
  }
  // Comparing whole vectors asks for a difference at one point or more, not at each of them.
  EXPECT_NE(regular, fractal);
  EXPECT_NE(fractal, phased);
  // The threshold stretches the range from 0.5 to 1 over 0 to 1. A fractal value of 0.75 becomes
  // 0.25 / 0.5 = 0.5, while 0.3 gives -0.4 and is clamped to 0.
  for (size_t i = 0; i < fractal.size(); ++i) {
    // (v - 0.5) / 0.5, clamped: below the threshold black.
    const float want = std::min(std::max((fractal[i] - 0.5f) / 0.5f, 0.0f), 1.0f);
    EXPECT_NEAR(thresholded[i], want, 1e-5f) << i;
    EXPECT_GE(phased[i], 0.0f);
    EXPECT_LE(phased[i], 1.0f);
  }
  noise->DeleteMe();
}

// Worked for the point (1, 2, 3) with tiling 2 on the three axes and offset 1 on x: dividing gives
// (0.5, 1, 1.5), and taking off the offset gives (-0.5, 1, 1.5).
TEST_F(ShadingTest, TheXYZGeneratorTakesOffsetsAndTilingsAndItsCoordinateSystem) {
  auto* gen = static_cast<StdXYZGen*>(CreateInstance(XYZGEN_CLASS_ID, STDXYZGEN_CLASS_ID));
  ASSERT_NE(gen, nullptr);
  EXPECT_EQ(gen->GetCoordSystem(), XYZ_COORDS);
  PointShadeContext sc;
  sc.point = Point3(1.0f, 2.0f, 3.0f);
  gen->SetOffs(0, 1.0f, 0);
  for (int axis = 0; axis < 3; ++axis) gen->SetScl(axis, 2.0f, 0);
  Point3 p, dp;
  gen->GetXYZ(sc, p, dp);
  // The inverse of (offset, then tiling): point / tiling - offset.
  EXPECT_EQ(p, Point3(-0.5f, 1.0f, 1.5f));
  // With a quarter turn about z between them, its inverse takes (0.5, 1, 1.5) to (1, -0.5, 1.5) before
  // the offset comes off.
  gen->SetAng(2, 1.5707963f, 0);
  gen->GetXYZ(sc, p, dp);
  // Compared with a tolerance because the angle is a rounded half pi, so its cosine is not exactly
  // zero. The expected x is 1 - 1 = 0, after the rotation and then the offset.
  EXPECT_NEAR(p.x, 0.0f, 1e-6f);
  EXPECT_NEAR(p.y, -0.5f, 1e-6f);
  EXPECT_NEAR(p.z, 1.5f, 1e-6f);
  // The value 7 is not taken over: the generator stays in XYZ_COORDS.
  gen->SetCoordSystem(7);
  EXPECT_EQ(gen->GetCoordSystem(), XYZ_COORDS);
  gen->DeleteMe();
}

// Sends the name and flags through the bytes of a save into a second map. The colour is not
// compared, since FixedColorMap adds no saving of its own.
TEST_F(ShadingTest, AMapSavesAndLoadsItsNameAndFlags) {
  FixedColorMap saved;
  saved.SetName(u"Tiles");
  saved.mtlFlags = 0x24;
  ISave save;
  ASSERT_EQ(saved.Save(&save), IO_OK);
  FixedColorMap loaded;
  ILoad load(save.Bytes());
  ASSERT_EQ(loaded.Load(&load), IO_OK);
  EXPECT_EQ(loaded.GetName(), u"Tiles");
  EXPECT_EQ(loaded.mtlFlags, 0x24u);
}

// Puts a light on a node at a given place and adds a second node to be lit. It frees neither node;
// they stay in the scene until resetScene, and the pointers must not be used after that.
struct LightFixture {
  INode* lightNode = nullptr;
  GenLight* light = nullptr;
  INode* lit = nullptr;
  LightFixture(Class_ID cid, const Point3& pos) {
    Interface* ip = GetCOREInterface();
    light = static_cast<GenLight*>(ip->CreateInstance(LIGHT_CLASS_ID, cid));
    lightNode = ip->CreateObjectNode(light);
    Matrix3 tm;
    // Only a translation is set, so the node keeps the world's axes and its minus z points
    // straight down.
    tm.SetTrans(pos);
    lightNode->SetNodeTM(0, tm);
    // The node has no object; it serves as the identity that exclusion lists are checked against.
    lit = ip->CreateObjectNode(nullptr, u"Lit");
  }
  // The light at the point (0, 0, 0) of the node Lit with normal (0, 0, 1), lights updated for a render
  // that casts shadows.
  BOOL illuminate(const Point3& at, Color& color, Point3& dir) {
    // A new description is made for each call, so settings changed on the light between two calls
    // take effect. Update has to come before Illuminate, and the description is deleted here
    // before returning.
    ObjLightDesc* desc = light->CreateLightDesc(lightNode);
    desc->Update(0, RendContext(), nullptr, TRUE, FALSE);
    PointShadeContext sc;
    sc.point = at;
    sc.node = lit;
    Point3 n(0.0f, 0.0f, 1.0f);
    float dotNL = 0.0f, coef = 0.0f;
    BOOL r = desc->Illuminate(sc, n, color, dir, dotNL, coef);
    // A shadow query switches the mode and names the light to skip. Both must be back at their
    // defaults afterwards, or later shading with the same context would run as a shadow query.
    EXPECT_EQ(sc.mode, SCMODE_NORMAL);
    EXPECT_EQ(sc.atmosSkipLight, nullptr);
    delete desc;
    return r;
  }
};

TEST_F(ShadingTest, AnOmniLightIlluminatesWithItsColourTimesItsMultiplierUnlessOffOrExcluded) {
  LightFixture f(OMNI_LIGHT_CLASS_ID, Point3(0.0f, 0.0f, 10.0f));
  ASSERT_NE(f.light, nullptr);
  f.light->SetRGBColor(0, Point3(1.0f, 0.5f, 0.25f));
  f.light->SetIntensity(0, 2.0f);
  Color c;
  Point3 dir;
  ASSERT_TRUE(f.illuminate(Point3(0.0f, 0.0f, 0.0f), c, dir));
  // Colour times multiplier: (1, 0.5, 0.25) * 2. The light is 10 units away and nothing is lost
  // over that distance.
  EXPECT_EQ(c, Color(2.0f, 1.0f, 0.5f));
  // The direction runs from the surface to the light, which is straight above.
  EXPECT_EQ(dir, Point3(0.0f, 0.0f, 1.0f));

  f.light->SetUseLight(FALSE);
  EXPECT_FALSE(f.illuminate(Point3(0.0f, 0.0f, 0.0f), c, dir));
  // Switched on again so that the following results depend on the exclusion list alone.
  f.light->SetUseLight(TRUE);

  f.light->GetExclusionList().AddNode(f.lit);
  EXPECT_FALSE(f.illuminate(Point3(0.0f, 0.0f, 0.0f), c, dir));
  // Excluded only from shadow casting, the node is lit.
  f.light->GetExclusionList().SetFlag(NT_AFFECT_ILLUM, FALSE);
  EXPECT_TRUE(f.illuminate(Point3(0.0f, 0.0f, 0.0f), c, dir));
  // An include list lights only its nodes.
  f.light->GetExclusionList().SetFlag(NT_AFFECT_ILLUM | NT_INCLUDE);
  EXPECT_TRUE(f.illuminate(Point3(0.0f, 0.0f, 0.0f), c, dir));
  // Leaves the include list empty. It still counts as an include list, so the node, no longer
  // named in it, goes dark.
  f.light->GetExclusionList().RemoveNode(0);
  EXPECT_FALSE(f.illuminate(Point3(0.0f, 0.0f, 0.0f), c, dir));
}

// A light's affect switches reach its description for the render; they do not change what it lights.
TEST_F(ShadingTest, AffectDiffuseAndSpecularPassToTheLightDescription) {
  LightFixture f(OMNI_LIGHT_CLASS_ID, Point3(0.0f, 0.0f, 10.0f));
  ASSERT_NE(f.light, nullptr);
  const struct { BOOL diffuse, specular; } cases[] = {{TRUE, TRUE}, {TRUE, FALSE}, {FALSE, TRUE}};
  for (const auto& c : cases) {
    f.light->SetAffectDiffuse(c.diffuse);
    f.light->SetAffectSpecular(c.specular);
    // Made after the switches are set, since the description takes their state from the light. The
    // values must show up both in its light state and in its own fields.
    ObjLightDesc* desc = f.light->CreateLightDesc(f.lightNode);
    desc->Update(0, RendContext(), nullptr, TRUE, FALSE);
    EXPECT_EQ(desc->ls.affectDiffuse, c.diffuse);
    EXPECT_EQ(desc->ls.affectSpecular, c.specular);
    EXPECT_EQ(desc->affectDiffuse, c.diffuse);
    EXPECT_EQ(desc->affectSpecular, c.specular);
    delete desc;
    Color colour;
    Point3 dir;
    // Also lit with diffuse or specular switched off: the switches are passed on for the renderer
    // to apply and do not make Illuminate fail.
    EXPECT_TRUE(f.illuminate(Point3(0.0f, 0.0f, 0.0f), colour, dir));
  }
}

TEST_F(ShadingTest, WithShadowsOnTheSceneAtmosphericsTransparencyScalesTheLight) {
  LightFixture f(OMNI_LIGHT_CLASS_ID, Point3(0.0f, 0.0f, 10.0f));
  f.light->SetRGBColor(0, Point3(1.0f, 0.5f, 0.25f));
  f.light->SetIntensity(0, 2.0f);
  HalfShadowAtmos atmos;
  GetCOREInterface()->AddAtmosphere(&atmos);
  Color c;
  Point3 dir;
  ASSERT_TRUE(f.illuminate(Point3(0.0f, 0.0f, 0.0f), c, dir));
  EXPECT_EQ(c, Color(2.0f, 1.0f, 0.5f));
  // With the light's shadows off the atmospheric is not asked at all, although the render itself
  // casts shadows.
  EXPECT_EQ(atmos.shadowCalls, 0);
  f.light->SetShadow(TRUE);
  ASSERT_TRUE(f.illuminate(Point3(0.0f, 0.0f, 0.0f), c, dir));
  // The unshadowed (2, 1, 0.5) times the transparency 0.5.
  EXPECT_EQ(c, Color(1.0f, 0.5f, 0.25f));
  EXPECT_EQ(atmos.shadowCalls, 1);
  // Compared with null and nothing more: the description used for the call has been deleted by
  // now, so the pointer must not be followed.
  EXPECT_NE(atmos.skipLight, nullptr);
}

TEST_F(ShadingTest, DirectionalAndSpotLightsShineDownTheirNodesMinusZ) {
  const struct {
    Class_ID cid;
    Point3 at;
    bool lit;
    Color color;
  } cases[] = {
      // Parallel light everywhere, from above.
      {DIR_LIGHT_CLASS_ID, {0.0f, 0.0f, 0.0f}, true, {1.0f, 1.0f, 1.0f}},
      {DIR_LIGHT_CLASS_ID, {50.0f, 0.0f, 0.0f}, true, {1.0f, 1.0f, 1.0f}},
      // Straight below the spot: inside its hotspot (43 degrees), the surface's normal towards it.
      {SPOT_LIGHT_CLASS_ID, {0.0f, 0.0f, 0.0f}, true, {1.0f, 1.0f, 1.0f}},
      // atan(20 / 10) = 63 degrees off the axis: outside the 45-degree cone (22.5 each side).
      {SPOT_LIGHT_CLASS_ID, {20.0f, 0.0f, 0.0f}, false, {}},
      // Above the omni, the surface facing up faces away.
      {OMNI_LIGHT_CLASS_ID, {0.0f, 0.0f, 20.0f}, false, {}},
  };
  for (const auto& k : cases) {
    // Each case gets its own light 10 units above the origin, and the reset at the end of the loop
    // removes it before the next is made.
    LightFixture f(k.cid, Point3(0.0f, 0.0f, 10.0f));
    Color c;
    Point3 dir;
    EXPECT_EQ(f.illuminate(k.at, c, dir) != FALSE, k.lit) << k.cid.PartA() << " " << k.at.x;
    if (k.lit) {
      // Checked for lit cases only; the colour in the unlit rows is just a filler.
      EXPECT_EQ(c, k.color);
    }
    // Parallel light has the same direction at x = 0 and x = 50, so one expected value serves both
    // rows.
    if (k.lit && k.cid == DIR_LIGHT_CLASS_ID) {
      EXPECT_EQ(dir, Point3(0.0f, 0.0f, 1.0f));
    }
    HostTest::resetScene();
  }
}

TEST_F(ShadingTest, ShadowGeneratorsAreMadeByClassAndHoldTheirMode) {
  auto* shadow = static_cast<ShadowType*>(CreateInstance(SHADOW_TYPE_CLASS_ID, RENDERER_SHADOW_CLASS_ID));
  ASSERT_NE(shadow, nullptr);
  IParamBlock2* pb = shadow->GetParamBlock(0);
  // The parameter is looked up by its internal name, and its ID is then taken from the definition
  // found, so the test does not depend on the number or position of the parameter.
  ParamDef* def = nullptr;
  for (int i = 0; i < pb->GetDesc()->Count(); ++i)
    if (std::u16string(pb->GetDesc()->GetParamDefByIndex(i).int_name) == u"shadow_Mode")
      def = &pb->GetDesc()->GetParamDefByIndex(i);
  ASSERT_NE(def, nullptr);
  pb->SetValue(def->ID, 0, 0);
  auto* light = static_cast<GenLight*>(CreateInstance(LIGHT_CLASS_ID, OMNI_LIGHT_CLASS_ID));
  light->SetShadowGenerator(shadow);
  EXPECT_EQ(light->GetShadowGenerator(), shadow);
  // While a generator object is set, the light reports -1 as its shadow type. Choosing a type by
  // number takes the generator off again.
  EXPECT_EQ(light->GetShadowType(), -1);
  light->SetShadowType(1);
  EXPECT_EQ(light->GetShadowType(), 1);
  EXPECT_EQ(light->GetShadowGenerator(), nullptr);
  light->DeleteMe();
  // The light has let go of the generator without deleting it, so the test deletes both.
  shadow->DeleteMe();
}

TEST_F(ShadingTest, ANodeKeepsApplicationDataChunksByClassSuperClassAndSubId) {
  INode* node = GetCOREInterface()->CreateObjectNode(nullptr, u"Tagged");
  const Class_ID cid(0x127a6e1b, 0x12c0c0a);
  // Copies the text with its terminating zero into a malloc block, so the lengths passed below are
  // the characters plus one: 2 for "a" and 3 for "cd". The test does not free a block once the
  // node has been given it.
  auto bytes = [](const char* text) {
    void* p = std::malloc(std::strlen(text) + 1);
    std::memcpy(p, text, std::strlen(text) + 1);
    return p;
  };
  node->AddAppDataChunk(cid, LIGHT_CLASS_ID, 0, 2, bytes("a"));
  node->AddAppDataChunk(cid, LIGHT_CLASS_ID, 1, 2, bytes("b"));
  ASSERT_NE(node->GetAppDataChunk(cid, LIGHT_CLASS_ID, 0), nullptr);
  EXPECT_STREQ(static_cast<char*>(node->GetAppDataChunk(cid, LIGHT_CLASS_ID, 1)->data), "b");
  // The same class and sub ID under another superclass is a different key.
  EXPECT_EQ(node->GetAppDataChunk(cid, GEOMOBJECT_CLASS_ID, 0), nullptr);
  // Added again under the same key: replaced.
  node->AddAppDataChunk(cid, LIGHT_CLASS_ID, 0, 3, bytes("cd"));
  EXPECT_STREQ(static_cast<char*>(node->GetAppDataChunk(cid, LIGHT_CLASS_ID, 0)->data), "cd");
  EXPECT_EQ(node->GetAppDataChunk(cid, LIGHT_CLASS_ID, 0)->length, 3u);
  EXPECT_TRUE(node->RemoveAppDataChunk(cid, LIGHT_CLASS_ID, 0));
  // The second removal finds nothing and reports FALSE.
  EXPECT_FALSE(node->RemoveAppDataChunk(cid, LIGHT_CLASS_ID, 0));
  EXPECT_EQ(node->GetAppDataChunk(cid, LIGHT_CLASS_ID, 0), nullptr);
}

}  // namespace
