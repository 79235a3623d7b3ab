// The plug-in libraries the manager's tests load, one per KYX_TESTLIB_* switch. Each exports "getLibDesc"
// (except the one that must lack it) and keeps its types as static objects.
#include <cstring>

#include "lmutils/scene/params/LumoParameterList.h"
#include "lmutils/scene/params/LumoParameterListDesc.h"
#include "lmutils/scene/plugins/LumoPlugin.h"
#include "lmutils/scene/plugins/Plugin.h"
#include "tests/lmutils/scene/plugins/libs/TestPluginLib.h"

// C linkage keeps the exported name unmangled so that it can be looked up by its plain name, and
// default visibility exports it even when the library is built with hidden symbols.
#define KYX_EXPORT extern "C" __attribute__((visibility("default")))

using namespace LmUtils;
using namespace TestPluginLibs;

namespace {

class TestPlugin;

// A plug-in type built from constants. It stores the name and alias pointers without copying them,
// so they must outlive it; string literals do.
class TestDesc : public PluginDesc {
 public:
  TestDesc(uint64_t id, const char* name, const char* aliases) : id(id), name(name), aliases(aliases) {}
  uint64_t getPluginID() override { return id; }
  Plugin* newPluginInstance(void* argument) override;
  void deletePluginInstance(Plugin* plugin) override;
  const char* getName() override { return name; }
  // Attach and detach move one counter up and down, so balanced calls bring it back to 0 and a
  // surplus detach shows as a negative number. attachCount reads it from outside.
  void attach(void*) override { ++attached; }
  void detach(void*) override { --attached; }
  const char* getAliases() override { return aliases; }

  uint64_t id;
  const char* name;
  const char* aliases;
  int attached = 0;
  LumoParameterListDesc params;
};

// An interface answering one fixed identifier.
class FixedInterface : public PluginInterface {
 public:
  FixedInterface(uint64_t id, PluginBase* owner) : id(id), owner(owner) {}
  uint64_t getInterfaceID() const override { return id; }
  PluginBase* getPlugin() const override { return owner; }
  uint64_t id;
  PluginBase* owner;
};

// A list parameter that holds no objects, and says so.
class NoObjectsList : public LumoPluginParameter {
 public:
  // The interface gets a pointer to this list while the list is still being built; it just stores
  // the pointer, so that is fine.
  NoObjectsList() : noObjects(kNoObjectsListInterfaceID, this) {}
  const char* getName() override { return kPluginOnlyListName; }
  LumoParameterType getType(int, double) override { return paramtype_list; }
  int getCount(double) override { return 0; }
  PluginInterface* getInterface(uint64_t id) override {
    return id == kNoObjectsListInterfaceID ? &noObjects : LumoPluginParameter::getInterface(id);
  }
  FixedInterface noObjects;
};

// One class serves all the types here; the identifier in the descriptor decides whether the extra
// interfaces and the list are added.
class TestPlugin : public LumoPlugin {
 public:
  explicit TestPlugin(TestDesc* desc) : desc(desc) {
    // Built from the definitions present now, so a type that has none, such as those in beta,
    // gives a plug-in with a null paramList.
    paramList = desc->params.getParamCount() > 0 ? desc->params.newParameterList() : nullptr;
    if (desc->id == kPluginOnlyID) {
      for (int i = 0; i < int(sizeof(kPluginOnlyInterfaces) / sizeof(kPluginOnlyInterfaces[0])); ++i)
        addInterface(new FixedInterface(kPluginOnlyInterfaces[i], this), 0);
      // The list is a member and not a heap object, so it must not be deleted through the
      // plug-in's parameters.
      setParameter(&list);
    }
  }
  ~TestPlugin() override {
    // The interfaces were registered as not owned: they are this plug-in's to free.
    for (uint64_t id : kPluginOnlyInterfaces) {
      // Looks up each interface again instead of keeping pointers to them. The null check covers
      // plug-ins that never added any.
      PluginInterface* view = getInterface(id);
      if (view != nullptr) {
        // Removed before it is deleted, so that the plug-in does not keep a pointer to freed
        // memory.
        removeInterface(view);
        delete view;
      }
    }
    LumoParameterListDesc::deleteParameterList(paramList);
  }
  PluginDesc* getPluginDesc() override { return desc; }

