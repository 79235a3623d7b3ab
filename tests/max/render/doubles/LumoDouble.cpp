// The companion renderer library of the tests: the 22 entries of the renderer bridge, each recording its
// name (and its integer arguments) in a call list that the tests read through lumoDoubleCalls. Objects it
// hands out are fixed markers, never to be used as what they stand for.
#include <cstdio>
#include <string>

#include "lmutils/base/RenderProgressHelper.h"

#define KYX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::string& lumoDoubleLog() {
  static std::string log;
  return log;
}

void lumoDoubleRecord(const char* name, long long a = 0, long long b = 0) {
  char line[160];
  snprintf(line, sizeof line, "%s %lld %lld\n", name, a, b);
  lumoDoubleLog() += line;
}

class LumoDoubleProgress : public LmUtils::RenderProgressHelper {
 public:
  bool isAborted() override { return false; }
  void abort(bool) override { lumoDoubleRecord("progress.abort"); }
  void reportError(const char*) override { lumoDoubleRecord("progress.error"); }
};

LumoDoubleProgress lumoDoubleProgress;
int lumoDoubleMarker[4];

}  // namespace

KYX_EXPORT const char* lumoDoubleCalls() { return lumoDoubleLog().c_str(); }
KYX_EXPORT void lumoDoubleClear() { lumoDoubleLog().clear(); }
KYX_EXPORT void* lumoDoubleMarkerAt(int i) { return &lumoDoubleMarker[i]; }

KYX_EXPORT void kyxLumoPassGlobals(void*, void*, void*, void*) { lumoDoubleRecord("kyxLumoPassGlobals"); }
KYX_EXPORT void kyxLumoInitLumoSpecificGlobals() { lumoDoubleRecord("kyxLumoInitLumoSpecificGlobals"); }
KYX_EXPORT void kyxLumoReleaseLumoSpecificGlobals() { lumoDoubleRecord("kyxLumoReleaseLumoSpecificGlobals"); }
KYX_EXPORT void kyxLumoInitCacheIO(int mask, void*, const char*) { lumoDoubleRecord("kyxLumoInitCacheIO", mask); }
KYX_EXPORT void* getLumoProgressHelper() {
  lumoDoubleRecord("getLumoProgressHelper");
  return static_cast<LmUtils::RenderProgressHelper*>(&lumoDoubleProgress);
}
KYX_EXPORT void* createFireLightsBaseLumoMax(void*, int setting) {
  lumoDoubleRecord("createFireLightsBaseLumoMax", setting);
  return &lumoDoubleMarker[0];
}
KYX_EXPORT void* createVolumeShaderLumoMax(void*, void*) {
  lumoDoubleRecord("createVolumeShaderLumoMax");
  return &lumoDoubleMarker[1];
}
KYX_EXPORT void deleteVolumeShaderLumoMax1(void*) { lumoDoubleRecord("deleteVolumeShaderLumoMax1"); }
KYX_EXPORT void deleteVolumeShaderLumoMax2(void*) { lumoDoubleRecord("deleteVolumeShaderLumoMax2"); }
KYX_EXPORT void* createRenderSpecificData(void*) {
  lumoDoubleRecord("createRenderSpecificData");
  return &lumoDoubleMarker[2];
}
KYX_EXPORT void destroyRenderSpecificData(void*) { lumoDoubleRecord("destroyRenderSpecificData"); }
KYX_EXPORT void* createParticleShaderLumoMax(void*, void*, void*) {
  lumoDoubleRecord("createParticleShaderLumoMax");
  return &lumoDoubleMarker[3];
}
KYX_EXPORT int deleteParticleShaderLumoMax(void*) {
  lumoDoubleRecord("deleteParticleShaderLumoMax");
  return 7;
}
KYX_EXPORT bool acquireMotionBlurSettingsLumo(int t, void*, int* start, int* length, bool* flag) {
  lumoDoubleRecord("acquireMotionBlurSettingsLumo", t);
  *start = t - 80;
  *length = 160;
  *flag = true;
  return true;
}
KYX_EXPORT void getSimulatorTFormIncludingXFormLumo(void*, int t, void*) {
  lumoDoubleRecord("getSimulatorTFormIncludingXFormLumo", t);
}
KYX_EXPORT void setVolumeInstanceTreeMaxTransp(void*) { lumoDoubleRecord("setVolumeInstanceTreeMaxTransp"); }
KYX_EXPORT bool atmosVolumeShadeLumo(void*, void*, const float*, const float*, float* transparency, float*,
                                     float*) {
  lumoDoubleRecord("atmosVolumeShadeLumo");
  transparency[0] = transparency[1] = transparency[2] = 0.5f;
  return true;
}
KYX_EXPORT bool atmosParticleBuildPerFrameData(void*, int t) {
  lumoDoubleRecord("atmosParticleBuildPerFrameData", t);
  return true;
}
KYX_EXPORT void checkLumoAssetPath(char*) { lumoDoubleRecord("checkLumoAssetPath"); }
KYX_EXPORT void getLumoThreadIndex(void*, int* index) {
  lumoDoubleRecord("getLumoThreadIndex");
  *index = 3;
}
KYX_EXPORT void getLumoMotionBlurTime(void*, float* time) {
  lumoDoubleRecord("getLumoMotionBlurTime");
  *time = 0.25f;
}
KYX_EXPORT void* createOceanCameraForLumo(const void*, void*, int, void*, bool, bool) {
  lumoDoubleRecord("createOceanCameraForLumo");
  return nullptr;
}
