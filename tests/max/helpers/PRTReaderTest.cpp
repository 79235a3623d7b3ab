// The PRT reader over PRT files written byte by byte: which file a time reads, what the particle object
// answers, what the viewport shows, and how damaged files are refused.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "PrtTestFiles.h"
#include "max/helpers/PRTReaderObject.h"
#include "max/helpers/PRTParticleSystem.h"
#include "max/simulator/KestrixIds.h"
#include "max/simulator/KestrixObjectInterfaces.h"
#include "platform/host/GraphicsWindow.h"
#include "platform/host/INode.h"
#include "platform/host/Interface.h"
#include "platform/host/SaveLoad.h"
#include "platform/host/ViewExp.h"
#include "platform/win32/DialogControls.h"
#include "platform/win32/ScriptedUser.h"
#include "platform/win32/TestHooks.h"
#include "tests/cache/CacheTestSupport.h"
#include "tests/kyxutils/LogTestSupport.h"

namespace {

constexpr int kTpf = GetTicksPerFrame();

// Particle i at (i, 2i, -i) unless the fill says otherwise.
PrtTest::File positions(int64_t count, int32_t type = 4) {
  PrtTest::File f;
  f.count = count;
  f.channels = {{"Position", type, 3}};
  return f;
}

double onALine(int64_t i, size_t, int32_t k) {
  return k == 0 ? double(i) * 0.001 : k == 1 ? double(i) * 0.002 : -double(i) * 0.001;
}

class PRTReaderFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    reader = static_cast<PRTReader*>(getPRTReaderDesc()->Create(FALSE));
    ASSERT_NE(reader, nullptr);
    node = GetCOREInterface()->CreateObjectNode(reader, u"Reader");
    ASSERT_NE(node, nullptr);
  }
  void TearDown() override { HostTest::resetScene(); }
  void setPath(const std::string& path) {
    const std::u16string wide(path.begin(), path.end());
    reader->pblock2->SetValue(prt_prtpath, 0, wide.c_str());
  }
  PRTReader::PRTparticleSystem* update(TimeValue t = 0) {
    PRTReader::PRTparticleSystem* ps = reader->particles();
    ps->UpdateParticles(node, t);
    return ps;
  }
  CacheTest::TempDir dir;
  PRTReader* reader = nullptr;
  INode* node = nullptr;
};

// "prtpath" with a frame placeholder reads the file of the frame; a file that cannot be read leaves no
// particles, is logged once and is not read again until the name changes.
TEST_F(PRTReaderFiles, FramePatternPicksTheFrameFileAndAMissingFileIsLoggedOnce) {
  const size_t mark = KyxTest::logMark();
  reader->pblock2->SetValue(prt_prtpath, 0, u"C:\\p\\drop_####.prt");
  PRTReader::PRTparticleSystem* ps = update(12 * kTpf);
  EXPECT_STREQ(ps->currentFile().c_str(), "C:\\p\\drop_0012.prt");
  EXPECT_EQ(ps->NumParticles(), 0);
  EXPECT_FALSE(ps->hasPosition());
  update(12 * kTpf);
  const std::string log = KyxTest::logSince(mark);
  const size_t first = log.find("C:\\p\\drop_0012.prt");
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find("C:\\p\\drop_0012.prt", first + 1), std::string::npos);

  setPath(dir.file("drop_####.prt"));
  PrtTest::write(dir.file("drop_0003.prt"), positions(5).build(onALine));
  EXPECT_EQ(update(3 * kTpf)->NumParticles(), 5);
  EXPECT_EQ(update(4 * kTpf)->NumParticles(), 0);
}

// Each refused file loads nothing and names itself in the log.
TEST_F(PRTReaderFiles, RefusedFilesLoadNothingAndAreLogged) {
  struct Case {
    const char* name;
    void (*change)(PrtTest::File&);
  };
  const Case cases[] = {
      {"magic.prt", [](PrtTest::File& f) { f.wrongMagic = true; }},
      {"definition40.prt", [](PrtTest::File& f) { f.definitionLength = 40; }},
      {"offset.prt", [](PrtTest::File& f) { f.offsetShift = 8; }},
      {"overflow.prt", [](PrtTest::File& f) { f.claimedCount = INT64_MAX / 6; }},
      {"cut.prt", [](PrtTest::File& f) { f.cutInHalf = true; }},
      // Particles without channels: no data backs the count.
      {"nochannels.prt",
       [](PrtTest::File& f) {
         f.channels.clear();
         f.count = 0;
         f.claimedCount = 3000000000LL;
       }},
  };
  for (const Case& c : cases) {
    PrtTest::File f = positions(1000);
    c.change(f);
    PrtTest::write(dir.file(c.name), f.build(onALine));
    const size_t mark = KyxTest::logMark();
    setPath(dir.file(c.name));
    PRTReader::PRTparticleSystem* ps = update();
    EXPECT_EQ(ps->NumParticles(), 0) << c.name;
    EXPECT_FALSE(ps->hasPosition()) << c.name;
    // The message is a line of its own.
    EXPECT_NE(KyxTest::logSince(mark).find("The PRT reader could not read the particle file \"" +
                                           dir.file(c.name) + "\".\n"),
              std::string::npos)
        << c.name << KyxTest::logSince(mark);
  }
}

