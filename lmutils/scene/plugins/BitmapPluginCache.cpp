// The registry's "BitmapBuffer" plug-ins: one per image file and settings, found again for equal requests.
#include <strings.h>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "lmutils/base/ProgressCallback.h"
#include "lmutils/scene/commands/CommandQueue.h"
#include "lmutils/scene/params/DefFloatParam.h"
#include "lmutils/scene/params/DefIntListParam.h"
#include "lmutils/scene/params/DefIntParam.h"
#include "lmutils/scene/params/DefStringParam.h"
#include "lmutils/scene/params/ParamInterfaces.h"
#include "lmutils/scene/plugins/PluginManager.h"
#include "lmutils/scene/plugins/PluginManagerUtilsBase.h"
#include "lmutils/scene/plugins/PluginManagerUtilsState.h"

using namespace LmUtils;

namespace {

// Type name passed to newPlugin for each new bitmap plug-in and required by
// clearBitmapPluginInfoCache before it touches the cache, so the two have to stay the same text.
constexpr const char* kBitmapType = "BitmapBuffer";
constexpr float kBitmapFloatTolerance = 1e-6f;

// The caller chooses what a missing parameter counts as. bitmapMatches passes -1 for filter_type
// and 0 for its other integers, so a plug-in without a filter_type does not match a request for
// filter 0.
int intParam(LumoPlugin* plugin, const char* name, int absent) {
  LumoPluginParameter* p = plugin->getParameter(name);
  return p != nullptr ? p->getInt(0, 0.0) : absent;
}

// A missing parameter counts as 1.0, so a request for gamma 1.0 matches a plug-in that has no
// gamma parameter, while a request for 2.2 does not. The tolerance is absolute, and a NaN on
// either side never matches because the comparison is then false.
bool floatMatches(LumoPlugin* plugin, const char* name, float wanted) {
  LumoPluginParameter* p = plugin->getParameter(name);
  const float value = p != nullptr ? p->getFloat(0, 0.0) : 1.0f;
  return std::fabs(value - wanted) <= kBitmapFloatTolerance;
}

// A text stored as a list of its character codes.
bool codesMatch(LumoPlugin* plugin, const char* name, const char* wanted) {
  LumoPluginParameter* p = plugin->getParameter(name);
  if (p == nullptr) return wanted == nullptr;
  const int length = wanted != nullptr ? static_cast<int>(strlen(wanted)) : 0;
  if (p->getCount(0.0) != length) return false;
  // The cast to unsigned char has to agree with the one newBitmapPlugin uses when it stores the
  // codes. A byte of 0xE9 is stored as 233; compared as a signed char it would be -23 and the text
  // would never be found again.
  for (int i = 0; i < length; ++i)
    if (p->getInt(i, 0.0) != static_cast<unsigned char>(wanted[i])) return false;
  return true;
}

// The colour-space name is stored as a string parameter and compared as one.
bool textMatches(LumoPlugin* plugin, const char* name, const char* wanted) {
  LumoPluginParameter* p = plugin->getParameter(name);
  // Absent matches only absent here. A plug-in made through the overload that passes "raw" carries
  // that text, so a request with a null colour space does not find it.
  if (p == nullptr || wanted == nullptr) return p == nullptr && wanted == nullptr;
  const char* text = p->getString(0, 0.0);
  return text != nullptr && strcmp(text, wanted) == 0;
}

}  // namespace

