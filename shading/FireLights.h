// The additional lights of a fire: the brightest cells of a coarse grid of emitted colour, as point lights.
#pragma once

#include <cstdint>

#include "kyxutils/KyxArray.h"
#include "kyxutils/KyxParallel.h"
#include "lmutils/base/MathTypes.h"

// One additional fire light: colour, world position and radius.
struct FireLightProps {
  float colour[3];
  float position[3];
  float radius;
};

// The lights ordered by decreasing colour sum through the array's sort.
class LightSort : public KYXUtils::KyxArray<FireLightProps> {
 public:
  // True when b is strictly brighter than a.
  bool compare(const FireLightProps& a, const FireLightProps& b) const override {
    return b.colour[0] + b.colour[1] + b.colour[2] > a.colour[0] + a.colour[1] + a.colour[2];
  }
};

// Turns every coarse cell brighter than the threshold into a light; job j takes every J-th cell into its
// list.
class MTGatherLights : public KYXUtils::KyxParallel {
 public:
  const char* getName() override { return "MTGatherLights"; }
  void doParallelJob(KYXUtils::Job* job) override;

  float radius = 0.0f;
  float factor = 1.0f;
  float threshold = 0.0f;
  float transform[12] = {};
  const LmUtils::Color* coarse = nullptr;
  int32_t coarseSize[3] = {0, 0, 0};
  KYXUtils::KyxArray<KYXUtils::KyxArray<FireLightProps>>* lists = nullptr;
};
