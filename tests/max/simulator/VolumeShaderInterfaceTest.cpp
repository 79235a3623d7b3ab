// The simulators' volume-shader interface as an SDK client reaches it through GetInterface: the ramps of the
// four "based on" sources back to their defaults, the shaders of a render, the client's own value.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "SimulatorFixture.h"
#include "max/simulator/FireSimObjMax.h"
#include "max/simulator/IVolumeShader3dsMax.h"
#include "max/simulator/KestrixIds.h"
#include "max/simulator/KestrixObjectInterfaces.h"
#include "max/viewport/RendComponentMaxGUI.h"

namespace {

// Resets go through the interfaces, but results are read from the render component's parameters,
// so each test also proves that the two are joined. Tables are addressed by name at time 0.
class VolumeShaderInterface : public SimulatorObject {
 protected:
  void SetUp() override {
    SimulatorObject::SetUp();
    node = addSimulator(fire);
    rend = fire->rendComp();
    // GetInterface returns a general interface pointer, and the ID alone says what it really is,
    // so ID and cast type have to be changed together.
    iface =
        static_cast<KestrixVolumeShaderInterface*>(fire->GetInterface(KestrixIds::kVolumeShaderInterface));
    iface2 =
        static_cast<KestrixVolumeShaderInterface2*>(fire->GetInterface(KestrixIds::kVolumeShaderInterface2));
  }
  void TearDown() override {
    // The list holds plain pointers to shaders on a test's stack, which are gone by now, so it is
    // emptied before the scene is taken down.
    rend->volumeShaders.setSize(0);
    SimulatorObject::TearDown();
  }

  std::vector<float> floats(const std::string& name) {
    std::vector<float> out;
    // The getters take name, time, index; the setters in edit() take the value before the index.
    for (int i = 0; i < rend->getCount(name.c_str()); ++i) out.push_back(rend->getFloat(name.c_str(), 0, i));
    return out;
  }
  std::vector<int> ints(const std::string& name) {
    std::vector<int> out;
    for (int i = 0; i < rend->getCount(name.c_str()); ++i) out.push_back(rend->getInt(name.c_str(), 0, i));
    return out;
  }
  // Five points of 0.5 in every table of the curve, as an edited curve might be.
  void edit(const std::vector<std::string>& tables) {
    for (const std::string& t : tables) {
      // Five entries match neither default count, two or four, so a reset that overwrote values
      // without resizing the table would be noticed.
      rend->setCount(t.c_str(), 5);
      for (int i = 0; i < 5; ++i) rend->setFloat(t.c_str(), 0, 0.5f, i);
    }
  }

  FireSimObjMax* fire = nullptr;
  INode* node = nullptr;
  RendComponentMaxGUI* rend = nullptr;
  KestrixVolumeShaderInterface* iface = nullptr;
  KestrixVolumeShaderInterface2* iface2 = nullptr;
};

// The letters of the sources, 0 temperature to 3 fuel.
const char kLetters[4] = {'t', 's', 'v', 'f'};

// Builds the "control.parameter" name of a table. ("epower", 't', "_p") gives
// "epower_t.epower_t_p" and ("ecolor", 's', "c") gives "ecolor_s.ecolor_sc", so the part brings
// its own underscore where there is one.
std::string table(const char* curve, char letter, const char* part) {
  const std::string control = std::string(curve) + "_" + letter;
  return control + "." + control + part;
}

TEST_F(VolumeShaderInterface, TheFireCurvesOfAllFourSourcesGoBackTo800And3000Kelvin) {
  ASSERT_NE(iface, nullptr);
  // The fire curve scale of each source: temperature 1, smoke 1/3000, speed 0.1, fuel 1/3000.
  const float scale[4] = {1.0f, 1.0f / 3000.0f, 0.1f, 1.0f / 3000.0f};
  for (char l : kLetters) edit({table("epower", l, "_p"), table("epower", l, "_v"), table("ecolor", l, "p")});
  // A value unlike the ramps' own, checked at the end to show that the reset leaves the multiplier
  // alone.
  rend->setFloat("emult", 0, 7.0f, 0);
  iface->resetFireDefaults();
  for (int s = 0; s < 4; ++s) {
    SCOPED_TRACE(kLetters[s]);
    const char l = kLetters[s];
    // The kelvin positions are put in each source's own range: for speed, 800 and 3000 times 0.1
    // are 80 and 300; for smoke and fuel the upper one lands on 1.
    EXPECT_EQ(floats(table("epower", l, "_p")), (std::vector<float>{800.0f * scale[s], 3000.0f * scale[s]}));
    EXPECT_EQ(floats(table("ecolor", l, "p")), (std::vector<float>{800.0f * scale[s], 3000.0f * scale[s]}));
    EXPECT_EQ(floats(table("epower", l, "_v")), (std::vector<float>{0.0f, 1.0f}));
    // edit() does not touch this table, but it must have one entry for each of the two points.
    EXPECT_EQ(ints(table("epower", l, "_i")), (std::vector<int>{3, 3}));
    const std::string colours = table("ecolor", l, "c");
    ASSERT_EQ(rend->getCount(colours.c_str()), 2);
    for (int n = 0; n < 2; ++n) {
      const LmUtils::Vector c = rend->getPoint3(colours.c_str(), 0, n);
      // The colours are scaled so that their largest component is 1; brightness is not part of the
      // ramp.
      EXPECT_FLOAT_EQ(std::max({c.x, c.y, c.z}), 1.0f) << n;
    }
    // 800 K glows red, 3000 K towards yellow: red leads both, the hotter has more green.
    const LmUtils::Vector cool = rend->getPoint3(colours.c_str(), 0, 0),
                          hot = rend->getPoint3(colours.c_str(), 0, 1);
    EXPECT_EQ(cool.x, 1.0f);
    EXPECT_LT(cool.y, hot.y);
  }
  // Only the ramps: what goes with them stays as the user set it.
  EXPECT_EQ(rend->getFloat("emult", 0, 0), 7.0f);
}

TEST_F(VolumeShaderInterface, TheSmokeColourRampsGoBackToFourColoursUpToEachSourcesTop) {
  // The last position for each source, in the order of kLetters.
  const float top[4] = {4000.0f, 1.0f, 400.0f, 1.0f};
  for (char l : kLetters) edit({table("dcolor", l, "p")});
  iface->resetSmokeColorDefaults();
  // Blue, green, yellow, red, from the lowest position to the highest.
  const LmUtils::Vector colours[4] = {{0, 0, 1}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}};
  for (int s = 0; s < 4; ++s) {
    SCOPED_TRACE(kLetters[s]);
    const std::vector<float> positions = floats(table("dcolor", kLetters[s], "p"));
    ASSERT_EQ(positions.size(), 4u);
    // Even thirds of the top: speed gives 0, 133.3, 266.7 and 400.
    for (int j = 0; j < 4; ++j) EXPECT_FLOAT_EQ(positions[j], float(j) * top[s] / 3.0f) << j;
    const std::string c = table("dcolor", kLetters[s], "c");
    ASSERT_EQ(rend->getCount(c.c_str()), 4);
    for (int j = 0; j < 4; ++j) {
      const LmUtils::Vector v = rend->getPoint3(c.c_str(), 0, j);
      EXPECT_EQ(v.x, colours[j].x) << j;
      EXPECT_EQ(v.y, colours[j].y) << j;
      EXPECT_EQ(v.z, colours[j].z) << j;
    }
  }
}