// Decides whether a cached plug-in can serve a request by reading its parameters back, not by
// remembering the original arguments. fileName must not be null, since it goes straight to
// strcasecmp; newBitmapPlugin returns early for null. The file name is compared without regard to
// case, the other texts exactly.
bool PluginManagerUtilsBase::bitmapMatches(Plugin* plugin, const char* fileName, int filterType,
                                           int frameSequence, int frameOffset, int frameNumber,
                                           float filterBlur, int flags, int colorSpace, float gamma,
                                           const char* rgbColorSpace, const char* psdGroupName,
                                           const char* psdAlphaName, int iflStartFrame, int iflEndCondition,
                                           float iflPlaybackRate) {
  LumoPlugin* lumo = LumoPlugin::fromObject(plugin);
  if (lumo == nullptr) return false;
  LumoPluginParameter* file = lumo->getParameter("file");
  const char* text = file != nullptr ? file->getString(0, 0.0) : nullptr;
  if (text == nullptr || strcasecmp(text, fileName) != 0) return false;
  if (intParam(lumo, "filter_type", -1) != filterType) return false;
  if (intParam(lumo, "frame_sequence", 0) != frameSequence) return false;
  if (!floatMatches(lumo, "filter_blur", filterBlur)) return false;
  // Only the lowest bit of flags takes part in the match. The bit with value 2, which holds back
  // loading, is ignored, so requests that differ only in that bit share one plug-in;
  // newBitmapPlugin turns loading on afterwards if needed.
  if (intParam(lumo, "maya_compatible", 0) != (flags & 1)) return false;
  if (intParam(lumo, "color_space", 0) != colorSpace) return false;
  if (!floatMatches(lumo, "gamma", gamma)) return false;
  if (!textMatches(lumo, "rgb_color_space", rgbColorSpace)) return false;
  if (!codesMatch(lumo, "psd_group_name", psdGroupName)) return false;
  if (!codesMatch(lumo, "psd_alpha_name", psdAlphaName)) return false;
  if (intParam(lumo, "ifl_start_frame", 0) != iflStartFrame) return false;
  if (intParam(lumo, "ifl_end_condition", 0) != iflEndCondition) return false;
  if (!floatMatches(lumo, "ifl_playback_rate", iflPlaybackRate)) return false;
  if (frameSequence != 0) {
    if (intParam(lumo, "frame_offset", 0) != frameOffset) return false;
    if (intParam(lumo, "frame_number", 0) != frameNumber) return false;
  }
  return true;
}

// Takes no RGB colour-space name and forwards "raw" in its place, so its plug-ins are shared with
// callers of the longer overload that pass "raw" themselves.
Plugin* PluginManagerUtilsBase::newBitmapPlugin(const char* fileName, int filterType, int frameSequence,
                                                int frameOffset, int frameNumber, float filterBlur, int flags,
                                                bool& existed, bool recreate, int colorSpace, float gamma,
                                                const char* psdGroupName, const char* psdAlphaName,
                                                int iflStartFrame, int iflEndCondition, float iflPlaybackRate,
                                                const char* namePrefix) {
  return newBitmapPlugin(fileName, filterType, frameSequence, frameOffset, frameNumber, filterBlur, flags,
                         existed, recreate, colorSpace, gamma, "raw", psdGroupName, psdAlphaName,
                         iflStartFrame, iflEndCondition, iflPlaybackRate, namePrefix);
}

