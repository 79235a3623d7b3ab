// The bridge to the companion renderer-integration library "redodarev_lumo.dll" beside the plug-in, which
// serves the maker's renderer. The library is loaded on the first wrapper call and its 22 entries resolved
// by name; each wrapper calls its entry only when the host's production renderer is the maker's (either
// edition, RendererServices.h) and the entry was found, and otherwise runs the scanline implementation of
// this plug-in or does nothing. No other code calls the library.
//
// The library itself is outside this program; the tests build a companion of their own behind the same 22
// names, which records its calls.
#pragma once

#include <cstdint>
#include <string>

#include "platform/host/MaxTypes.h"
#include "platform/win32/Windows.h"

namespace LmUtils {
class RenderProgressHelper;
}
class FrameDataArray;
class INode;
class IParticleShader3dsMax;
class IVolumeShader3dsMax;
class Matrix3;
class MesherCamera;
class Object;
class ObjLightDesc;
class RendGlobalMax;
class ShadeContext;
class VolumeShader;
class ViewExp;
struct GuiThreadRegistry;
class MesherParams;
class IAtmosphereMax;

inline constexpr const char* kRendererBridgeFile = "redodarev_lumo.dll";

// Loads the library once from the plug-in's folder (see loadRendererBridgeFrom); nothing while it is loaded.
void loadRendererBridge();
// Loads "<folder>\redodarev_lumo.dll" (trailing separators of folder removed) unless loaded; on failure
// tries again with the DLL search directory set to the folder of the first plug-in directory entry
// described "Lumo main plug-ins" or "Lumo", restoring the previous search directory afterwards. A failed
// load leaves the bridge unloaded, so the next wrapper tries again.
void loadRendererBridgeFrom(const char16_t* folder);
// The plug-in module's folder (of the module holding this code), without a trailing separator; empty when
// it cannot be named.
std::u16string rendererBridgeModuleFolder();
// "<folder>\<file>" in UTF-8, trailing separators of folder removed: where a companion library beside the
// plug-in is loaded from.
std::string companionLibraryPath(const char16_t* folder, const char* file);
// Whether the library is loaded; its handle (null while not).
bool isRendererBridgeLoaded();
HMODULE rendererBridgeModule();
// Forgets the library (for tests that load another companion; the library itself is not freed, as the
// program never unloads it).
void forgetRendererBridge();
// Whether the host's production renderer is the maker's, in either edition.
bool isMakersRendererCurrent();
// The maker's renderer reports its render mode through a scripting interface it hands out: the function
// kMakerRendererGetModeFunction answers an int. In modes 2 and 3 the particle shaders write neither colour
// nor alpha.
inline constexpr Interface_ID kMakerRendererScriptingInterfaceId(0x4c756d6f, 0x4d6f6465);
inline constexpr FunctionID kMakerRendererGetModeFunction = 0;
inline constexpr int kMakerRendererModeNoParticleOutput = 2;
inline constexpr int kMakerRendererModeNoParticleOutput2 = 3;
// The mode the maker's renderer reports; -1 when the current renderer is not the maker's, hands out no
// scripting interface or answers no int.
int makerRendererScriptingMode();

// The 22 wrappers.
void kyxLumoPassGlobals(HINSTANCE module, RendGlobalMax* globals, FrameDataArray* frames,
                        GuiThreadRegistry* threads);
void kyxLumoInitLumoSpecificGlobals();
void kyxLumoReleaseLumoSpecificGlobals();
void kyxLumoInitCacheIO(int mask, void* reserved, const char* suffix);
LmUtils::RenderProgressHelper* getLumoProgressHelper();
ObjLightDesc* createFireLightsBaseLumoMax(INode* node, int setting);
IVolumeShader3dsMax* createVolumeShaderLumoMax(INode* node, Object* object);
void deleteVolumeShaderLumoMax1(IVolumeShader3dsMax* shader);
void deleteVolumeShaderLumoMax2(VolumeShader* shader);
void* createRenderSpecificData(void* component);
void destroyRenderSpecificData(void* component);
IParticleShader3dsMax* createParticleShaderLumoMax(INode* node, Object* particleShaderObject,
                                                    Object* particleShaderObject2);
int deleteParticleShaderLumoMax(IParticleShader3dsMax* shader);
bool acquireMotionBlurSettingsLumo(TimeValue t, INode* node, TimeValue* start, TimeValue* length, bool* flag);
void getSimulatorTFormIncludingXFormLumo(INode* node, TimeValue t, Matrix3* out);
void setVolumeInstanceTreeMaxTransp(void* component);
// Without the entry the segment stays unshaded (false).
bool atmosVolumeShadeLumo(IAtmosphereMax* atmos, ShadeContext& sc, const float p0[3], const float p1[3],
                          float transparency[3], float second[3], float colour[3]);
// The local per-frame build unless edition A of the maker's renderer is current; false when neither ran.
bool atmosParticleBuildPerFrameData(Object* particleShaderObject, TimeValue t,
                                    bool (*localBuild)(Object*, TimeValue));
void checkLumoAssetPath(char* path);
void getLumoThreadIndex(ShadeContext& sc, int* index);
void getLumoMotionBlurTime(ShadeContext& sc, float* time);
MesherCamera* createOceanCameraForLumo(const MesherParams& mesher, ViewExp* view, TimeValue t, INode* camera,
                                       bool flagA, bool flagB);

// The volume-shader pair by the names its callers know.
IVolumeShader3dsMax* createVolumeShader3dsMax(INode* node, Object* object);
void deleteVolumeShader3dsMax(IVolumeShader3dsMax* shader);
// The simulator's world transform including its XForm gizmos; identity without a node.
Matrix3 getSimulatorTFormIncludingXForm(INode* node, TimeValue t);
// From a frame's grid matrix G (four rows of three floats): [0] grid to world = inverse(G) then the node
// transform, [1] inverse(G), [2] the inverse of [0], [3] G.
struct SimulatorGridTransforms {
  float m[4][12];
};
void getSimulatorGridTransforms(INode* node, TimeValue t, const float gridMatrix[12],
                                SimulatorGridTransforms* out);
