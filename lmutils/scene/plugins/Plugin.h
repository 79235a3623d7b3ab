// Plug-in instances and plug-in types as the plug-in manager sees them. Their classes live in the plug-in
// libraries; the manager relies only on the members and operations declared here.
//
// Virtual operations keep their declaration order: plug-in libraries built elsewhere call through it.
#pragma once

#include <cstdint>

#include "lmutils/base/CharString.h"
#include "lmutils/base/PluginBase.h"

class PluginDesc;

// A plug-in instance. The manager writes its identifier, unique among the live instances.
class Plugin : public PluginBase {
 public:
  Plugin() = default;
  ~Plugin() override = default;

  // The type that created the instance, or null.
  virtual PluginDesc* getPluginDesc() { return nullptr; }
  // Keeps a copy of the name (null clears it).
  virtual void setPluginName(const char* name) { pluginName = name; }

  // Null or empty for an unnamed plug-in.
  const char* getPluginName() const { return pluginName.ptr(); }

  uint64_t pluginID = 0;
  LmUtils::CharString pluginName;
};

// A plug-in type: makes and destroys instances of one kind.
class PluginDesc : public PluginBase {
 public:
  ~PluginDesc() override = default;

  virtual uint64_t getPluginID() = 0;
  // The creation argument is the caller's, passed through unread.
  virtual Plugin* newPluginInstance(void* argument) = 0;
  virtual void deletePluginInstance(Plugin* plugin) = 0;
  virtual void reserved8() {}
  virtual const char* getName() = 0;
  // Called when the type is registered with a manager and when it is unregistered; the context is the
  // caller's of the registering operation.
  virtual void attach(void* context) { (void)context; }
  virtual void detach(void* context) { (void)context; }
  virtual void reserved12() {}
  virtual void reserved13() {}
  virtual void reserved14() {}
  // Further names of the type separated by commas, or null.
  virtual const char* getAliases() { return nullptr; }
};

class EnumPluginDescCallback {
 public:
  // 0 stops the enumeration.
  virtual int process(PluginDesc* desc) = 0;

 protected:
  ~EnumPluginDescCallback() = default;
};

class EnumPluginCallback {
 public:
  // 0 stops the enumeration.
  virtual int process(Plugin* plugin) = 0;

 protected:
  ~EnumPluginCallback() = default;
};

// One plug-in library: what its "getLibDesc" entry point answers.
class PluginLibDesc : public PluginBase {
 public:
  ~PluginLibDesc() override = default;

  virtual const char* getLibName() = 0;
  virtual const char* getLibDescription() = 0;
  // Hands every type of the library to the callback until it answers 0; answers a count.
  virtual int enumPluginDescs(EnumPluginDescCallback* callback) = 0;
};

class EnumPluginLibCallback {
 public:
  // 0 stops the enumeration.
  virtual int process(PluginLibDesc* lib) = 0;

 protected:
  ~EnumPluginLibCallback() = default;
};

// The signature of a plug-in library's "getLibDesc" entry point.
using GetLibDescProc = PluginLibDesc* (*)();
