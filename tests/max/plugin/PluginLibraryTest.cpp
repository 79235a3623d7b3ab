/*
 * Tests the built plug-in library from two sides. The PluginLibrary tests start the headless host
 * as a child process through runHost and judge its exit status and merged output, except one that
 * reads the library's symbol table with nm. The LoadedPlugin tests load the library into the test
 * process and call its exports by name, driving attach, notifications and detach themselves. They
 * share one library handle and the host's in-process state, so a test that attaches also detaches
 * and puts back the drive root, classes or scene it changed.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lmutils/scenefile/Parser.h"
#include "platform/host/ClassDesc.h"
#include "platform/host/ClassDirectory.h"
#include "platform/host/Interface.h"
#include "platform/host/MAXScript.h"
#include "platform/host/Notify.h"
#include "platform/win32/TestHooks.h"
#include "platform/win32/WinUser.h"

namespace {

// One finished host process: stdout and stderr merged in out, and the exit code in status, or -1
// when the process could not be started or did not exit normally.
struct LibraryHostRun {
  std::string out;
  int status;
};

// options: further host options, before the script.
LibraryHostRun runHost(const std::string& environment, const std::string& script,
                       const std::string& options = "") {
  // The environment text stands before the program as shell assignments, so it reaches this one
  // command alone. The script sits in single quotes: $Box001, double quotes and backslashes arrive
  // unchanged, but a script must not contain a single quote itself.
  std::string cmd = environment + " " + std::string(KYX_HOST_BIN_DIR) + "/kestrix-host -p kestrix.dll " +
                    options + " -e '" + script + "' 2>&1";
  LibraryHostRun r{"", -1};
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  // Reads to the end of the stream before pclose, so a host with much output is never left blocked
  // on a full pipe or cut off while writing.
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  // pclose gives a wait status, not the exit code: an exit with 1 has to be unpacked by
  // WEXITSTATUS before it can be compared with 1.
  int status = pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// With two strings the other overload is chosen, and its first one is the environment, not the
// script.
LibraryHostRun runHost(const std::string& script) {
  return runHost("", script);
}

// What the script printed: the attach begins the log, whose two banner lines come first.
std::string scriptOutput(const std::string& out) {
  // The cut falls after the newline that ends the "Build ID: " line. If that line has no newline,
  // find gives npos, npos + 1 wraps to 0 and the whole output comes back.
  const size_t banner = out.find("Build ID: ");
  EXPECT_EQ(out.rfind("Tavix Kestrix 2 for 3ds Max 2022", 0), 0u) << out;
  return banner == std::string::npos ? out : out.substr(out.find('\n', banner) + 1);
}

TEST(PluginLibrary, TheHeadlessHostMakesASourceOfEitherKindWithItsDefaults) {
  LibraryHostRun r = runHost("src = KYXSource name:\"S\"; print src.discharge");
  EXPECT_EQ(r.status, 0);
  // The whole remaining output is compared, so one extra warning or log line fails the test as
  // well as a wrong default.
  EXPECT_EQ(scriptOutput(r.out), "10.0\n");
  r = runHost("src = LiquidSrc name:\"L\"; print src.outvel");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(scriptOutput(r.out), "50.0\n");
}

TEST(PluginLibrary, AScriptReachesTheSimulatorFunctionsAndItsErrorsEndTheRun) {
  LibraryHostRun r = runHost("b = Box name:\"Box001\"; A_StartSim $Box001");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(scriptOutput(r.out), "A_StartSim: Not a Kestrix object! Box001\n");
  // Waiting for and stopping a simulator that was never started is no error and prints nothing:
  // the 1 is all that comes out.
  r = runHost("s = FireSmokeSim name:\"S\"; A_Wait s; A_StopSim s; print 1");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(scriptOutput(r.out), "1\n");
}

// A small plume, frames 0 to 2, whose cache goes to the drive's kyx folder.
const char kPlumeScene[] =
    "ball = Sphere radius:1.5 segs:8 pos:[0,0,2] name:\"Ball\"; src = KYXSource name:\"S\"; src.sources = "
    "#(ball); "
    "src.temperature = 1200; src.smoke = 1; sim = FireSmokeSim name:\"Plume\"; sim.cellsz = 0.5; sim.xc = "
    "16; "
    "sim.yc = 16; sim.zc = 32; sim.start_from_timeline = false; sim.stop_from_timeline = false; "
    "sim.startframe = 0; sim.stopframe = 2; sim.simoutput = \"C:\\\\kyx\\\\Plume_####.ekv\"; ";

TEST(PluginLibrary, AStartWithTheNodeAloneRunsAFreshSimulationAndASecondStartChangesNothing) {
  namespace fs = std::filesystem;
  // The process id keeps test processes running at the same time out of each other's folder; the
  // removal clears what an earlier process with the same id may have left.
  const fs::path root = fs::temp_directory_path() / ("kyx-run-" + std::to_string(::getpid()));
  fs::remove_all(root);
  LibraryHostRun r =
      runHost("KYX_DRIVE_ROOT=" + root.string(),
              std::string(kPlumeScene) + "A_StartSim sim; A_StartSim sim; A_Wait(); print 1; A_Wait()");
  // The failure is the expected end: the first A_Wait() lets the run finish, 1 is printed, and the
  // second A_Wait() finds nothing running and raises the error that ends the script with status 1.
  EXPECT_EQ(r.status, 1);
  // Frames 0 to 2 from the start frame: neither a cache file to load nor a frame to restore was passed.
  const std::string out = r.out;
  EXPECT_NE(out.find("\n1\nA_Wait: No simulations are running at the moment!\n"), std::string::npos) << out;
  for (const char* name : {"Plume_0000.ekv", "Plume_0001.ekv", "Plume_0002.ekv"})
    EXPECT_TRUE(fs::exists(root / "kyx" / name)) << name;
  // Exactly the three frame files: a frame 3, or a file under another name, would raise the count.
  EXPECT_EQ(std::distance(fs::directory_iterator(root / "kyx"), fs::directory_iterator()), 3);
  fs::remove_all(root);
}

// Where thinkingParticles is installed the attach loads the project's companion library beside the plug-in;
// when the library finds the version unsupported the user is warned once, and not at all when it is supported
// or thinkingParticles is absent.
TEST(PluginLibrary, AnUnsupportedThinkingParticlesIsWarnedOfOnceAtAttach) {
  const std::string warning =
      "Warning: Tavix Kestrix thinkingParticles operators only support thinkingParticles versions newer than "
      "tP "
      "6.7. Kestrix thinkingParticles operators might not function correctly.";
  // supported is the value handed to KYX_TP_VERSION_SUPPORTED, entry the name given to the host's
  // -d option, and shown how often the warning must appear. The third case says unsupported but
  // names an entry that does not count as thinkingParticles, so the expected count is 0.
  struct Case {
    const char* supported;
    const char* entry;
    size_t shown;
  };
  for (const Case& c : {Case{"0", "thinkingParticles 6.7", 1}, Case{"1", "thinkingParticles 6.7", 0},
                        Case{"0", "thinking", 0}}) {
    // The -d argument has its own single quotes because the entry name contains a space.
    const LibraryHostRun r = runHost(std::string("KYX_TP_VERSION_SUPPORTED=") + c.supported, "print 1",
                                     std::string("-d '") + c.entry + "=C:\\plugins\\tp'");
    EXPECT_EQ(r.status, 0) << r.out;
    size_t shown = 0;
    // Counts occurrences instead of testing for one, since a warning given twice must fail too.
    for (size_t at = r.out.find(warning); at != std::string::npos; at = r.out.find(warning, at + 1)) ++shown;
    EXPECT_EQ(shown, c.shown) << c.supported << " " << c.entry << "\n" << r.out;
    EXPECT_NE(r.out.find("1\n"), std::string::npos);
  }
}

// The library loaded into this process, as the host loads it.
class LoadedPlugin : public ::testing::Test {
 protected:
  // Runs once for the whole suite, so the tests share one loaded copy and whatever state it keeps
  // between them. RTLD_NOW makes an unresolved function fail here instead of at its first call,
  // and RTLD_LOCAL keeps the library's symbols out of the global scope, which is why the tests go
  // through dlsym.
  static void SetUpTestSuite() {
    module = dlopen((std::string(KYX_HOST_BIN_DIR) + "/libkestrix.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  template <class F>
  static F entry(const char* name) {
    // Null both when the library did not load and when it lacks the symbol, so callers assert the
    // pointer before they call through it.
    return module ? reinterpret_cast<F>(dlsym(module, name)) : nullptr;
  }
  static void* module;
};
void* LoadedPlugin::module = nullptr;

TEST_F(LoadedPlugin, ExportsTheHostEntryPoints) {
  ASSERT_NE(module, nullptr) << dlerror();
  auto description = entry<const MCHAR* (*)()>("LibDescription");
  auto numberClasses = entry<int (*)()>("LibNumberClasses");
  auto classDesc = entry<ClassDesc* (*)(int)>("LibClassDesc");
  auto version = entry<ULONG (*)()>("LibVersion");
  auto canAutoDefer = entry<ULONG (*)()>("CanAutoDefer");
  ASSERT_TRUE(description && numberClasses && classDesc && version && canAutoDefer);
  EXPECT_EQ(std::u16string(description()), u"RedodarEV");
  EXPECT_EQ(numberClasses(), 34);
  ASSERT_NE(classDesc(0), nullptr);
  EXPECT_EQ(std::u16string(classDesc(0)->ClassName()), u"KYXSimulator");
  ASSERT_NE(classDesc(33), nullptr);
  EXPECT_EQ(classDesc(33)->SuperClassID(), CUST_ATTRIB_CLASS_ID);
  // The valid indices are 0 to 33; the first one past them must give null, not a stale or wrapped
  // entry.
  EXPECT_EQ(classDesc(34), nullptr);
  EXPECT_EQ(version(), 0x5DC03C00u);
  EXPECT_EQ(canAutoDefer(), 0u);
}

TEST_F(LoadedPlugin, TheProcessEntryAnswersOneForEveryReason) {
  auto dllMain = entry<BOOL (*)(HINSTANCE, DWORD, void*)>("DllMain");
  ASSERT_NE(dllMain, nullptr);
  // Reason 1 is the process attach and 0 the process detach, so 0 comes last and leaves the
  // library detached for the tests that follow.
  for (DWORD reason : {1u, 2u, 3u, 0u}) EXPECT_EQ(dllMain(nullptr, reason, nullptr), 1) << reason;
  EXPECT_EQ(entry<int (*)()>("LibNumberClasses")(), 34);
}

TEST_F(LoadedPlugin, AttachRegistersTheHandlersInOrderAndDetachReleasesTheThreads) {
  namespace fs = std::filesystem;
  auto dllMain = entry<BOOL (*)(HINSTANCE, DWORD, void*)>("DllMain");
  ASSERT_NE(dllMain, nullptr);
  const fs::path root = fs::temp_directory_path() / ("kyx-attach-" + std::to_string(::getpid()));
  fs::remove_all(root);
  Win32Test::setDriveRoot(root.string());
  std::string savedDrive;
  // Copied into a string because the pointer from getenv need not survive the unsetenv below. The
  // variable stays unset during the test, so the machine's own value has no influence, and is put
  // back at the end.
  if (const char* drive = std::getenv("SystemDrive")) savedDrive = drive;
  unsetenv("SystemDrive");

  // Emptied directly before the attach, so that the comparison sees the registrations of this
  // attach alone.
  HostTest::clearRegistrationLog();
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(dllMain(reinterpret_cast<HINSTANCE>(module), 1, nullptr), 1);
  // Compared as a sequence: the order and the repeats count, so a handler that is added, dropped
  // or moved in the attach needs the same change here.
  const std::vector<int> expected = {0x01, 0x49, 0x0A, 0x09, 0x05, 0x49, 0x07, 0x09, 0x05, 0x49, 0x07,
                                     0x99, 0x9C, 0x9C, 0x14, 0x15, 0x39, 0x0D, 0x50, 0x50, 0x9C};
  EXPECT_EQ(HostTest::registrationLog(), expected);
  // The classic GPU preview is known to the host as a view window and a redraw callback, never shown here.
  EXPECT_EQ(HostTest::viewWindowCount(), 1);
  EXPECT_EQ(HostTest::redrawViewsCallbackCount(), 1);
  const HINSTANCE self = reinterpret_cast<HINSTANCE>(module);
  for (const char16_t* name :
       {u"ColorGradientControl", u"DiagramControl", u"RedodarEVDiagramContainerClass", u"TavixWebStatic"}) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    EXPECT_TRUE(GetClassInfoExW(self, name, &wc)) << std::string(name, name + std::u16string(name).size());
  }
  // The diagram control's class makes its control object on the control window procedure.
  WNDCLASSEXW diagram{};
  diagram.cbSize = sizeof diagram;
  ASSERT_TRUE(GetClassInfoExW(self, u"DiagramControl", &diagram));
  EXPECT_EQ(diagram.hbrBackground, reinterpret_cast<HBRUSH>(6));
  EXPECT_EQ(diagram.style, UINT(CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS));
  EXPECT_NE(diagram.lpfnWndProc, DefWindowProcW);

  // The script functions become globals on this notification, not at the attach itself.
  BroadcastNotification(NOTIFY_MAXSCRIPT_READY);
  std::vector<Value*> functions;
  for (const char16_t* name : {u"A_StartSim", u"A_StopSim", u"A_PauseSim", u"A_ResumeSim", u"A_Wait",
                               u"A_SaveAnim", u"A_QuickSetup", u"A_LoadRenderPreset", u"A_SaveRenderPreset",
                               u"A_LoadSimPreset", u"A_SaveSimPreset", u"A_ConvertToLiquid"}) {
    functions.push_back(globalGet(name));
    EXPECT_NE(functions.back(), nullptr) << std::string(name, name + std::u16string(name).size());
  }
  BroadcastNotification(NOTIFY_MAXSCRIPT_READY);
  // The second broadcast must leave the globals as they are: the same Value pointers, not new
  // objects under the same names.
  EXPECT_EQ(globalGet(u"A_StartSim"), functions[0]);
  EXPECT_EQ(globalGet(u"A_ConvertToLiquid"), functions.back());

  EXPECT_EQ(dllMain(reinterpret_cast<HINSTANCE>(module), 0, nullptr), 1);
  ::testing::internal::GetCapturedStdout();
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  // The detach unregisters this window class, while the container class is expected to outlive it.
  EXPECT_FALSE(GetClassInfoExW(self, u"TavixWebStatic", &wc));
  EXPECT_TRUE(GetClassInfoExW(self, u"RedodarEVDiagramContainerClass", &wc));
  std::ifstream in(root / "TavixKestrix" / "TavixKestrix 3ds Max 2022.log", std::ios::binary);
  std::stringstream log;
  log << in.rdbuf();
  const std::string text = log.str();
  const size_t attached = text.find("MAX::DLL_PROCESS_ATTACH setGlobalThreadManager\n");
  EXPECT_NE(attached, std::string::npos) << text;
  // Field3D cannot initialise on this platform, so both libraries never come up together.
  EXPECT_NE(text.find("[ERROR] Some 3rd party cache load libraries could not be loaded!\n"),
            std::string::npos);
  EXPECT_GT(text.find("MAX::DLL_PROCESS_DETACH releaseGlobalThreadManager\n"), attached);
  if (!savedDrive.empty()) setenv("SystemDrive", savedDrive.c_str(), 1);
  Win32Test::setDriveRoot("");
  fs::remove_all(root);
}

TEST_F(LoadedPlugin, ShutDownDuringARunStopsIt) {
  namespace fs = std::filesystem;
  auto dllMain = entry<BOOL (*)(HINSTANCE, DWORD, void*)>("DllMain");
  auto numberClasses = entry<int (*)()>("LibNumberClasses");
  auto classDesc = entry<ClassDesc* (*)(int)>("LibClassDesc");
  ASSERT_TRUE(dllMain && numberClasses && classDesc);
  const fs::path root = fs::temp_directory_path() / ("kyx-shutdown-" + std::to_string(::getpid()));
  fs::remove_all(root);
  Win32Test::setDriveRoot(root.string());
  ::testing::internal::CaptureStdout();
  dllMain(reinterpret_cast<HINSTANCE>(module), 1, nullptr);
  std::vector<ClassDesc*> classes;
  // Stands in for the host's own class registration, without which the scene script could not
  // create the plug-in's objects. Only classes that AddClass accepted are kept, so the clean-up
  // removes no others.
  for (int i = 0; i < numberClasses(); ++i)
    if (ClassDesc* cd = classDesc(i); cd && ClassDirectory::GetClassDirectory().AddClass(cd))
      classes.push_back(cd);
  BroadcastNotification(NOTIFY_MAXSCRIPT_READY);
  // No A_Wait follows the start, so the script returns while the simulation is still under way.
  const std::string scene = std::string(kPlumeScene) + "A_StartSim sim";
  std::u16string text(scene.begin(), scene.end());
  EXPECT_TRUE(ExecuteMAXScriptScript(text.c_str(), 0, TRUE));
  // The run goes on the main thread's timer until something stops it.
  EXPECT_GT(Win32Test::timerCount(), 0);
  BroadcastNotification(NOTIFY_SYSTEM_SHUTDOWN);
  EXPECT_EQ(Win32Test::timerCount(), 0);
  // Empties the message queue, giving anything still posted the chance to carry the run on before
  // the checks below look for it.
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  HostTest::clearScriptFailed();
  ExecuteMAXScriptScript(u"A_Wait()", 0, FALSE);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("A_Wait: No simulations are running at the moment!\n"), std::string::npos) << out;
  // Frame 2 is the last of the range, so its absence shows the run was cut short; earlier frames
  // may have been written.
  EXPECT_FALSE(fs::exists(root / "kyx" / "Plume_0002.ekv"));
  HostTest::clearScriptFailed();
  // The scene goes first, while the classes of its objects are still registered and the library is
  // still attached; then the classes, then the detach.
  HostTest::resetScene();
  for (ClassDesc* cd : classes) ClassDirectory::GetClassDirectory().RemoveClass(cd);
  dllMain(reinterpret_cast<HINSTANCE>(module), 0, nullptr);
  Win32Test::setDriveRoot("");
  fs::remove_all(root);
}

TEST_F(LoadedPlugin, TheToolbarListensToTheHostFromTheMomentTheLibraryIsLoaded) {
  ASSERT_NE(module, nullptr);
  // Loading alone must bring this about, with no DllMain call here; attaches and detaches by other
  // tests in the same process must not change the count either.
  EXPECT_EQ(HostTest::notificationHandlerCount(NOTIFY_TOOLBARS_POST_LOAD), 1);
  EXPECT_EQ(HostTest::notificationHandlerCount(NOTIFY_POST_WORKSPACE_CHANGE), 1);
}

// The renderer SDK inside the plug-in library: every family the renderer's side calls is exported.
TEST(PluginLibrary, ExportsTheRendererSdkFamilies) {
  // -D lists the dynamic symbols, the ones other libraries can link to, and -C demangles them, so
  // the names below can be written as in C++.
  const std::string cmd = "nm -DC " + std::string(KYX_HOST_BIN_DIR) + "/libkestrix.so";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string symbols;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) symbols.append(buf, n);
  ASSERT_EQ(pclose(p), 0);
  const char* functions[] = {"LmUtils::newDefaultLmSceneParser(",
                             "LmUtils::deleteDefaultLmSceneParser(",
                             "LmUtils::LumoScene::LumoScene(",
                             "LmUtils::LumoParameterListDesc::findParamDef(",
                             "LmUtils::lumoParameterTypeAsString(",
                             "LmUtils::CommandQueue::copySceneChangesToBuffer(",
                             "LmUtils::CRCGenerator::getCRC(",
                             "PluginManagerUtilsBase::newBitmapPlugin(",
                             "LmUtils::LumoPluginsExporterBase::newLumoPluginsExporter(",
                             "LmUtils::ShaderSource::append(",
                             "LmUtils::OCLData::addBitmapFile(",
                             "LmUtils::RTTexInterface::getRTTexSource(",
                             "LmUtils::LumoCameraSampler::interpolateTimeRay(",
                             "LmUtils::newDefaultLumoUIGuides(",
                             "LmUtils::checkPluginUIGuides("};
  // T marks a function defined and exported here; one that is merely used would be listed with U
  // and not match. The open parenthesis ends the name but leaves the parameters, and so the
  // overload, open.
  for (const char* name : functions) EXPECT_NE(symbols.find(std::string(" T ") + name), std::string::npos) << name;
  EXPECT_NE(symbols.find(" D LmUtils::dontExportInterface\n"), std::string::npos);
}

TEST_F(LoadedPlugin, ParsesASceneFileThroughTheExportedParser) {
  ASSERT_NE(module, nullptr);
  // dlsym knows the mangled names only, so a change of namespace, name or parameter types breaks
  // these two lookups at run time, not at compile time.
  auto make = entry<LmUtils::Parser* (*)()>("_ZN7LmUtils23newDefaultLmSceneParserEv");
  auto release = entry<void (*)(LmUtils::Parser*)>("_ZN7LmUtils26deleteDefaultLmSceneParserEPNS_6ParserE");
  ASSERT_TRUE(make && release);
  // A writable array, because mkdtemp replaces the X characters in place.
  char dir[] = "/tmp/kyx_sdk_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string file = std::string(dir) + "/small.lmscene";
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // parser opens it.
  std::ofstream(file) << "Node box { transform=Transform(Matrix(Vector(1, 0, 0), Vector(0, 1, 0), "
                         "Vector(0, 0, 1)), Vector(1, 2, 3)); }\nLight sun { intensity=2.5; }\n";
  LmUtils::Parser* parser = make();
  ASSERT_NE(parser, nullptr);
  EXPECT_EQ(parser->parseFile(file.c_str(), nullptr, nullptr), 1);
  EXPECT_EQ(parser->getNumObjects(), 2);
  EXPECT_NE(parser->findObject("sun"), nullptr);
  EXPECT_EQ(parser->findObject("moon"), nullptr);
  // Handed back to the library that made it, not deleted here.
  release(parser);
  std::remove(file.c_str());
  rmdir(dir);
}

}  // namespace
