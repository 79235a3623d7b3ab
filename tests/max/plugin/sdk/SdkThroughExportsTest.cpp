/*
 * Registers one light type with a plug-in manager, reads a one-light scene through it and writes
 * the scene out again as text to compare. The descriptor holds the parameter table, and a light
 * made by it takes its parameter list from that table. The parameters therefore have to be added
 * before the scene is read.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "lmutils/scene/model/LumoScene.h"
#include "lmutils/scene/params/LumoParameterListDesc.h"
#include "lmutils/scene/plugins/DefaultPluginManager.h"
#include "lmutils/scene/writer/LumoPluginsExporter.h"
#include "lmutils/scene/writer/LumoSettingsHolder.h"

namespace {

using namespace LmUtils;

class LightDesc;

class LightPlugin : public LumoPlugin {
 public:
  // Defined after LightDesc, because it needs that class complete to reach its table.
  explicit LightPlugin(LightDesc* desc);
  // The light took this list from the table in its constructor, so it gives it back here.
  ~LightPlugin() override { LumoParameterListDesc::deleteParameterList(paramList); }
  PluginDesc* getPluginDesc() override;
  LightDesc* desc;
};

class LightDesc : public PluginDesc {
 public:
  uint64_t getPluginID() override { return 0x7101; }
  Plugin* newPluginInstance(void*) override { return new LightPlugin(this); }
  void deletePluginInstance(Plugin* plugin) override { delete static_cast<LightPlugin*>(plugin); }
  const char* getName() override { return "Light"; }
  LumoParameterListDesc params;
};

LightPlugin::LightPlugin(LightDesc* desc) : desc(desc) {
  paramList = desc->params.newParameterList();
}
PluginDesc* LightPlugin::getPluginDesc() {
  return desc;
}

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Read a scene file into a scene over a registry of one plug-in type, write it out again: parser, scene
// model, parameter tables and writer all reached through the plug-in library.
TEST(SdkThroughExports, ReadsBuildsAndWritesASmallScene) {
  // mkdtemp writes the unique name over the X characters, so this has to be a writable array.
  char pattern[] = "/tmp/kyx_sdk_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // scene reads it.
  std::ofstream(dir + "/in.lmscene") << "Light sun { intensity=2.5; samples=8; }\n";

  LightDesc light;
  // Both defaults are 1, so 2.5 and 8 in the output can only have come from the input.
  light.params.addParamFloat("intensity", 1.0f, -1, "", nullptr);
  light.params.addParamInt("samples", 1, -1, "", nullptr);
  ASSERT_NE(light.params.findParamDef("samples"), nullptr);
  DefaultPluginManager manager;
  manager.addPluginDesc(&light, nullptr);
  {
    LumoScene scene(&manager, nullptr, 0);
    const ErrorCode error = scene.readFile((dir + "/in.lmscene").c_str(), nullptr, 1, nullptr);
    ASSERT_EQ(error.head, nullptr);

    LumoSettingsHolder settings;
    SceneInfoWithPlugMan info(manager, nullptr, &settings);
    LumoPluginsExporterBase* exporter =
        LumoPluginsExporterBase::newLumoPluginsExporter(info, (dir + "/out.lmscene").c_str(), 0);
    ASSERT_NE(exporter, nullptr);
    EXPECT_EQ(exporter->exportPlugins(1, 0.0, -1e300, 1e300, 0), 1);
    LumoPluginsExporterBase::deleteLumoPluginsExporter(exporter);
  }
  const std::string out = readText(dir + "/out.lmscene");
  // The input stood on one line; the line breaks and indents expected here are the writer's own
  // layout.
  EXPECT_NE(out.find("Light sun {\n  intensity=2.5;\n  samples=8;\n}\n"), std::string::npos) << out;
  EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
}

}  // namespace