// A channel of other components than its name promises reads as absent, never past the values asked for.
TEST_F(PRTReaderFiles, ChannelsOfUnexpectedWidthReadAsAbsent) {
  PrtTest::File f;
  f.count = 3;
  f.channels = {{"Position", 4, 40}, {"Velocity", 4, 2}, {"Scale", 3, 1}};
  PrtTest::write(dir.file("wide.prt"), f.build([](int64_t i, size_t c, int32_t) { return double(i + c); }));
  setPath(dir.file("wide.prt"));
  reader->pblock2->SetValue(prt_usetm, 0, 0);
  PRTReader::PRTparticleSystem* ps = update();
  ASSERT_EQ(ps->NumParticles(), 3);
  EXPECT_EQ(ps->ParticlePosition(0, 2), Point3(0.0f, 0.0f, 0.0f));
  EXPECT_EQ(ps->velocityFast(2), Point3(0.0f, 0.0f, 0.0f));
  EXPECT_EQ(ps->ParticleSize(0, 2), 4.0f);
}

// A file's ages and float ids beyond what a tick count or an id can hold are held at the range's ends, and
// values that are no number read as age 0 and as no id; others are truncated toward zero (0.5 s is 2400
// ticks at 4800 ticks a second).
TEST_F(PRTReaderFiles, AgesAndFloatIdsBeyondTheirRangesAreHeldAtTheEnds) {
  PrtTest::File f;
  f.count = 5;
  f.channels = {{"Age", 4, 1}, {"ID", 4, 1}};
  const double ages[5] = {1e30, -1e30, std::nan(""), 0.5, -0.25};
  const double ids[5] = {1e30, -1e30, std::nan(""), 12.75, -3.5};
  PrtTest::write(dir.file("ranges.prt"),
                 f.build([&](int64_t i, size_t c, int32_t) { return c == 0 ? ages[i] : ids[i]; }));
  setPath(dir.file("ranges.prt"));
  PRTReader::PRTparticleSystem* ps = update();
  ASSERT_EQ(ps->NumParticles(), 5);
  const float ticks[5] = {2147483520.0f, -2147483520.0f, 0.0f, 2400.0f, -1200.0f};
  const int64_t expectedIds[5] = {INT64_MAX, INT64_MIN, -1, 12, -3};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(ps->ageTicksFast(i), ticks[i]) << i;
    EXPECT_EQ(ps->ParticleAge(0, i), TimeValue(ticks[i])) << i;
    EXPECT_EQ(ps->id(i), expectedIds[i]) << i;
  }
}

