/*
 * Exercises DefaultPluginManager from two sides: with shared libraries loaded from subfolders of
 * kLibDir, and with DirectDesc descriptors that the tests register themselves. The library tests
 * load a folder by file pattern, then check progress messages, lookups by identifier, name and
 * alias, and the attach counters that attachCount reads out of the library. The direct tests
 * follow instance numbering, name conflicts, detaching and the saved state. The manager keeps the
 * DirectDesc pointers it is given, so a descriptor declared after its manager has to be
 * unregistered before the test ends.
 */
#include "lmutils/scene/plugins/DefaultPluginManager.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "lmutils/base/PBufStream.h"
#include "tests/lmutils/scene/params/ParamDoubles.h"
#include "tests/lmutils/scene/plugins/libs/TestPluginLib.h"

using LmUtils::ProgressCallback;
using ParamDoubles::RecordingCallback;
using namespace TestPluginLibs;

namespace {

// Root of the test libraries. The tests rely on its subfolders pair (two libraries sharing one
// identifier), twins (one library with a conflict inside) and broken (two libraries that yield no
// description).
const std::string kLibDir = KYX_PLUGTEST_DIR;

class DirectPlugin : public Plugin {
 public:
  explicit DirectPlugin(PluginDesc* desc) : desc(desc) {}
  PluginDesc* getPluginDesc() override { return desc; }
  PluginDesc* desc;
};

// Descriptor that keeps balances instead of plain call counts: attached is attaches minus
// detaches, live is creations minus deletions. Zero therefore means everything was undone, and a
// second attach without a detach would show as 2. The name and alias texts are kept as bare
// pointers, so they must outlive the descriptor; string literals do.
class DirectDesc : public PluginDesc {
 public:
  DirectDesc(uint64_t id, const char* name, const char* aliases = nullptr)
      : id(id), name(name), aliases(aliases) {}
  uint64_t getPluginID() override { return id; }
  Plugin* newPluginInstance(void* argument) override {
    lastArgument = argument;
    ++live;
    return new DirectPlugin(this);
  }
  void deletePluginInstance(Plugin* plugin) override {
    --live;
    delete plugin;
  }
  const char* getName() override { return name; }
  void attach(void* context) override {
    ++attached;
    lastContext = context;
  }
  void detach(void* context) override {
    --attached;
    lastContext = context;
  }
  const char* getAliases() override { return aliases; }

