// What a scene parameter value asks of the scene that holds it: whether changes are logged and where they
// go, the plug-ins it refers to by name or identifier, the parser's objects it may create them from, and the
// parameters of the plug-ins whose expressions refer to it. The scene implements it; a value without an
// owner logs nothing, finds no plug-in and updates no dependent.
#pragma once

#include <cstdint>

#include "lmutils/scene/params/LumoParameterType.h"

class Plugin;

namespace LmUtils {

class LumoPlugin;
class LumoPluginParameter;
class Object;

class ParamValueOwner {
 public:
  // The scene's logging switch; while it is on, writers skip a write that changes nothing.
  virtual bool getLogSceneChanges() = 0;
  // Hands one change to the scene's command queue (nothing when the scene has none). isList is the form
  // of the value: 0 one value (data points at it, size bytes), 1 a list (data points at the PtrArray, size
  // elements). A list of values (type paramtype_list) is handed as the parameter itself (data points at
  // its LumoPluginParameter view), already holding the new list.
  virtual void logParamValueChange(uint64_t pluginID, const char* name, const void* data,
                                   LumoParameterType type, int isList, int size) = 0;
  // The plug-in the scene holds under the name, or null.
  virtual Plugin* findPluginByName(const char* name) = 0;
  // The plug-in manager's plug-in with the identifier, or null.
  virtual Plugin* getPluginByID(uint64_t pluginID) = 0;
  // Creates the plug-in of a parsed object the scene does not hold yet; null when it cannot.
  virtual Plugin* createPlugin(Object* object) = 0;
  // The parser's object of the name, or null.
  virtual Object* findParserObject(const char* name) = 0;
  // The plug-in's parameter of the name, made from its definition when the plug-in has none yet; null when
  // the type has no such parameter.
  virtual LumoPluginParameter* findPluginParameter(LumoPlugin* plugin, const char* name) = 0;

 protected:
  ~ParamValueOwner() = default;
};

}  // namespace LmUtils
