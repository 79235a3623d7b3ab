/*
 * Tests plug-ins that carry a parameter list. Parameters set on the plug-in or on its renderer
 * view land in the same list, and frameBegin caches them with the time and trace point taken from
 * the renderer. Nested plug-ins are found by walking the object parameters of a list. The last
 * test repeats the basic steps on instances made by a plug-in manager from a loaded library, which
 * the manager deletes at the end.
 */
#include "lmutils/scene/plugins/LumoPlugin.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lmutils/scene/plugins/DefaultPluginManager.h"
#include "tests/lmutils/scene/params/ParamDoubles.h"
#include "tests/lmutils/scene/plugins/libs/TestPluginLib.h"

using namespace LmUtils;
using namespace ParamDoubles;

namespace {

TEST(LumoPlugin, RendererViewReachesTheParameterList) {
  LumoParameterListDesc desc;
  desc.addParamInt("count", 2, -1, nullptr, nullptr);
  desc.setParamAliases("count", "n");
  ListPlugin plugin(&desc);
  // The same identifier as the decimal 2004287487 checked below; writing it out pins the value
  // that renderers ask for.
  PluginInterface* view = plugin.getInterface(0x7776FFFF);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->getInterfaceID(), 2004287487u);
  EXPECT_EQ(view->getPlugin(), static_cast<PluginBase*>(&plugin));
  EXPECT_EQ(LumoPlugin::fromObject(&plugin), &plugin);
  // The plug-in and its Plugin part are one address.
  EXPECT_EQ(static_cast<void*>(static_cast<Plugin*>(&plugin)), static_cast<void*>(&plugin));
  auto* lumo = static_cast<LumoPluginInterface*>(view);
  // The view holds the same list pointer as the plug-in, so setting a parameter through either one
  // reaches both.
  EXPECT_EQ(lumo->paramList, plugin.paramList);

  // The parameter carries the alias "n" and is found under the definition's name as well. "other"
  // matches no definition and is refused with 0.
  BareParam count("n"), other("other");
  EXPECT_EQ(lumo->setParameter(&count), 1);
  EXPECT_EQ(lumo->setParameter(&other), 0);
  EXPECT_EQ(lumo->getParameter("count"), &count);
  EXPECT_EQ(lumo->getParameter("n"), &count);
  EXPECT_EQ(lumo->getParameter("other"), nullptr);
  EXPECT_EQ(lumo->getParameter(nullptr), nullptr);

  // Without a description there is no list, so setting returns 0 and lookups return null.
  ListPlugin bare(nullptr);
  EXPECT_EQ(bare.setParameter(&count), 0);
  EXPECT_EQ(bare.getParameter("count"), nullptr);
  BareParam notAPlugin("x");
  EXPECT_EQ(LumoPlugin::fromObject(&notAPlugin), nullptr);
  EXPECT_EQ(LumoPlugin::fromObject(nullptr), nullptr);
}

TEST(LumoPlugin, FrameBeginCachesAtTheRenderersTime) {
  LumoParameterListDesc desc;
  desc.addParamDouble("d", 1.0, -1, nullptr, nullptr);
  desc.addParamTransform("t", 1, Transform{{}, {1, 1, 1}}, -1, nullptr, nullptr);
  ListPlugin plugin(&desc);
  double d = 0;
  TraceTransform t{};
  plugin.paramList->setParamCache("d", &d);
  plugin.paramList->setParamCache("t", &t);
  // The parameter answers 8.0 only at time 2.5, so the cached value reveals which time frameBegin
  // passed on.
  FixedParam p("d", paramtype_double, 2.5);
  p.doubleValue = 8.0;
  plugin.setParameter(&p);
  FixedRenderer renderer(2.5, TracePoint{1, 2, 3});
  plugin.frameBegin(&renderer);
  EXPECT_EQ(d, 8.0);
  // No parameter is set for "t", so this is the default (1, 1, 1) minus the trace point (1, 2, 3).
  EXPECT_EQ(std::vector<double>({t.offset[0], t.offset[1], t.offset[2]}), std::vector<double>({0, -1, -2}));
  renderer.time = 1.0;
  plugin.frameBegin(&renderer);
  // At another time the parameter reads as 0. The result is not the default of 1.0, because a
  // parameter that is set takes precedence over the definition.
  EXPECT_EQ(d, 0.0);
  // A null renderer, and below it a plug-in without a list, must both pass without a crash.
  plugin.frameBegin(nullptr);
  ListPlugin bare(nullptr);
  bare.frameBegin(&renderer);
}

class Counting : public EnumLumoPluginsCallback {
 public:
  int process(LumoPlugin* plugin) override {
    seen.push_back(plugin);
    // Returning 0 ends the enumeration. With stopAt left at 0 this never happens, since the size
    // is at least 1 here.
    return int(seen.size()) == stopAt ? 0 : 1;
  }
  std::vector<LumoPlugin*> seen;
  int stopAt = 0;
};

