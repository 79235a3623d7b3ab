// Three of the plug-in's texture maps: the particle texture (colours or masks by the particles of a simulator
// or of other particle systems), the ocean texture (animated ocean-wave displacement) and the foam texture
// (foam patterns driven by an ocean texture). The particle texture's class is the render integration's
// (max/render/KestrixParticleTexMax.h); its block is built here with the others.
#pragma once

#include <atomic>

#include "max/helpers/OceanWaveMap.h"
#include "max/render/BaseTexture.h"
#include "max/render/KestrixParticleTexMax.h"
#include "platform/host/ClassDesc2.h"
#include "platform/host/IParamMap2.h"
#include "platform/host/Texmap.h"
#include "sim/operators/Ocean.h"

enum OceanTexParamId : ParamID {
  otx_lod = 0,
  otx_sharpness = 1,
  otx_velmult = 2,
  otx_velcoh = 3,
  otx_seed = 4,
  otx_rgbmult = 5,
  otx_rgboffset = 6,
  otx_vector = 7,
  otx_usewind = 8,
  otx_wind = 9,
  otx_crest = 10,
  otx_scaletex = 11,
  otx_animmode = 12,
  otx_loopLength = 13,
  otx_t2f = 14,
};

enum FoamTexParamId : ParamID {
  ftx_ocean = 0,
  ftx_life = 1,
  ftx_ptrnsz = 2,
  ftx_thr = 3,
  ftx_ptrn = 4,
  ftx_uwfoam = 5,
  ftx_tint = 6,
  ftx_useuvw = 7,
  ftx_foamcolor = 8,
  ftx_ptrnszx = 9,
  ftx_ptrnszy = 10,
};

constexpr BlockID kTextureBlockId = 1;

// The maker renderer's displacement modifier: the ocean texture offers to set its limits and vector mode for
// the ocean's displacement when it is connected to one.
inline constexpr Class_ID kMakerDisplacementModClassId(0x4c756d6f, 0x44697370);

ClassDesc2* getOceanTexDesc();
ClassDesc2* getFoamTexDesc();

// The ocean texture: an ocean wave set configured from the block for the update time and evaluated at the
// shaded point as a height or a vector displacement. Its rollout, update and evaluation are the render
// integration's (max/render/OceanTexRender.cpp).
class OceanTex : public BaseTexture, public OceanWaveMap {
 public:
  class Descriptor;
  class KestrixOceanTexPanel;
  static constexpr int kCurrentVersion = 1;
  static constexpr USHORT kVersionChunkId = 4;

  // With its block (reference 0) and, unless loading, a standard coordinate generator in world coordinates
  // (reference 1), whose tiling sets the size of the waves in the scene, and a wind of 3 metres.
  explicit OceanTex(bool loading = false);
  ClassDesc2* getClassDesc() override { return getOceanTexDesc(); }
  USHORT getVersionChunkId() override { return kVersionChunkId; }
  void postLoadFixup() override { loading = false; }
  // The copy is made as a loaded map is, but no scene load follows to clear its flag: a copy connected to
  // the displacement modifier is asked like any new map.
  RefTargetHandle Clone(RemapDir& remap) override;
  // A version-0 height map without wind kept its height in metres.
  void updateNodeVersion() override;
  int NumSubTexmaps() override { return 1; }
  Texmap* GetSubTexmap(int i) override;
  void SetSubTexmap(int i, Texmap* m);

  void Update(TimeValue t, Interval& valid) override;
  AColor EvalColor(ShadeContext& sc) override;
  // Connected to the maker renderer's displacement modifier (directly or through its block), outside a
  // scene load: asks whether its height limits are to be set to +-1000 and its vector mode on, unless they
  // are (max/render).
  void RefAdded(RefMakerHandle rm) override;

  // OceanWaveMap.
  const Ocean& oceanAt(TimeValue t) override;
  Texmap* waveScaleMap() override;

  bool loading;
  Ocean ocean;
  int32_t windOn = 1;
  float timeSeconds = 0.0f;
};

// The foam texture: the foam of an ocean texture's waves at the shaded point, cached per render thread.
class FoamTex : public BaseTexture {
 public:
  class Descriptor;
  static constexpr int kCurrentVersion = 1;
  static constexpr USHORT kVersionChunkId = 4;
  static constexpr int kCacheEntries = 256;

  // With its block and no coordinate generator.
  FoamTex();
  ClassDesc2* getClassDesc() override { return getFoamTexDesc(); }
  USHORT getVersionChunkId() override { return kVersionChunkId; }
  // Version 0 had one pattern size for both directions.
  void updateNodeVersion() override;
  int NumSubTexmaps() override { return 1; }
  Texmap* GetSubTexmap(int i) override;
  void SetSubTexmap(int i, Texmap* m);

  void Update(TimeValue t, Interval& valid) override;
  AColor EvalColor(ShadeContext& sc) override;
  float EvalMono(ShadeContext& sc) override { return EvalColor(sc).a; }

  OceanTex* ocean = nullptr;
  OceanFoamParams foam{0.5f, 0.5f, 10.0f, 10.0f, 0.0f, 1.0f, {0.1f, 0.7f, 1.0f}, {0.9f, 0.9f, 0.9f}};
  int32_t useUndisplaced = 0;
  KYXUtils::KyxArray<Ocean::FoamResult> cache;
  // How many foam evaluations were computed rather than taken from the cache.
  std::atomic<int> evaluations{0};
};

// The ocean rollout's procedure: the speed spinner serves the linear and loop modes, the direct time the
// direct mode, the loop length the loop mode.
class OceanTex::KestrixOceanTexPanel : public ParamMap2UserDlgProc {
 public:
  INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
  void Update(TimeValue t, Interval& valid, IParamMap2* map) override;
  // A static object of the unit.
  void DeleteThis() override {}
};
