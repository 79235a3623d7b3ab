/*
 * Connects the plug-in to the renderer through a companion library loaded at run time from the
 * folder of this module. loadRendererBridgeFrom resolves the library's functions by name into one
 * shared table, and the public wrappers call through it. Where an entry is null or another
 * renderer is current, wrappers use a scanline or host counterpart, return null or do nothing. The
 * set-up wrappers, from kyxLumoPassGlobals to kyxLumoInitCacheIO, ignore which renderer is
 * current. Those that take a shade context do not load the library themselves and rely on an
 * earlier load. The transform helpers at the end build on these wrappers.
 */
#include "max/render/RendererBridge.h"

#include <atomic>
#include <string>

#include "kyxutils/DllUtils.h"
#include "kyxutils/Log.h"
#include "lmutils/base/Utf.h"
#include "max/render/ParticleShaderScanline.h"
#include "max/render/VolumeShaderScanline.h"
#include "max/runcontrol/scene/MesherCameraMax.h"
#include "max/runcontrol/ui/RendererServices.h"
#include "max/simulator/RenderProgressHelperScanline.h"
#include "max/simulator/SceneQueries.h"
#include "max/simulator/SimNodeFunctions.h"
#include "platform/host/FunctionPublishing.h"
#include "platform/host/Interface.h"
#include "platform/host/Renderer.h"
#include "platform/win32/Module.h"

namespace {

// The entries, in the order of the library's table.
struct BridgeEntries {
  void (*passGlobals)(HINSTANCE, RendGlobalMax*, FrameDataArray*, GuiThreadRegistry*);
  void (*initSpecificGlobals)();
  void (*releaseSpecificGlobals)();
  void (*initCacheIO)(int, void*, const char*);
  LmUtils::RenderProgressHelper* (*progressHelper)();
  ObjLightDesc* (*createFireLights)(INode*, int);
  IVolumeShader3dsMax* (*createVolumeShader)(INode*, Object*);
  void (*deleteVolumeShader1)(IVolumeShader3dsMax*);
  void (*deleteVolumeShader2)(VolumeShader*);
  void* (*createRenderData)(void*);
  void (*destroyRenderData)(void*);
  IParticleShader3dsMax* (*createParticleShader)(INode*, Object*, Object*);
  int (*deleteParticleShader)(IParticleShader3dsMax*);
  bool (*motionBlurSettings)(TimeValue, INode*, TimeValue*, TimeValue*, bool*);
  void (*simulatorTForm)(INode*, TimeValue, Matrix3*);
  void (*setTreeTransp)(void*);
  bool (*atmosShade)(IAtmosphereMax*, ShadeContext*, const float*, const float*, float*, float*, float*);
  bool (*particleBuild)(Object*, TimeValue);
  void (*checkAssetPath)(char*);
  void (*threadIndex)(ShadeContext*, int*);
  void (*motionBlurTime)(ShadeContext*, float*);
  MesherCamera* (*oceanCamera)(const MesherParams*, ViewExp*, TimeValue, INode*, bool, bool);
};

// Position is the only link between a name and its function pointer: name i fills field i of
// BridgeEntries. Two swapped names still compile and pass the assertions below, but calls would
// then go through a pointer of the wrong type. A new entry goes to the same place in both lists
// and raises kBridgeEntryCount.
const char* const kBridgeEntryNames[] = {
    "kyxLumoPassGlobals",
    "kyxLumoInitLumoSpecificGlobals",
    "kyxLumoReleaseLumoSpecificGlobals",
    "kyxLumoInitCacheIO",
    "getLumoProgressHelper",
    "createFireLightsBaseLumoMax",
    "createVolumeShaderLumoMax",
    "deleteVolumeShaderLumoMax1",
    "deleteVolumeShaderLumoMax2",
    "createRenderSpecificData",
    "destroyRenderSpecificData",
    "createParticleShaderLumoMax",
    "deleteParticleShaderLumoMax",
    "acquireMotionBlurSettingsLumo",
    "getSimulatorTFormIncludingXFormLumo",
    "setVolumeInstanceTreeMaxTransp",
    "atmosVolumeShadeLumo",
    "atmosParticleBuildPerFrameData",
    "checkLumoAssetPath",
    "getLumoThreadIndex",
    "getLumoMotionBlurTime",
    "createOceanCameraForLumo",
};
constexpr int kBridgeEntryCount = 22;
static_assert(sizeof(kBridgeEntryNames) / sizeof(kBridgeEntryNames[0]) == kBridgeEntryCount);
// Holds only while every field is a single pointer without padding, which is what lets the loader
// fill the struct as an array of void*.
static_assert(sizeof(BridgeEntries) == kBridgeEntryCount * sizeof(void*));

struct BridgeState {
  // Non-null means the library is loaded and the table below has been filled from it.
  std::atomic<HMODULE> module{nullptr};
  BridgeEntries entries{};
};

// Held inside the function so that it exists at the first call, even one made while other static
// objects are still being set up.
BridgeState& bridge() {
  static BridgeState state;
  return state;
}

const BridgeEntries& entries() {
  return bridge().entries;
}

// Loaded, then whether the maker's renderer is current: the test of every wrapper with a fallback.
bool bridgeServes(const void* entry) {
  loadRendererBridge();
  return entry && isMakersRendererCurrent();
}

// The first call only measures. The buffer has one byte more than the text for the terminator,
// which the resize then drops.
std::string bridgeUtf8(const std::u16string& text) {
  const int n = LmUtils::utf16ToUtf8(text.c_str(), nullptr, 0);
  std::string out(size_t(n) + 1, '\0');
  LmUtils::utf16ToUtf8(text.c_str(), out.data(), n + 1);
  out.resize(size_t(n));
  return out;
}

HMODULE bridgeTryLoad(const std::string& path) {
  HMODULE module = nullptr;
  KYXUtils::dllLoad(module, path.c_str());
  return module;
}

}  // namespace

