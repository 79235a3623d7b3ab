// The renderer-facing face of a particle shader, by which the particle shader object and the companion
// renderer library handle a shader without knowing its class. Made and deleted only by the renderer bridge;
// the scanline shader (max/render) implements it.
#pragma once

#include "platform/host/MaxTypes.h"

namespace KYXUtils {
class Job;
}

class INode;
class IRedodarEVParticleRendData;
class Object;
class ParticleShaderCommon;
class Texmap;
class VolumeShader;
struct PreparedMotionBlur;

// What the particle shader object keeps for one shader: the node, the object, the texture slots with their
// transforms and box, and the sampling time.
struct ParticleShaderRecord {
  static constexpr int kTextureSlots = 16;
  // The particle shader object's gathering-job hand-off, which each gathering job of the shader runs with
  // the job, the shader's common data and the object; the object installs it with the record.
  using JobRoutine = void (*)(KYXUtils::Job* job, ParticleShaderCommon* common, Object* particleShaderObject);

  INode* node = nullptr;
  Object* object = nullptr;
  Texmap* textures[kTextureSlots] = {};
  float transforms[2][12] = {};
  float box[6] = {0, 0, 0, 1, 1, 1};
  TimeValue sampleTime = 0;
  // Null: the jobs gather nothing.
  JobRoutine jobRoutine = nullptr;
};

class IParticleShader3dsMax {
 public:
  virtual ~IParticleShader3dsMax() = default;
  virtual VolumeShader* getShader() = 0;
  virtual IRedodarEVParticleRendData* getRendData() = 0;
  virtual ParticleShaderRecord* getRecord() = 0;
  virtual ParticleShaderCommon* getCommon() = 0;
  virtual void releaseCommonData() = 0;
  virtual void reserved1() {}
  virtual void reserved2() {}
  // Whether the shader writes colour and alpha.
  virtual void outputFlags(bool* colour, bool* alpha) { *colour = *alpha = true; }
  virtual void reserved3() {}
  virtual void* reserved4() { return nullptr; }
  virtual void reserved5() {}
  virtual void reserved6() {}
  virtual void reserved7() {}
  virtual void reserved8() {}
  virtual bool motionBlurInterval(TimeValue t, INode* node, const PreparedMotionBlur* prepared,
                                  TimeValue* start, TimeValue* length, bool* flag) = 0;
  // Sets the shading core's distance mode back to measuring along a direction.
  virtual void resetDistanceMode() = 0;
};
