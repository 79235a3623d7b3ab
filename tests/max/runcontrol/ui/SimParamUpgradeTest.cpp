// A simulator saved by an older version has its simulation parameters brought up to date after loading.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include "kyxutils/LogTestSupport.h"
#include "max/helpers/MapperObject.h"
#include "max/runcontrol/ui/SimParamUpgrade.h"
#include "max/simulator/BaseSimObjMax.h"
#include "max/simulator/SimulatorFixture.h"
#include "platform/host/HostMaps.h"
#include "platform/host/INode.h"
#include "platform/host/Interface.h"

namespace {

namespace fs = std::filesystem;

// The steps-per-frame test looks for this text as a substring of the log, so whatever the log
// writes around it does not matter.
constexpr const char kStepsMessage[] = "The Steps per Frame setting is now an integer.";

// Each test writes old-style values into the simulation parameters, runs the upgrade and reads the
// same parameters back. The upgrade runs either through loadedAt(), which takes the version from
// the object and goes the whole way, or through upgradeParams() with a starting version given
// directly, which leaves the object's own version out of the test.
class SimParamUpgrade : public SimulatorObject {
 protected:
  void SetUp() override {
    SimulatorObject::SetUp();
    // The combined simulator has every parameter the steps convert.
    addSimulator(simulator);
    // Both pointers are borrowed: the fixture never deletes them, and sim is the component inside
    // simulator.
    sim = simulator->simComp();
  }
  // Runs the object's upgrade as after loading a simulator saved at `version`.
  void loadedAt(int version) {
    // The version has to be set first, because updateNodeVersion() starts from it and leaves the
    // current one, 56, in its place.
    simulator->version = version;
    simulator->updateNodeVersion();
  }

