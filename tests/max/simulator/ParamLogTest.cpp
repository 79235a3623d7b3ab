// Simulation presets and parameter logs read into and written from simulators.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "SimulatorFixture.h"
#include "max/simulator/ParamLogMax.h"
#include "max/simulator/PresetExclusions.h"
#include "max/viewport/RendComponentMaxGUI.h"
#include "platform/host/Interface.h"

namespace {

using ParamLog = SimulatorObject;

// The process id in front of the name keeps test programs that run at the same time apart. Within
// one program the same name gives the same path, so each test uses a suffix of its own. The name
// may hold a folder: "_no_such_folder/p.tpr" puts the file in a folder that starts with the
// process id.
std::string tempFile(const char* name) {
  return (std::filesystem::temp_directory_path() / (std::to_string(::getpid()) + name)).string();
}

// Binary mode keeps "\r\n" and "\n" exactly as the test spells them. The stream is a temporary, so
// the file is closed and complete when the function returns and a loader can open it at once.
void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Binary mode keeps the carriage returns, so the tests can check the line ends a save writes. A
// file that cannot be opened gives an empty text.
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
  // The source and the target get different values wherever both are set, so each check after the
  // load tells whether the value came from the file or stayed the target's own.
  sa->setInt("burning", 0, 1, 0);
  sa->setInt("maxthreads", 0, 3, 0);
  sa->setInt("stopframe", 0, 40, 0);
  sb->setInt("burning", 0, 0, 0);
  sb->setFloat("cellsz", 0, 2.0f, 0);
  sb->setInt("xc", 0, 17, 0);
  sb->setInt("maxthreads", 0, 5, 0);
  sb->setInt("stopframe", 0, 60, 0);
  // Read back after all the settings instead of taken to be 17, so the later check compares with
  // what the simulator really held before the load.
  const int cells = sb->getInt("xc", 0, 0);

  const std::string path = tempFile("_sim.tpr");
  // The string starts with text, so the empty result expected below cannot come from an untouched
  // error string.
  KYXUtils::KyxString error("x");
  EXPECT_STREQ(SimComponentMax::saveSimPreset(a, error, path.c_str()).c_str(), "");
  const std::string text = readText(path);
  // A search backwards from position 0 can match only at the start of the text, so this requires
  // the file to begin with the frame line and the preset type.
  EXPECT_EQ(text.rfind("_____________________F0\r\nSIM_PRESET\r\n", 0), 0u);
  EXPECT_NE(text.find("\r\nburning=1\r\n"), std::string::npos);
  // The thread count and the cell size must be missing from the file itself; it is not enough that
  // the load ignores them.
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
  // Nothing creates this folder, so the file cannot be opened for writing.
  const std::string path = tempFile("_no_such_folder/p.tpr");
  const std::string expected = "Can't save the preset file " + path + ": Can't open the file";
  // The message is both returned and left in the string passed in, so the two are checked against
  // the same text.
  EXPECT_EQ(SimComponentMax::saveSimPreset(a, error, path.c_str()).c_str(), expected);
  EXPECT_EQ(error.c_str(), expected);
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
  // The range must be set before the load, because the frame offset is counted from its start: the
  // file's first frame 10 minus start frame 0 gives 10.
  GetCOREInterface()->SetAnimRange(Interval(0, 100 * GetTicksPerFrame()));
  CBaseComponent::ParamLogMax logger;
  ASSERT_TRUE(logger.loadFromFile(path.c_str(), a, "SIM_PRESET")) << logger.errorText.c_str();
  // The file's first frame lands on the animation start: frame 12 is applied at frame 2.
  EXPECT_EQ(logger.frameOffset, 10);
  // After the load the logger's time stays at the last frame read, 12 - 10 = 2.
  EXPECT_EQ(logger.time, 2 * GetTicksPerFrame());
  // The old value of cellsz is listed as 1, which shows that 1.0009 was not stored on the way.
  // 1.01 differs by 0.01, more than 0.001 x (1 + 1.01) = 0.00201. The name "unknown" neither fails
  // the load nor appears in the list.
  EXPECT_STREQ(logger.changes.c_str(), "burning 0 -> 1\ncellsz 1 -> 1.01\n");
  EXPECT_FLOAT_EQ(s->getFloat("cellsz", 0, 0), 1.01f);
  std::filesystem::remove(path);
}

