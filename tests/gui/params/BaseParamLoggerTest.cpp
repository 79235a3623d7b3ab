// The parameter-log and preset text: reading drives the receiver, writing appends only what changed.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gui/params/BaseParamLogger.h"

using namespace KYXUtils;

namespace {

// Records every call the reader makes and serves a fixed set of parameters to the writer.
struct Recorder : BaseParamLogger {
  struct Param {
    std::string name;
    std::vector<std::string> values;  // one value: a single parameter
    // Tells an array of one element from a single parameter, since both hold one value.
    bool array = false;
  };
  std::vector<Param> params;
  std::vector<std::string> calls;
  // What beginSection answers; false makes the reader pass over the section's parameters.
  bool acceptSections = true;

  bool getParamInfo(int index, KyxString& name, int& count) override {
    if (index < 0 || index >= int(params.size())) return false;
    name = params[index].name.c_str();
    // A count of -1 marks a single parameter, so an array with no elements can still report 0.
    count = params[index].array ? int(params[index].values.size()) : -1;
    return true;
  }
  void getParamText(int index, KyxString& text, int element) override {
    // The element indexes the values directly, so a single parameter has to be asked for with
    // element 0.
    text = params[index].values[element].c_str();
  }
  bool beginSection(const KyxString& nameLine, int frame) override {
    calls.push_back("section " + std::string(nameLine.c_str()) + " " + std::to_string(frame));
    return acceptSections;
  }
  void setArraySize(const KyxString& name, int count) override {
    calls.push_back("size " + std::string(name.c_str()) + " " + std::to_string(count));
  }
  void setParamText(const KyxString& name, const KyxString& text, int element) override {
    calls.push_back("set " + std::string(name.c_str()) + "[" + std::to_string(element) + "]=" + text.c_str());
  }
};

class ParamLogFile : public ::testing::Test {
 protected:
  // The process id keeps test programs running at the same time from sharing a file.
  std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("kyx_paramlog_" + std::to_string(::getpid()) + ".slog");
  void TearDown() override { std::filesystem::remove(path); }
  void write(const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
  std::string contents() {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

const uint64_t kOwner[2] = {1, 2};

TEST_F(ParamLogFile, ReadsSectionsSingleValuesAndArrays) {
  // The text mixes \r\n, \n and a lone \r as line ends. Blanks around a name go, but those after
  // the equals sign stay in a single value, so "x = 7" gives " 7". Array elements lose their
  // leading blank, a line without an equals sign gives no call, and "empty=0 ->" gives a size and
  // no elements.
  write(
      "x = 7\r\n_____________________F-3\r\nPlume\n\n cellsz =  0.5\rheat=2 -> 1.5, 2.5\r\nno equals\n"
      "empty=0 ->\n");
  Recorder r;
  ASSERT_TRUE(r.readFile(path.c_str())) << r.errorText.c_str();
  const std::vector<std::string> expected = {"set x[0]= 7", "section Plume -3", "set cellsz[0]=  0.5",
                                             "size heat 2", "set heat[0]=1.5",  "set heat[1]=2.5",
                                             "size empty 0"};
  EXPECT_EQ(r.calls, expected);
}

TEST_F(ParamLogFile, RefusedSectionIsSkippedToTheNextHeader) {
  write("_____________________F1\nA\na=1\n_____________________F2\nB\nb=2\n");
  Recorder r;
  r.acceptSections = false;
  ASSERT_TRUE(r.readFile(path.c_str()));
  // Neither a=1 nor b=2 reaches the receiver, yet the second header is still offered to it: a
  // refusal covers one section.
  EXPECT_EQ(r.calls, (std::vector<std::string>{"section A 1", "section B 2"}));
}

TEST_F(ParamLogFile, BlankFirstLineReadsAsEmpty) {
  write("\r\n_____________________F0\r\nA\r\na=1\r\n");
  Recorder r;
  EXPECT_TRUE(r.readFile(path.c_str()));
  // The blank line ends the reading as a success, so even the valid section after it is not
  // reported.
  EXPECT_TRUE(r.calls.empty());
}

TEST_F(ParamLogFile, ReadErrorsCarryTheLineNumber) {
  struct Case {
    const char* text;
    const char* error;
    std::vector<std::string> calls;
  };
  // Calls made before the faulty line stand, as a=1 does here. An array is checked before the
  // receiver hears of it: "t=3 -> 1,2" reports neither its size nor the two values it has. The
  // same check turns down a size of two thousand million without a setArraySize call.
  const Case cases[] = {
      {"a=1\n_____________________F\n", "ERROR at line 2\nNo frame index", {"set a[0]=1"}},
      {"a=1\n_____________________F4\n", "ERROR at line 2\nUnexpected end", {"set a[0]=1"}},
      {"a=1\nt=3 -> 1,2\n", "ERROR at line 2\nMissing array arguments", {"set a[0]=1"}},
      {"t=2000000000 -> 1,2\n", "ERROR at line 1\nMissing array arguments", {}},
      {"t=-1 -> 1\n", "ERROR at line 1\nMissing array arguments", {}},
      {"s=a->b\n", "ERROR at line 1\nSyntax error reading the array size", {}},
      {"s=2 >> 1 ->\n", "ERROR at line 1\nSyntax error", {}},
  };
  for (const Case& c : cases) {
    write(c.text);
    Recorder r;
    EXPECT_FALSE(r.readFile(path.c_str())) << c.text;
    EXPECT_STREQ(r.errorText.c_str(), c.error) << c.text;
    EXPECT_EQ(r.calls, c.calls) << c.text;
  }
}

TEST_F(ParamLogFile, MissingFileIsReportedWithoutALineNumber) {
  Recorder r;
  EXPECT_FALSE(r.readFile((path.string() + ".none").c_str()));
  EXPECT_STREQ(r.errorText.c_str(), "Can't open the file");
}

TEST_F(ParamLogFile, WritesOnlyWhatChangedPerFrame) {
  Recorder r;
  r.params = {{"cellsz", {"0.5"}}, {"tbl", {"1", "2", "3"}, true}, {"script", {"x"}}};
  // After the owner come the section key, the parameter count, the frame and the list of names to
  // leave out.
  EXPECT_TRUE(r.logParams(path.c_str(), "Plume", kOwner, 0, 3, 0, "script, other"));
  EXPECT_FALSE(r.logParams(path.c_str(), "Plume", kOwner, 0, 3, 0, "script"));  // same frame: nothing
  EXPECT_FALSE(r.logParams(path.c_str(), "Plume", kOwner, 0, 3, 5, "script"));  // unchanged: no header
  r.params[0].values[0] = "0.25";
  r.params[2].values[0] = "y";  // excluded, never remembered
  EXPECT_TRUE(r.logParams(path.c_str(), "Plume", kOwner, 0, 3, 6, "script"));
  // Frame 5 left no trace, and frame 6 holds just the value that differs from the remembered one.
  // Each array element is followed by a comma, the last one too; reading back below shows that
  // this adds no fourth element.
  EXPECT_EQ(contents(),
            "_____________________F0\r\nPlume\r\ncellsz=0.5\r\ntbl=3 -> 1,2,3,\r\n"
            "_____________________F6\r\nPlume\r\ncellsz=0.25\r\n");

  // What was written reads back as it was given.
  Recorder back;
  ASSERT_TRUE(back.readFile(path.c_str()));
  const std::vector<std::string> expected = {"section Plume 0", "set cellsz[0]=0.5", "size tbl 3",
                                             "set tbl[0]=1",    "set tbl[1]=2",      "set tbl[2]=3",
                                             "section Plume 6", "set cellsz[0]=0.25"};
  EXPECT_EQ(back.calls, expected);
}

TEST_F(ParamLogFile, SectionsAreToldApartByKeyNameAndOwner) {
  Recorder r;
  r.params = {{"a", {"1"}}};
  const uint64_t other[2] = {1, 3};
  EXPECT_TRUE(r.logParams(path.c_str(), "S", kOwner, 0, 1, 0, nullptr));
  EXPECT_TRUE(r.logParams(path.c_str(), "S", other, 0, 1, 0, nullptr));
  EXPECT_TRUE(r.logParams(path.c_str(), "S", kOwner, 1, 1, 0, nullptr));
  EXPECT_TRUE(r.logParams(path.c_str(), "T", kOwner, 0, 1, 0, nullptr));
  // The four calls differ from the first in the owner, the key or the name, and each difference
  // alone makes a new section. That is why the unchanged value 1 is written again each time.
  EXPECT_EQ(r.sections.count, 4);
  // A new section writes its header even with nothing behind it.
  r.params.clear();
  // The answer tells whether a parameter was written, not whether the file grew: here it is false
  // although the header is added.
  EXPECT_FALSE(r.logParams(path.c_str(), "U", kOwner, 0, 0, 2, nullptr));
  EXPECT_NE(contents().find("_____________________F2\r\nU\r\n"), std::string::npos);
}

}  // namespace