// Positions follow the node while "usetm" is on; half-precision positions match their full-precision
// twins within half precision; the other channels answer as the host expects.
TEST_F(PRTReaderFiles, ChannelsAnswerInNodeOrFileCoordinates) {
  PrtTest::File full;
  full.count = 4;
  full.channels = {{"Position", 4, 3}, {"Velocity", 4, 3}, {"Scale", 4, 1}, {"Age", 4, 1}, {"ID", 2, 1}};
  auto fill = [](int64_t i, size_t c, int32_t k) -> double {
    switch (c) {
      case 0:
        return onALine(i * 1000 + 37, c, k) + 0.123;
      case 1:
        return k == 0 ? 3.0 : 0.0;
      case 2:
        return 0.5;
      case 3:
        return 0.5 + double(i);
      default:
        // Particles 1 and 3 share an id.
        return i == 3 ? 11.0 : 10.0 + double(i);
    }
  };
  PrtTest::write(dir.file("full.prt"), full.build(fill));
  PrtTest::File half = full;
  half.channels[0].type = 3;
  PrtTest::write(dir.file("half.prt"), half.build(fill));

  Matrix3 moved;
  moved.SetTrans(Point3(100.0f, 0.0f, 0.0f));
  node->SetNodeTM(0, moved);
  reader->pblock2->SetValue(prt_velmult, 0, 2.0f);
  setPath(dir.file("full.prt"));
  PRTReader::PRTparticleSystem* ps = update();
  ASSERT_EQ(ps->NumParticles(), 4);
  std::vector<Point3> moved4;
  for (int i = 0; i < 4; ++i) moved4.push_back(ps->ParticlePosition(0, i));
  EXPECT_EQ(ps->ParticleSize(0, 2), 0.5f);
  EXPECT_EQ(ps->ParticleAge(0, 1), TimeValue(1.5 * 4800));
  EXPECT_FLOAT_EQ(ps->velocityFast(0).x, 3.0f * 2.0f * float(kTpf) / 4800.0f);
  EXPECT_EQ(ps->id(2), 12);
  EXPECT_EQ(ps->GetParticleIndex(11), 3);
  EXPECT_EQ(ps->GetParticleIndex(12), 2);
  EXPECT_EQ(ps->GetParticleIndex(99), 0);
  EXPECT_FALSE(ps->hasOrientation());
  EXPECT_EQ(ps->orientation(0), Point3(0.0f, 0.0f, 0.0f));

  // Off: the file's own coordinates, and the particles leave the object's box.
  Box3 box;
  reader->GetLocalBoundBox(0, node, nullptr, box);
  const float farthest = float(3037 * 0.002 + 0.123);
  EXPECT_GE(box.pmax.y, farthest - 0.01f);
  reader->pblock2->SetValue(prt_usetm, 0, 0);
  ps = update();
  std::vector<Point3> exact;
  for (int i = 0; i < 4; ++i) exact.push_back(ps->ParticlePosition(0, i));
  EXPECT_EQ(exact[1].y, float(1037 * 0.002 + 0.123));
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(moved4[size_t(i)].x, exact[size_t(i)].x + 100.0f);
  reader->GetLocalBoundBox(0, node, nullptr, box);
  EXPECT_LT(box.pmax.y, farthest - 0.01f);

  setPath(dir.file("half.prt"));
  ps = update();
  for (int i = 0; i < 4; ++i) {
    const Point3 p = ps->ParticlePosition(0, i);
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(p[k], exact[size_t(i)][k], std::fabs(exact[size_t(i)][k]) / 1024.0f) << i << " " << k;
  }
}

// The viewport shows every step-th particle once the limit (thousands) is passed.
TEST_F(PRTReaderFiles, ViewportLimitThinsTheParticles) {
  EXPECT_EQ(PRTReader::PRTparticleSystem::displayStep(250000, 100), 3);
  EXPECT_EQ(PRTReader::PRTparticleSystem::displayStep(100000, 100), 1);
  EXPECT_EQ(PRTReader::PRTparticleSystem::displayStep(100, 0), 0);
  struct Case {
    int64_t count;
    size_t drawn;
  };
  for (const Case c : {Case{250000, 83334}, Case{100000, 100000}}) {
    const std::string name = dir.file("many" + std::to_string(c.count) + ".prt");
    PrtTest::write(name, positions(c.count).build(onALine));
    setPath(name);
    ViewExp vpt;
    reader->Display(0, node, &vpt, 0);
    size_t points = 0;
    for (const auto& r : vpt.getGW()->calls())
      if (r.call == GraphicsWindow::Call::Points) points += r.points.size();
    EXPECT_EQ(points, c.drawn) << c.count;
  }
}

// The Particle Flow faces are there only in export mode; the host particle object always.
TEST_F(PRTReaderFiles, ExportModeAloneAnswersParticleFlow) {
  EXPECT_EQ(reader->GetInterface(PFSYSTEM_INTERFACE), nullptr);
  EXPECT_NE(reader->GetInterface(PARTICLEOBJECTEXT_INTERFACE), nullptr);
  EXPECT_NE(reader->GetInterface(I_PARTICLEOBJ), nullptr);
  reader->pblock2->SetValue(prt_exportmode, 0, 1);
  EXPECT_NE(reader->GetInterface(PFSYSTEM_INTERFACE), nullptr);
  EXPECT_NE(reader->GetInterface(PARTICLEGROUP_INTERFACE), nullptr);
}

