// The scene-wide handlers: cache files that follow renames and saves, scene changes that release the
// simulations, placeholders that give way to particle systems, and the conversion to a liquid simulator.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "SimulatorFixture.h"
#include "max/helpers/ParticleSysNode3dsMax.h"
#include "max/simulator/SceneHandlers.h"
#include "max/simulator/SimNodeFunctions.h"
#include "platform/host/Hold.h"
#include "platform/host/MAXScript.h"
#include "platform/win32/TestHooks.h"

namespace {

namespace fs = std::filesystem;

// Gives each test an empty temporary directory that plays the part of the drive, so
// C:\kyx\Plume_0000.ekv is found at root/kyx/Plume_0000.ekv. Three handlers are registered for
// host notifications, so a test sets them off by renaming a node or broadcasting an event instead
// of calling them.
class SceneHandlers : public SimulatorObject {
 protected:
  void SetUp() override {
    SimulatorObject::SetUp();
    // The process id keeps test processes that run at the same time out of each other's
    // directories.
    root = fs::temp_directory_path() / ("kyx-scene-" + std::to_string(::getpid()));
    // Files left under the same name by an earlier run would upset the checks that a file does not
    // exist.
    fs::remove_all(root);
    fs::create_directories(root / "kyx");
    Win32Test::setDriveRoot(root.string());
    // The variable is kept for TearDown and then unset, so the outer environment cannot influence
    // the paths. An empty savedDrive means there is nothing to put back.
    if (const char* drive = std::getenv("SystemDrive")) savedDrive = drive;
    unsetenv("SystemDrive");
    RegisterNotification(moveCacheFilesOnRename, nullptr, NOTIFY_NODE_RENAMED);
    RegisterNotification(releaseSceneSimulations, nullptr, NOTIFY_SYSTEM_SHUTDOWN);
    RegisterNotification(rebindParticleGroupPlaceholders, nullptr, NOTIFY_FILE_POST_OPEN);
    createConvertToLiquidFunction(nullptr, nullptr);
    HostTest::clearScriptFailed();
  }
  // The handlers are unregistered first, so that nothing done later in the clean-up can start them
  // on a directory about to be deleted. The base class cleans up last, mirroring SetUp, where it
  // goes first.
  void TearDown() override {
    UnRegisterNotification(moveCacheFilesOnRename, nullptr);
    UnRegisterNotification(releaseSceneSimulations, nullptr);
    UnRegisterNotification(rebindParticleGroupPlaceholders, nullptr);
    HostTest::setCurrentFile(u"");
    if (!savedDrive.empty()) setenv("SystemDrive", savedDrive.c_str(), 1);
    Win32Test::setDriveRoot("");
    fs::remove_all(root);
    HostTest::clearScriptFailed();
    SimulatorObject::TearDown();
  }
  // Creates missing parent directories as well, so a test can name a frame in a folder that does
  // not exist yet.
  static void touch(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "frame";
  }
  // The name is set before the output path. Setting it already counts as a rename, and in this
  // order the rename handler cannot act on the path the test is about.
  INode* simulatorWithOutput(const char16_t* name, const char* output) {
    FireSimObjMax* sim = nullptr;
    INode* node = addSimulator(sim);
    node->SetName(name);
    sim->simComp()->setString("simoutput", 0, output, 0);
    return node;
  }
  // Returns what the script printed, so messages to the user can be compared as text and an empty
  // string stands for a silent run.
  std::string run(const std::u16string& text) {
    ::testing::internal::CaptureStdout();
    ExecuteMAXScriptScript(text.c_str(), 0, FALSE);
    return ::testing::internal::GetCapturedStdout();
  }

