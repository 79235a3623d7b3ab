/*
 * Runs whole export passes over small scenes and compares the files they leave behind. Plug-ins
 * come from scene text through read or directly from newPlugin. The write helper covers tests of a
 * single pass, while tests of several passes create an exporter, give it its options and call
 * exportPlugins with 1 for the first pass and 0 for later ones. Later passes append to what is
 * there, and a pass that fails has to leave earlier output as it was.
 */
#include <gtest/gtest.h>

// GCC 12 reports a false maybe-uninitialized inside libstdc++'s regex automaton.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop

#include "lmutils/base/PAESFileStream.h"

#include "tests/lmutils/scene/writer/ExporterFixture.h"

using namespace ExporterFixture;
using ParamDoubles::RecordingCallback;

namespace {

TEST_F(ExporterTest, ABlockAsWritten) {
  ASSERT_EQ(read("Foo foo1 { a=5; b=0.5; c='x\"y'; }").head, nullptr);
  const std::string file = dir + "/scene.lmscene";
  ASSERT_EQ(write(file, bareOptions()), 1);
  // With the bare options the file starts at the frame line, without header or settings blocks. A
  // full pass ends in two blank lines after the last block.
  EXPECT_EQ(readText(file), "// Frame at time 0\n\nFoo foo1 {\n  a=5;\n  b=0.5;\n  c='x\"y';\n}\n\n\n");
}

TEST_F(ExporterTest, HeaderLines) {
  ASSERT_EQ(read("Foo foo1 { a=5; }").head, nullptr);
  const std::string file = dir + "/scene.lmscene";
  // Built from the defaults and not from bareOptions, because the header has to stay on here.
  LumoPluginsExporterAdditionalParameters7 options;
  options.noSettings = 1;
  // The comment is split into lines, each is trimmed, and those left empty are dropped, so this
  // text yields just two header lines.
  options.headerComment = " first line \r\n\n\t  \nsecond\t";
  ASSERT_EQ(write(file, options), 1);
  const std::string text = readText(file);
  const std::string slashes(41, '/');
  // A pattern is needed because the build time and the export time differ between runs. The day of
  // the export may be padded with a blank, as in " 5", hence [ 0-9][0-9].
  const std::regex header(slashes +
                          "\n// Exported by Kestrix Plugins Exporter\n"
                          "// Kestrix core version is 4\\.41\\.00 built at [A-Z][a-z]{2} [0-9]{1,2} "
                          "[0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}\n"
                          "// Exported at [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9:]{8} [0-9]{4}\n"
                          "// first line\n// second\n" +
                          slashes + "\n// Frame at time 0\n\nFoo foo1 \\{\n  a=5;\n\\}\n\n\n");
  EXPECT_TRUE(std::regex_match(text, header)) << text;
}

TEST_F(ExporterTest, NamesAreMadeValidAndUnique) {
  // Plug-ins without a name get one from their type and a running number that is shared between
  // types: A takes 0000 and B takes 0001. The two called "3d model" both turn into dd_model, and
  // since names must be unique across types as well, the second becomes dd_model_1.
  scene->newPlugin(0x7002, nullptr, 0);
  scene->newPlugin(0x7003, nullptr, 0);
  scene->newPlugin(0x7002, "3d model", 0);
  scene->newPlugin(0x7003, "3d model", 0);
  const std::string file = dir + "/scene.lmscene";
  ASSERT_EQ(write(file, bareOptions()), 1);
  EXPECT_EQ(readText(file),
            "// Frame at time 0\n\nA plg_A_0000 {\n  a=0;\n}\n\nB plg_B_0001 {\n  a=0;\n}\n\nA dd_model {\n  "
            "a=0;\n}\n\n"
            "B dd_model_1 {\n  a=0;\n}\n\n\n");
}

TEST_F(ExporterTest, FrameNumberInTheFileName) {
  ASSERT_EQ(read("Foo foo1 { a=5; }").head, nullptr);
  settings.frameNumberInFileName = 1;
  // The time is cut to a whole number, not rounded, and padded to four digits: 12.9 gives 0012.
  // The suffixed file replaces the plain one, so nothing appears under the name that was passed
  // in.
  ASSERT_EQ(write(dir + "/scene.lmscene", bareOptions(), 12.9), 1);
  EXPECT_TRUE(exists(dir + "/scene_0012.lmscene"));
  EXPECT_FALSE(exists(dir + "/scene.lmscene"));
}

TEST_F(ExporterTest, SettingsBlocksStandBetweenHeaderAndFrameLine) {
  ASSERT_EQ(read("Foo foo1 { a=5; }").head, nullptr);
  LumoPluginsExporterAdditionalParameters7 options = bareOptions();
  options.noSettings = 0;
  const std::string file = dir + "/scene.lmscene";
  ASSERT_EQ(write(file, options), 1);
  const std::string text = readText(file);
  // The blocks' contents are not compared, only how the first one opens (25 characters, starting
  // with a line break) and how the last one meets the frame line.
  EXPECT_EQ(text.substr(0, 25), "\nSettingsGI settingsGI {\n");
  EXPECT_NE(text.find("}\n\n// Frame at time 0\n\nFoo foo1 {\n"), std::string::npos);
}

TEST_F(ExporterTest, MarkOnlyWritesNoBlockAndMarksEveryPlugin) {
  ASSERT_EQ(read("Foo foo1 { a=5; }\nA a1 { a=1; }").head, nullptr);
  SceneInfoWithPlugMan info(manager, nullptr, &settings);
  // An include listed in the scene info is still written by a mark-only pass; it is the plug-in
  // blocks that are left out.
  info.includes.setCount(1, false);
  info.includes[0] = "extra.lmscene";
  LumoPluginsExporterAdditionalParameters7 options = bareOptions();
  options.markOnly = 1;
  const std::string file = dir + "/scene.lmscene";
  ASSERT_EQ(write(file, options, 0.0, &info), 1);
  EXPECT_EQ(readText(file), "// Frame at time 0\n\n#include \"extra.lmscene\"\n\n");
  int marked = 0;
  struct Count : EnumPluginCallback {
    // A local struct cannot reach the variables of the test, so the counter is passed as a
    // pointer, which has to be set before enumPlugins runs. Returning 1 lets the enumeration go on
    // to the next plug-in.
    int process(Plugin* p) override {
      *n += p->getInterface(EXT_EXPORTED_INTERFACE) != nullptr ? 1 : 0;
      return 1;
    }
    int* n;
  } count;
  count.n = &marked;
  manager.enumPlugins(&count);
  EXPECT_EQ(marked, 2);
}

TEST_F(ExporterTest, SubfilesTakeTheirPluginsAndAreIncluded) {
  ASSERT_EQ(read("Foo foo1 { a=5; }\nA a1 { a=1; }\nB b1 { a=2; }").head, nullptr);
  ParamDoubles::RecordingCallback callback;
  // The plug-ins of A go to the enabled subfile "geo", those of B to the disabled "lights".
  struct Marker : PluginInterface {
    // A plug-in belongs to the subfile whose interfaceID equals the ID of an interface found on
    // it, so adding one of these markers is enough to move it there.
    explicit Marker(uint64_t id) : id(id) {}
    uint64_t getInterfaceID() const override { return id; }
    PluginBase* getPlugin() const override { return nullptr; }
    uint64_t id;
  } geo(0x5001), lights(0x5002);
  struct Mark : EnumPluginCallback {
    int process(Plugin* p) override {
      const char* type = p->getPluginDesc()->getName();
      // Within process, geo and lights are the pointer members of this struct, not the markers of
      // the same names outside.
      if (std::string(type) == "A") p->addInterface(geo, 0);
      if (std::string(type) == "B") p->addInterface(lights, 0);
      return 1;
    }
    PluginInterface* geo;
    PluginInterface* lights;
  } mark;
  mark.geo = &geo;
  mark.lights = &lights;
  manager.enumPlugins(&mark);
  SceneInfoWithPlugMan info(manager, nullptr, &settings);
  info.subfiles.setCount(2, false);
  info.subfiles[0].interfaceID = 0x5001;
  info.subfiles[0].suffix = "geo";
  info.subfiles[0].enabled = 1;
  info.subfiles[1].interfaceID = 0x5002;
  info.subfiles[1].suffix = "lights";
  info.subfiles[1].enabled = 0;
  const std::string file = dir + "/scene.lmscene";
  ASSERT_EQ(write(file, bareOptions(), 0.0, &info, &callback), 1);
  // Both subfiles are included by full path, although the disabled one is not written. Its plug-in
  // b1 is missing from the main file all the same, so disabling a subfile does not move its
  // plug-ins back.
  EXPECT_EQ(readText(file), "// Frame at time 0\n\nFoo foo1 {\n  a=5;\n}\n\n#include \"" + dir +
                                "/scene_geo.lmscene\"\n#include \"" + dir + "/scene_lights.lmscene\"\n\n");
  // A subfile holds blocks only; the frame line goes to the main file alone.
  EXPECT_EQ(readText(dir + "/scene_geo.lmscene"), "A a1 {\n  a=1;\n}\n\n");
  EXPECT_FALSE(exists(dir + "/scene_lights.lmscene"));

  settings.stripPaths = 1;
  LumoPluginsExporterAdditionalParameters7 options = bareOptions();
  // This drops the include of the disabled subfile, while stripPaths shortens the remaining one to
  // its file name.
  options.includeOnlyEnabledSubfiles = true;
  ASSERT_EQ(write(file, options, 0.0, &info), 1);
  EXPECT_NE(readText(file).find("\n#include \"scene_geo.lmscene\"\n\n"), std::string::npos);
  EXPECT_EQ(readText(file).find("lights"), std::string::npos);

  // The markers are locals of this test, whereas the plug-ins belong to the fixture and outlive
  // them. Without this step the plug-ins would be left with pointers to destroyed objects.
  struct Unmark : EnumPluginCallback {
    int process(Plugin* p) override {
      p->removeInterface(geo);
      p->removeInterface(lights);
      return 1;
    }
    PluginInterface* geo;
    PluginInterface* lights;
  } unmark;
  unmark.geo = &geo;
  unmark.lights = &lights;
  manager.enumPlugins(&unmark);
}

TEST_F(ExporterTest, AFailedWriteLeavesThePreviousFile) {
  ASSERT_EQ(read("Foo foo1 { a=5; }").head, nullptr);
  const std::string file = dir + "/scene.lmscene";
  ASSERT_EQ(write(file, bareOptions()), 1);
  const std::string before = readText(file);
  // A plug-in without a parameter description fails its block.
  scene->newPlugin(0x7004, "bare1", 0);
  RecordingCallback callback;
  // A single failing block makes the whole pass return 0. The good block of foo1 does not reach
  // the file either, so the text compared below is that of the first pass.
  EXPECT_EQ(write(file, bareOptions(), 0.0, nullptr, &callback), 0);
  EXPECT_TRUE(
      callback.has(ProgressCallback::kLevelWarning, "File \"" + file + "\" exported partially with errors!"));
  EXPECT_EQ(readText(file), before);
  EXPECT_FALSE(exists(file + ".writing"));
}

TEST_F(ExporterTest, AnUnopenableFileFailsThePass) {
  RecordingCallback callback;
  const std::string file = dir + "/missing/scene.lmscene";
  EXPECT_EQ(write(file, bareOptions(), 0.0, nullptr, &callback), 0);
  ASSERT_FALSE(callback.messages.empty());
  EXPECT_EQ(callback.messages.back().level, ProgressCallback::kLevelError);
  // rfind with a start position of 0 can match only at the beginning, which makes this a prefix
  // test; what follows in the message is left open.
  EXPECT_EQ(callback.messages.back().text.rfind("Could not open file \"" + file + "\" for writing", 0), 0u);
}

TEST_F(ExporterTest, IncrementalPassesAddNewPluginsUnderFreshNames) {
  ASSERT_EQ(read("A dd_model { a=1; }").head, nullptr);
  const std::string file = dir + "/scene.lmscene";
  SceneInfoWithPlugMan info(manager, nullptr, &settings);
  // The same exporter serves both passes, since a later pass depends on what the earlier one
  // wrote.
  auto* exporter = static_cast<LumoPluginsExporter*>(
      LumoPluginsExporterBaseExt::newLumoPluginsExporter(info, file.c_str(), 0, nullptr));
  exporter->extended.setAdditionalParameters(bareOptions());
  ASSERT_EQ(exporter->exportPlugins(1, 0.0, 0.0, 0.0, 0), 1);
  scene->newPlugin(0x7002, "3d model", 0);
  // The second argument is the time shown in the frame line. Only the new plug-in is written, and
  // its name is checked against those of the first pass: "3d model" becomes dd_model, which is
  // taken, so dd_model_1 is used.
  ASSERT_EQ(exporter->exportPlugins(0, 1.0, 0.0, 1.0, 0), 1);
  LumoPluginsExporterBase::deleteLumoPluginsExporter(exporter);
  EXPECT_EQ(readText(file),
            "// Frame at time 0\n\nA dd_model {\n  a=1;\n}\n\n\n// Frame at time 1\n\nA dd_model_1 {\n  "
            "a=0;\n}\n\n");
}

// A later pass appends to the main file and to a subfile; when the subfile cannot take its text (a full
// device here), the main file loses what the pass appended to it.
TEST_F(ExporterTest, AFailedLaterPassTakesBackWhatItAppended) {
  // The device exists on Linux but not on every platform, and without it there is no simple way to
  // make a write fail after a successful open.
  if (!exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  ASSERT_EQ(read("Foo foo1 { a=5; }").head, nullptr);
  struct Marker : PluginInterface {
    uint64_t getInterfaceID() const override { return 0x5001; }
    PluginBase* getPlugin() const override { return nullptr; }
  } geo;
  SceneInfoWithPlugMan info(manager, nullptr, &settings);
  info.subfiles.setCount(1, false);
  info.subfiles[0].interfaceID = 0x5001;
  info.subfiles[0].suffix = "geo";
  info.subfiles[0].enabled = 1;
  const std::string file = dir + "/scene.lmscene";
  RecordingCallback callback;
  auto* exporter = static_cast<LumoPluginsExporter*>(
      LumoPluginsExporterBaseExt::newLumoPluginsExporter(info, file.c_str(), 0, &callback));
  exporter->extended.setAdditionalParameters(bareOptions());
  ASSERT_EQ(exporter->exportPlugins(1, 0.0, 0.0, 0.0, 0), 1);
  const std::string before = readText(file);
  // Succeeds only if the first pass created the subfile, which it does although no plug-in carries
  // the marker yet.
  ASSERT_EQ(std::remove((dir + "/scene_geo.lmscene").c_str()), 0);
  // Opening the link works but writing through it fails with "no space left", so the error comes
  // after the file has been opened.
  ASSERT_EQ(symlink("/dev/full", (dir + "/scene_geo.lmscene").c_str()), 0);
  Plugin* later = scene->newPlugin(0x7002, "later", 0);
  ASSERT_NE(later, nullptr);
  // Sends the new plug-in to the subfile, so this pass has text that must go through the full
  // device.
  later->addInterface(&geo, 0);
  EXPECT_EQ(exporter->exportPlugins(0, 1.0, 0.0, 1.0, 0), 0);
  EXPECT_EQ(readText(file), before);
  // The marker is a local that ends before the plug-in does, so it has to be taken off first.
  later->removeInterface(&geo);
  LumoPluginsExporterBase::deleteLumoPluginsExporter(exporter);
}

TEST(ExporterOptionsTest, RecordsCopyWhatTheirVersionHolds) {
  DefaultPluginManager manager;
  // Without settings from the caller the info creates its own defaults, 640 wide, and records the
  // ownership in its flags. A holder passed in, as with borrowed below, is used as it is and the
  // flag stays clear.
  SceneInfoWithPlugMan info(manager, nullptr, nullptr);
  EXPECT_EQ(info.flags & SceneInfoWithPlugMan::kOwnsSettings, SceneInfoWithPlugMan::kOwnsSettings);
  ASSERT_NE(info.settings, nullptr);
  EXPECT_EQ(info.settings->imgWidth, 640);
  LumoSettingsHolder mine;
  SceneInfoWithPlugMan borrowed(manager, nullptr, &mine);
  EXPECT_EQ(borrowed.settings, &mine);
  EXPECT_EQ(borrowed.flags, 0);

  // The file name is kept to at most 255 characters; the other 45 are dropped.
  auto* exporter = static_cast<LumoPluginsExporter*>(
      LumoPluginsExporterBaseExt::newLumoPluginsExporter(info, std::string(300, 'n').c_str(), 0, nullptr));
  EXPECT_EQ(exporter->baseName, std::string(255, 'n'));
  // Both interfaces are members of the exporter, so the pointers must not be used after it has
  // been deleted.
  EXPECT_EQ(exporter->getInterface(EXT_LUMO_PLUGINS_EXPORTER_EXTENDED), &exporter->extended);
  EXPECT_EQ(exporter->getInterface(EXT_LUMO_PLUGINS_EXPORTER_STREAM), &exporter->stream);

  LumoPluginsExporterAdditionalParameters2 two;
  two.numThreads = 8;
  two.includeOnlyEnabledSubfiles = true;
  EXPECT_EQ(exporter->extended.setAdditionalParameters(two), 0);
  // The eight threads asked for have no effect on threadCount, while the flag from the same record
  // is taken over.
  EXPECT_EQ(exporter->threadCount, 1);
  EXPECT_TRUE(exporter->includeOnlyEnabledSubfiles);

  LumoPluginsExporterAdditionalParameters7 seven;
  seven.markOnly = 2;
  seven.noHeader = 1;
  seven.noSettings = 1;
  exporter->extended.setAdditionalParameters(seven);
  LumoPluginsExporterAdditionalParameters one;
  // The base record has none of the three switches set through the version 7 record, so they have
  // to survive it. A record changes only the fields that its version holds.
  exporter->extended.setAdditionalParameters(one);
  EXPECT_FALSE(exporter->includeOnlyEnabledSubfiles);
  EXPECT_TRUE(exporter->markOnly);
  EXPECT_TRUE(exporter->noHeader);
  EXPECT_EQ(exporter->noSettings, 1);
  LumoPluginsExporterBase::deleteLumoPluginsExporter(exporter);
  // A null exporter is accepted by the delete functions of both classes.
  LumoPluginsExporterBase::deleteLumoPluginsExporter(nullptr);
  LumoPluginsExporterBaseExt::deleteLumoPluginsExporter(nullptr);
}

}  // namespace

namespace {

// Reads an encrypted file back as plain text. If it does not open, the marker text is returned, so
// the caller's comparison fails with something readable. The callers pass keys of 16 bytes.
std::string decrypt(const std::string& path, const uint8_t* key) {
  PAESFileStream in;
  in.setKey(key);
  in.SetParams(path.c_str(), PFileStream::kAccessRead, PFileStream::kShareRead, PFileStream::kOpenExisting);
  if (in.Open().head != nullptr) return "(not open)";
  std::string text(static_cast<size_t>(in.GetSize()), '\0');
  int32_t n = 0;
  in.Read(text.data(), static_cast<int32_t>(text.size()), n);
  in.Close();
  // Cuts the buffer to the bytes really delivered, so a short read shows as missing text and not
  // as trailing zeros.
  text.resize(static_cast<size_t>(n));
  return text;
}

TEST_F(ExporterTest, EncryptedExportsHoldThePlainText) {
  ASSERT_EQ(read("Foo foo1 { a=5; }").head, nullptr);
  const std::string plainFile = dir + "/plain.lmscene", secretFile = dir + "/secret.lmscene";
  ASSERT_EQ(write(plainFile, bareOptions()), 1);
  char key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  SceneInfoWithPlugMan info(manager, nullptr, &settings);
  auto* exporter = static_cast<LumoPluginsExporter*>(
      LumoPluginsExporterBaseExt::newLumoPluginsExporterEncrypted(info, secretFile.c_str(), key, 0, nullptr));
  exporter->extended.setAdditionalParameters(bareOptions());
  ASSERT_EQ(exporter->exportPlugins(1, 0.0, -1e300, 1e300, 0), 1);
  // The raw bytes must differ from the plain export, otherwise a pass that skipped encryption
  // would go unnoticed. The decrypted text is then held against that same export.
  EXPECT_NE(readText(secretFile), readText(plainFile));
  EXPECT_EQ(decrypt(secretFile, reinterpret_cast<uint8_t*>(key)), readText(plainFile));
  LumoPluginsExporterBase::deleteLumoPluginsExporter(exporter);
}

// A later pass over an encrypted file rewrites it whole with the new text added; a file it cannot read back
// fails the pass before anything is written and stays as it was.
TEST_F(ExporterTest, EncryptedLaterPassesAppendOrFailWithoutTouchingTheFile) {
  ASSERT_EQ(read("Foo foo1 { a=5; }").head, nullptr);
  const std::string file = dir + "/secret.lmscene";
  char key[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
  const auto* plainKey = reinterpret_cast<const uint8_t*>(key);
  SceneInfoWithPlugMan info(manager, nullptr, &settings);
  RecordingCallback callback;
  auto* exporter = static_cast<LumoPluginsExporter*>(
      LumoPluginsExporterBaseExt::newLumoPluginsExporterEncrypted(info, file.c_str(), key, 0, &callback));
  exporter->extended.setAdditionalParameters(bareOptions());
  ASSERT_EQ(exporter->exportPlugins(1, 0.0, 0.0, 0.0, 0), 1);
  // The second pass adds its text directly behind this, so the two blank lines at its end remain
  // in the middle of the file.
  const std::string first = "// Frame at time 0\n\nFoo foo1 {\n  a=5;\n}\n\n\n";
  ASSERT_EQ(decrypt(file, plainKey), first);

  scene->newPlugin(0x7002, "later", 0);
  ASSERT_EQ(exporter->exportPlugins(0, 1.0, 0.0, 1.0, 0), 1);
  const std::string second = first + "// Frame at time 1\n\nA later {\n  a=0;\n}\n\n";
  EXPECT_EQ(decrypt(file, plainKey), second);

  // The file cut by one byte no longer has the size its header gives.
  std::string stored = readText(file);
  stored.pop_back();
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the exporter opens it again.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << stored;
  scene->newPlugin(0x7002, "lost", 0);
  // Removes what earlier passes reported, so that the message checked below can only come from the
  // failing one.
  callback.messages.clear();
  EXPECT_EQ(exporter->exportPlugins(0, 2.0, 1.0, 2.0, 0), 0);
  // Compares the stored bytes themselves, because the shortened file can no longer be decrypted.
  EXPECT_EQ(readText(file), stored);
  EXPECT_FALSE(exists(file + ".writing"));
  ASSERT_FALSE(callback.messages.empty());
  EXPECT_EQ(callback.messages.back().level, ProgressCallback::kLevelError);
  // The prefix ends with the opening parenthesis: a reason follows the usual message, and its
  // wording is left open.
  EXPECT_EQ(callback.messages.back().text.rfind("Could not open file \"" + file + "\" for writing (", 0), 0u)
      << callback.messages.back().text;
  LumoPluginsExporterBase::deleteLumoPluginsExporter(exporter);
}

}  // namespace
