// The particle shader of the host's scanline renderer: the particle shading core with the host hooks it
// needs (the progress window and texture maps through a sampling context) and the renderer-facing face.
// Made and deleted only through the renderer bridge.
#pragma once

#include "max/render/ScanlineProgress.h"
#include "max/simulator/IParticleShader3dsMax.h"
#include "shading/ParticleShader.h"

class ParticleShaderScanline : public ParticleShaderBasic, public IParticleShader3dsMax {
 public:
  // Null when memory runs out.
  static ParticleShaderScanline* create(INode* node, Object* particleShaderObject, Object* object2);

  LmUtils::ProgressCallback* progressBegin() override;
  void progressMessage(const char* text) override;
  bool progressUpdate(int done, int total) override;
  void progressEnd() override;
  // An empty slot answers (0, 0, 0, 1).
  void sampleTexture(float out[4], int textureIndex, const float* uvw, const float* position) override;
  // Index 1: the particle shader object; otherwise the node.
  void* hostObject(int index) override;
  const char* getName() override { return "ParticleShaderScanline"; }
  // The gathering jobs run the record's job routine.
  void doParallelJob(KYXUtils::Job* job) override;

  VolumeShader* getShader() override { return this; }
  IRedodarEVParticleRendData* getRendData() override { return this; }
  ParticleShaderRecord* getRecord() override { return &record; }
  ParticleShaderCommon* getCommon() override { return this; }
  void releaseCommonData() override { releaseParticleData(); }
  // Both off while the maker's renderer of version 2 or later runs in a scripting mode of 2 or 3.
  void outputFlags(bool* colour, bool* alpha) override;
  bool motionBlurInterval(TimeValue t, INode* node, const PreparedMotionBlur* prepared, TimeValue* start,
                          TimeValue* length, bool* flag) override;
  void resetDistanceMode() override { distanceMode = 1; }
  // The particles of the tree lie in world space inside gridBoxF: the shader stands for one cell there, so
  // that the atmosphere's linear test of a segment sees it.
  void finishTree() override;

  ParticleShaderRecord record;
  Object* particleShaderObject = nullptr;
  ScanlineProgress progress;

 private:
  ParticleShaderScanline() = default;
};
