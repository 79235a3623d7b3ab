// The library's entry points for the host: what it is, its classes, the SDK version it was built for, and
// its process entry, which brings the plug-in's process-wide services up at attach and down at detach.
#include <new>

#include "cache/CacheIO.h"
#include "gui/win32/CDiagramControl.h"
#include "gui/win32/GradientControl.h"
#include "gui/win32/GuiThreadRegistry.h"
#include "gui/win32/WebStaticData.h"
#include "kyxutils/KyxParallel.h"
#include "kyxutils/Log.h"
#include "kyxutils/MeshDistanceMeasurerDll.h"
#include "lmutils/base/WinThreadManager.h"
#include "max/descriptors/ClassRegistry.h"
#include "max/helpers/CenterOfMassHelper.h"
#include "max/helpers/HelperDescriptors.h"
#include "max/render/RendGlobalMax.h"
#include "max/render/RenderDescriptors.h"
#include "max/render/RendererBridge.h"
#include "max/render/ThinkingParticlesBridge.h"
#include "max/runcontrol/ui/HostStartup.h"
#include "max/simulator/MAXScriptEditor.h"
#include "max/simulator/BaseObjMax.h"
#include "max/simulator/PreviewGlobals.h"
#include "max/simulator/SceneHandlers.h"
#include "max/simulator/ScriptFunctions.h"
#include "max/simulator/SimulatorDescriptors.h"
#include "max/toolbar/KyxPropertyListerMax.h"
#include "max/toolbar/ToolBarDescriptor.h"
#include "max/toolbar/ToolBarServices.h"
#include "max/viewport/ExportPrtStartup.h"
#include "platform/host/ClassDesc.h"
#include "platform/host/Interface.h"
#include "platform/host/Notify.h"
#include "platform/win32/Gdi.h"
#include "platform/win32/WinUser.h"
#include "sim/core/frame/FrameDataArray.h"

#define KYX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The host SDK's version word of 3ds Max 2022.
constexpr ULONG kHostSdkVersion = 0x5DC03C00;
constexpr DWORD kProcessDetach = 0;
constexpr DWORD kProcessAttach = 1;

// The class table is filled while the library loads, before the host asks for any class; each folder hands
// over the getters of its own classes. The toolbar's presets and quick setups are installed with them, before
// any simulator makes its preset tables.
[[maybe_unused]] const bool classTableFilled = [] {
  registerSimulatorClasses();
  registerHelperClasses();
  registerRenderClasses();
  registerToolBarClass();
  registerToolBarServices();
  return true;
}();
// Both cache-I/O libraries: Field3D (bit 0) and OpenVDB (bit 1).
constexpr int kAllCacheIOLibraries = 3;
constexpr int kIconResource = 140;

HINSTANCE pluginModule = nullptr;
LmUtils::WinThreadManager* threadManager = nullptr;

void registerNotifications() {
  RegisterNotification(BaseObjMax::onUnitsChanged, nullptr, NOTIFY_UNITS_CHANGE);
  RegisterNotification(BaseObjMax::logHostShutdown, nullptr, NOTIFY_SYSTEM_SHUTDOWN);
  RegisterNotification(rebindParticleGroupPlaceholders, nullptr, NOTIFY_FILE_POST_OPEN);
  const int sceneChanges[4] = {NOTIFY_FILE_PRE_OPEN, NOTIFY_SYSTEM_PRE_RESET, NOTIFY_SYSTEM_SHUTDOWN,
                               NOTIFY_SYSTEM_PRE_NEW};
  for (int code : sceneChanges) RegisterNotification(releaseSceneSimulations, nullptr, code);
  for (int code : sceneChanges) RegisterNotification(releaseThinkingParticlesFrames, nullptr, code);
  RegisterNotification(moveCacheFilesOnRename, nullptr, NOTIFY_NODE_RENAMED);
  RegisterNotification(createScriptFunctions, nullptr, NOTIFY_MAXSCRIPT_READY);
  RegisterNotification(createCenterOfMassScriptFunctions, nullptr, NOTIFY_MAXSCRIPT_READY);
  RegisterNotification(onPreRender, nullptr, NOTIFY_PRE_RENDER);
  RegisterNotification(onPostRender, nullptr, NOTIFY_POST_RENDER);
  RegisterNotification(onRenderPreEval, nullptr, NOTIFY_RENDER_PREEVAL);
  RegisterNotification(storeAllSimScripts, nullptr, NOTIFY_FILE_PRE_SAVE);
  RegisterNotification(onSystemStartup, nullptr, NOTIFY_SYSTEM_STARTUP);
  RegisterNotification(registerExportParticlesPrimitive, nullptr, NOTIFY_SYSTEM_STARTUP);
  RegisterNotification(createConvertToLiquidFunction, nullptr, NOTIFY_MAXSCRIPT_READY);
}