  MixedSimObjMax* simulator = nullptr;
  SimComponentMax* sim = nullptr;
};

TEST_F(SimParamUpgrade, ASimulatorOfTheCurrentVersionRunsNoStep) {
  // Both values are ones an upgrade would change: 5 would be replaced by the multiplier steps and
  // 9 would be split into type 0 and option 5. Finding them untouched therefore shows that no step
  // ran.
  sim->setFloat("spacewarpmult", 0, 5.0f, 0);
  sim->setInt("refltype", 0, 9, 0);
  loadedAt(56);
  EXPECT_EQ(sim->getFloat("spacewarpmult", 0, 0), 5.0f);
  EXPECT_EQ(sim->getInt("refltype", 0, 0), 9);
}

TEST_F(SimParamUpgrade, AnOldSimulatorRunsEveryLaterStepInOrder) {
  // The 5s do not enter the result, since step 37 overwrites them: 3840 / 480 = 8 and 4800 / 4800
  // = 1. In the opposite order step 37 would have the last word and leave 3840 and 1/4800, so the
  // expected values also prove the order.
  sim->setFloat("spacewarpmult", 0, 5.0f, 0);
  sim->setFloat("spacewarpvelmult", 0, 5.0f, 0);
  loadedAt(1);
  // Step 37 sets 3840 and 1/4800, step 42 rescales them by 1/480 and 4800.
  EXPECT_FLOAT_EQ(sim->getFloat("spacewarpmult", 0, 0), 8.0f);
  EXPECT_FLOAT_EQ(sim->getFloat("spacewarpvelmult", 0, 0), 1.0f);
  EXPECT_EQ(simulator->version, 56);
}

TEST_F(SimParamUpgrade, StepsPerFrameBecomeWholeAndAChangeIsReported) {
  // 2.5 must become 3, which rules out both truncation and rounding a half to the even neighbour.
  // 4.0 is whole already, so nothing changes for the user and nothing is logged.
  const struct {
    float old;
    int steps;
    bool message;
  } cases[] = {{2.5f, 3, true}, {4.0f, 4, false}};
  for (const auto& c : cases) {
    sim->setFloat("spflimit0", 0, c.old, 0);
    // The mark is taken anew for each case; otherwise the message logged for 2.5 would still be
    // found when 4.0 is checked.
    const size_t mark = KyxTest::logMark();
    sim->upgradeParams(14, simulator, simulator->rendComp());
    EXPECT_EQ(sim->getInt("spf", 0, 0), c.steps) << c.old;
    EXPECT_EQ(KyxTest::logSince(mark).find(kStepsMessage) != std::string::npos, c.message) << c.old;
  }
}

TEST_F(SimParamUpgrade, TheOldReflectionTypeSplitsInTwo) {
  // The old value 2 is kept as the type with option 0, while the odd values 9 and 21 are unpacked.
  // Unpacking 2 in the same way would give (2 >> 1) & 3 = 1, so the first case guards the plain
  // values.
  const struct {
    int old, type, option;
  } cases[] = {
      {2, 2, 0},
      // 1001: type (9 >> 1) & 3 = 0, option 1 << 2 plus 1 for bit 8.
      {9, 0, 5},
      // 10101: type 2, option 4 plus 2 for bit 16.
      {21, 2, 6},
  };
  for (const auto& c : cases) {
    // The old value is written again in each pass because the upgrade stores the new type in the
    // same parameter.
    sim->setInt("refltype", 0, c.old, 0);
    sim->upgradeParams(11, simulator, simulator->rendComp());
    EXPECT_EQ(sim->getInt("refltype", 0, 0), c.type) << c.old;
    EXPECT_EQ(sim->getInt("reflopt", 0, 0), c.option) << c.old;
  }
}

TEST_F(SimParamUpgrade, WetnessBecomesTheRootOfItsLimitedValue) {
  // The limits, 0 and 1000, apply before the root: -3 becomes 0 instead of the root of a negative
  // number, and 4000 gives the root of 1000. 16 lies inside the range and simply becomes 4.
  const struct { float old, now; } cases[] = {{-3.0f, 0.0f}, {4000.0f, std::sqrt(1000.0f)}, {16.0f, 4.0f}};
  for (const auto& c : cases) {
    sim->setFloat("wetdyn", 0, c.old, 0);
    sim->upgradeParams(46, simulator, simulator->rendComp());
    EXPECT_FLOAT_EQ(sim->getFloat("wetdyn", 0, 0), c.now) << c.old;
  }
}

TEST_F(SimParamUpgrade, SizeVariationsBecomeRelativeUnlessTheSizeIsZero) {
  // The first pair has a usable size, so its variation becomes 0.5 / 2 = 0.25. The second has size
  // 0, where the division would give infinity, so its variation must stay 0.5.
  sim->setFloat("fsize", 0, 2.0f, 0);
  sim->setFloat("fsizevar", 0, 0.5f, 0);
  sim->setFloat("spsize", 0, 0.0f, 0);
  sim->setFloat("spsizevar", 0, 0.5f, 0);
  sim->upgradeParams(2, simulator, simulator->rendComp());
  EXPECT_EQ(sim->getFloat("fsizevar", 0, 0), 0.25f);
  EXPECT_EQ(sim->getFloat("spsizevar", 0, 0), 0.5f);
  EXPECT_EQ(sim->getFloat("lqsharpness", 0, 0), 1.0f);
}

// Version 2 keeps the old initial-state maps as mapper helpers in the scene: a map used at the start writes
// its channel once, one used during the run gets the influence of its strength; the simulator drops both.
TEST_F(SimParamUpgrade, OldInitialStateMapsBecomeMappers) {
  // Two separate instances of one map class let the pointer comparisons below tell which map ended
  // up in which mapper.
  auto* start = static_cast<Texmap*>(CreateInstance(TEXMAP_CLASS_ID, CHECKER_CLASS_ID));
  auto* during = static_cast<Texmap*>(CreateInstance(TEXMAP_CLASS_ID, CHECKER_CLASS_ID));
  ASSERT_TRUE(start && during);
  sim->setTexmap("t_map", 0, start, 0);
  sim->setInt("init_t", 0, 1, 0);
  sim->setTexmap("sm_map", 0, during, 0);
  sim->setInt("init_sm", 0, 0, 0);
  // Only the smoke map gets a strength, because only a map used during the run turns it into an
  // influence.
  sim->setFloat("attr_sm", 0, 0.5f, 0);

  sim->upgradeParams(2, simulator, simulator->rendComp());

  IParamBlock2* temperature = nullptr;
  IParamBlock2* smoke = nullptr;
  int mappers = 0;
  // The upgrade returns no handle to what it creates, so the mappers are found by walking the
  // scene and comparing class IDs.
  for (INode* n : GetCOREInterface()->sceneNodes()) {
    Object* object = n->GetObjectRef();
    if (!object || object->ClassID() != KestrixIds::kMapperMaxClassId) continue;
    ++mappers;
    // Channel 1 is taken as temperature and any other as smoke, which is why smoke's channel is
    // checked separately below.
    IParamBlock2* pb = object->GetParamBlock(0);
    (pb->GetInt(mp_channel) == 1 ? temperature : smoke) = pb;
  }
  EXPECT_EQ(mappers, 2);
  // A count of two is not enough: two mappers on the same channel would leave one of these
  // pointers null.
  ASSERT_TRUE(temperature && smoke);
  EXPECT_EQ(temperature->GetTexmap(mp_map), start);
  EXPECT_EQ(temperature->GetInt(mp_init), 1);
  EXPECT_FLOAT_EQ(temperature->GetFloat(mp_influence), 0.0f);
  EXPECT_EQ(smoke->GetTexmap(mp_map), during);
  EXPECT_EQ(smoke->GetInt(mp_channel), 2);
  EXPECT_EQ(smoke->GetInt(mp_init), 0);
  // -2 / ln 0.5.
  EXPECT_FLOAT_EQ(smoke->GetFloat(mp_influence), 2.0f / std::log(2.0f));
  EXPECT_EQ(sim->getTexmap("t_map", 0, 0), nullptr);
  EXPECT_EQ(sim->getTexmap("sm_map", 0, 0), nullptr);
}

TEST_F(SimParamUpgrade, MapperInfluenceStaysFiniteForEveryStrength) {
  // A not-a-number result would fail the comparison below even against itself, so a NaN that
  // leaked through could not pass unnoticed.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    float strength, influence;
  } cases[] = {
      {0.5f, 2.0f / std::log(2.0f)},
      {0.0f, 0.0f},
      // -2 / ln 1 is infinite: the top of the mapper's range.
      {1.0f, 1000000.0f},
      // ln of a negative number is not a number, and above 1 the quotient is negative: both give 0.
      {-0.5f, 0.0f},
      {2.0f, 0.0f},
      {nan, 0.0f},
  };
  for (const auto& c : cases) EXPECT_FLOAT_EQ(mapperInfluence(c.strength), c.influence) << c.strength;
}

