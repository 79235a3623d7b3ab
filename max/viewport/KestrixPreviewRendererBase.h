// The common base of the two GPU volume previews (the Nitrous render item and the classic Direct3D 9
// window): the shading settings both upload, the directional lights, the illumination computed on the CPU by
// carrying light through the grid slice by slice, the change hash of the light state, the downsampled
// preview grid, and the specialisation of a shader text by its variant markers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kyxutils/KyxArray.h"
#include "kyxutils/KyxParallel.h"

class MTGatherGPUPreviewData;
class MTTransportLightToSlice;

class KestrixPreviewRendererBase {
 public:
  // Mode flag bits. Bit 0 selects the perspective variant of the shaders; bit 4 tells the classic preview's
  // shader that a light-cache texture is bound.
  static constexpr int32_t kModePerspective = 1;
  static constexpr int32_t kModeLights = 2;
  static constexpr int32_t kModeFireOpacity1 = 4;
  static constexpr int32_t kModeFire = 8;
  static constexpr int32_t kModeLightCache = 16;
  static constexpr int32_t kModeFireOpacity2 = 32;
  // Light flag bits.
  static constexpr int32_t kLightScatter = 1;
  static constexpr int32_t kLightCellColors = 2;
  // Markers past this many always take 0; a variant key has no more bits.
  static constexpr int kMaxShaderMarkers = 16;

  // One directional light: colour times intensity, and the direction the light arrives from in cell
  // coordinates.
  struct PrvLightProps {
    float color[3];
    float direction[3];
  };

  KestrixPreviewRendererBase();
  virtual ~KestrixPreviewRendererBase();
  KestrixPreviewRendererBase(const KestrixPreviewRendererBase&) = delete;
  KestrixPreviewRendererBase& operator=(const KestrixPreviewRendererBase&) = delete;

  // "earg" and "fire_opacity_mode".
  void setShaderMode(int earg, int fireOpacityMode);
  // With lightsOn false only the lights bit changes; the light list is copied.
  void setLights(bool lightsOn, const float ambientColor[3], float transferLengthArg, bool scatter,
                 const PrvLightProps* list, int count);
  // Takes ownership of cellColorBuffer (3 floats per cell, allocated with new[]; null for none).
  void setSimpleColor(const float color[3], float* cellColorBuffer);
  // color may be null (unchanged).
  void setRenderSettings(float stepArg, const float* color, float opacityScaleArg, int jitterArg, float gamma,
                         float downsampleArg);
  uint64_t getLightHash() const;
  // The light hash and whether lighting is on: lighting switched back on over lights that did not change
  // needs the illumination that was left out while it was off.
  uint64_t getSettingsStamp() const;
  // The step the ray marches use: "rendstep" 0 would make no progress and an endless march.
  float marchStep() const;
  // The transmittance table's source: a copy of n entries of the curve, or without one the ramp of n entries
  // value / n * j.
  void setTransparencyTable(const float* curve, float value, int n);

  // The per-cell illumination (3 floats per cell, written whole) of a grid of n cells from the cells' opacity
  // source values (0 .. 1) and the opacity table (tableLength entries, normally 8000) that maps them to
  // negative extinctions. `threads` jobs carry the rows of each slice (-1: the default count).
  void computeIllumination(const int32_t n[3], const float* values, const float* table, int64_t tableLength,
                           float* out, int threads = -1);

  // Per axis: the first full-resolution cell a preview cell samples, the preview size and the preview
  // transform (twelve floats: three axis rows and the origin row), optionally normalised to [0, 1] per axis.
  static void computeDownsampledGrid(const int32_t size[3], const float tm[12], int factor, bool normalise,
                                     int32_t firstCell[3], int32_t outSize[3], float outTm[12]);
  // ln(min(1, max(1e-6, v'))) * a * b, v' = 1 - v when inverting.
  static float logTransmittance(bool invert, float v, float a, float b);

  // Positions of every marker (an at sign followed by a decimal digit) in text order.
  static void findShaderBitMarkers(const std::string& text, std::vector<size_t>& positions);
  // Marker k becomes '0' + bit k of mask (markers beyond the sixteenth take 0) and its number becomes
  // blanks; the text keeps its length.
  static void applyShaderBitMarkers(std::string& text, const std::vector<size_t>& positions, uint32_t mask);

  int32_t modeFlags = 0;
  int32_t lightFlags = 0;
  int32_t reserved = 0;
  float previewColor[3] = {0, 0, 0};
  float previewMultiplier = 0;
  int32_t jitter = 1;
  // "rendstep" * 0.01.
  float step = 0.5f;
  float opacityScale = 0;
  float ambient[3] = {0, 0, 0};
  float simpleColor[3] = {0, 0, 0};
  float inverseGamma[4];
  // "prv_dwnsmp" + 1.
  float downsample = 0;
  // "transfext".
  float transferLength = 0;
  // The channel gather job; owned, made by the caller on first use.
  MTGatherGPUPreviewData* gatherJob = nullptr;
  // Jobs the previews keep for their uploads; owned, made on first use.
  KYXUtils::KyxParallel* illumUploadJob = nullptr;
  KYXUtils::KyxArray<PrvLightProps> lights;
  float* cellColors = nullptr;
  MTTransportLightToSlice* transportJob = nullptr;
  // The transmittance table's source (negative extinctions, normally 8000 entries).
  KYXUtils::KyxArray<float, int64_t> transmittanceSource;
  KYXUtils::KyxParallel* volumeUploadJob = nullptr;
  KYXUtils::KyxParallel* lightCacheUploadJob = nullptr;
};
