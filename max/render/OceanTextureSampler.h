// The sampling context the ocean map recognises by its class identifier: it tells the wave set how far apart
// the samples lie, so that waves finer than the sampling are filtered out.
#pragma once

#include "max/render/TextureSampler.h"

constexpr Class_ID OCEAN_TEXTURE_SAMPLER_CLASS_ID(0x67dd67a2, 0x17a24835);

class OceanTextureSampler : public TextureSampler {
 public:
  Class_ID ClassID() override { return OCEAN_TEXTURE_SAMPLER_CLASS_ID; }
  // Negative: no filtering.
  float filterWidth = -1.0f;
};