TEST(LumoPlugin, NestedPluginsInEntryAndWalkOrder) {
  LumoParameterListDesc none;
  ListPlugin p1(&none), p2(&none), p3(&none);
  BareParam notAPlugin("x");
  LumoParameterListDesc desc;
  desc.addParamPlugin("one", 0, -1, nullptr, nullptr);
  desc.addParamInt("number", 0, -1, nullptr, nullptr);
  desc.addParam("nested", paramtype_list, 0, nullptr, nullptr);
  ListPlugin owner(&desc);
  Node single = objectNode(&p1);
  single.single = true;
  TreeParam one("one", single);
  // An int parameter between the two object parameters shows that values without objects are
  // passed over.
  FixedParam number("number", paramtype_int);
  TreeParam nested("nested", listNode({objectNode(&p2), objectNode(&notAPlugin),
                                       listNode({objectNode(&p1), objectNode(nullptr), objectNode(&p3)})}));
  owner.setParameter(&one);
  owner.setParameter(&number);
  owner.setParameter(&nested);

  Table<LumoPlugin*, -1> found;
  // The table starts with one element to show that the search appends and does not clear. The
  // owner is not added by the search itself.
  found.setCount(1, false);
  found[0] = &owner;
  LumoPlugin::getNestedLumoPlugins(found, &owner);
  // The one seeded entry is followed by p1 from "one" and then p2, p1 and p3 from "nested", which
  // makes 5. The object that is no plug-in and the null are skipped, while the repeated p1 is
  // kept.
  ASSERT_EQ(found.count, 5);
  EXPECT_EQ(std::vector<LumoPlugin*>(found.data, found.data + found.count),
            (std::vector<LumoPlugin*>{&owner, &p1, &p2, &p1, &p3}));

  Table<LumoPlugin*, -1> ofParam;
  LumoPlugin::getNestedLumoPlugins(ofParam, &nested);
  EXPECT_EQ(ofParam.count, 3);
  // The cast chooses between the overloads for a plug-in and for a parameter. Neither null nor a
  // plug-in without parameters adds anything, so the count stays 3.
  LumoPlugin::getNestedLumoPlugins(ofParam, static_cast<LumoPlugin*>(nullptr));
  LumoPlugin::getNestedLumoPlugins(ofParam, &p1);
  EXPECT_EQ(ofParam.count, 3);

  Counting stop;
  stop.stopAt = 2;
  // The second plug-in seen is p2 inside the list parameter, so the stop has to end the walk
  // within a parameter and also the loop over the entries.
  EXPECT_EQ(LumoPlugin::enumNestedLumoPlugins(&stop, &owner), 0);
  EXPECT_EQ(stop.seen.size(), 2u);
  EXPECT_EQ(nested.enters, nested.leaves);
  Counting all;
  EXPECT_EQ(LumoPlugin::enumNestedLumoPlugins(&all, &owner), 1);
  // A null callback and a parameter without objects both count as a completed walk and return 1.
  EXPECT_EQ(LumoPlugin::enumNestedLumoPlugins(nullptr, &owner), 1);
  EXPECT_EQ(LumoPlugin::enumNestedLumoPlugins(&all, &number), 1);
}

TEST(LumoPlugin, PluginsOfALoadedLibrary) {
  using namespace TestPluginLibs;
  DefaultPluginManager manager;
  ASSERT_NE(manager.loadPlugins((std::string(KYX_PLUGTEST_DIR) + "/pair/*.so").c_str(), nullptr, nullptr),
            nullptr);
  Plugin* every = manager.newPlugin("allparams", nullptr, 0);
  ASSERT_NE(every, nullptr);
  LumoPlugin* plugin = LumoPlugin::fromObject(every);
  ASSERT_NE(plugin, nullptr);
  ASSERT_NE(plugin->paramList, nullptr);
  const LumoParameterListDesc* desc = plugin->paramList->desc;
  const int count = int(sizeof(kEveryParamNames) / sizeof(kEveryParamNames[0]));
  ASSERT_EQ(desc->getParamCount(), count);
  ASSERT_EQ(plugin->paramList->entries.count, count);
  // Each name has to be found at its own position, so the order of the name array fixes the order
  // of the library's definitions.
  for (int i = 0; i < count; ++i) EXPECT_EQ(desc->findParamDefIndex(kEveryParamNames[i]), i);
  std::vector<std::string> types;
  for (int i = 0; i < 18; ++i) types.push_back(lumoParameterTypeAsString(desc->getParamDef(i)->type));
  // Here the index equals the type number: 12 is the list type and 17 the transform texture.
  EXPECT_EQ(types[12], "paramtype_list");
  EXPECT_EQ(types[17], "paramtype_texture_transform");
  EXPECT_STREQ(lumoParameterTypeAsString(desc->getParamDef(23)->type), "paramtype_output_texture_transform");
  // The instance caches through its list like any other.
  int cached = 0;
  plugin->paramList->setParamCache("p_int", &cached);
  plugin->paramList->cacheParams(0.0, TracePoint{0, 0, 0});
  // The test sets no parameter, so the 1 comes from the library's side.
  EXPECT_EQ(cached, 1);

  Plugin* only = manager.newPluginByID(kPluginOnlyID, nullptr, 0);
  ASSERT_NE(only, nullptr);
  for (uint64_t id : kPluginOnlyInterfaces) EXPECT_NE(only->getInterface(id), nullptr) << id;
  LumoPluginParameter* items = LumoPlugin::fromObject(only)->getParameter(kPluginOnlyListName);
  ASSERT_NE(items, nullptr);
  EXPECT_EQ(items->getType(-1, 0.0), paramtype_list);
  // The type is a list, which normally may contain objects. The answer 0 means that this parameter
  // offers the interface that rules them out.
  EXPECT_EQ(LumoPluginParameter::canContainObjects(items), 0);
  // This comes last because the instances and the parameter taken from them must not be used once
  // the manager has deleted its plug-ins.
  manager.deleteAllPlugins();
}

}  // namespace
