// Self-illumination of a fire/smoke volume: the downsampling of the shader's grid to a coarse grid (emitted
// colour, log transmittance) and the light-transport job that carries every emitting coarse cell's light
// through the smoke into the self-illumination map.
#pragma once

#include <cstdint>

#include "kyxutils/KyxArray.h"
#include "kyxutils/KyxParallel.h"
#include "lmutils/base/MathTypes.h"
#include "sim/core/grid/GridChannelProxy.h"
#include "sim/core/grid/Vec3i.h"

class VolumeShader;

// Trilinear splats into a coarse grid of nx * ny * nz cells (x fastest); corners outside the grid are
// skipped, a position outside (-1, size) on any axis adds nothing. Atomic, so jobs may splat into one grid at
// once.
void splatScalarTrilinear(float* grid, const int size[3], const float position[3], float value);
void splatColorTrilinear(LmUtils::Color* grid, const int size[3], const float position[3],
                         const LmUtils::Color& c);

// Reduces the shader's grid: run mode 0 splats every cell's emitted colour (times multiplier, when its sum is
// above the minimum power), mode 2 every cell's log transmittance (when below ln(1 - skipTransparency)), both
// times the volume fraction at the cell's coarse position. Jobs own ranges of grid z layers.
class MTDownsampleGrid : public KYXUtils::KyxParallel {
 public:
  const char* getName() override { return "MTDownsampleGrid"; }
  void doParallelJob(KYXUtils::Job* job) override;

  VolumeShader* shader = nullptr;
  LmUtils::Color* colourOut = nullptr;
  float* densityOut = nullptr;
  int32_t gridSize[3] = {0, 0, 0};
  float cutTm[12] = {};
  int32_t mapSize[3] = {0, 0, 0};
  float positionScale = 1.0f;
  float volumeFraction = 1.0f;
  float minimumPower = 0.0f;
  float multiplier = 1.0f;
};

// The transport table of scattering: entries 0 .. 99 of the transmitted fraction per colour channel for the
// albedo, then their forward differences (the last one 0); 600 floats.
void buildScatterTable(const float albedo[3], float out[600]);

// The light transport of the self-illumination map: every worker takes every W-th emitter and carries its
// light through the coarse K grid in six pyramids, one per axis direction, adding into a map of its own; the
// workers then sum their maps into the shared map, each a range of its cells.
class MTCalcSelfIllumMap : public KYXUtils::KyxParallel {
 public:
  MTCalcSelfIllumMap() = default;
  ~MTCalcSelfIllumMap() override {
    mapShare.release();
    for (int32_t i = 0; i < workerMaps.count; ++i) delete[] workerMaps[i];
  }
  const char* getName() override { return "MTCalcSelfIllumMap"; }
  void doParallelJob(KYXUtils::Job* job) override;

  int64_t cellCount = 0;
  int32_t size[3] = {0, 0, 0};
  int32_t layerSize = 0;
  VolumeShader* shader = nullptr;
  int32_t denseMin[3] = {0, 0, 0};
  int32_t denseMax[3] = {-1, -1, -1};
  const Vec3i* emitterPositions = nullptr;
  const LmUtils::Color* emitterColours = nullptr;
  int32_t emitterCount = 0;
  const float* kGrid = nullptr;
  uint16_t* const* skipWords = nullptr;
  GridChannelProxy<LmUtils::Vector> mapShare;
  bool scattering = false;
  float tableScale = 1.0f;
  int32_t strides[3] = {1, 0, 0};
  int32_t decayMode = 2;
  std::atomic<bool> ok{true};
  float scatterTable[600] = {};
  // Each worker's own map (three floats a cell, owned by the job), by worker index: a worker adds only into
  // its own, and the maps are summed into the shared one in worker order, so that the map does not depend on
  // which worker reached a cell first, and no addition waits for another.
  KYXUtils::KyxArray<float*> workerMaps;

  // The work data of one worker, reused for every emitter.
  struct Work;
  void propagateFromEmitter(Work& w, const LmUtils::Color& c, const Vec3i& e);

 private:
  struct Dir;
  int traceLine(Work& w, const Dir& d, const LmUtils::Color& c, float csum, int budget, int main, int a,
                int b, int j, int h, int f);
  int sweepHalfPlane(Work& w, const Dir& d, int lateral, int sigma, const LmUtils::Color& c, float csum,
                     int main, int a, int b, int j, int h, int f);
  void sweepQuadrant(Work& w, const Dir& d, int sigmaA, int sigmaB, const LmUtils::Color& c, float csum,
                     int main, int a, int b, int j, int h, int f);
};
