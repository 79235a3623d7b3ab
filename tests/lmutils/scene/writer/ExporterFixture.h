// A scene over a plug-in manager with test types of the writer's own, files in a fresh folder, and the
// exporter's options at hand.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "lmutils/scene/model/LumoScene.h"
#include "lmutils/scene/params/LumoParameterListDesc.h"
#include "lmutils/scene/plugins/DefaultPluginManager.h"
#include "lmutils/scene/writer/LumoPluginsExporter.h"
#include "lmutils/scene/writer/LumoSettingsHolder.h"
#include "tests/lmutils/scene/params/ParamDoubles.h"

namespace ExporterFixture {

using namespace LmUtils;

class WriterDesc;

// Frees its parameter list itself in the destructor, through the same class that made it.
class WriterPlugin : public LumoPlugin {
 public:
  explicit WriterPlugin(WriterDesc* desc);
  ~WriterPlugin() override { LumoParameterListDesc::deleteParameterList(paramList); }
  PluginDesc* getPluginDesc() override;
  WriterDesc* desc;
};

class WriterDesc : public PluginDesc {
 public:
  WriterDesc(uint64_t id, const char* name) : id(id), name(name) {}
  uint64_t getPluginID() override { return id; }
  Plugin* newPluginInstance(void*) override { return new WriterPlugin(this); }
  // The cast relies on newPluginInstance creating nothing but WriterPlugins.
  void deletePluginInstance(Plugin* plugin) override { delete static_cast<WriterPlugin*>(plugin); }
  const char* getName() override { return name; }
  uint64_t id;
  const char* name;
  LumoParameterListDesc params;
};

// A type without definitions leaves paramList null, as happens for Bare. Definitions therefore
// have to be in place before the first plug-in of the type is made.
inline WriterPlugin::WriterPlugin(WriterDesc* desc) : desc(desc) {
  paramList = desc->params.getParamCount() > 0 ? desc->params.newParameterList() : nullptr;
}
inline PluginDesc* WriterPlugin::getPluginDesc() {
  return desc;
}

// Binary mode keeps the bytes as written, so tests can compare text exactly. A file that can't be
// opened gives an empty string, the same as an empty file; use exists() to tell them apart.
inline std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Tests for existence alone, so a directory counts and an unreadable file does too.
inline bool exists(const std::string& path) {
  return access(path.c_str(), F_OK) == 0;
}

class ExporterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/kyx_lmscene_XXXXXX";
    // On failure the assertion leaves SetUp at once, with the scene still null.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    // The parameters are defined before the types are registered and the scene is made, so no
    // plug-in can be created from a half-described type.
    foo.params.addParamInt("a", 0, -1, "int", nullptr);
    foo.params.addParamFloat("b", 0.0f, -1, "float", nullptr);
    foo.params.addParamString("c", "", -1, "string", nullptr);
    typeA.params.addParamInt("a", 0, -1, "int", nullptr);
    typeB.params.addParamInt("a", 0, -1, "int", nullptr);
    geom.params.addParamFloat("f", 0.0f, -1, "float", nullptr);
    describeAll(all.params);
    manager.addPluginDesc(&all, nullptr);
    manager.addPluginDesc(&foo, nullptr);
    manager.addPluginDesc(&typeA, nullptr);
    manager.addPluginDesc(&typeB, nullptr);
    manager.addPluginDesc(&bare, nullptr);
    manager.addPluginDesc(&geom, nullptr);
    scene = std::make_unique<LumoScene>(&manager, nullptr, 0);
  }
  void TearDown() override {
    // The scene goes first, while the manager it was built over is still alive; the manager is a
    // member and lasts until the fixture is destroyed.
    scene.reset();
    // The path comes from the fixed pattern in SetUp and holds no quote, so single quotes are
    // enough for the shell.
    std::string command = "rm -rf '" + dir + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }

  ErrorCode read(const char* text) {
    return scene->readBuffer(CharString(text), nullptr, nullptr, 1, nullptr);
  }

  // A full write with the given options to the file.
  int write(const std::string& file, const LumoPluginsExporterAdditionalParameters7& options,
            double time = 0.0, SceneInfoWithPlugMan* info = nullptr, ProgressCallback* callback = nullptr) {
    // Built even when the caller passes its own info, and declared before the exporter so that it
    // is still alive when the exporter is deleted.
    SceneInfoWithPlugMan own(manager, nullptr, &settings);
    // The cast to the derived class is needed to reach the extended member below.
    auto* exporter = static_cast<LumoPluginsExporter*>(LumoPluginsExporterBaseExt::newLumoPluginsExporter(
        info != nullptr ? *info : own, file.c_str(), 0, callback));
    // Has to come before exportPlugins, or the options would not apply to this write.
    exporter->extended.setAdditionalParameters(options);
    // The result is kept so that the exporter can be deleted before returning, whatever the export
    // gave.
    const int result = exporter->exportPlugins(1, time, -1e300, 1e300, 0);
    LumoPluginsExporterBase::deleteLumoPluginsExporter(exporter);
    return result;
  }
  // Turns off the header and the settings and leaves the other options at their defaults, so that
  // the output is easier to compare with a short expected text.
  static LumoPluginsExporterAdditionalParameters7 bareOptions() {
    LumoPluginsExporterAdditionalParameters7 options;
    options.noHeader = 1;
    options.noSettings = 1;
    return options;
  }

  // Gives one type nearly the whole range of parameter kinds. A fourth argument of -1 to
  // addParamTransform, or a third of -1 to the others, makes a single value, and 0 makes a list:
  // "i" is one int and "il" a list of them.
  static void describeAll(LumoParameterListDesc& d) {
    const Transform identity{{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, {0, 0, 0}};
    d.addParamInt("i", 0, -1, "", nullptr);
    d.addParamFloat("f", 0.0f, -1, "", nullptr);
    d.addParamDouble("d", 0.0, -1, "", nullptr);
    d.addParamBool("bo", false, -1, "", nullptr);
    d.addParamVector("v", Vector{}, -1, "", nullptr);
    d.addParamColor("c", Color{}, -1, "", nullptr);
    d.addParamAColor("ac", AColor{}, -1, "", nullptr);
    d.addParamMatrix("m", identity.matrix, -1, "", nullptr);
    d.addParamTransform("t", 0, identity, -1, "", nullptr);
    d.addParamString("s1", "", -1, "", nullptr);
    d.addParamString("s2", "", -1, "", nullptr);
    d.addParamString("s3", "", -1, "", nullptr);
    d.addParamString("s4", "", -1, "", nullptr);
    // Two object parameters of the same kind, so a test can set one and treat the other
    // differently on the same plug-in.
    d.addParamPlugin("o", 0, -1, "", nullptr);
    d.addParamPlugin("missing", 0, -1, "", nullptr);
    d.addParamTexture("tx", AColor{1, 1, 1, 1}, -1, "", nullptr);
    d.addParamInt("il", 0, 0, "", nullptr);
    d.addParamInt("frames", 0, 0, "", nullptr);
    d.addParamFloat("fl", 0.0f, 0, "", nullptr);
    d.addParamDouble("dl", 0.0, 0, "", nullptr);
    d.addParamVector("vl", Vector{}, 0, "", nullptr);
    d.addParamColor("cl", Color{}, 0, "", nullptr);
    d.addParamString("sl", "", 0, "", nullptr);
    d.addParamTransform("tl", 0, identity, 0, "", nullptr);
    d.addParamTransform("tl0", 0, identity, 0, "", nullptr);
    d.addParamPlugin("ol", 0, 0, "", nullptr);
    d.addParam("g", paramtype_list, 0, "", nullptr);
    d.addParam("gn", paramtype_list, 0, "", nullptr);
    d.addParamFloat("anim", 0.0f, -1, "", nullptr);
  }

  // The types are declared before the manager and the scene after it, so even without TearDown the
  // scene would be destroyed first and the types last.
  WriterDesc all{0x7005, "All"};
  WriterDesc foo{0x7001, "Foo"};
  // A and B both define an int named "a", so the same parameter text suits either type.
  WriterDesc typeA{0x7002, "A"};
  WriterDesc typeB{0x7003, "B"};
  // Gets no definitions in SetUp, which makes it the case of a plug-in without a parameter list.
  WriterDesc bare{0x7004, "Bare"};
  WriterDesc geom{0x7006, "Geom"};
  // Shared by the writes of a test that pass no info of their own, so a change made here carries
  // over to the next write.
  LumoSettingsHolder settings;
  DefaultPluginManager manager;
  std::unique_ptr<LumoScene> scene;
  std::string dir;
};

}  // namespace ExporterFixture
