// A scene over the plug-in manager with the alpha and beta test libraries loaded, plus two types of the test
// itself: a holder of implicit references that records the calls it gets, and a plug-in that is no renderer
// plug-in.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lmutils/scene/commands/ChangeRecord.h"
#include "lmutils/scene/commands/CommandQueue.h"
#include "lmutils/scene/model/LumoScene.h"
#include "lmutils/scene/plugins/DefaultPluginManager.h"
#include "lmutils/scene/plugins/ImplicitReferenceInterface.h"
#include "lmutils/scenefile/Object.h"
#include "lmutils/scenefile/Parser.h"
#include "lmutils/scenefile/Property.h"
#include "tests/lmutils/scene/params/ParamDoubles.h"
#include "tests/lmutils/scene/plugins/libs/TestPluginLib.h"

namespace SceneFixture {

using namespace LmUtils;
using namespace TestPluginLibs;

// SetUp registers the two local types under these ids, and newPlugin takes such an id to choose
// the type to make.
inline constexpr uint64_t kHolderID = 0x9001;
inline constexpr uint64_t kNotLumoID = 0x9002;

// The holder is recorded by name, copied into a string, so a record stays readable after the
// holder is deleted. The two plug-in pointers are stored as they were passed and are not owned;
// compare them, but follow them only while the plug-ins live.
struct ReplaceCall {
  std::string holder;
  LumoPlugin* referenced;
  LumoPlugin* replacement;
};

// Every call any holder got, in order.
inline std::vector<ReplaceCall>& replaceCalls() {
  // One list serves all holders of the process, so it outlasts a test. SetUp empties it, which
  // keeps calls from an earlier test out of the next.
  static std::vector<ReplaceCall> calls;
  return calls;
}

class Holder : public LumoPlugin {
 public:
  class View : public ImplicitReferenceInterface {
   public:
    explicit View(Holder* owner) : owner(owner) {}
    PluginBase* getPlugin() const override { return owner; }
    void replaceImplicitReference(LumoPlugin* referenced, LumoPlugin* replacement) override {
      // Building a std::string from a null pointer is undefined, so a holder without a name is
      // recorded with an empty one.
      const char* name = owner->getPluginName();
      replaceCalls().push_back({name != nullptr ? name : "", referenced, replacement});
    }
    const char* getImplicitReferenceParamName() override { return "ref"; }
    Holder* owner;
  };

  Holder() : view(this) { addInterface(&view, 0); }
  // The body runs before the members are destroyed, so the view is taken off the plug-in while it
  // still exists.
  ~Holder() override { removeInterface(&view); }
  PluginDesc* getPluginDesc() override { return desc; }
  View view;
  // Set by TestDesc after construction, so getPluginDesc returns null while the constructor runs.
  PluginDesc* desc = nullptr;
};

class NotLumo : public Plugin {
 public:
  PluginDesc* getPluginDesc() override { return desc; }
  PluginDesc* desc = nullptr;
};

// Describes any T that derives from Plugin, has a default constructor and has a public desc
// pointer for newPluginInstance to fill in.
template <class T>
class TestDesc : public PluginDesc {
 public:
  TestDesc(uint64_t id, const char* name) : id(id), name(name) {}
  uint64_t getPluginID() override { return id; }
  Plugin* newPluginInstance(void*) override {
    T* plugin = new T();
    plugin->desc = this;
    return plugin;
  }
  // The cast is unchecked: the plug-in must be a T, as those made by newPluginInstance are.
  void deletePluginInstance(Plugin* plugin) override { delete static_cast<T*>(plugin); }
  const char* getName() override { return name; }
  uint64_t id;
  // The pointer is kept without a copy, so the text must live as long as the description; the
  // fixture passes literals.
  const char* name;
};

// The kind code, plug-in and leading text of a queued record.
inline int kindOf(const uint8_t* record) {
  return recordHeader(record).kind & kKindMask;
}
inline uint64_t pluginOf(const uint8_t* record) {
  return recordHeader(record).pluginId;
}
inline std::string textOf(const uint8_t* record) {
  const ChangeRecordHeader h = recordHeader(record);
  const char* text = reinterpret_cast<const char*>(recordPayload(record));
  // The payload size bounds the search for the zero byte, so a text without one is cut at the
  // payload's end.
  return std::string(text, strnlen(text, static_cast<size_t>(h.payloadSize)));
}

class SceneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failure here leaves SetUp at once and the test body does not run, so no test meets a null
    // scene.
    ASSERT_NE(manager.loadPlugins((std::string(KYX_PLUGTEST_DIR) + "/pair/*.so").c_str(), nullptr, nullptr),
              nullptr);
    manager.addPluginDesc(&holderDesc, nullptr);
    manager.addPluginDesc(&notLumoDesc, nullptr);
    replaceCalls().clear();
    makeScene(0);
  }
  void TearDown() override { scene.reset(); }

  void makeScene(int flags) {
    // Without this reset the new scene would be built while the old one still stood on the same
    // manager.
    scene.reset();
    scene = std::make_unique<LumoScene>(&manager, nullptr, flags);
  }

  Plugin* every(const char* name) { return scene->newPlugin(kEveryParamID, name, 0); }
  LumoPluginParameter* param(Plugin* plugin, const char* name) {
    return scene->findPluginParameter(LumoPlugin::fromObject(plugin), name);
  }
  // Gives null when the parameter is missing or offers no value interface.
  ParamValue* value(Plugin* plugin, const char* name) {
    LumoPluginParameter* p = param(plugin, name);
    PluginInterface* view = p != nullptr ? p->getInterface(EXT_PARAM_VALUE) : nullptr;
    return view != nullptr ? static_cast<ParamValue*>(static_cast<ParamValueInterface*>(view)) : nullptr;
  }
  // The scene's plug-ins in table order.
  std::vector<Plugin*> plugins() {
    struct Collect : EnumPluginCallback {
      int process(Plugin* p) override {
        all.push_back(p);
        return 1;
      }
      std::vector<Plugin*> all;
    } collect;
    scene->enumPlugins(&collect);
    return collect.all;
  }
  ErrorCode read(const char* text, ProgressCallback* progress = nullptr) {
    return scene->readBuffer(CharString(text), nullptr, nullptr, 1, progress);
  }

  // The types outlive the manager, which lets go of them when it is destroyed.
  TestDesc<Holder> holderDesc{kHolderID, "holder"};
  TestDesc<NotLumo> notLumoDesc{kNotLumoID, "not_lumo"};
  DefaultPluginManager manager;
  // Declared after the manager, so it is destroyed first even if TearDown has not reset it.
  std::unique_ptr<LumoScene> scene;
};

}  // namespace SceneFixture