// Works in two stages: it looks for a cached plug-in with equal settings and takes over its name,
// or else makes up a new name; then newPlugin is called with that name, and existed tells which
// way to go on. A new plug-in gets all its parameters and a cache entry, while an existing one at
// most has its loading switched on.
Plugin* PluginManagerUtilsBase::newBitmapPlugin(const char* fileName, int filterType, int frameSequence,
                                                int frameOffset, int frameNumber, float filterBlur, int flags,
                                                bool& existed, bool recreate, int colorSpace, float gamma,
                                                const char* rgbColorSpace, const char* psdGroupName,
                                                const char* psdAlphaName, int iflStartFrame,
                                                int iflEndCondition, float iflPlaybackRate,
                                                const char* namePrefix) {
  if (fileName == nullptr) return nullptr;
  char name[512] = "";
  bool matched = false;
  auto& cache = state->bitmapCache;
  // One file name can lead to several entries, one per combination of settings, so the walk goes
  // on until bitmapMatches accepts one. Without a plug-in manager the identifiers cannot be
  // resolved, and the request is treated as new.
  for (auto p = cache.find(fileName); !cache.isEnd(p) && !matched && pluginManager != nullptr;
       p = cache.next(p)) {
    Plugin* cached = pluginManager->getPlugin(cache.getValue(p));
    // The cache holds identifiers and not pointers, so an entry whose plug-in is gone gives null
    // here and is passed over.
    if (cached == nullptr ||
        !bitmapMatches(cached, fileName, filterType, frameSequence, frameOffset, frameNumber, filterBlur,
                       flags, colorSpace, gamma, rgbColorSpace, psdGroupName, psdAlphaName, iflStartFrame,
                       iflEndCondition, iflPlaybackRate))
      continue;
    // Only the name is kept from the match. Going through newPlugin with it lets recreate and
    // existed work the same way for found and new plug-ins.
    snprintf(name, sizeof(name), "%s", cached->getPluginName() != nullptr ? cached->getPluginName() : "");
    matched = true;
  }
  if (!matched) {
    // The gamma part of the name depends on the colour space: 0 gives "1.0", 1 gives the number, 2
    // gives "sRGB", and other values leave it empty.
    char gammaText[128] = "";
    if (colorSpace == 0)
      snprintf(gammaText, sizeof(gammaText), "1.0");
    else if (colorSpace == 1)
      snprintf(gammaText, sizeof(gammaText), "%g", static_cast<double>(gamma));
    else if (colorSpace == 2)
      snprintf(gammaText, sizeof(gammaText), "sRGB");
    // Replaces the punctuation that %g can produce. With colour space 1, gamma 2.2 becomes "2_2",
    // and with the counter at 7 and no prefix the name is "bitmapBuffer_7_g2_2"; a gamma of
    // 0.00001 prints as "1e-05" and becomes "1e_05".
    for (char* c = gammaText; *c != 0; ++c)
      if (*c == '+' || *c == ',' || *c == '-' || *c == '.') *c = '_';
    snprintf(name, sizeof(name), "%sbitmapBuffer_%i_g%s", namePrefix != nullptr ? namePrefix : "",
             state->bitmapNameCounter++, gammaText);
  }
  existed = false;
  Plugin* plugin = newPlugin(name, kBitmapType, existed, recreate, false, false);
  if (plugin == nullptr) return nullptr;
  LumoPlugin* lumo = LumoPlugin::fromObject(plugin);
  if (!existed) {
    if (lumo == nullptr) return plugin;
    // With a factory, the parameter is entered in its set before the plug-in sees it, so it has an
    // owner whether or not the plug-in accepts it.
    auto put = [&](LumoPluginParameter* param) {
      if (factory != nullptr) factory->params.insert(param);
      // A parameter the type does not declare is not kept by the plug-in; without a factory nobody else would
      // free it.
      if (lumo->setParameter(param) == 0 && factory == nullptr) delete param;
    };
    auto* file = new DefStringParam("file", fileName, 0);
    put(file);
    put(new DefIntParam("filter_type", filterType, 0));
    put(new DefIntParam("maya_compatible", flags & 1, 0));
    put(new DefFloatParam("filter_blur", filterBlur, 0));
    // A single image gets neither parameter; bitmapMatches reads an absent frame_sequence as 0.
    if (frameSequence != 0) {
      put(new DefIntParam("frame_offset", frameOffset, 0));
      put(new DefIntParam("frame_sequence", 1, 0));
    }
    put(new DefIntParam("color_space", colorSpace, 0));
    put(new DefFloatParam("gamma", gamma, 0));
    if (rgbColorSpace != nullptr) put(new DefStringParam("rgb_color_space", rgbColorSpace, 0));
    for (auto [paramName, text] :
         {std::pair{"psd_group_name", psdGroupName}, std::pair{"psd_alpha_name", psdAlphaName}}) {
      // A null text leaves the parameter out, while an empty one stores a list of no codes. The
      // difference matters to codesMatch, which does not accept a missing parameter for an empty
      // text.
      if (text == nullptr) continue;
      auto* codes = new DefIntListParam(paramName, 0);
      for (const char* c = text; *c != 0; ++c) codes->setInt(static_cast<unsigned char>(*c), -1, 0.0);
      put(codes);
    }
    put(new DefIntParam("ifl_start_frame", iflStartFrame, 0));
    put(new DefIntParam("ifl_end_condition", iflEndCondition, 0));
    put(new DefFloatParam("ifl_playback_rate", iflPlaybackRate, 0));
    put(new DefIntParam("load_file", (flags & 2) == 0 ? 1 : 0, 0));
    // The cache key is the text read back from the plug-in, the same source
    // clearBitmapPluginInfoCache uses for its lookup. A plug-in that did not keep a file parameter
    // is returned but not cached.
    LumoPluginParameter* stored = lumo->getParameter("file");
    const char* key = stored != nullptr ? stored->getString(0, 0.0) : nullptr;
    if (key != nullptr) cache.insert(key, plugin->pluginID);
    return plugin;
  }
  // The plug-in may have been created with load_file 0 by a request that had bit 2 set. A request
  // without that bit switches loading on; one with it leaves the setting alone, so a shared
  // plug-in is never switched back to not loading here.
  if ((flags & 2) == 0 && lumo != nullptr) {
    LumoPluginParameter* load = lumo->getParameter("load_file");
    auto* settable = load != nullptr ? static_cast<LumoSettableParamInterface*>(
                                           load->getInterface(LumoSettableParamInterface::kInterfaceID))
                                     : nullptr;
    if (settable != nullptr) {
      settable->setBool(1, 0, 0.0);
      // The value was changed directly on the parameter, so the change is logged separately for
      // the command queue.
      if (commandQueue != nullptr) commandQueue->logParamChange(plugin, load);
    }
  }
  return plugin;
}