  TestDesc* desc;
  NoObjectsList list;
};

// Defined here because TestPlugin must be complete before it can be created or deleted. The
// argument is ignored.
Plugin* TestDesc::newPluginInstance(void*) {
  return new TestPlugin(this);
}
void TestDesc::deletePluginInstance(Plugin* plugin) {
  delete static_cast<TestPlugin*>(plugin);
}

// Borrows the array and the types in it, and count must match the array's length, since nothing
// else bounds the loop.
class TestLib : public PluginLibDesc {
 public:
  TestLib(const char* name, TestDesc** descs, int count) : name(name), descs(descs), count(count) {}
  const char* getLibName() override { return name; }
  const char* getLibDescription() override { return "test plug-in library"; }
  int enumPluginDescs(EnumPluginDescCallback* callback) override {
    // Without a callback this is a plain query for the number of types.
    if (callback == nullptr) return count;
    for (int i = 0; i < count; ++i) {
      // A callback returning 0 stops the walk, and the result is the index of the type it stopped
      // at: a refusal of the third of four types returns 2, while a full walk returns 4.
      if (callback->process(descs[i]) == 0) return i;
    }
    return count;
  }
  const char* name;
  TestDesc** descs;
  int count;
};

// Of the library variants just alpha calls this, so the attribute silences the unused-function
// warning in the others.
[[maybe_unused]] void describeEveryParam(LumoParameterListDesc& d) {
  static const Transform kIdentity{{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, {0, 0, 0}};
  // The names are taken by position, n[0] to n[24], so kEveryParamNames must keep the same order
  // as the calls below; a name inserted in the middle would give the later parameters the wrong
  // types.
  const char* const* n = kEveryParamNames;
  d.addParamInt(n[0], 1, -1, "int", nullptr);
  d.addParamFloat(n[1], 0.5f, -1, "float", nullptr);
  d.addParamDouble(n[2], 2.5, -1, "double", nullptr);
  d.addParamBool(n[3], true, -1, "bool", nullptr);
  d.addParamVector(n[4], Vector{1, 2, 3}, -1, "vector", nullptr);
  d.addParamColor(n[5], Color{0.1f, 0.2f, 0.3f}, -1, "color", nullptr);
  d.addParamAColor(n[6], AColor{0.1f, 0.2f, 0.3f, 0.4f}, -1, "acolor", nullptr);
  d.addParamMatrix(n[7], kIdentity.matrix, -1, "matrix", nullptr);
  d.addParamTransform(n[8], 0, kIdentity, -1, "transform", nullptr);
  d.addParamString(n[9], "text", -1, "string", nullptr);
  d.addParamPlugin(n[10], 0, -1, "object", nullptr);
  d.addParamTexture(n[11], AColor{1, 1, 1, 1}, -1, "texture", nullptr);
  d.addParam(n[12], paramtype_list, 0, "list", nullptr);
  d.addParamTextureFloat(n[13], 1.0f, -1, "texture float", nullptr);
  d.addParamTextureInt(n[14], 1, -1, "texture int", nullptr);
  d.addParamTextureVector(n[15], Vector{0, 0, 1}, -1, "texture vector", nullptr);
  d.addParamTextureMatrix(n[16], kIdentity.matrix, -1, "texture matrix", nullptr);
  d.addParamTextureTransform(n[17], kIdentity, -1, "texture transform", nullptr);
  d.addOutputParamTexture(n[18], "output texture", nullptr);
  d.addOutputParamTextureFloat(n[19], "output float", nullptr);
  d.addOutputParamTextureInt(n[20], "output int", nullptr);
  d.addOutputParamTextureVector(n[21], "output vector", nullptr);
  d.addOutputParamTextureMatrix(n[22], "output matrix", nullptr);
  d.addOutputParamTextureTransform(n[23], "output transform", nullptr);
  // A count argument of 0 makes this a list of ints, where n[0] passes -1 for a single int.
  d.addParamInt(n[24], 0, 0, "int list", nullptr);
}

[[maybe_unused]] void describeBitmapBuffer(LumoParameterListDesc& d) {
  d.addParamString("file", "", -1, "image file", nullptr);
  for (const char* name : {"filter_type", "maya_compatible", "frame_offset", "frame_sequence", "frame_number",
                           "color_space", "ifl_start_frame", "ifl_end_condition", "load_file"})
    d.addParamInt(name, 0, -1, name, nullptr);
  for (const char* name : {"filter_blur", "gamma", "ifl_playback_rate"})
    d.addParamFloat(name, 1.0f, -1, name, nullptr);
  d.addParamString("rgb_color_space", "", -1, "colour space name", nullptr);
  d.addParamInt("psd_group_name", 0, 0, "PSD group name as character codes", nullptr);
  d.addParamInt("psd_alpha_name", 0, 0, "PSD alpha name as character codes", nullptr);
}

}  // namespace

#if defined(KYX_TESTLIB_ALPHA)

TestDesc everyParam(kEveryParamID, kEveryParamName, kEveryParamAliases);
TestDesc pluginOnly(kPluginOnlyID, kPluginOnlyName, nullptr);
TestDesc sharedAlpha(kSharedID, kSharedAlphaName, kSharedAlphaAliases);
TestDesc bitmapBuffer(kBitmapBufferID, kBitmapBufferName, nullptr);
// attachCount walks this array by name, so alpha, beta and twins must each call theirs descs.
TestDesc* descs[] = {&everyParam, &pluginOnly, &sharedAlpha, &bitmapBuffer};
TestLib lib("alpha", descs, 4);

KYX_EXPORT PluginLibDesc* getLibDesc() {
  // Fills the definitions on the first call and skips them later, so that repeated calls don't
  // define the parameters twice. The count of everyParam stands for all three types, which are
  // filled together; sharedAlpha stays without parameters.
  if (everyParam.params.getParamCount() == 0) {
    describeEveryParam(everyParam.params);
    pluginOnly.params.addParam(kPluginOnlyListName, paramtype_list, 0, "list without objects", nullptr);
    describeBitmapBuffer(bitmapBuffer.params);
  }
  return &lib;
}

#elif defined(KYX_TESTLIB_BETA)

// Has the same identifier as alpha's shared type under another name, so loading both libraries
// brings two types with one identifier.
TestDesc sharedBeta(kSharedID, kSharedBetaName, nullptr);
TestDesc betaOnly(kBetaOnlyID, kBetaOnlyName, nullptr);
TestDesc* descs[] = {&sharedBeta, &betaOnly};
TestLib lib("beta", descs, 2);

KYX_EXPORT PluginLibDesc* getLibDesc() {
  return &lib;
}

#elif defined(KYX_TESTLIB_TWINS)

// Here the clash of identifiers lies within a single library, and the names alone tell the two
// types apart.
TestDesc twinA(kTwinID, "twin_a", nullptr);
TestDesc twinB(kTwinID, "twin_b", nullptr);
TestDesc* descs[] = {&twinA, &twinB};
TestLib lib("twins", descs, 2);

KYX_EXPORT PluginLibDesc* getLibDesc() {
  return &lib;
}

#endif

#if defined(KYX_TESTLIB_ALPHA) || defined(KYX_TESTLIB_BETA) || defined(KYX_TESTLIB_TWINS)

// How many times the named type is attached now (attaches minus detaches), -1 for a type not in the library.
KYX_EXPORT int attachCount(const char* typeName) {
  for (TestDesc* desc : descs) {
    // Returns the first match by exact name; aliases are not looked at. A result of 0 means either
    // never attached or detached as often as attached.
    if (strcmp(desc->name, typeName) == 0) return desc->attached;
  }
  return -1;
}

#endif

#if defined(KYX_TESTLIB_NULL_DESC)

// The entry point is found and can be called but yields no library, unlike the next variant, where
// the lookup itself fails.
KYX_EXPORT PluginLibDesc* getLibDesc() {
  return nullptr;
}

#elif defined(KYX_TESTLIB_NO_ENTRY)

// Gives the library an exported symbol that is not getLibDesc.
KYX_EXPORT int notTheEntryPoint() {
  return 0;
}

#endif
