// What the render component hands the Nitrous preview item: the per-voxel values and the lookup tables of one
// preview grid, staged until the item turns them into device resources.
#pragma once

#include <cstdint>

#include "kyxutils/KyxArray.h"
#include "lmutils/base/MathTypes.h"
#include "max/viewport/KestrixPreviewRendererBase.h"

class KestrixViewportRendererCommon : public KestrixPreviewRendererBase {
 public:
  // One entry per preview voxel, x fastest: transparency in [0, 1], emission, and the illumination colour.
  KYXUtils::KyxArray<float, int64_t> transparencyValues;
  KYXUtils::KyxArray<float, int64_t> emissionValues;
  KYXUtils::KyxArray<LmUtils::Color, int64_t> illumination;
  // The tables (normally 8000 entries) besides the base's transmittance source: the emission colours and the
  // emission-transmittance source.
  KYXUtils::KyxArray<LmUtils::Color, int64_t> emissionColors;
  KYXUtils::KyxArray<float, int64_t> emissionTransmittanceSource;
};