TEST_F(SimParamUpgrade, OldCachePathsGainThePatternOfTheirFiles) {
  // The process id in the name keeps test runs that happen at the same time out of each other's
  // directory.
  const fs::path dir = fs::temp_directory_path() / ("kyx-upgrade-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  for (const char* name : {"Plume_0001.vdb", "Plume_0002.vdb"}) std::ofstream(dir / name) << "x";
  // The old path is only the prefix of the file names. The four digits found after it on disk
  // become four # signs, and the extension comes from the files too.
  const std::string old = (dir / "Plume_").string();
  EXPECT_EQ(std::string(completeOldCachePath(old.c_str()).c_str()), (dir / "Plume_####.vdb").string());
  // No file starts with this prefix, so there is no pattern to derive and the answer is an empty
  // string.
  EXPECT_EQ(completeOldCachePath((dir / "Smoke_").string().c_str()).length(), 0);
  EXPECT_EQ(completeOldCachePath("$(scene_path)").length(), 0);
  // The same conversion is now run through the parameter, as an upgrade from version 8 does it.
  sim->setString("simoutput", 0, old.c_str(), 0);
  sim->upgradeParams(8, simulator, simulator->rendComp());
  EXPECT_EQ(std::string(sim->getString("simoutput", 0, 0).c_str()), (dir / "Plume_####.vdb").string());
  fs::remove_all(dir);
}

}  // namespace
