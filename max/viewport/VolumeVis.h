// The classic GPU preview window's volume drawing over Direct3D 9: the window's own device, the simulators'
// preview volumes uploaded into textures (volume, emission/transmittance table, illumination, light cache,
// emission-transmittance table on stages 0 to 4) and drawn as the unit cube with a marching pixel shader in
// 2^k variants chosen by the mode flags. One for the process; all calls come from the main thread.
#pragma once

#include <cstdint>
#include <string>

#include "kyxutils/KyxArray.h"
#include "kyxutils/KyxString.h"
#include "max/viewport/KestrixPreviewRendererBase.h"
#include "max/viewport/ShaderGatherHelperMax.h"
#include "platform/win32/D3D9.h"
#include "sim/core/grid/GridChannelProxy.h"

class VolumeVis : public KestrixPreviewRendererBase, public ShaderGatherHelperMax {
 public:
  // State bits.
  static constexpr uint32_t kDataChanged = 1;
  static constexpr uint32_t kPresented = 2;
  static constexpr uint32_t kDeviceLost = 4;
  static constexpr uint32_t kGridTooLarge = 8;
  static constexpr uint32_t kSavingFrames = 16;
  static constexpr uint32_t kSavingRunFrames = 32;
  // The length of the shading tables the uploads are given.
  static constexpr int kTableSize = 8000;

  VolumeVis();
  ~VolumeVis() override;

  // Makes the device for the window and the shaders and tables from the source shaderName + ".generated";
  // 1 when the device and both table textures exist.
  int init(HWND window, const char* shaderName);
  void releaseDevice();
  bool resizeBackBuffer(int width, int height);
  // cameraMatrix: X, Y, Z axes and the position, as rows.
  void setCamera(const float cameraMatrix[4][3], float fov, int width, int height, bool perspective,
                 float nearZ, float farZ);
  // The grid's unit cube to world: three axis rows and the translation.
  void setWorldMatrix(const float rows[4][3]);
  // colourTable: RGB per entry; the curves and tables have tableLength entries; the values nx ny nz each.
  int uploadVolume(const float* colourTable, const float* transparencyCurve,
                   const float* emissionTransparencyCurve, int tableLength, const float* emissionValues,
                   const float* transparencyValues, const int32_t size[3]);
  // A light cache (a simulator's self-illumination map): dense colours or an OpenVDB grid whose scalar is
  // taken for all three channels. A grid without data clears the light-cache bit and answers 1.
  int uploadLightCache(const GridChannelProxy<LmUtils::Vector>* grid, const int32_t size[3]);
  void releaseLightCacheTexture();
  void releaseVolumeTexture();
  void updateIllumination();
  void beginFrame(const float backgroundColour[3], float power);
  void draw();
  HRESULT endFrame();
  bool savePNG(const char* path, bool withAlpha);

  void setRenderStates();
  // 0 when a variant has no code or the source has more markers than a variant key has bits.
  int compilePixelShaderVariants(const std::string& source);

  IDirect3DDevice9* device = nullptr;
  D3DCAPS9 caps = {};
  int32_t tableLength = 0;
  int32_t stageCount = 0;
  int32_t maxVolumeExtent = 0;
  D3DPRESENT_PARAMETERS present = {};
  int32_t backBufferSize[2] = {1, 1};
  HWND window = nullptr;
  KYXUtils::KyxString shaderName;
  KYXUtils::KyxArray<IDirect3DPixelShader9*> pixelShaders;
  IDirect3DVolumeTexture9* volumeTexture = nullptr;
  IDirect3DTexture9* tableTexture = nullptr;
  IDirect3DVolumeTexture9* illumTexture = nullptr;
  IDirect3DVolumeTexture9* lightCacheTexture = nullptr;
  IDirect3DTexture9* emissionTransparencyTexture = nullptr;
  // Kept for re-lighting: nx ny nz transparency values and the tableLength transmittance entries.
  float* transparencyCopy = nullptr;
  float* transmittanceCopy = nullptr;
  int32_t volumeSize[3] = {0, 0, 0};
  int32_t lightCacheSize[3] = {0, 0, 0};
  D3DMATRIX world;
  D3DMATRIX view;
  D3DMATRIX projection;
  float cameraVector[3] = {0, 0, 0};
  bool mirrored = false;
  const void* lastFrame = nullptr;
  uint32_t state = 0;

 private:
  void releaseTextures();
  void releaseShaders();
  void freeStagingCopies();
};