std::u16string rendererBridgeModuleFolder() {
  HMODULE self = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(&rendererBridgeModuleFolder), &self))
    return {};
  // Read wide, so that a plug-in folder with letters outside the ANSI code page is still found.
  char16_t path[1024] = {};
  const DWORD length = GetModuleFileNameW(self, path, 1024);
  // A result of 1024 means that the path was cut off to fit the buffer; it is refused, since its
  // folder could be wrong.
  if (length == 0 || length >= 1024) return {};
  std::u16string text(path, length);
  // Either kind of slash ends the folder: C:\plug\x.dlm gives C:\plug, without the trailing
  // separator.
  const size_t cut = text.find_last_of(u"\\/");
  if (cut == std::u16string::npos) return {};
  text.resize(cut);
  return text;
}

// Trailing separators are removed first, so that exactly one stands before the file name whether
// the folder is given as C:\plug or C:\plug\. A null folder counts as an empty one.
std::string companionLibraryPath(const char16_t* folderText, const char* file) {
  std::u16string folder = folderText ? folderText : u"";
  while (!folder.empty() && (folder.back() == u'\\' || folder.back() == u'/')) folder.pop_back();
  return bridgeUtf8(folder) + "\\" + file;
}

void loadRendererBridge() {
  if (bridge().module.load()) return;
  const std::u16string folder = rendererBridgeModuleFolder();
  loadRendererBridgeFrom(folder.c_str());
}