// Removes the cache entry of one bitmap plug-in; plug-ins of other types and null are ignored.
// Call it while the plug-in is still registered with the manager and still has the file text it
// was cached under: the text is the lookup key, and the identifier must resolve for the entry to
// be recognised.
void PluginManagerUtilsBase::clearBitmapPluginInfoCache(Plugin* plugin) {
  const char* typeName = nullptr;
  if (plugin != nullptr && plugin->getPluginDesc() != nullptr) typeName = plugin->getPluginDesc()->getName();
  if (typeName == nullptr || strcmp(typeName, kBitmapType) != 0) return;
  LumoPlugin* lumo = LumoPlugin::fromObject(plugin);
  LumoPluginParameter* file = lumo != nullptr ? lumo->getParameter("file") : nullptr;
  if (file == nullptr) return;
  const char* text = file->getString(0, 0.0);
  auto& cache = state->bitmapCache;
  for (auto p = cache.find(text); !cache.isEnd(p); p = cache.next(p)) {
    const uint64_t id = cache.getValue(p);
    Plugin* instance = pluginManager != nullptr ? pluginManager->getPlugin(id) : nullptr;
    // An entry whose plug-in no longer exists is reported and left in place; the walk goes on to
    // the other entries of the same file.
    if (instance == nullptr) {
      if (state->progress != nullptr)
        state->progress->warning(
            "No BitmapBuffer plugin found with instance ID %i that corresponds to \"%s\"",
            static_cast<int>(id), text != nullptr ? text : "<unknown>");
      continue;
    }
    // Other entries under this key belong to plug-ins with different settings, so identifiers are
    // compared before erasing. The function returns at once because p must not be advanced after
    // its entry is erased.
    if (instance->pluginID == plugin->pluginID) {
      cache.erase(p);
      return;
    }
  }
}
