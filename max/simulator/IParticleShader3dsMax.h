// The renderer-facing face of a particle shader, by which the particle shader object and the companion
// renderer library handle a shader without knowing its class. Made and deleted only by the renderer bridge;
// the scanline shader (max/render) implements it.
#pragma once

#include "max/simulator/IVolumeShader3dsMax.h"
#include "platform/host/MaxTypes.h"

namespace KYXUtils {
class Job;
}

class INode;
class IRedodarEVParticleRendData;
class Object;
class ReferenceTarget;
class ParticleShaderCommon;
class Texmap;
class VolumeShader;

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
  // The renderer's motion-blur answer of the frame (on, start, length in ticks); replaced every frame.
  bool motionBlurGiven = false;
  PreparedMotionBlur motionBlur;
  // The particle shader object's references 1 and 2 while the shader exists: the mesh trees of its cutter and
  // glass nodes (the shader's cut geometry and the common data's glass mesh are their trees).
  ReferenceTarget* cutter = nullptr;
  ReferenceTarget* glass = nullptr;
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
  // The roles the particle shader object calls during its preparation; the scanline shader leaves them to
  // the object (which reports errors through the render globals itself), the companion library's shader may
  // act on them.
  // An error of the frame's preparation, in words for the user.
  virtual void reportError(const char* text) { (void)text; }
  // The node's settings are written.
  virtual void nodePrepared(INode* node) { (void)node; }
  // Whether the shader writes colour and alpha.
  virtual void outputFlags(bool* colour, bool* alpha) { *colour = *alpha = true; }
  // Before the settings are written.
  virtual void resetSettings() {}
  // Whether the per-frame build shows its progress and its warnings.
  virtual void progressAndWarnings(bool* progress, bool* warnings) { *progress = *warnings = true; }
  // The per-frame build begins.
  virtual void frameStart() {}
  // After the particle tree, after the fog and after the points are ready.
  virtual void finishTree() {}
  virtual void finishFog() {}
  virtual void finishPoints() {}
  virtual bool motionBlurInterval(TimeValue t, INode* node, const PreparedMotionBlur* prepared,
                                  TimeValue* start, TimeValue* length, bool* flag) = 0;
  // Sets the shading core's distance mode back to measuring along a direction.
  virtual void resetDistanceMode() = 0;
};