// A file named becomes the pattern of its sequence when the disk holds two frames of it; the host may only
// hand the reader PRT files.
TEST_F(PRTReaderFiles, NamedFileBecomesItsSequenceAndOnlyPrtAssetsAreTaken) {
  PrtTest::write(dir.file("seq_0001.prt"), positions(2).build(onALine));
  const std::string single = dir.file("seq_0001.prt");
  reader->pblock2->SetValue(prt_prtpathraw, 0, std::u16string(single.begin(), single.end()).c_str());
  EXPECT_EQ(std::u16string(reader->pblock2->GetStr(prt_prtpath)),
            std::u16string(single.begin(), single.end()));
  PrtTest::write(dir.file("seq_0002.prt"), positions(3).build(onALine));
  reader->pblock2->SetValue(prt_prtpathraw, 0, std::u16string(single.begin(), single.end()).c_str());
  const std::string pattern = dir.file("seq_####.prt");
  EXPECT_EQ(std::u16string(reader->pblock2->GetStr(prt_prtpath)),
            std::u16string(pattern.begin(), pattern.end()));
  EXPECT_EQ(update(2 * kTpf)->NumParticles(), 3);

  PRTReader::FileAccessor accessor(reader);
  auto* assets = MaxSDK::AssetManagement::IAssetManager::GetInstance();
  EXPECT_FALSE(accessor.SetAsset(assets->GetAsset(u"/tmp/other.txt", MaxSDK::AssetManagement::kOtherAsset)));
  EXPECT_FALSE(accessor.error.empty());
  EXPECT_TRUE(accessor.SetAsset(assets->GetAsset(u"/tmp/OTHER.PRT", MaxSDK::AssetManagement::kOtherAsset)));
  EXPECT_EQ(std::u16string(reader->pblock2->GetStr(prt_prtpathraw)), u"/tmp/OTHER.PRT");
  EXPECT_EQ(std::u16string(reader->pblock2->GetStr(prt_prtpath)), u"/tmp/OTHER.PRT");
}

// The saved reader keeps its file: loading it back names the file in "prtpathraw" and upgrades it to
// version 1.
TEST_F(PRTReaderFiles, SavedAssetComesBackAsTheRawPath) {
  PrtTest::write(dir.file("kept.prt"), positions(2).build(onALine));
  const std::string kept = dir.file("kept.prt");
  setPath(kept);
  ASSERT_FALSE(reader->getAsset().IsEmpty());
  ISave save;
  ASSERT_EQ(reader->Save(&save), IO_OK);
  auto* loaded = static_cast<PRTReader*>(getPRTReaderDesc()->Create(TRUE));
  ILoad load(save.Bytes());
  ASSERT_EQ(loaded->Load(&load), IO_OK);
  load.RunPostLoadCallbacks();
  EXPECT_EQ(loaded->version, 1);
  EXPECT_EQ(std::u16string(loaded->pblock2->GetStr(prt_prtpathraw)),
            std::u16string(kept.begin(), kept.end()));
  EXPECT_EQ(std::u16string(loaded->pblock2->GetStr(prt_prtpath)), std::u16string(kept.begin(), kept.end()));
  loaded->DeleteThis();
}

// The plug-in's SDK, parameter and marker ids reach the reader's parts; parameters are read by name, and the
// second parameter interface has only the first set.
TEST_F(PRTReaderFiles, AnswersThePluginsInterfaceIds) {
  auto* sdk = static_cast<KestrixSDKInterface*>(reader->GetInterface(KestrixIds::kSDKInterface));
  ASSERT_NE(sdk, nullptr);
  EXPECT_EQ(sdk->getSDKVersion(), 0x44100);
  auto* params = static_cast<KestrixParamsInterface*>(reader->GetInterface(KestrixIds::kParamsInterface));
  ASSERT_NE(params, nullptr);
  reader->pblock2->SetValue(prt_prvlimit, 0, 250);
  ASSERT_NE(params->getParams(), nullptr);
  EXPECT_EQ(params->getParams()->getInt("prvlimit", 0.0, 0), 250);
  EXPECT_EQ(params->getParams()->setFloat("velmult", 0.0, 2.5f, 0), 1);
  EXPECT_FLOAT_EQ(reader->pblock2->GetFloat(prt_velmult), 2.5f);
  auto* params2 = static_cast<KestrixParamsInterface2*>(reader->GetInterface(KestrixIds::kParamsInterface2));
  ASSERT_NE(params2, nullptr);
  EXPECT_EQ(params2->getParams(0), params->getParams());
  EXPECT_EQ(params2->getParams(1), nullptr);
  EXPECT_NE(reader->GetInterface(KestrixIds::kPRTReaderInterface), nullptr);
}

