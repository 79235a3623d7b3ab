// How a resimulation reads its base simulation's cache, filled by the simulator object from its parameters
// before the start and read by the core's frame loading (FluidCoreFrames.cpp).
#pragma once

#include <cstdint>

struct ResimSettings {
  // Amplification methods.
  static constexpr int kInterpolate = 0;

  // "resim_resimulate_grid".
  bool resimGrid = false;
  // "resim_resimulate_particles".
  bool resimParticles = false;
  // Either of the two.
  bool resimulating = false;
  // resimulating and "resim_grid_timebend".
  bool timeBend = false;
  // "resim_grid_timebend_method": 0 takes a second input frame, 1 slows down.
  int32_t timeBendMethod = 0;
  // timeBend with method 0: the input frame used is the second (next) frame of the pair.
  bool useNextFrame = false;
  // "resim_ampmeth": 0 interpolation; 1 and 2 use the wavelet channels.
  int32_t ampMethod = 0;
  // Resolution multiplier: 1 + "resim_ampres" when the grid is resimulated, else 1.
  float scale = 1.0f;
  // "resim_wvstr".
  float waveletStrength = 0.0f;
  // "resim_wvcut".
  float waveletCut = 0.0f;
  // "resim_cachewaiting": wait for input frames that do not exist yet.
  int32_t cacheWaiting = 0;
};