// Tries the library's path as it is first. If that fails, it looks for the renderer in the host's
// plug-in list and tries the same path again with the renderer's folder on the DLL search path.
// After a failure the module stays null, so the next wrapper that loads starts over.
void loadRendererBridgeFrom(const char16_t* folderText) {
  BridgeState& state = bridge();
  if (state.module.load()) return;
  const std::string path = companionLibraryPath(folderText, kRendererBridgeFile);
  HMODULE module = bridgeTryLoad(path);
  if (module) {
    KYXUtils::logMessage(0, "Loaded %s\n", path.c_str());
  } else {
    KYXUtils::logMessage(2, "Could not load %s, maybe Lumo was installed after Kestrix\n", path.c_str());
    Interface* ip = GetCOREInterface();
    const int n = ip ? ip->GetPlugInEntryCount() : 0;
    for (int i = 0; i < n; ++i) {
      const MCHAR* description = ip->GetPlugInDesc(i);
      if (!description) continue;
      const std::u16string d(description);
      // The description must match one of the two texts exactly. Only the first match is tried, as
      // the loop ends after it.
      if (d != u"Lumo main plug-ins" && d != u"Lumo") continue;
      const MCHAR* entryFolder = ip->GetPlugInDir(i);
      const std::u16string lumoFolder = entryFolder ? entryFolder : u"";
      char16_t old[1024] = {};
      const DWORD oldLength = GetDllDirectoryW(1024, old);
      // GetDllDirectoryW returns 0 when no folder is set and the needed size when the buffer is
      // too small, so only a length in between means that old holds a whole path.
      const bool hadOld = oldLength > 0 && oldLength < 1024;
      SetDllDirectoryW(lumoFolder.c_str());
      KYXUtils::logMessage(0, "Set Lumo DLL search path from plugin.ini to %s; old path was %s\n",
                           bridgeUtf8(lumoFolder).c_str(), hadOld ? bridgeUtf8(old).c_str() : "");
      // The file is the same as before; what has changed is where Windows looks for the libraries
      // it depends on.
      module = bridgeTryLoad(path);
      if (module)
        KYXUtils::logMessage(0, "Loaded %s\n", path.c_str());
      else
        KYXUtils::logMessage(
            2, "Could not load %s even with Lumo path from plugin.ini. Rendering with Lumo will crash!\n",
            path.c_str());
      if (hadOld) SetDllDirectoryW(old);
      break;
    }
  }
  // The slots are written even when the load failed: they all become null, which is what the
  // wrappers test before they call.
  void** slots = reinterpret_cast<void**>(&state.entries);
  for (int i = 0; i < kBridgeEntryCount; ++i)
    slots[i] = module ? reinterpret_cast<void*>(KYXUtils::dllGetProc(module, kBridgeEntryNames[i])) : nullptr;
  // Stored after the slots are filled, because loadRendererBridge takes a non-null module as the
  // sign that the table is ready.
  state.module.store(module);
}

bool isRendererBridgeLoaded() {
  return bridge().module.load() != nullptr;
}

HMODULE rendererBridgeModule() {
  return bridge().module.load();
}

// Clears the handle and the table but does not unload the library. Whoever still needs the handle
// must take it from rendererBridgeModule before, and a later call that loads will resolve
// everything again.
void forgetRendererBridge() {
  BridgeState& state = bridge();
  state.module.store(nullptr);
  state.entries = BridgeEntries{};
}

// Either of the maker's two renderer classes counts. The host is asked on each call, so the answer
// follows a change of renderer between calls.
bool isMakersRendererCurrent() {
  Interface* ip = GetCOREInterface();
  Renderer* renderer = ip ? ip->GetCurrentRenderer() : nullptr;
  if (!renderer) return false;
  const Class_ID id = renderer->ClassID();
  return id == kMakerRendererClassId || id == kMakerRenderer2ClassId;
}

// Returns -1 for each way of failing: another renderer, no scripting interface, a failed call or a
// result that is not an integer. The current renderer is used without a null test because the
// first check has already ruled null out.
int makerRendererScriptingMode() {
  if (!isMakersRendererCurrent()) return -1;
  auto* fpi = dynamic_cast<FPInterface*>(
      GetCOREInterface()->GetCurrentRenderer()->GetInterface(kMakerRendererScriptingInterfaceId));
  if (!fpi) return -1;
  FPValue result;
  if (fpi->Invoke(kMakerRendererGetModeFunction, result) != FPS_OK || result.type != TYPE_INT) return -1;
  return result.i;
}

// Tests only the entry and not the current renderer, so the library gets the globals even while
// another renderer is selected. The next three wrappers work the same way.
void kyxLumoPassGlobals(HINSTANCE module, RendGlobalMax* globals, FrameDataArray* frames,
                        GuiThreadRegistry* threads) {
  loadRendererBridge();
  if (entries().passGlobals) entries().passGlobals(module, globals, frames, threads);
}

void kyxLumoInitLumoSpecificGlobals() {
  loadRendererBridge();
  if (entries().initSpecificGlobals) entries().initSpecificGlobals();
}

void kyxLumoReleaseLumoSpecificGlobals() {
  loadRendererBridge();
  if (entries().releaseSpecificGlobals) entries().releaseSpecificGlobals();
}

void kyxLumoInitCacheIO(int mask, void* reserved, const char* suffix) {
  loadRendererBridge();
  if (entries().initCacheIO) entries().initCacheIO(mask, reserved, suffix);
}

// The fallback is one static object shared by all callers, so the returned helper must not be
// deleted.
LmUtils::RenderProgressHelper* getLumoProgressHelper() {
  if (bridgeServes(reinterpret_cast<const void*>(entries().progressHelper)))
    return entries().progressHelper();
  static RenderProgressHelperScanline scanline;
  return &scanline;
}

