// The velocity streamlines of the preview data set as the line list of the host's spline render item.
#pragma once

#include <cstdint>

#include "kyxutils/KyxArray.h"
#include "lmutils/base/MathTypes.h"
#include "platform/host/RenderItems.h"

// Replaces the item's lines by the index pairs over the positions, each position with its colour packed as red
// in the low byte, then green, then blue.
void fillStreamlineRenderItem(const KYXUtils::KyxArray<unsigned int, int64_t>& indices,
                              const KYXUtils::KyxArray<LmUtils::Vector, int64_t>& positions,
                              const KYXUtils::KyxArray<LmUtils::AColor, int64_t>& colours,
                              MaxSDK::Graphics::SplineRenderItem& item);
