// Simulation presets and parameter logs read into and written from simulators.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "SimulatorFixture.h"
#include "max/simulator/ParamLogMax.h"
#include "platform/host/Interface.h"

namespace {

using ParamLog = SimulatorObject;

std::string tempFile(const char* name) {
  return (std::filesystem::temp_directory_path() / (std::to_string(::getpid()) + name)).string();
}

void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(ParamLog, PresetMovedBetweenSimulatorsKeepsTheSceneSettings) {
  FireSimObjMax* a = nullptr;
  FireSimObjMax* b = nullptr;
  addSimulator(a);
  addSimulator(b);
  SimComponentMax* sa = a->simComp();
  SimComponentMax* sb = b->simComp();
  sa->setInt("burning", 0, 1, 0);
  sa->setInt("maxthreads", 0, 3, 0);
  sa->setInt("stopframe", 0, 40, 0);
  sb->setInt("burning", 0, 0, 0);
  sb->setFloat("cellsz", 0, 2.0f, 0);
  sb->setInt("xc", 0, 17, 0);
  sb->setInt("maxthreads", 0, 5, 0);
  sb->setInt("stopframe", 0, 60, 0);
  const int cells = sb->getInt("xc", 0, 0);

  const std::string path = tempFile("_sim.tpr");
  KYXUtils::KyxString error("x");
  EXPECT_STREQ(SimComponentMax::saveSimPreset(a, error, path.c_str()).c_str(), "");
  const std::string text = readText(path);
  EXPECT_EQ(text.rfind("_____________________F0\r\nSIM_PRESET\r\n", 0), 0u);
  EXPECT_NE(text.find("\r\nburning=1\r\n"), std::string::npos);
  EXPECT_EQ(text.find("maxthreads="), std::string::npos);
  EXPECT_EQ(text.find("cellsz="), std::string::npos);

  SimComponentMax::loadSimPreset(b, path.c_str());
  EXPECT_EQ(sb->getInt("burning", 0, 0), 1);
  EXPECT_EQ(sb->getInt("maxthreads", 0, 0), 5);
  EXPECT_EQ(sb->getInt("stopframe", 0, 0), 60);
  EXPECT_EQ(sb->getFloat("cellsz", 0, 0), 2.0f);
  EXPECT_EQ(sb->getInt("xc", 0, 0), cells);
  std::filesystem::remove(path);
}

TEST_F(ParamLog, SaveToAPlaceThatCannotBeCreatedReportsIt) {
  FireSimObjMax* a = nullptr;
  addSimulator(a);
  KYXUtils::KyxString error;
  const std::string path = tempFile("_no_such_folder/p.tpr");
  EXPECT_STREQ(SimComponentMax::saveSimPreset(a, error, path.c_str()).c_str(), "Can't open the file");
  EXPECT_STREQ(error.c_str(), "Can't open the file");
}

TEST_F(ParamLog, RenderPresetIntoSimulationSettingsChangesNothing) {
  FireSimObjMax* a = nullptr;
  addSimulator(a);
  a->simComp()->setInt("burning", 0, 0, 0);
  const std::string path = tempFile("_rend.tpr");
  writeText(path, "_____________________F0\r\nREND_PRESET\r\nburning=1\r\n");
  CBaseComponent::ParamLogMax logger;
  EXPECT_FALSE(logger.loadFromFile(path.c_str(), a, "SIM_PRESET"));
  EXPECT_STREQ(
      logger.errorText.c_str(),
      "ERROR at line 2\nThe loaded preset is of type 'REND_PRESET' but you need to load 'SIM_PRESET' "
      "instead!");
  EXPECT_EQ(a->simComp()->getInt("burning", 0, 0), 0);
  std::filesystem::remove(path);
}

TEST_F(ParamLog, ChangesAreAppliedAboveTheToleranceAndListed) {
  FireSimObjMax* a = nullptr;
  addSimulator(a);
  SimComponentMax* s = a->simComp();
  s->setFloat("cellsz", 0, 1.0f, 0);
  s->setInt("burning", 0, 0, 0);
  const std::string path = tempFile("_tol.tpr");
  // 1.0009 - 1 = 0.0009 is below 0.001 x (1 + 1.0009): left alone; 1.01 - 1 is above it.
  writeText(path,
            "_____________________F10\nSIM_PRESET\ncellsz=1.0009\nburning=1\n"
            "_____________________F12\nSIM_PRESET\ncellsz=1.01\nunknown=3\n");
  GetCOREInterface()->SetAnimRange(Interval(0, 100 * GetTicksPerFrame()));
  CBaseComponent::ParamLogMax logger;
  ASSERT_TRUE(logger.loadFromFile(path.c_str(), a, "SIM_PRESET")) << logger.errorText.c_str();
  // The file's first frame lands on the animation start: frame 12 is applied at frame 2.
  EXPECT_EQ(logger.frameOffset, 10);
  EXPECT_EQ(logger.time, 2 * GetTicksPerFrame());
  EXPECT_STREQ(logger.changes.c_str(), "burning 0 -> 1\ncellsz 1 -> 1.01\n");
  EXPECT_FLOAT_EQ(s->getFloat("cellsz", 0, 0), 1.01f);
  std::filesystem::remove(path);
}

TEST_F(ParamLog, AllTimesWritesTheLastFrameOfTheRange) {
  FireSimObjMax* a = nullptr;
  addSimulator(a);
  GetCOREInterface()->SetAnimRange(Interval(0, 3 * GetTicksPerFrame()));
  // A logger that reports the frames it is asked to write.
  struct Frames : CBaseComponent::ParamLogMax {
    std::string seen;
    void getParamText(int index, KYXUtils::KyxString& text, int element) override {
      if (index == 0) seen += std::to_string(time / GetTicksPerFrame());
      ParamLogMax::getParamText(index, text, element);
    }
  } logger;
  const std::string path = tempFile("_anim.slog");
  ASSERT_TRUE(logger.createLogFile(path.c_str()));
  EXPECT_TRUE(logger.logParamBlocks(a, 0, CBaseComponent::ParamLogMax::kAllTimes, "Sim", 0, nullptr));
  EXPECT_EQ(logger.seen, "0123");
  std::filesystem::remove(path);
}

}  // namespace