TEST_F(ParamLog, AllTimesWritesTheLastFrameOfTheRange) {
  FireSimObjMax* a = nullptr;
  addSimulator(a);
  // The range includes both ends, so 0 to 3 means four frames.
  GetCOREInterface()->SetAnimRange(Interval(0, 3 * GetTicksPerFrame()));
  // A logger that reports the frames it is asked to write.
  struct Frames : CBaseComponent::ParamLogMax {
    std::string seen;
    // Only the request for parameter 0 is recorded, so that a frame adds one digit however many
    // parameters are written. The call to the base class still produces the normal text.
    void getParamText(int index, KYXUtils::KyxString& text, int element) override {
      if (index == 0) seen += std::to_string(time / GetTicksPerFrame());
      ParamLogMax::getParamText(index, text, element);
    }
  } logger;
  const std::string path = tempFile("_anim.slog");
  // The log file has to be open before the blocks are logged into it.
  ASSERT_TRUE(logger.createLogFile(path.c_str()));
  EXPECT_TRUE(logger.logParamBlocks(a, 0, CBaseComponent::ParamLogMax::kAllTimes, "Sim", 0, nullptr));
  EXPECT_EQ(logger.seen, "0123");
  std::filesystem::remove(path);
}

// Every parameter of a type the logger writes, set away from its default, with tables of two elements.
int setEveryLoggedParam(IParamBlock2* pb) {
  ParamBlockDesc2* d = pb->GetDesc();
  int colours = 0;
  for (int i = 0; i < d->Count(); ++i) {
    ParamDef& def = d->GetParamDefByIndex(i);
    const ParamType2 t = base_type(def.type);
    const int n = is_tab(def.type) ? 2 : 1;
    // The table is sized before its elements are written, so that element 1 exists when the loop
    // reaches it.
    if (is_tab(def.type)) pb->SetCount(def.ID, n);
    for (int e = 0; e < n; ++e) {
      // f runs from 0.25 (i % 5 = 0, e = 0) to 0.875 (4 + 1 = 5 steps of 0.125). Neighbouring
      // parameters and the two elements of a table get different values, so a mix-up between them
      // shows.
      const float f = 0.25f + 0.125f * static_cast<float>(i % 5 + e);
      switch (t) {
        case TYPE_FLOAT:
        case TYPE_WORLD: {
          // Far enough from the default that a load does not take it for the same value.
          float v = def.clampToRange(1.5f * def.def_f + f);
          // Clamping can push the value back onto the default. With default 1 and upper bound 1,
          // 1.5 + 0.25 is clamped to 1, so the value is taken from the other side: 0.5 - 0.25 =
          // 0.25. The margin of 0.01 is ten times the 0.001 the loader uses.
          if (std::fabs(v - def.def_f) < 0.01f * (std::fabs(v) + std::fabs(def.def_f)))
            v = def.clampToRange(0.5f * def.def_f - f);
          pb->SetValue(def.ID, 0, v, e);
          break;
        }
        case TYPE_INT:
          // A default of 3 gives 4 for the first element and 5 for the second, as far as the range
          // allows.
          pb->SetValue(def.ID, 0, def.clampToRange(def.def_i + 1 + e), e);
          break;
        case TYPE_BOOL:
          pb->SetValue(def.ID, 0, def.def_i ? 0 : 1, e);
          break;
        case TYPE_POINT3:
        case TYPE_RGBA:
          // Only the first element counts, so a colour table adds one to the count and not two.
          colours += t == TYPE_RGBA && e == 0;
          // With f between 0.25 and 0.875 all three components stay between 0 and 1. f = 0.25
          // gives (0.25, 0.75, 0.125), the value the render preset test looks for in the file.
          pb->SetValue(def.ID, 0, Point3(f, 1.0f - f, 0.5f * f), e);
          break;
        default:
          break;
      }
    }
  }
  return colours;
}

// The block's values of the logged types, one text per parameter, without the names of the exclusion list.
std::string loggedValues(IParamBlock2* pb, const char* excluded) {
  ParamBlockDesc2* d = pb->GetDesc();
  std::string text;
  // Commas around both the list and the name make the search match whole names: in the list "a,bc"
  // the names "a" and "bc" are found, but "b" is not.
  const std::string list = std::string(",") + excluded + ",";
  for (int i = 0; i < d->Count(); ++i) {
    ParamDef& def = d->GetParamDefByIndex(i);
    const std::string name = KYXUtils::KyxString(def.int_name.c_str()).c_str();
    if (list.find("," + name + ",") != std::string::npos) continue;
    std::ostringstream line;
    line << name << "=";
    // A comma follows each element, also the last, so a single value of 1 reads "1,". The expected
    // texts of the tests are written in this form.
    for (int e = 0; e < pb->Count(def.ID); ++e) {
      switch (base_type(def.type)) {
        case TYPE_FLOAT:
        case TYPE_WORLD:
          line << pb->GetFloat(def.ID, 0, e) << ",";
          break;
        case TYPE_INT:
        case TYPE_BOOL:
          line << pb->GetInt(def.ID, 0, e) << ",";
          break;
        case TYPE_POINT3:
        case TYPE_RGBA: {
          const Point3 v = pb->GetPoint3(def.ID, 0, e);
          line << v.x << " " << v.y << " " << v.z << ",";
          break;
        }
        case TYPE_INODE:
          // A node is written as its address, so two listings agree only when both blocks refer to
          // the same node.
          line << pb->GetINode(def.ID, 0, e) << ",";
          break;
        default:
          // This continues the element loop, not the parameter loop: a type that is not listed
          // still gets its line, with nothing after the equals sign.
          continue;
      }
    }
    text += line.str() + "\n";
  }
  return text;
}