TEST_F(VolumeShaderInterface, TheSmokeOpacityCurvesGoBackToZeroAndOneBetweenEachSourcesPositions) {
  const struct {
    char letter;
    // The opacity is 0 at the first position and 1 at the second. The two differ per source, so a
    // reset that used one source's pair for all four would fail.
    float first, second;
  } cases[] = {{'t', 300.0f, 2000.0f}, {'s', 0.1f, 1.0f}, {'v', 90.0f, 600.0f}, {'f', 0.1f, 1.0f}};
  for (const auto& c : cases) edit({table("tpower", c.letter, "_p"), table("tpower", c.letter, "_v")});
  iface->resetSmokeOpacityDefaults();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.letter);
    EXPECT_EQ(floats(table("tpower", c.letter, "_p")), (std::vector<float>{c.first, c.second}));
    EXPECT_EQ(floats(table("tpower", c.letter, "_v")), (std::vector<float>{0.0f, 1.0f}));
    EXPECT_EQ(ints(table("tpower", c.letter, "_i")), (std::vector<int>{3, 3}));
  }
}

// A shader of a render as the renderer bridge makes one for a node.
class StandInShader : public IVolumeShader3dsMax {
 public:
  // The node in the light state is all that ties this shader to an owner, so the lookup by owner
  // has to go through getLightState().
  explicit StandInShader(INode* node) { state.node = node; }
  // Only the address counts: the test compares it and reads nothing through it. Each shader has
  // its own core, so the addresses differ.
  VolumeShader* getVolumeShader() override { return reinterpret_cast<VolumeShader*>(&core); }
  ScanlineLightState* getLightState() override { return &state; }
  int core = 0;
  ScanlineLightState state;
};

TEST_F(VolumeShaderInterface, TheShadersOfARenderAreFoundFirstAndByTheirNode) {
  FireSimObjMax* otherSimulator = nullptr;
  INode* second = addSimulator(otherSimulator);
  StandInShader a(node), b(second);
  // Its address is an owner that is no node in the scene; asking for it must give null and not the
  // first shader.
  int other = 0;
  // One row for each content of the list, with the expected answers: the first shader, then the
  // ones for the first node, the second node and the unknown owner. Swapping a and b changes only
  // the first answer.
  const struct {
    const char* what;
    std::vector<IVolumeShader3dsMax*> shaders;
    void* first;
    void* forNode;
    void* forSecond;
    void* forOther;
  } cases[] = {
      {"no render", {}, nullptr, nullptr, nullptr, nullptr},
      {"one shader a node", {&a, &b}, a.getVolumeShader(), a.getVolumeShader(), b.getVolumeShader(), nullptr},
      {"the second first", {&b, &a}, b.getVolumeShader(), a.getVolumeShader(), b.getVolumeShader(), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    rend->volumeShaders.setSize(0);
    // Both shaders go into the first simulator's list, although b belongs to the other simulator's
    // node.
    for (IVolumeShader3dsMax* s : c.shaders) rend->volumeShaders.append(s);
    EXPECT_EQ(iface->getVolumeShader(nullptr, nullptr, nullptr), c.first);
    EXPECT_EQ(iface->getVolumeShaderForOwner(node), c.forNode);
    EXPECT_EQ(iface->getVolumeShaderForOwner(second), c.forSecond);
    EXPECT_EQ(iface->getVolumeShaderForOwner(&other), c.forOther);
  }
}

TEST_F(VolumeShaderInterface, TheClientsValueIsKeptWithTheRenderComponent) {
  ASSERT_NE(iface2, nullptr);
  EXPECT_EQ(iface2->getClientValue(), nullptr);
  int value = 0;
  // Set through the first interface and read through the second: both reach the one pointer kept
  // on the render component.
  iface->setClientValue(&value);
  EXPECT_EQ(iface2->getClientValue(), &value);
  EXPECT_EQ(rend->clientValue, &value);
}

}  // namespace