void registerWindowClass(const char16_t* name, UINT style, HBRUSH background, HICON icon, HCURSOR cursor) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = style;
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = pluginModule;
  wc.hIcon = icon;
  wc.hIconSm = icon;
  wc.hCursor = cursor;
  wc.hbrBackground = background;
  wc.lpszClassName = name;
  RegisterClassExW(&wc);
}

// The widget kit's controls, the diagram container and the link control. Their windows are made by the
// rollouts of the interactive host only.
void registerControlClasses() {
  KYXUtils::GradientControl::registerWindowClass(pluginModule);
  KYXUtils::CDiagramControl::registerWindowClass(pluginModule);
  registerWindowClass(u"RedodarEVDiagramContainerClass", CS_HREDRAW | CS_VREDRAW | CS_OWNDC, nullptr,
                      LoadIconW(pluginModule, MAKEINTRESOURCEW(kIconResource)),
                      LoadCursorW(nullptr, IDC_ARROW));
  // The About dialog's logo shows no links, so the link control needs no link cursor.
  KYXUtils::registerWebStaticClass(pluginModule, nullptr);
}

void attach(HINSTANCE module) {
  pluginModule = module;
  KYXUtils::initLogFile();
  ClassicGPUPreviewMaxWindow& preview = classicGPUPreviewWindow();
  GetCOREInterface()->RegisterViewWindow(&preview);
  GetCOREInterface()->RegisterRedrawViewsCallback(&preview);
  registerNotifications();
  registerControlClasses();
  if (loadFieldIODll(kAllCacheIOLibraries, nullptr, "kyx") != kAllCacheIOLibraries)
    KYXUtils::logMessage(2, "Some 3rd party cache load libraries could not be loaded!\n");
  KYXUtils::MeshDistanceMeasurerDll::load();
  // A manager that exists already (another user of the parallel-job framework made it) is kept.
  LmUtils::ThreadManager* manager = KYXUtils::getGlobalThreadManager();
  if (!manager && !threadManager) manager = threadManager = LmUtils::newWinThreadManager();
  KYXUtils::logMessage(0, "MAX::DLL_PROCESS_ATTACH setGlobalThreadManager\n");
  KYXUtils::setGlobalThreadManager(manager ? manager : threadManager);
  setRendGlobals(new (std::nothrow) RendGlobalMax);
  FrameDataArray* frames = getFrameDataArray();
  GuiThreadRegistry* threads = getGuiThreadRegistry();
  kyxLumoPassGlobals(module, getRendGlobals(), frames, threads);
  kyxLumoInitLumoSpecificGlobals();
  kyxLumoInitCacheIO(kAllCacheIOLibraries, nullptr, "kyx");
  registerMainUIThread();
  attachThinkingParticlesBridge(dynamicClassList());
}

void detach() {
  // The lister's window runs on a worker of the thread manager let go below, and on the lister freed after.
  stopListerAtUnload();
  KYXUtils::MeshDistanceMeasurerDll::unload();
  KYXUtils::unregisterWebStaticClass();
  KYXUtils::logMessage(0, "MAX::DLL_PROCESS_DETACH releaseGlobalThreadManager\n");
  KYXUtils::releaseGlobalThreadManager();
  kyxLumoReleaseLumoSpecificGlobals();
  delete threadManager;
  threadManager = nullptr;
  delete getRendGlobals();
  setRendGlobals(nullptr);
}

}  // namespace

KYX_EXPORT const MCHAR* LibDescription() {
  return u"RedodarEV";
}

KYX_EXPORT int LibNumberClasses() {
  return classDescriptorCount();
}

KYX_EXPORT ClassDesc* LibClassDesc(int i) {
  return classDescriptorAt(i);
}

KYX_EXPORT ULONG LibVersion() {
  return kHostSdkVersion;
}

// The host must not defer loading the library.
KYX_EXPORT ULONG CanAutoDefer() {
  return 0;
}

// Every reason succeeds, also when a library or a service failed to come up.
KYX_EXPORT BOOL DllMain(HINSTANCE module, DWORD reason, void* reserved) {
  (void)reserved;
  if (reason == kProcessAttach) attach(module);
  if (reason == kProcessDetach) detach();
  return TRUE;
}
