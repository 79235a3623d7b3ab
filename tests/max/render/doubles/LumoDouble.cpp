// The companion renderer library of the tests: the 22 entries of the renderer bridge, each recording its
// name (and its integer arguments) in a call list that the tests read through lumoDoubleCalls. The particle
// shader it hands out is a real one (the shading core with the renderer-facing face, as the companion's own
// shader is), so that the particle shader object prepares it; the other objects it hands out are fixed
// markers, never to be used as what they stand for.
#include <cstdio>
#include <new>
#include <string>

#include "lmutils/base/RenderProgressHelper.h"
#include "max/simulator/IParticleShader3dsMax.h"
#include "shading/ParticleShader.h"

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

// The companion's particle shader: its gathering jobs run the record's job routine, and its motion-blur
// answer is the one the renderer handed the record for the frame (off without one).
class LumoDoubleParticleShader : public ParticleShaderBasic, public IParticleShader3dsMax {
 public:
  VolumeShader* getShader() override { return this; }
  IRedodarEVParticleRendData* getRendData() override { return this; }
  ParticleShaderRecord* getRecord() override { return &record; }
  ParticleShaderCommon* getCommon() override { return this; }
  void releaseCommonData() override { releaseParticleData(); }
  const char* getName() override { return "LumoDoubleParticleShader"; }
  void doParallelJob(KYXUtils::Job* job) override {
    if (record.jobRoutine) record.jobRoutine(job, this, record.object);
  }
  void nodePrepared(INode*) override { lumoDoubleRecord("particleShader.nodePrepared"); }
  bool motionBlurInterval(TimeValue t, INode*, const PreparedMotionBlur* prepared, TimeValue* start,
                          TimeValue* length, bool* flag) override {
    *flag = false;
    if (!prepared) {
      *start = *length = t;
      return false;
    }
    *start = prepared->start;
    *length = prepared->length;
    return prepared->on != 0;
  }
  void resetDistanceMode() override { distanceMode = 1; }

  ParticleShaderRecord record;
};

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
KYX_EXPORT IParticleShader3dsMax* createParticleShaderLumoMax(INode* node, Object*, Object* object2) {
  lumoDoubleRecord("createParticleShaderLumoMax");
  auto* shader = new (std::nothrow) LumoDoubleParticleShader();
  if (!shader) return nullptr;
  shader->record.node = node;
  shader->record.object = object2;
  return shader;
}
KYX_EXPORT int deleteParticleShaderLumoMax(IParticleShader3dsMax* shader) {
  lumoDoubleRecord("deleteParticleShaderLumoMax");
  delete shader;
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
