// The value ranges of a frame's shown channels and its speed statistics, from which the preview chooses its
// thresholds while "prv_autorange" is on.
#pragma once

#include <cfloat>

#include "max/simulator/PreviewDataReader.h"

struct PreviewChannelRanges {
  // (minimum, maximum) pairs, empty while the minimum lies above the maximum.
  float temperature[2] = {FLT_MAX, -FLT_MAX};
  float smoke[2] = {FLT_MAX, -FLT_MAX};
  float viscosity[2] = {FLT_MAX, -FLT_MAX};
  float fuel[2] = {FLT_MAX, -FLT_MAX};
  float speed[2] = {FLT_MAX, -FLT_MAX};
  float force[2] = {FLT_MAX, -FLT_MAX};
  // Never gathered: the colour channels keep their plain thresholds.
  float color[2] = {FLT_MAX, -FLT_MAX};
  float streamlineSpeed[2] = {FLT_MAX, -FLT_MAX};
  double speedCount = 0.0;
  double speedSum = 0.0;
  double speedSquares = 0.0;

  // Adds one sampled speed (n voxels of it) to the statistics and the pairs that are asked for.
  void addSpeed(float speed, double n, bool velocityOn, bool streamlinesOn);
  // The mean and the sample standard deviation (single precision, divisor count - 1) of the speeds.
  float meanSpeed() const;
  float speedDeviation() const;
  // The channel record with the thresholds (and "prv_plank_t") of every shown channel chosen from the ranges.
  // Without blackbodyShown (a liquid's preview) "prv_plank_t" stays as given.
  PreviewChannelParams applyAutoRange(const PreviewChannelParams& params, bool blackbodyShown = true) const;
};

// Collects the ranges of what the reader's channel and streamline records show, over the step of its general
// record (or its section).
PreviewChannelRanges gatherChannelRanges(PreviewDataReader& reader);
