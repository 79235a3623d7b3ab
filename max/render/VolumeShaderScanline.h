// The volume shader of the host's scanline renderer: the shading core with the host hooks it needs (the
// progress window, texture maps through a sampling context, velocities from the cache frame) and the
// renderer-facing face by which the simulators and the renderer bridge handle it. It also owns the standard
// omni lights that stand in for the fire's light, creates them and moves, colours and switches them every
// frame. Made and deleted only through the renderer bridge.
#pragma once

#include "max/render/ScanlineProgress.h"
#include "max/simulator/IVolumeShader3dsMax.h"
#include "shading/VolumeShader.h"

class Texmap;

// The production renderer whose lights take a shadow generator rather than a shadow type.
inline constexpr Class_ID kShadowGeneratorRendererClassId(0x5b120fc, 0x1c48538e);
// The texture slot the core samples through its own pair of hooks.
inline constexpr int kSpecialTextureSlot = 15;

class VolumeShaderScanline : public VolumeShader, public IVolumeShader3dsMax {
 public:
  static constexpr int kTextureSlots = VolumeShaderRenderData::kTextureSlots;

  // With the lighting state bound to the node and the simulator object; null when memory runs out.
  static VolumeShaderScanline* create(INode* node, Object* object);
  ~VolumeShaderScanline() override;

  // Host hooks of the core.
  LmUtils::ProgressCallback* progressBegin() override;
  void progressMessage(const char* text) override;
  bool progressUpdate(int done, int total) override;
  void progressEnd() override;
  void sampleTexture(float out[4], int textureIndex, const float* uvw, const float* position) override;
  bool hasTexture(int textureIndex) override;
  void sampleAbsorptionTexture(float out[4], const float* uvw, const float* position) override;
  bool hasAbsorptionTexture() override;
  LmUtils::Vector velocityAt(const float* point) override;
  // Index 1: the simulator object; otherwise the simulator node.
  void* hostObject(int index) override;

  // The face.
  VolumeShader* getVolumeShader() override { return this; }
  ScanlineLightState* getLightState() override { return &lightState; }
  bool getGridCorners(float minCorner[3], float maxCorner[3]) override;
  int buildTransparencyMap(int threads) override { return VolumeShader::buildTransparencyMap(threads); }
  bool buildMotionBlur(int threads) override { return VolumeShader::buildMotionBlur(threads); }
  void createFireLights(KestrixParams* params) override;
  bool updateFireLights(TimeValue t, KestrixParams* params) override;

  VolumeShaderRenderData* getRenderData() override { return &renderData; }

  ScanlineLightState lightState;
  // Filled by the render component's preparation.
  VolumeShaderRenderData renderData;
  // The frame whose velocity channel answers velocityAt; null: none.
  KestrixFrameData* velocityFrame = nullptr;
  ScanlineProgress progress;

 private:
  VolumeShaderScanline(INode* node, Object* object);
  void sampleSlot(float out[4], int slot, const float* uvw, const float* position);
};