// There is no local counterpart, so callers must be ready for null whenever the library does not
// serve the call.
ObjLightDesc* createFireLightsBaseLumoMax(INode* node, int setting) {
  if (bridgeServes(reinterpret_cast<const void*>(entries().createFireLights)))
    return entries().createFireLights(node, setting);
  return nullptr;
}

// The fallback is the scanline shader, so a scene can render its volumes without the maker's
// renderer. deleteVolumeShaderLumoMax1 picks its route by the same kind of test.
IVolumeShader3dsMax* createVolumeShaderLumoMax(INode* node, Object* object) {
  if (bridgeServes(reinterpret_cast<const void*>(entries().createVolumeShader)))
    return entries().createVolumeShader(node, object);
  return VolumeShaderScanline::create(node, object);
}

void deleteVolumeShaderLumoMax1(IVolumeShader3dsMax* shader) {
  if (bridgeServes(reinterpret_cast<const void*>(entries().deleteVolumeShader1))) {
    entries().deleteVolumeShader1(shader);
    return;
  }
  delete shader;
}

void deleteVolumeShaderLumoMax2(VolumeShader* shader) {
  if (bridgeServes(reinterpret_cast<const void*>(entries().deleteVolumeShader2))) {
    entries().deleteVolumeShader2(shader);
    return;
  }
  delete shader;
}

// Null is the normal answer under other renderers, where destroyRenderSpecificData likewise does
// nothing.
void* createRenderSpecificData(void* component) {
  if (bridgeServes(reinterpret_cast<const void*>(entries().createRenderData)))
    return entries().createRenderData(component);
  return nullptr;
}

void destroyRenderSpecificData(void* component) {
  if (bridgeServes(reinterpret_cast<const void*>(entries().destroyRenderData)))
    entries().destroyRenderData(component);
}

IParticleShader3dsMax* createParticleShaderLumoMax(INode* node, Object* object, Object* object2) {
  if (bridgeServes(reinterpret_cast<const void*>(entries().createParticleShader)))
    return entries().createParticleShader(node, object, object2);
  return ParticleShaderScanline::create(node, object, object2);
}

// On the local route the result tells whether there was a shader to delete: 0 for null, 1 after
// deleting. On the other route it is whatever the library returns.
int deleteParticleShaderLumoMax(IParticleShader3dsMax* shader) {
  if (bridgeServes(reinterpret_cast<const void*>(entries().deleteParticleShader)))
    return entries().deleteParticleShader(shader);
  if (!shader) return 0;
  delete shader;
  return 1;
}

// Both routes take the same arguments and fill the same three outputs, so the caller need not know
// which renderer answered.
bool acquireMotionBlurSettingsLumo(TimeValue t, INode* node, TimeValue* start, TimeValue* length,
                                   bool* flag) {
  if (bridgeServes(reinterpret_cast<const void*>(entries().motionBlurSettings)))
    return entries().motionBlurSettings(t, node, start, length, flag);
  return getRenderMotionBlurInterval(t, node, start, length, flag);
}

void getSimulatorTFormIncludingXFormLumo(INode* node, TimeValue t, Matrix3* out) {
  if (bridgeServes(reinterpret_cast<const void*>(entries().simulatorTForm))) {
    entries().simulatorTForm(node, t, out);
    return;
  }
  *out = hostSimulatorTransform(node, t);
}

void setVolumeInstanceTreeMaxTransp(void* component) {
  if (bridgeServes(reinterpret_cast<const void*>(entries().setTreeTransp)))
    entries().setTreeTransp(component);
}

bool atmosVolumeShadeLumo(IAtmosphereMax* atmos, ShadeContext& sc, const float p0[3], const float p1[3],
                          float transparency[3], float second[3], float colour[3]) {
  // The effect calls this only once it saw the maker's shade context; a library without the entry leaves
  // the segment unshaded rather than calling nothing.
  if (!entries().atmosShade) return false;
  return entries().atmosShade(atmos, &sc, p0, p1, transparency, second, colour);
}