TEST_F(ParamLog, ARenderPresetBringsBackEveryParameterOfEveryLoggedType) {
  FireSimObjMax* a = nullptr;
  FireSimObjMax* b = nullptr;
  addSimulator(a);
  addSimulator(b);
  int colours = 0;
  // Only simulator a is changed. Simulator b keeps its defaults, so what the load brings over can
  // be told from what was there already.
  for (int block : {0, 2}) colours += setEveryLoggedParam(a->GetParamBlock(block));
  // The render colours and the preview colours.
  EXPECT_GE(colours, 19);
  const std::string path = tempFile("_every.tpr");
  // The save must succeed before the file is read and loaded, so a failure here ends the test.
  ASSERT_STREQ(a->rendComp()->saveRenderPreset(path.c_str()).c_str(), "");
  EXPECT_NE(readText(path).find("\r\nsimple_color=0.25 0.75 0.125\r\n"), std::string::npos);
  ASSERT_STREQ(b->rendComp()->loadRenderPreset(path.c_str()).c_str(), "");
  for (int block : {0, 2}) {
    const std::string want = loggedValues(a->GetParamBlock(block), renderPresetExcludeList().c_str());
    EXPECT_EQ(loggedValues(b->GetParamBlock(block), renderPresetExcludeList().c_str()), want);
    // The parameters named in the exclusion list were changed in a as well. With them included,
    // the two listings must therefore differ; equal ones would mean that the load had carried them
    // over.
    EXPECT_NE(loggedValues(b->GetParamBlock(block), ""), loggedValues(a->GetParamBlock(block), ""))
        << "the excluded parameters stay the target's own";
  }
  std::filesystem::remove(path);
}

// Values a script assignment would clamp are clamped; values it would refuse leave the parameter alone.
TEST_F(ParamLog, PresetValuesAreStoredAsAScriptAssignmentStoresThem) {
  struct Case {
    const char* line;
    const char* name;
    // The text expected after the equals sign, in the form loggedValues writes: a comma after each
    // element, blanks between the components of a colour.
    const char* want;
  };
  const Case cases[] = {
      {"rendstep=-5", "rendstep", "1,"},              // int below its range: the lower bound
      {"rendstep=20000", "rendstep", "10000,"},       // int above its range: the upper bound
      {"sampler=99999999999", "sampler", "1,"},       // more than an int holds: refused
      {"sampler=x", "sampler", "1,"},                 // not a number: left out
      {"emult=-3", "emult", "0,"},                    // float below its range
      {"emult=nan", "emult", "1,"},                   // not finite: refused
      {"emult=inf", "emult", "1,"},                   // not finite: refused
      {"borderFade=1e9", "borderFade", "10000,"},     // world units above the range
      {"mbgrid=7", "mbgrid", "1,"},                   // a bool holds 0 or 1
      {"simple_color=0.5 nan 0.5", "simple_color", "0.2 0.2 0.2,"},  // a component not finite: refused
      {"simple_color=0.5 0.25", "simple_color", "0.2 0.2 0.2,"},     // two components: left out
      {"simple_color=0.5 0.25 1", "simple_color", "0.5 0.25 1,"},
  };
  for (const Case& c : cases) {
    FireSimObjMax* a = nullptr;
    addSimulator(a);
    IParamBlock2* pb = a->GetParamBlock(0);
    const std::string path = tempFile("_range.tpr");
    writeText(path, std::string("_____________________F0\r\nREND_PRESET\r\n") + c.line + "\r\n");
    // A refused or unreadable value is not an error of the load: the result is empty for all these
    // lines, and only the stored value tells the cases apart.
    ASSERT_STREQ(a->rendComp()->loadRenderPreset(path.c_str()).c_str(), "") << c.line;
    const std::string values = loggedValues(pb, "");
    // The line breaks on both sides tie the match to a whole line, so a longer name that ends in
    // the same letters does not count. The listing gets a line break in front for its first line.
    const std::string want = std::string("\n") + c.name + "=" + c.want + "\n";
    EXPECT_NE(("\n" + values).find(want), std::string::npos) << c.line << "\n" << values;
    std::filesystem::remove(path);
    // Each case starts with a new simulator, so a refused value shows the default and not what an
    // earlier case stored.
    clearScene();
  }
}

