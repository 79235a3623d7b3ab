// The free parts of the core's frame loading and saving: the output channel mask that says which grid
// channels a saved frame holds, and the load of a cache sequence's frame(s) for a host time. The members are
// declared with FluidCoreBase.
#pragma once

#include <cstdint>

class KestrixFrame;
struct CachePlaybackParams;

// The simulator's output switches that decide a saved frame's grid channels.
struct OutputChannelSwitches {
  bool resimulating = false;
  bool liquid = false;
  bool backupFrame = false;
  bool cacheless = false;
  // "keep_v": the speed alone.
  bool keepVelocity = false;
  // "keep_vxyz": the three velocity components.
  bool keepVelocityVector = false;
  bool keepTemperature = false;
  int32_t zmr = 0;
  bool keepSmoke = false;
  bool keepColour = false;
  bool keepFuel = false;
  // "oadvpos".
  bool keepAdvectionOrigin = false;
  bool keepViscosity = false;
  bool keepTexUVW = false;
  bool keepWavelet = false;
  // A second wavelet switch the simulator passes; it decides nothing.
  bool keepWaveletUnused = false;
  // "resim_tmpchan": 0 drops the velocity vector and the wavelets, 1 the velocity vector, 2 the wavelets, 3
  // the wavelet energy; any other value keeps what the switches say.
  int32_t resimTempChannels = 4;
  bool exportColourAsInt = false;
  int32_t storageQuality = 0;
  // getCacheFileType of the output path.
  int32_t outputKind = 0;
};

// Bit i: grid channel i is saved; bit 31 marks a backup frame.
int32_t buildOutputChannelMask(const OutputChannelSwitches& switches);

// Loads the cache frame(s) of a host time into the holder (both neighbours when asked) and answers the
// frame-load result code; 7, a damaged input file, shows the damaged-input message.
int loadFrameFile(int time, int ticksPerFrame, const char* pattern, bool bothNeighbours, bool timeBend,
                  const CachePlaybackParams* playback, const char* mapping, KestrixFrame& holder);