// The rollout: the "..." button's menu browses for a file (starting in the folder of "prtpath") or opens the
// help page; the particle count shows in groups of three digits.
TEST_F(PRTReaderFiles, RolloutMenuBrowsesOrHelpsAndShowsTheCount) {
  setPath(dir.file("line_####.prt"));
  PrtTest::write(dir.file("many.prt"), positions(12345).build(onALine));
  reader->BeginEditParams(GetCOREInterface(), 0, nullptr);
  ASSERT_NE(reader->getParamMap(), nullptr);
  HWND rollout = reader->getParamMap()->GetHWnd();
  Win32Test::clearMenus();
  Win32Test::clearFileDialogs();
  Win32Test::clearShellLaunches();

  const std::string chosen = dir.file("many.prt");
  Win32Test::queueMenuChoice(kPRTReaderBrowseCommand);
  Win32Test::queueFileName(std::u16string(chosen.begin(), chosen.end()));
  ASSERT_TRUE(Win32Test::clickButton(GetDlgItem(rollout, kPRTReaderMenuButton)));
  const auto menus = Win32Test::shownMenus();
  ASSERT_EQ(menus.size(), 1u);
  ASSERT_EQ(menus[0].items.size(), 2u);
  EXPECT_EQ(menus[0].items[0].id, kPRTReaderBrowseCommand);
  EXPECT_EQ(menus[0].items[1].id, kPRTReaderHelpCommand);
  const auto dialogs = Win32Test::shownFileDialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].initialDir, std::u16string(dir.path.begin(), dir.path.end()));
  ASSERT_FALSE(dialogs[0].filters.empty());
  EXPECT_EQ(dialogs[0].filters[0].second, u"*.prt");
  EXPECT_EQ(std::u16string(reader->pblock2->GetStr(prt_prtpathraw)), std::u16string(chosen.begin(), chosen.end()));

  // An update shows the count it finds before it loads a changed file: the next one shows the new count.
  update();
  update();
  WCHAR shown[64] = {};
  GetDlgItemTextW(rollout, kPRTReaderCountText, shown, 64);
  EXPECT_EQ(std::u16string(shown), u"12 345");

  Win32Test::queueMenuChoice(kPRTReaderHelpCommand);
  ASSERT_TRUE(Win32Test::clickButton(GetDlgItem(rollout, kPRTReaderMenuButton)));
  const auto launches = Win32Test::shellLaunches();
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].file.rfind("https://", 0), 0u) << launches[0].file;
  EXPECT_EQ(Win32Test::shownFileDialogs().size(), 1u);
  reader->EndEditParams(GetCOREInterface(), 0, nullptr);
}

// The host's asset tracking follows the reader's file: a new path, a new time and a file the host hands
// the reader each refresh it.
TEST_F(PRTReaderFiles, AssetTrackingFollowsTheFileOfTheTime) {
  auto tracked = [] {
    std::vector<std::u16string> names;
    for (const auto& a : IAssetTracking::GetInstance()->GetAssets()) names.push_back(a.GetFullFilePath());
    return names;
  };
  reader->pblock2->SetValue(prt_prtpath, 0, u"C:\\p\\drop_####.prt");
  EXPECT_EQ(tracked(), std::vector<std::u16string>{u"C:\\p\\drop_0000.prt"});
  GetCOREInterface()->SetTime(7 * kTpf);
  EXPECT_EQ(tracked(), std::vector<std::u16string>{u"C:\\p\\drop_0007.prt"});
  GetCOREInterface()->SetTime(0);
  PRTReader::FileAccessor accessor(reader);
  ASSERT_TRUE(accessor.SetAsset(MaxSDK::AssetManagement::IAssetManager::GetInstance()->GetAsset(
      u"C:\\q\\single.prt", MaxSDK::AssetManagement::kOtherAsset)));
  EXPECT_EQ(tracked(), std::vector<std::u16string>{u"C:\\q\\single.prt"});
}

TEST(PRTReaderCount, GroupsOfThreeDigits) {
  EXPECT_EQ(PRTReader::groupedCount(123456789), u"123 456 789");
  EXPECT_EQ(PRTReader::groupedCount(1000), u"1 000");
  EXPECT_EQ(PRTReader::groupedCount(12), u"12");
}

}  // namespace