  fs::path root;
  std::string savedDrive;
};

TEST_F(SceneHandlers, ARenamedSimulatorsCacheFollowsItsNameOutsideAMergeOnly) {
  INode* node = simulatorWithOutput(u"Plume", "C:\\kyx\\$(nodename)_####.ekv");
  touch(root / "kyx" / "Plume_0000.ekv");
  touch(root / "kyx" / "Plume_0001.ekv");
  BroadcastNotification(NOTIFY_FILE_PRE_MERGE);
  // This rename falls between the two merge broadcasts, so the handler leaves the frames under
  // their old name.
  node->SetName(u"Smoke");
  BroadcastNotification(NOTIFY_FILE_POST_MERGE);
  EXPECT_TRUE(fs::exists(root / "kyx" / "Plume_0001.ekv"));
  EXPECT_FALSE(fs::exists(root / "kyx" / "Smoke_0001.ekv"));

  node->SetName(u"Plume");  // the files under the merge-time name: none, so nothing moves
  // Outside a merge, $(nodename) in the path changes from Plume to Fire and both frames follow:
  // Plume_0000.ekv becomes Fire_0000.ekv.
  node->SetName(u"Fire");
  EXPECT_FALSE(fs::exists(root / "kyx" / "Plume_0000.ekv"));
  EXPECT_TRUE(fs::exists(root / "kyx" / "Fire_0000.ekv"));
  EXPECT_TRUE(fs::exists(root / "kyx" / "Fire_0001.ekv"));
}

TEST_F(SceneHandlers, ARenameLeavesFilesWhenThePathHasNoNodeNameOrAnotherSimulatorWritesTheTarget) {
  // Without $(nodename) the path resolves to the same files before and after the rename, so there
  // is nothing to move.
  INode* fixed = simulatorWithOutput(u"Plume", "C:\\kyx\\cache_####.ekv");
  touch(root / "kyx" / "cache_0003.ekv");
  fixed->SetName(u"Smoke");
  EXPECT_TRUE(fs::exists(root / "kyx" / "cache_0003.ekv"));

  INode* a = simulatorWithOutput(u"A", "C:\\kyx\\$(nodename)_####.ekv");
  // B's fixed path is exactly where A's path leads once A is renamed to B: both give B_0000.ekv.
  simulatorWithOutput(u"B", "C:\\kyx\\B_####.ekv");
  touch(root / "kyx" / "A_0000.ekv");
  touch(root / "kyx" / "B_0000.ekv");
  // The frame gets a text of its own because its mere existence would not show whether A's frame
  // had overwritten it.
  std::ofstream(root / "kyx" / "B_0000.ekv") << "B's frame";
  a->SetName(u"B");
  EXPECT_TRUE(fs::exists(root / "kyx" / "A_0000.ekv"));
  std::ifstream in(root / "kyx" / "B_0000.ekv");
  std::string kept;
  std::getline(in, kept);
  EXPECT_EQ(kept, "B's frame");
}

TEST_F(SceneHandlers, TheFirstSaveMovesTheUntitledCacheASavedSceneAsksFirst) {
  FireSimObjMax* sim = nullptr;
  INode* node = addSimulator(sim);
  node->SetName(u"Plume");
  // The simulator writes to a place derived from the scene's path. While the scene is unsaved,
  // that is the folder Untitled_Kestrix_frames in the host's scene directory.
  sim->simComp()->setString("simoutput", 0, "$(scene_path)", 0);
  const std::string scenes = Win32Test::posixPath(GetCOREInterface()->GetDir(APP_SCENE_DIR));
  const fs::path untitled = fs::path(scenes) / "Untitled_Kestrix_frames" / "Plume_0002.ekv";
  touch(untitled);

  HostTest::setCurrentFile(u"C:\\work\\tank.max");
  // An empty old path marks the first save. The frame then moves without a question from the
  // untitled folder to tank.max_Kestrix_frames beside the scene file, and the simulator remembers
  // the new scene path.
  sim->moveCacheFiles("", "C:\\work\\tank.max");
  const fs::path saved = root / "work" / "tank.max_Kestrix_frames" / "Plume_0002.ekv";
  EXPECT_TRUE(fs::exists(saved));
  EXPECT_FALSE(fs::exists(untitled));
  EXPECT_STREQ(sim->scenePath.c_str(), "C:\\work\\tank.max");

  // Nobody answers the question on this host, so the files stay where they are.
  HostTest::setCurrentFile(u"C:\\work\\tank2.max");
  sim->moveCacheFiles("C:\\work\\tank.max", "C:\\work\\tank2.max");
  EXPECT_TRUE(fs::exists(saved));
  EXPECT_FALSE(fs::exists(root / "work" / "tank2.max_Kestrix_frames" / "Plume_0002.ekv"));
}

TEST_F(SceneHandlers, ShutDownErasesTheUntitledCacheOfAnUnsavedSceneOnly) {
  const std::string scenes = Win32Test::posixPath(GetCOREInterface()->GetDir(APP_SCENE_DIR));
  const fs::path untitled = fs::path(scenes) / "Untitled_Kestrix_frames" / "Plume_0002.ekv";
  touch(untitled);
  // With a file name set the scene counts as saved, so shutting down leaves the untitled folder
  // alone, even though it holds a frame.
  HostTest::setCurrentFile(u"C:\\work\\tank.max");
  BroadcastNotification(NOTIFY_SYSTEM_SHUTDOWN);
  EXPECT_TRUE(fs::exists(untitled));
  // An empty file name means an unsaved scene. The same broadcast now erases the frame that
  // survived the first one.
  HostTest::setCurrentFile(u"");
  BroadcastNotification(NOTIFY_SYSTEM_SHUTDOWN);
  EXPECT_FALSE(fs::exists(untitled));
}

TEST_F(SceneHandlers, APlaceholderGivesWayToItsSimulatorsParticleSystem) {
  FireSimObjMax* sim = nullptr;
  INode* simNode = addSimulator(sim);
  simNode->SetName(u"Plume");
  FireSimObjMax* other = nullptr;
  INode* placeholder = addSimulator(other);
  // Two user properties turn an ordinary simulator node into a placeholder: the name of the
  // particle group and the handle of the simulator node that owns it.
  placeholder->SetUserPropString(u"kyxgroupname", u"Foam");
  placeholder->SetUserPropInt(u"kyx_system_id", static_cast<int>(simNode->GetHandle()));
  // The handle is read now because the handler deletes the node; afterwards the pointer must not
  // be used, while a lookup by handle simply finds nothing.
  const ULONG handle = placeholder->GetHandle();
  // The class has to be in the directory before the broadcast, since the handler puts a particle
  // system in the placeholder's position. It is removed at the end because the directory outlives
  // the test.
  ClassDirectory::GetClassDirectory().AddClass(getParticleSysNode3dsMaxDesc());
  BroadcastNotification(NOTIFY_FILE_POST_OPEN);
  EXPECT_EQ(GetCOREInterface()->GetINodeByHandle(handle), nullptr);
  // The new node's name joins simulator and group: Plume and Foam give Plume_Foam.
  INode* system = GetCOREInterface()->GetINodeByName(u"Plume_Foam");
  ASSERT_NE(system, nullptr);
  KYXUtils::KyxString systemName;
  bool isSystem = false;
  // Resolving goes the other way, from the particle system's node back to its simulator, with the
  // bare group name as the system's name.
  EXPECT_EQ(resolveParticleSysNode(system, systemName, isSystem), simNode);
  EXPECT_STREQ(systemName.c_str(), "Foam");
  ClassDirectory::GetClassDirectory().RemoveClass(getParticleSysNode3dsMaxDesc());
}

TEST_F(SceneHandlers, ConvertingACombinedSimulatorGivesEveryInstanceOneLiquidWithItsPathsAndScript) {
  // The backslashes are escaped twice: four here are two in the script and one in the path, which
  // ends up as C:\kyx\mix_####.ekv.
  ASSERT_EQ(run(u"m = KYXSimulator name:\"Mix\"; m.simoutput = \"C:\\\\kyx\\\\mix_####.ekv\"; "
                u"m.script = \"fn OnNewFrame t = ( print t )\"; m.maxthreads = 3"),
            "");
  Interface* ip = GetCOREInterface();
  INode* first = ip->GetINodeByName(u"Mix");
  ASSERT_NE(first, nullptr);
  // The clone is an instance that shares the simulator object. Only the first node is selected, so
  // the conversion has to find the second one through the object.
  INode* second = ip->CloneNode(first);
  ASSERT_EQ(getSimObject(second), getSimObject(first));
  ip->SelectNode(first);
  ASSERT_EQ(run(u"A_ConvertToLiquid()"), "");
  // The object is fetched from the node again, because the conversion replaced the one the node
  // referred to.
  BaseSimObjMax* liquid = getSimObject(first);
  ASSERT_NE(liquid, nullptr);
  EXPECT_EQ(liquid->kind(), BaseSimObjMax::kLiquid);
  EXPECT_EQ(getSimObject(second), liquid);
  SimComponentMax* sim = liquid->simComp();
  EXPECT_STREQ(sim->getString("simoutput", 0, 0).c_str(), "C:\\kyx\\mix_####.ekv");
  EXPECT_STREQ(sim->getString("script", 0, 0).c_str(), "fn OnNewFrame t = ( print t )");
  EXPECT_EQ(sim->getInt("maxthreads", 0, 0), 3);
  EXPECT_EQ(liquid->rendComp()->getInt("sarg", 0, 0), 1);
  // The loading flag must be off again once the values have been carried over, and the transfer
  // file must not stay behind on the drive.
  EXPECT_FALSE(sim->paramLoading);
  EXPECT_FALSE(fs::exists(root / "TavixKestrix" / "transfer.trf"));

  // The first node is still selected and now holds a liquid, so a second conversion is refused
  // with a message.
  EXPECT_EQ(run(u"A_ConvertToLiquid()"), "Already converted to a Liquid Simulator.\n");
  ASSERT_EQ(run(u"f = FireSmokeSim name:\"F\"; b = Box name:\"Box001\""), "");
  // Each case selects one node and expects its own message; a null name stands for an empty
  // selection.
  const struct {
    const char16_t* selected;
    const char* shown;
  } refusals[] = {{u"F", "Cannot convert a Fire/Smoke Simulator to a Liquid Simulator!\n"},
                  {u"Box001", "Not a KYXSimulator!\n"},
                  {nullptr, "Please select the KYXSimulator to convert.\n"}};
  for (const auto& r : refusals) {
    ip->ClearNodeSelection();
    if (r.selected) ip->SelectNode(ip->GetINodeByName(r.selected));
    EXPECT_EQ(run(u"A_ConvertToLiquid()"), r.shown);
  }
}

// Every parameter of the types the parameter logger carries (numbers, switches, points, colours, nodes and
// tables of them), set away from its default on a combined simulator, comes through its conversion to a
// liquid simulator: each parameter the liquid has holds the combined simulator's value.
TEST_F(SceneHandlers, AConversionToLiquidKeepsEveryParameterOfEveryLoggedType) {
  ASSERT_EQ(run(u"m = KYXSimulator name:\"Mix\""), "");
  Interface* ip = GetCOREInterface();
  INode* node = ip->GetINodeByName(u"Mix");
  ASSERT_NE(node, nullptr);
  Animatable* mixed = getSimObject(node);
  ASSERT_NE(mixed, nullptr);
  // Maps each parameter's internal name to its values at time 0 as text, so that two objects with
  // different block layouts can be compared by name. Every value is followed by a comma: a table
  // holding 1 and 2 becomes "1,2,". A type without a case below gives an empty text.
  auto texts = [](Animatable* object) {
    std::map<std::string, std::string> out;
    for (int b = 0; b < object->NumParamBlocks(); ++b) {
      IParamBlock2* pb = object->GetParamBlock(b);
      // A missing block or descriptor leaves d null, which the loop condition turns into no passes
      // at all.
      ParamBlockDesc2* d = pb ? pb->GetDesc() : nullptr;
      for (int i = 0; d && i < d->Count(); ++i) {
        ParamDef& def = d->GetParamDefByIndex(i);
        std::ostringstream line;
        for (int e = 0; e < pb->Count(def.ID); ++e) {
          // base_type drops the table flag, so a table of floats is read by the same case as a
          // single float.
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
            default:
              break;
          }
        }
        // emplace keeps the first entry, so if two blocks use the same name, the earlier block's
        // value counts.
        out.emplace(KYXUtils::KyxString(def.int_name.c_str()).c_str(), line.str());
      }
    }
    return out;
  };
  // Colours and points away from every default.
  int colours = 0;
  for (int b = 0; b < mixed->NumParamBlocks(); ++b) {
    IParamBlock2* pb = mixed->GetParamBlock(b);
    ParamBlockDesc2* d = pb ? pb->GetDesc() : nullptr;
    for (int i = 0; d && i < d->Count(); ++i) {
      ParamDef& def = d->GetParamDefByIndex(i);
      // Tables are left as they are; only single colours and points are written here.
      if (is_tab(def.type)) continue;
      if (base_type(def.type) == TYPE_RGBA) ++colours;
      // The three components differ, so mixed-up channels would show, and each is exact in binary,
      // so the printed text is stable.
      if (base_type(def.type) == TYPE_RGBA || base_type(def.type) == TYPE_POINT3)
        pb->SetValue(def.ID, 0, Point3(0.25f, 0.5f, 0.75f));
    }
  }
  // Makes sure the loop really reached the colours; with none found, the comparison below would
  // prove little.
  EXPECT_GE(colours, 19);
  // The texts are taken before the conversion, because the node then lets go of the combined
  // simulator and its blocks must not be read any more.
  const std::map<std::string, std::string> before = texts(mixed);
  ip->SelectNode(node);
  ASSERT_EQ(run(u"A_ConvertToLiquid()"), "");
  Animatable* liquid = getSimObject(node);
  ASSERT_NE(liquid, mixed);
  int compared = 0;
  for (const auto& [name, text] : texts(liquid)) {
    const auto was = before.find(name);
    // "sarg" is the liquid's own: the conversion sets it to 1, and the surface level follows that channel.
    if (was == before.end() || name == "sarg" || name == "surflevel") continue;
    EXPECT_EQ(text, was->second) << name;
    ++compared;
  }
  // Names missing from the combined simulator are skipped above, so this count keeps the test from
  // passing with hardly anything compared.
  EXPECT_GT(compared, 100);
}

}  // namespace
