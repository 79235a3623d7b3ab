/*
 * Binds a companion library at run time by looking up five named functions in it, and keeps them
 * with the module handle in one process-wide record that the load fills and later calls read. The
 * attach path has a fixed order: test for the host plug-in, load the library, then ask it about
 * the version. A load hands over the frame loader first, then collects three class descriptors,
 * then has the operators registered.
 */
#include "max/render/ThinkingParticlesBridge.h"

#include <string>

#include "cache/BasicFrameLoader.h"
#include "gui/win32/MessageBox.h"
#include "kyxutils/DllUtils.h"
#include "kyxutils/Log.h"
#include "max/render/RendererBridge.h"
#include "max/simulator/KestrixIds.h"
#include "platform/host/ClassDesc.h"
#include "platform/host/ClassDirectory.h"
#include "platform/host/Interface.h"
#include "platform/host/Notify.h"
#include "platform/win32/Dialogs.h"

namespace {

using GetTPOperatorsClassDescFn = void (*)(ClassDesc** first, ClassDesc** second, ClassDesc** third);
using RegisterTPOperatorsFn = void (*)();
using SetFrameLoaderFn = void (*)(BasicFrameLoader* loader);
using IsTPVersionSupportedFn = bool (*)();
using ReleaseCachedFramesFn = void (*)(void* param, NotifyInfo* info);

// Filled as a whole or left empty: the load stores it only once all five functions are found, so a
// non-null module means that each pointer can be called.
struct TPBridgeState {
  HMODULE module = nullptr;
  GetTPOperatorsClassDescFn getTPOperatorsClassDesc = nullptr;
  RegisterTPOperatorsFn registerTPOperators = nullptr;
  SetFrameLoaderFn setFrameLoader = nullptr;
  IsTPVersionSupportedFn isTPVersionSupported = nullptr;
  ReleaseCachedFramesFn releaseCachedFrames = nullptr;
};

TPBridgeState& tpBridge() {
  static TPBridgeState state;
  return state;
}

// The cast is unchecked, so Fn must match the signature of the function exported under that name.
// The caller tests the result for null.
template <class Fn>
Fn tpEntry(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(KYXUtils::dllGetProc(module, name));
}

}  // namespace

bool isThinkingParticlesPresent() {
  if (ClassDirectory::GetClassDirectory().FindClass(GEOMOBJECT_CLASS_ID,
                                                    KestrixIds::kThinkingParticlesClassId))
    return true;
  Interface* ip = GetCOREInterface();
  static const std::u16string product = u"thinkingParticles";
  for (int i = 0, n = ip ? ip->GetPlugInEntryCount() : 0; i < n; ++i) {
    const MCHAR* description = ip->GetPlugInDesc(i);
    // A prefix match in which case counts. A description shorter than the product name compares
    // unequal instead of throwing, since the start position is 0.
    if (description && std::u16string(description).compare(0, product.size(), product) == 0) return true;
  }
  return false;
}

bool loadThinkingParticlesBridge(KYXUtils::KyxArray<ClassDesc*>& classes) {
  const std::u16string folder = rendererBridgeModuleFolder();
  return loadThinkingParticlesBridgeFrom(folder.c_str(), classes);
}

bool loadThinkingParticlesBridgeFrom(const char16_t* folderText, KYXUtils::KyxArray<ClassDesc*>& classes) {
  TPBridgeState& state = tpBridge();
  // A second load is refused, which keeps the descriptors from being appended twice; false here
  // does not mean that the library is absent.
  if (state.module) return false;
  const std::string path = companionLibraryPath(folderText, kThinkingParticlesBridgeFile);
  HMODULE module = nullptr;
  if (!KYXUtils::dllLoad(module, path.c_str())) return false;
  TPBridgeState loaded;
  loaded.getTPOperatorsClassDesc = tpEntry<GetTPOperatorsClassDescFn>(module, "getTPOperatorsClassDesc");
  loaded.registerTPOperators = tpEntry<RegisterTPOperatorsFn>(module, "registerTPOperators");
  loaded.setFrameLoader = tpEntry<SetFrameLoaderFn>(module, "setFrameLoader");
  loaded.isTPVersionSupported = tpEntry<IsTPVersionSupportedFn>(module, "isTPVersionSupported");
  loaded.releaseCachedFrames = tpEntry<ReleaseCachedFramesFn>(module, "releaseCachedFrames");
  if (!loaded.getTPOperatorsClassDesc || !loaded.registerTPOperators || !loaded.setFrameLoader ||
      !loaded.isTPVersionSupported || !loaded.releaseCachedFrames) {
    KYXUtils::dllFree(module);
    return false;
  }
  // The library keeps the loader for its life, which may outlast any load of ours; the loader holds no state,
  // so one for the whole process serves every load.
  static BasicFrameLoaderImpl loader;
  loaded.module = module;
  state = loaded;
  state.setFrameLoader(&loader);
  ClassDesc* descriptors[3] = {nullptr, nullptr, nullptr};
  state.getTPOperatorsClassDesc(&descriptors[0], &descriptors[1], &descriptors[2]);
  // With five classes already listed, the new ones take indices 5 to 7.
  const int before = classes.count;
  if (classes.setSize(before + 3))
    for (int i = 0; i < 3; ++i) classes[before + i] = descriptors[i];
  state.registerTPOperators();
  return true;
}

bool isTPVersionSupported() {
  const TPBridgeState& state = tpBridge();
  return !state.isTPVersionSupported || state.isTPVersionSupported();
}

void attachThinkingParticlesBridge(KYXUtils::KyxArray<ClassDesc*>& classes) {
  if (!isThinkingParticlesPresent()) return;
  // The version is asked only after a load in this same call, so a failed or refused load shows no
  // warning.
  if (loadThinkingParticlesBridge(classes) && !isTPVersionSupported())
    showMessageBox(kThinkingParticlesVersionWarning, MB_OK | MB_ICONEXCLAMATION);
}

void releaseThinkingParticlesFrames(void* param, NotifyInfo* info) {
  if (ReleaseCachedFramesFn release = tpBridge().releaseCachedFrames) release(param, info);
}

bool isThinkingParticlesBridgeLoaded() {
  return tpBridge().module != nullptr;
}

HMODULE thinkingParticlesBridgeModule() {
  return tpBridge().module;
}

void forgetThinkingParticlesBridge() {
  // Handle and functions go null together, so the next load passes its guard and binds afresh.
  tpBridge() = TPBridgeState();
}
