#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "lmutils/scenefile/Parser.h"
#include "platform/host/ClassDesc.h"
#include "platform/host/Notify.h"

namespace {

struct HostRun {
  std::string out;
  int status;
};

HostRun runHost(const std::string& script) {
  std::string cmd = std::string(KYX_HOST_BIN_DIR) + "/kestrix-host -p kestrix.dll -e '" + script + "' 2>&1";
  HostRun r{"", -1};
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int status = pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

TEST(PluginLibrary, TheHeadlessHostMakesASourceOfEitherKindWithItsDefaults) {
  HostRun r = runHost("src = KYXSource name:\"S\"; print src.discharge");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "10.0\n");
  r = runHost("src = LiquidSrc name:\"L\"; print src.outvel");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "50.0\n");
}

// The library loaded into this process, as the host loads it.
class LoadedPlugin : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    module = dlopen((std::string(KYX_HOST_BIN_DIR) + "/libkestrix.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  template <class F>
  static F entry(const char* name) {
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
  EXPECT_EQ(classDesc(34), nullptr);
  EXPECT_EQ(version(), 0x5DC03C00u);
  EXPECT_EQ(canAutoDefer(), 0u);
}

TEST_F(LoadedPlugin, TheProcessEntryAnswersOneForEveryReason) {
  auto dllMain = entry<BOOL (*)(HINSTANCE, DWORD, void*)>("DllMain");
  ASSERT_NE(dllMain, nullptr);
  for (DWORD reason : {1u, 2u, 3u, 0u}) EXPECT_EQ(dllMain(nullptr, reason, nullptr), 1) << reason;
  EXPECT_EQ(entry<int (*)()>("LibNumberClasses")(), 34);
}

TEST_F(LoadedPlugin, TheToolbarListensToTheHostFromTheMomentTheLibraryIsLoaded) {
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(HostTest::notificationHandlerCount(NOTIFY_TOOLBARS_POST_LOAD), 1);
  EXPECT_EQ(HostTest::notificationHandlerCount(NOTIFY_POST_WORKSPACE_CHANGE), 1);
}

// The renderer SDK inside the plug-in library: every family the renderer's side calls is exported.
TEST(PluginLibrary, ExportsTheRendererSdkFamilies) {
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
  for (const char* name : functions) EXPECT_NE(symbols.find(std::string(" T ") + name), std::string::npos) << name;
  EXPECT_NE(symbols.find(" D LmUtils::dontExportInterface\n"), std::string::npos);
}

TEST_F(LoadedPlugin, ParsesASceneFileThroughTheExportedParser) {
  ASSERT_NE(module, nullptr);
  auto make = entry<LmUtils::Parser* (*)()>("_ZN7LmUtils23newDefaultLmSceneParserEv");
  auto release = entry<void (*)(LmUtils::Parser*)>("_ZN7LmUtils26deleteDefaultLmSceneParserEPNS_6ParserE");
  ASSERT_TRUE(make && release);
  char dir[] = "/tmp/kyx_sdk_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string file = std::string(dir) + "/small.lmscene";
  std::ofstream(file) << "Node box { transform=Transform(Matrix(Vector(1, 0, 0), Vector(0, 1, 0), "
                         "Vector(0, 0, 1)), Vector(1, 2, 3)); }\nLight sun { intensity=2.5; }\n";
  LmUtils::Parser* parser = make();
  ASSERT_NE(parser, nullptr);
  EXPECT_EQ(parser->parseFile(file.c_str(), nullptr, nullptr), 1);
  EXPECT_EQ(parser->getNumObjects(), 2);
  EXPECT_NE(parser->findObject("sun"), nullptr);
  EXPECT_EQ(parser->findObject("moon"), nullptr);
  release(parser);
  std::remove(file.c_str());
  rmdir(dir);
}

}  // namespace