// A new cell size recounts the grid and its expansions from their extents; an extent from a preset may be far
// beyond what a count holds, and the count then stops at its bound, 99999.
TEST_F(ParamLog, ACellSizeFromAPresetCountsAnyExtentWithinTheCountsRange) {
  struct Case {
    const char* extent;
    const char* count;
    const char* value;
    int want;
  };
  const Case cases[] = {
      {"boxsz", "xc", "10", 40},  // 10 / 0.25
      {"boxsz", "xc", "1e20", 99999},
      {"boxszlimneg", "expxneg", "1e20", 99999},
      {"boxszlimpos", "expxpos", "1e20", 99999},
      {"boxszlimpos", "expxpos", "-1e20", 0},
  };
  for (const Case& c : cases) {
    FireSimObjMax* a = nullptr;
    addSimulator(a);
    SimComponentMax* s = a->simComp();
    // The preset brings 0.25, so the cell size really changes and the counts are worked out again.
    s->setFloat("cellsz", 0, 1.0f, 0);
    // The starting count of 2 differs from all the expected results, 40, 99999 and 0, so a count
    // that was not redone fails the check.
    for (const char* name : {"xc", "expxneg", "expxpos"}) s->setInt(name, 0, 2, 0);
    const std::string path = tempFile("_extent.tpr");
    // The number before the arrow is the count of elements that follow: "3 -> 10,1,1," fills a
    // table of three. The value under test is the first element, the one the checked count is made
    // from.
    writeText(path, std::string("_____________________F0\r\nSIM_PRESET\r\n") + c.extent + "=3 -> " + c.value +
                        ",1,1,\r\ncellsz=0.25\r\n");
    CBaseComponent::ParamLogMax logger;
    ASSERT_TRUE(logger.loadFromFile(path.c_str(), a, "SIM_PRESET")) << logger.errorText.c_str();
    EXPECT_EQ(s->getInt(c.count, 0, 0), c.want) << c.extent << " " << c.value;
    std::filesystem::remove(path);
    clearScene();
  }
}

// A read that fails part-way, or a preset of another kind, changes nothing and names the file and the reason.
TEST_F(ParamLog, AFailedPresetLoadChangesNothingAndSaysWhy) {
  FireSimObjMax* a = nullptr;
  addSimulator(a);
  IParamBlock2* pb = a->GetParamBlock(0);
  // Taken before the first load and compared after each failed one, so a change left by an early
  // case would also fail the later ones.
  const std::string before = loggedValues(pb, "");
  const std::string path = tempFile("_broken.tpr");
  struct Case {
    const char* text;
    const char* reason;
  };
  // In the first case two good settings come before an array that announces five values and gives
  // two. In the second the wrong type appears only in the second frame, after a good first one. In
  // the third the first frame already has the wrong type.
  const Case cases[] = {
      {"_____________________F0\r\nREND_PRESET\r\nrendstep=7\r\nemult=3\r\necolorx_t=5 -> 1,2,\r\n",
       "ERROR at line 5\nMissing array arguments"},
      {"_____________________F0\r\nREND_PRESET\r\nrendstep=7\r\n_____________________F1\r\nSIM_PRESET\r\n",
       "ERROR at line 5\nThe loaded preset is of type 'SIM_PRESET' but you need to load 'REND_PRESET' "
       "instead!"},
      {"_____________________F0\r\nSIM_PRESET\r\nrendstep=7\r\n",
       "ERROR at line 2\nThe loaded preset is of type 'SIM_PRESET' but you need to load 'REND_PRESET' "
       "instead!"},
  };
  for (const Case& c : cases) {
    writeText(path, c.text);
    EXPECT_EQ(std::string(a->rendComp()->loadRenderPreset(path.c_str()).c_str()),
              "Can't load the preset file " + path + ": " + c.reason);
    // rendstep=7 stands before the error in the first two cases, so settings that were read
    // correctly must not stay behind either.
    EXPECT_EQ(loggedValues(pb, ""), before) << c.text;
  }
  std::filesystem::remove(path);
  // The file is gone now, so the same call fails on opening it: the start of the message is the
  // same, the reason has no line number.
  EXPECT_EQ(std::string(a->rendComp()->loadRenderPreset(path.c_str()).c_str()),
            "Can't load the preset file " + path + ": Can't open the file");
}

}  // namespace