  uint64_t id;
  const char* name;
  const char* aliases;
  int attached = 0;
  int live = 0;
  void* lastArgument = nullptr;
  // Written by attach and detach alike, so it shows the context of whichever came last.
  void* lastContext = nullptr;
};

using AttachCountProc = int (*)(const char*);

// Asks the library for its own counter through its exported attachCount function. The file is
// given without its folder. An absent library or entry point gives -100, which cannot be mistaken
// for the 0 or 1 that the tests expect.
int attachCount(DefaultPluginManager& manager, const char* file, const char* type) {
  auto proc = reinterpret_cast<AttachCountProc>(manager.getLibraryProcAddress(file, "attachCount"));
  return proc != nullptr ? proc(type) : -100;
}

// One folder and what loading it must report. The warnings are complete message texts, while the
// errors are bare file names that the test expands with the folder into the full message.
struct LoadCase {
  const char* folder;
  bool loadsLibrary;
  // Serves twice: as the number in the closing message and, plus one for the manager's own
  // library, as the expected library count.
  int loaded;
  std::vector<std::string> warnings;
  std::vector<std::string> errors;
};

class PluginManagerLoad : public testing::TestWithParam<LoadCase> {};

TEST_P(PluginManagerLoad, ReportsEveryLibraryOfThePattern) {
  const LoadCase& c = GetParam();
  const std::string dir = kLibDir + "/" + c.folder;
  const std::string pattern = dir + "/*.so";
  DefaultPluginManager manager;
  RecordingCallback callback;
  int context = 0;
  PluginLibDesc* lib = manager.loadPlugins(pattern.c_str(), &context, &callback);
  EXPECT_EQ(lib != nullptr, c.loadsLibrary);
  EXPECT_TRUE(callback.has(ProgressCallback::kLevelInfo, "loadLibrary(" + pattern + ")"));
  EXPECT_TRUE(callback.has(ProgressCallback::kLevelInfo,
                           std::to_string(c.loaded) + " plugin(s) loaded successfully"));
  EXPECT_EQ(callback.closings, 1);
  for (const std::string& w : c.warnings) EXPECT_TRUE(callback.has(ProgressCallback::kLevelWarning, w)) << w;
  for (const std::string& e : c.errors) {
    EXPECT_TRUE(callback.has(ProgressCallback::kLevelError,
                             "Error getting library description \"" + dir + "/" + e + "\""))
        << e;
  }
  // The searches above would still pass if extra messages were reported. Comparing the totals per
  // level rules out additional warnings and errors.
  int warnings = 0, errors = 0;
  for (const auto& m : callback.messages) {
    warnings += m.level == ProgressCallback::kLevelWarning;
    errors += m.level == ProgressCallback::kLevelError;
  }
  EXPECT_EQ(warnings, int(c.warnings.size()));
  EXPECT_EQ(errors, int(c.errors.size()));
  // Failed libraries leave no record; the manager's own library is always there.
  EXPECT_EQ(manager.enumLibraries(nullptr), 1 + c.loaded);
}

// In pair the conflict lies between two libraries and is reported once. In twins it lies within
// one library, and each of the two types is checked against the other, so the same conflict
// appears in both orders. In broken both files fail, which gives a null result, two errors and a
// count of 0 loaded.
INSTANTIATE_TEST_SUITE_P(
    Libraries, PluginManagerLoad,
    testing::Values(LoadCase{"pair", true, 2, {"Duplicate plugin IDs: shared_alpha and shared_beta"}, {}},
                    LoadCase{"twins",
                             true,
                             1,
                             {"Duplicate plugin IDs: twin_b and twin_a",
                              "Duplicate plugin IDs: twin_a and twin_b"},
                             {}},
                    LoadCase{"broken", false, 0, {}, {"plugtest_noentry.so", "plugtest_nulldesc.so"}}));

// A search without a match ends after its first message: there is no success line and no closing
// call. A null pattern does not even report the search, so the message count stays at 1.
TEST(PluginManager, PatternWithoutMatchReportsOnlyTheSearch) {
  DefaultPluginManager manager;
  RecordingCallback callback;
  const std::string pattern = kLibDir + "/pair/*.nothing";
  EXPECT_EQ(manager.loadPlugins(pattern.c_str(), nullptr, &callback), nullptr);
  ASSERT_EQ(callback.messages.size(), 1u);
  EXPECT_EQ(callback.messages[0].level, ProgressCallback::kLevelInfo);
  EXPECT_EQ(callback.messages[0].text, "loadLibrary(" + pattern + ")");
  EXPECT_EQ(callback.closings, 0);
  EXPECT_EQ(manager.loadPlugins(nullptr, nullptr, &callback), nullptr);
  EXPECT_EQ(callback.messages.size(), 1u);
}

// A conflict between libraries costs the later library just the one type: beta stays loaded and
// its other type is attached and usable. The identifier, the name and the alias "shared" must all
// lead to alpha's descriptor.
TEST(PluginManager, DuplicateIdentifierKeepsTheFirstTypeAndNeverAttachesTheSecond) {
  DefaultPluginManager manager;
  ASSERT_NE(manager.loadPlugins((kLibDir + "/pair/*.so").c_str(), nullptr, nullptr), nullptr);
  PluginDesc* shared = manager.getPluginDescByID(kSharedID);
  ASSERT_NE(shared, nullptr);
  EXPECT_STREQ(shared->getName(), kSharedAlphaName);
  EXPECT_EQ(manager.getPluginDesc(kSharedBetaName), nullptr);
  EXPECT_EQ(manager.getPluginDesc(kSharedAlphaName), shared);
  EXPECT_EQ(manager.getPluginDesc("shared"), shared);
  EXPECT_EQ(attachCount(manager, "plugtest_beta.so", kSharedBetaName), 0);
  EXPECT_EQ(attachCount(manager, "plugtest_beta.so", kBetaOnlyName), 1);
  EXPECT_EQ(attachCount(manager, "plugtest_alpha.so", kSharedAlphaName), 1);
  // Aliases are split at commas and keep their blanks.
  EXPECT_STREQ(manager.getPluginDesc("every param")->getName(), kEveryParamName);
  EXPECT_STREQ(manager.getPluginDesc("allparams")->getName(), kEveryParamName);
  // All descriptors of every library are enumerated, registered or not, the manager's own library last.
  EXPECT_EQ(manager.enumPluginDescs(nullptr), 6);
}

// Differs from a conflict between two libraries, where the first type wins: here both types are
// dropped and neither is attached. The library itself still counts as loaded, so loadPlugins
// returns non-null.
TEST(PluginManager, OneLibraryWithTwoTypesOfOneIdentifierRegistersNeither) {
  DefaultPluginManager manager;
  ASSERT_NE(manager.loadPlugins((kLibDir + "/twins/*.so").c_str(), nullptr, nullptr), nullptr);
  EXPECT_EQ(manager.getPluginDescByID(kTwinID), nullptr);
  EXPECT_EQ(manager.getPluginDesc("twin_a"), nullptr);
  EXPECT_EQ(manager.getPluginDesc("twin_b"), nullptr);
  EXPECT_EQ(attachCount(manager, "plugtest_twins.so", "twin_a"), 0);
  EXPECT_EQ(attachCount(manager, "plugtest_twins.so", "twin_b"), 0);
}

// Unloading beta must remove entries by owner and not just by identifier. Beta's skipped type has
// the same identifier as alpha's registered one, so removal by identifier alone would take alpha's
// entry away.
TEST(PluginManager, UnloadingTheLibraryWhoseDuplicateWasSkippedKeepsTheOtherType) {
  DefaultPluginManager manager;
  ASSERT_NE(manager.loadPlugins((kLibDir + "/pair/*.so").c_str(), nullptr, nullptr), nullptr);
  PluginDesc* shared = manager.getPluginDescByID(kSharedID);
  struct FindBeta : EnumPluginLibCallback {
    PluginLibDesc* beta = nullptr;
    int process(PluginLibDesc* lib) override {
      if (strcmp(lib->getLibName(), "beta") == 0) beta = lib;
      // A nonzero result continues the enumeration, so all three libraries are visited: alpha,
      // beta and the manager's own.
      return 1;
    }
  } find;
  EXPECT_EQ(manager.enumLibraries(&find), 3);
  ASSERT_NE(find.beta, nullptr);
  EXPECT_EQ(manager.unloadLibrary(find.beta, nullptr), 1);
  // The library is no longer in the manager's records, so a repeated unload returns 0.
  EXPECT_EQ(manager.unloadLibrary(find.beta, nullptr), 0);
  EXPECT_EQ(manager.getPluginDescByID(kSharedID), shared);
  EXPECT_EQ(manager.getPluginDesc(kSharedAlphaName), shared);
  EXPECT_EQ(manager.getPluginDesc("shared"), shared);
  EXPECT_EQ(manager.getPluginDesc(kBetaOnlyName), nullptr);
  EXPECT_EQ(manager.getPluginDescByID(kBetaOnlyID), nullptr);
  EXPECT_EQ(attachCount(manager, "plugtest_alpha.so", kSharedAlphaName), 1);
  EXPECT_EQ(manager.unloadAllLibraries(nullptr), 1);
  EXPECT_EQ(manager.getPluginDesc(kSharedAlphaName), nullptr);
  EXPECT_EQ(manager.enumLibraries(nullptr), 1);
}

// Builds a path longer than the loader's buffer and expects the load to fail on the shortened
// name. The file is a copy of a working library, so the failure comes from the path and not from
// the content.
TEST(PluginManager, LibraryPathIsCutTo511Bytes) {
  // mkdtemp replaces the X characters in place, so this has to be a writable array.
  char root[] = "/tmp/kyx-plugtest-XXXXXX";
  ASSERT_NE(mkdtemp(root), nullptr);
  // The pattern's full path must fit its 512-character buffer; the matches' paths need not.
  std::string dir = root;
  while (dir.size() + 101 < 500) dir += "/" + std::string(100, 'd');
  std::filesystem::create_directories(dir);
  // The root has 24 characters and the loop adds 101 four times, giving 428; a fifth round would
  // reach 529. The file name then has 172 + 3 = 175 characters, and the whole path 428 + 1 + 175 =
  // 604, while the pattern needs just 433.
  const std::string file = std::string(600 - dir.size(), 'f') + ".so";
  std::filesystem::copy_file(kLibDir + "/pair/plugtest_beta.so", dir + "/" + file);
  ASSERT_GT(dir.size() + 1 + file.size(), 600u);

  DefaultPluginManager manager;
  RecordingCallback callback;
  EXPECT_EQ(manager.loadPlugins((dir + "/*.so").c_str(), nullptr, &callback), nullptr);
  // 511 characters and the terminator fill 512 bytes. Of the 604 characters the last 93 are lost,
  // the .so ending among them.
  const std::string cut = (dir + "/" + file).substr(0, 511);
  EXPECT_TRUE(callback.has(ProgressCallback::kLevelInfo, "Loading plugin \"" + cut + "\""));
  bool failed = false;
  for (const auto& m : callback.messages) {
    // rfind with position 0 tests for a prefix, so the system's own error text at the end is not
    // compared.
    if (m.level == ProgressCallback::kLevelError &&
        m.text.rfind("Error loading plugin library \"" + cut + "\": ", 0) == 0) {
      failed = m.text.find("LoadLibrary failed (126): ") != std::string::npos;
    }
  }
  EXPECT_TRUE(failed);
  EXPECT_TRUE(callback.has(ProgressCallback::kLevelInfo, "0 plugin(s) loaded successfully"));
  std::filesystem::remove_all(root);
}

TEST(PluginManager, FileNamesAndEntryPointsOfLibraries) {
  DefaultPluginManager manager;
  ASSERT_NE(manager.loadPlugins((kLibDir + "/pair/*.so").c_str(), nullptr, nullptr), nullptr);
  // Declared after the manager and so destroyed before it, which is why the end of the test
  // deletes the plug-ins and unregisters this descriptor by hand.
  DirectDesc direct(77, "direct");
  manager.addPluginDesc(&direct, nullptr);
  Plugin* loaded = manager.newPlugin(kBetaOnlyName, nullptr, 0);
  Plugin* own = manager.newPlugin("direct", nullptr, 0);
  ASSERT_NE(loaded, nullptr);
  ASSERT_NE(own, nullptr);

  char path[600];
  ASSERT_TRUE(manager.getPluginFileName(loaded, path, sizeof(path)));
  EXPECT_EQ(std::string(path), kLibDir + "/pair/plugtest_beta.so");
  char small[8];
  memset(small, 'x', sizeof(small));
  // A size of 4 leaves room for three characters and the terminator. The x at index 4 shows that
  // nothing is written past the given size.
  ASSERT_TRUE(manager.getPluginFileName(loaded, small, 4));
  EXPECT_EQ(std::string(small, 4), (kLibDir + "/pa").substr(0, 3) + std::string(1, '\0'));
  EXPECT_EQ(small[4], 'x');
  // Makes the buffer non-empty, so the empty result must have been written by the call. A plug-in
  // without a library file counts as success with an empty name; a null plug-in is a failure.
  path[0] = 'x';
  ASSERT_TRUE(manager.getPluginFileName(own, path, sizeof(path)));
  EXPECT_STREQ(path, "");
  EXPECT_FALSE(manager.getPluginFileName(nullptr, path, sizeof(path)));

  EXPECT_NE(manager.getLibraryProcAddress("plugtest_alpha.so", "getLibDesc"), nullptr);
  EXPECT_EQ(manager.getLibraryProcAddress("plugtest_alpha.so", "noSuchEntry"), nullptr);
  EXPECT_EQ(manager.getLibraryProcAddress("plugtest_gamma.so", "getLibDesc"), nullptr);
  EXPECT_EQ(manager.getLibraryProcAddress(nullptr, "getLibDesc"), nullptr);
  // Instances go first, because deleting them needs their descriptor.
  manager.deleteAllPlugins();
  manager.removePluginDesc(&direct, nullptr);
}

// Zero as the last argument asks for the next free number. An unknown type identifier uses up a
// number but an unknown type name does not, so the instance made after both failures gets 3.
TEST(PluginManager, InstanceIdentifiers) {
  DirectDesc desc(5, "five");
  DefaultPluginManager manager;
  int argument = 0;
  manager.addPluginDesc(&desc, nullptr);

  Plugin* first = manager.newPlugin("five", &argument, 0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->pluginID, 1u);
  EXPECT_EQ(desc.lastArgument, &argument);
  // A requested identifier in use gives null and leaves the numbering.
  EXPECT_EQ(manager.newPluginByID(5, nullptr, 1), nullptr);
  EXPECT_EQ(manager.getLastPluginID(), 1u);
  // An unknown type still takes its identifier.
  EXPECT_EQ(manager.newPluginByID(99, nullptr, 0), nullptr);
  EXPECT_EQ(manager.getLastPluginID(), 2u);
  EXPECT_EQ(manager.newPlugin("nothing", nullptr, 0), nullptr);
  EXPECT_EQ(manager.getLastPluginID(), 2u);
  Plugin* second = manager.newPluginByID(5, nullptr, 0);
  EXPECT_EQ(second->pluginID, 3u);

  // Moves the instance to a new key: 3 no longer finds it, and the numbering stays at 3 instead of
  // following to 40.
  manager.setPluginID(second, 40);
  EXPECT_EQ(manager.getPlugin(40), second);
  EXPECT_EQ(manager.getPlugin(3), nullptr);
  EXPECT_EQ(manager.getLastPluginID(), 3u);

  struct Collect : EnumPluginCallback {
    std::vector<uint64_t> ids;
    size_t stopAfter = 100;
    int process(Plugin* plugin) override {
      ids.push_back(plugin->pluginID);
      return ids.size() < stopAfter ? 1 : 0;
    }
  } all, one;
  one.stopAfter = 1;
  EXPECT_EQ(manager.enumPlugins(&all), 2);
  EXPECT_EQ(all.ids, (std::vector<uint64_t>{1, 40}));
  // Stopping early limits the visits, not the result: enumPlugins still returns the total of 2.
  // enumPluginDescs differs and returns the number visited.
  EXPECT_EQ(manager.enumPlugins(&one), 2);
  EXPECT_EQ(one.ids, (std::vector<uint64_t>{1}));

  manager.deletePlugin(first);
  EXPECT_EQ(manager.getPlugin(1), nullptr);
  EXPECT_EQ(desc.live, 1);
  manager.deleteAllPlugins();
  EXPECT_EQ(desc.live, 0);
  EXPECT_EQ(manager.enumPlugins(nullptr), 0);
  // Deleting all plug-ins also restarts the numbering, so the identifier is 1 again.
  EXPECT_EQ(manager.newPlugin("five", nullptr, 0)->pluginID, 1u);
  manager.deleteAllPlugins();
}

TEST(PluginManager, RequestedIdentifierAboveTheLastMovesTheNumbering) {
  DirectDesc desc(5, "five");
  DefaultPluginManager manager;
  manager.addPluginDesc(&desc, nullptr);
  EXPECT_EQ(manager.newPluginByID(5, nullptr, 1000)->pluginID, 1000u);
  EXPECT_EQ(manager.newPluginByID(5, nullptr, 0)->pluginID, 1001u);
  // Below the last identifier it is used as it is and the numbering stays.
  EXPECT_EQ(manager.newPluginByID(5, nullptr, 7)->pluginID, 7u);
  EXPECT_EQ(manager.getLastPluginID(), 1001u);
  manager.deleteAllPlugins();
}

TEST(PluginManager, DirectRegistration) {
  DefaultPluginManager manager;
  // The descriptors share a name but not an identifier, so both get registered while the name
  // stays with the first. The two adjacent commas form an empty alias, which must not become
  // findable.
  DirectDesc a(1, "same", "first,,second"), b(2, "same");
  int context = 0;
  manager.addPluginDesc(&a, &context);
  manager.addPluginDesc(&b, &context);
  EXPECT_EQ(a.attached, 1);
  EXPECT_EQ(a.lastContext, &context);
  EXPECT_EQ(manager.getPluginDesc("same"), &a);
  EXPECT_EQ(manager.getPluginDesc("second"), &a);
  EXPECT_EQ(manager.getPluginDesc(""), nullptr);
  EXPECT_EQ(manager.getPluginDescByID(2), &b);
  // Registering again moves it to the end and attaches it once more after detaching.
  manager.addPluginDesc(&a, nullptr);
  EXPECT_EQ(a.attached, 1);
  // Removing b leaves a's name entry: it points to a.
  manager.removePluginDesc(&b, nullptr);
  EXPECT_EQ(b.attached, 0);
  EXPECT_EQ(manager.getPluginDesc("same"), &a);
  EXPECT_EQ(manager.getPluginDescByID(2), nullptr);

  struct StopAtFirst : EnumPluginDescCallback {
    int calls = 0;
    int process(PluginDesc*) override { return ++calls == 1 ? 0 : 1; }
  } stop;
  manager.addPluginDesc(&b, nullptr);
  EXPECT_EQ(manager.enumPluginDescs(nullptr), 2);
  // The callback returns 0 on its first call, so one descriptor is counted although two are
  // registered.
  EXPECT_EQ(manager.enumPluginDescs(&stop), 1);
  EXPECT_EQ(manager.removeAllPluginDescs(nullptr), 1);
  EXPECT_EQ(a.attached, 0);
  EXPECT_EQ(b.attached, 0);
  EXPECT_EQ(manager.getPluginDesc("first"), nullptr);
}

TEST(PluginManager, DestructionDetachesTheDirectTypes) {
  DirectDesc desc(1, "one");
  {
    DefaultPluginManager manager;
    manager.addPluginDesc(&desc, nullptr);
  }
  EXPECT_EQ(desc.attached, 0);
  // destroy() is the other way to end a manager; the test calls no delete after it.
  auto* manager = new DefaultPluginManager();
  manager->addPluginDesc(&desc, nullptr);
  manager->destroy();
  EXPECT_EQ(desc.attached, 0);
}

TEST(PluginManager, StateRoundTrip) {
  DefaultPluginManager manager;
  manager.setLastPluginID(0x0102030405060708ull);
  uint8_t buffer[16];
  // The filler makes the end of the output visible: the thirteenth byte must still be 0xAA after
  // twelve have been written.
  memset(buffer, 0xAA, sizeof(buffer));
  LmUtils::PBufStream stream;
  stream.setBuffer(buffer, sizeof(buffer));
  stream.Open();
  EXPECT_TRUE(manager.writeState(&stream));
  EXPECT_EQ(stream.GetPosition(), 12);
  EXPECT_EQ(
      std::vector<uint8_t>(buffer, buffer + 13),
      (std::vector<uint8_t>{0x00, 0x01, 0x00, 0x00, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0xAA}));
  DefaultPluginManager other;
  // Writing left the position at 12, so the reader has to start again from the first byte.
  stream.Seek(0);
  EXPECT_TRUE(other.readState(&stream));
  EXPECT_EQ(other.getLastPluginID(), 0x0102030405060708ull);
}

// Covers a wrong first byte at full length, an identifier cut to 3 of its 8 bytes, half of the
// four leading bytes, and no data at all. The 9 must survive each of them, so readState may not
// store anything before the whole input has been accepted.
TEST(PluginManager, CorruptStateChangesNothing) {
  const std::vector<std::vector<uint8_t>> corrupt = {
      {0xFF, 0x00, 0x00, 0x00, 1, 0, 0, 0, 0, 0, 0, 0},
      {0x00, 0x01, 0x00, 0x00, 1, 2, 3},
      {0x00, 0x01},
      {},
  };
  // Taken by value because setBuffer is handed a writable pointer and the table is const.
  for (std::vector<uint8_t> bytes : corrupt) {
    DefaultPluginManager manager;
    manager.setLastPluginID(9);
    LmUtils::PBufStream stream;
    stream.setBuffer(bytes.data(), int32_t(bytes.size()));
    stream.Open();
    EXPECT_FALSE(manager.readState(&stream)) << bytes.size();
    EXPECT_EQ(manager.getLastPluginID(), 9u);
  }
}

}  // namespace
