/*
 * Obtains a texture's GPU shader text by asking its plug-in for the RTTexInterface view and
 * letting that view write into the caller's source. A plug-in without the view yields 0 and, where
 * possible, a warning on the renderer's progress callback. The bump variant takes the same path
 * into a temporary source, so that it can examine the text before passing it on.
 */
#include "lmutils/scene/gpu/RTTexInterface.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "lmutils/base/ProgressCallback.h"
#include "lmutils/scene/gpu/OCLData.h"
#include "lmutils/scene/gpu/ShaderSource.h"
#include "lmutils/scene/params/LumoHost.h"
#include "lmutils/scene/plugins/LumoPlugin.h"

namespace LmUtils {

int RTTexInterface::getRTTexSource(PluginInterface* texture, const char* a, const char* b,
                                   const char* outputName, ShaderSource& source, OCLData& data) {
  if (texture == nullptr) return 0;
  PluginBase* plugin = texture->getPlugin();
  if (plugin == nullptr) return 0;
  if (PluginInterface* view = plugin->getInterface(kInterfaceID))
    return static_cast<RTTexInterface*>(view)->getShaderSource(a, b, outputName, source, data);

  // The warning needs a renderer, its callback and a LumoPlugin; if one is absent the result is
  // still 0, but without a message.
  if (data.renderer == nullptr) return 0;
  ProgressCallback* callback = data.renderer->getProgressCallback();
  if (callback == nullptr) return 0;
  LumoPlugin* lumoPlugin = LumoPlugin::fromObject(plugin);
  if (lumoPlugin == nullptr) return 0;
  PluginDesc* desc = lumoPlugin->getPluginDesc();
  const char* type = desc != nullptr ? desc->getName() : nullptr;
  const char* name = lumoPlugin->getPluginName();
  // Declared outside the if because name points into it until the warning is sent. The prefix of
  // 11 characters, up to 20 digits and the terminator need 32 bytes.
  char idName[40];
  if (name == nullptr) {
    snprintf(idName, sizeof(idName), "InstanceID %llu",
             static_cast<unsigned long long>(lumoPlugin->pluginID));
    name = idName;
  }
  if (type != nullptr)
    callback->warning("Texture \"%s\" of type \"%s\" is not supported.", name, type);
  else
    callback->warning("Texture \"%s\" is not supported.", name);
  return 0;
}

int RTTexInterface::getRTTexSourceBump(PluginInterface* texture, const char* a, const char* b,
                                       const char* outputName, ShaderSource& source, OCLData& data) {
  if ((data.flags & OCLData::kBumpSources) == 0 || (data.flags & OCLData::kNoBump) != 0)
    return getRTTexSource(texture, a, b, outputName, source, data);
  // A separate source limits the flatness test to this texture's text; a "bitmap " line already in
  // source would otherwise make a flat colour look sampled.
  ShaderSource generated;
  const int result = getRTTexSource(texture, a, b, outputName, generated, data);
  if (result != 0 && generated.isFlatColor())
    source.append("color 0 0 0 0\n");
  else
    source.append(generated);
  return result;
}

double RTTexInterface::getFrameTimeFromOCLData(OCLData& data) {
  return data.renderer != nullptr ? data.renderer->getFrameTime() : 0.0;
}

void RTTexInterface::printShaderSourceString(ShaderSource& source, const char* format, ...) {
  va_list args;
  va_start(args, format);
  source.printfv(format, args);
  va_end(args);
}

}  // namespace LmUtils
