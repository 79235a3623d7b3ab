// What the wave force reads of an ocean texture, which implements it (max/render/TextureMaps.h): the
// texture's wave set brought to a time, and the map that scales the waves.
#pragma once

#include "platform/host/MaxTypes.h"

class Ocean;
class Texmap;

class OceanWaveMap {
 public:
  // The wave set after the texture updated itself at t.
  virtual const Ocean& oceanAt(TimeValue t) = 0;
  // The texture's wave-scaling map; null without one.
  virtual Texmap* waveScaleMap() = 0;

 protected:
  ~OceanWaveMap() = default;
};
