// A plug-in instance as a renderer plug-in: the view LumoPluginInterface, through which its parameter list
// is reached, and the walk over the plug-ins its parameters refer to.
//
// An object answers LumoPluginInterface only as a LumoPlugin (the interface is one of its bases), so the
// interface converts to the plug-in by a base-to-derived conversion, and the LumoPlugin* and the Plugin* of
// one instance are the same address.
#pragma once

#include <cstdint>

#include "lmutils/base/PluginBase.h"
#include "lmutils/base/Table.h"
#include "lmutils/scene/params/LumoHost.h"
#include "lmutils/scene/params/LumoParameterList.h"
#include "lmutils/scene/params/LumoPluginParameter.h"
#include "lmutils/scene/plugins/Plugin.h"

namespace LmUtils {

// Interfaces only plug-ins answer; this library only asks for them.
inline constexpr uint64_t kRenderViewInterfaceID = 0x77770004;
inline constexpr uint64_t kImplicitReferenceInterfaceID = 0x2019051076;

class LumoPluginInterface : public PluginInterface {
 public:
  static constexpr uint64_t kInterfaceID = 0x7776FFFF;

  uint64_t getInterfaceID() const override { return kInterfaceID; }
  // Caches the parameters at the renderer's frame time and trace point; nothing without a parameter list.
  virtual void frameBegin(LumoRenderer* renderer);
  virtual void reserved6() {}
  virtual void reserved7() {}
  virtual void reserved8() {}
  // Enters the parameter into the list under its own name; 0 when there is no list or no such definition.
  virtual int setParameter(LumoPluginParameter* param);
  // The parameter of that name (outputs included), or null.
  virtual LumoPluginParameter* getParameter(const char* name);

  // Not owned by the interface: the plug-in makes it from its type's description and deletes it.
  LumoParameterList* paramList = nullptr;
};

class EnumLumoPluginsCallback {
 public:
  // 0 stops the enumeration.
  virtual int process(class LumoPlugin* plugin) = 0;

 protected:
  ~EnumLumoPluginsCallback() = default;
};

class LumoPlugin : public Plugin, public LumoPluginInterface {
 public:
  ~LumoPlugin() override = default;

  PluginInterface* getInterface(uint64_t id) override;
  PluginBase* getPlugin() const override { return const_cast<LumoPlugin*>(this); }

  // The renderer plug-in behind an object, or null when it answers no LumoPluginInterface.
  static LumoPlugin* fromObject(PluginBase* object);

  // Hands the callback every renderer plug-in the plug-in's parameters refer to, nested lists included, in
  // entry and walk order; a plug-in met twice is handed twice. Answers 0 when the callback stopped, else 1
  // (also for a null callback or plug-in, or one without a parameter list).
  static int enumNestedLumoPlugins(EnumLumoPluginsCallback* callback, LumoPlugin* plugin);
  static int enumNestedLumoPlugins(EnumLumoPluginsCallback* callback, LumoPluginParameter* param);
  // The same, appended to the table.
  static void getNestedLumoPlugins(Table<LumoPlugin*, -1>& plugins, LumoPlugin* plugin);
  static void getNestedLumoPlugins(Table<LumoPlugin*, -1>& plugins, LumoPluginParameter* param);
};

// Appends every plug-in it is handed.
class StorePluginsCallback : public EnumLumoPluginsCallback {
 public:
  explicit StorePluginsCallback(Table<LumoPlugin*, -1>& plugins) : plugins(plugins) {}
  int process(LumoPlugin* plugin) override;

  Table<LumoPlugin*, -1>& plugins;
};

}  // namespace LmUtils