// Stricter than the other wrappers: only the first of the maker's two renderer classes uses the
// library. With the second class, as with any other renderer, localBuild does the work, and
// without a localBuild the result is false.
bool atmosParticleBuildPerFrameData(Object* particleShaderObject, TimeValue t,
                                    bool (*localBuild)(Object*, TimeValue)) {
  loadRendererBridge();
  Interface* ip = GetCOREInterface();
  Renderer* renderer = ip ? ip->GetCurrentRenderer() : nullptr;
  if (entries().particleBuild && renderer && renderer->ClassID() == kMakerRendererClassId)
    return entries().particleBuild(particleShaderObject, t);
  return localBuild ? localBuild(particleShaderObject, t) : false;
}

void checkLumoAssetPath(char* path) {
  if (bridgeServes(reinterpret_cast<const void*>(entries().checkAssetPath))) entries().checkAssetPath(path);
}

// Leaves index untouched when the library does not serve the call, so the caller must set a
// default before. getLumoMotionBlurTime treats its time the same way.
void getLumoThreadIndex(ShadeContext& sc, int* index) {
  if (entries().threadIndex && isMakersRendererCurrent()) entries().threadIndex(&sc, index);
}

void getLumoMotionBlurTime(ShadeContext& sc, float* time) {
  if (entries().motionBlurTime && isMakersRendererCurrent()) entries().motionBlurTime(&sc, time);
}

// The library takes the mesher parameters by pointer, the local function by reference and in
// another order; the two flags keep their order in both.
MesherCamera* createOceanCameraForLumo(const MesherParams& mesher, ViewExp* view, TimeValue t, INode* camera,
                                       bool flagA, bool flagB) {
  if (bridgeServes(reinterpret_cast<const void*>(entries().oceanCamera)))
    return entries().oceanCamera(&mesher, view, t, camera, flagA, flagB);
  return createMesherCamera(camera, view, t, mesher, flagA, flagB);
}

IVolumeShader3dsMax* createVolumeShader3dsMax(INode* node, Object* object) {
  return createVolumeShaderLumoMax(node, object);
}

void deleteVolumeShader3dsMax(IVolumeShader3dsMax* shader) {
  deleteVolumeShaderLumoMax1(shader);
}

// Value-returning form of the wrapper above it; bridgeQueriesInstalled hands it out as the
// transform query.
Matrix3 getSimulatorTFormIncludingXForm(INode* node, TimeValue t) {
  Matrix3 m;
  getSimulatorTFormIncludingXFormLumo(node, t, &m);
  return m;
}

// Builds the four matrices that lead between grid, node and world space. As an example, let G move
// by 5 in x and the node by 10: invG moves by -5, gridToWorld by -5 + 10 = 5 and worldToGrid by
// -5, so grid point 5 lies at node point 0 and world point 10.
void getSimulatorGridTransforms(INode* node, TimeValue t, const float g[12], SimulatorGridTransforms* out) {
  Matrix3 G;
  // The 12 floats are four rows of three, with the translation last: row 3 reads g[9], g[10] and
  // g[11].
  for (int r = 0; r < 4; ++r) G.SetRow(r, Point3(g[3 * r], g[3 * r + 1], g[3 * r + 2]));
  const Matrix3 nodeTm = getSimulatorTFormIncludingXForm(node, t);
  const Matrix3 invG = Inverse(G);
  // The host's matrices act on row vectors, so the left factor applies first: grid to node space,
  // then node to world. Swapping the two would give another transform as soon as either one
  // rotates or scales.
  const Matrix3 gridToWorld = invG * nodeTm;
  const Matrix3 worldToGrid = Inverse(gridToWorld);
  // This order fixes the meaning of out->m: 0 is grid to world, 1 grid to node, 2 world to grid
  // and 3 node to grid. Readers of the struct depend on it.
  const Matrix3* ms[4] = {&gridToWorld, &invG, &worldToGrid, &G};
  for (int k = 0; k < 4; ++k)
    for (int r = 0; r < 4; ++r) {
      const Point3 row = ms[k]->GetRow(r);
      out->m[k][3 * r] = row.x;
      out->m[k][3 * r + 1] = row.y;
      out->m[k][3 * r + 2] = row.z;
    }
}

namespace {

// Installed as the program starts: the scene bodies and the helper objects ask through the bridge.
[[maybe_unused]] const bool bridgeQueriesInstalled =
    (setRendererBridgeQueries({getSimulatorTFormIncludingXForm, checkLumoAssetPath}), true);

}  // namespace
