// The frame holder: which cache frame belongs to a host time, loaded (or shared from the frame list),
// blended between two neighbouring frames and smoothed when asked, and kept with the references it holds.
//
// Every object that shows or uses a cache sequence owns one KestrixFrame and uses it from one thread at a
// time. It remembers the last request, so that asking for the same time, pattern and mapping again costs
// nothing (code 1), and the last failure, so that a broken file is not read again until the request changes.
#pragma once

#include <climits>
#include <cstdint>

#include "cache/FrameBlend.h"
#include "kyxutils/KyxString.h"

class KestrixFrameData;

// Playback of a cache sequence, filled by the frame holder's owner and read by timeToCacheFrame.
struct CachePlaybackParams {
  float speed;
  // The cache frame at the start of playback.
  int32_t origin;
  // The host frame where playback starts.
  int32_t startFrame;
  // In frames.
  int32_t length;
  // Mode 1 shows this cache frame at every time.
  float fixedFrame;
  // 0 linear, 1 fixed frame, 2 loop.
  int32_t mode;
  // Mode 0: outside the range keep the nearest end instead of showing nothing.
  int32_t hold;
  // Mode 2: length of the cross-fade at the loop joint.
  int32_t loopBlendFrames;
};

// Smoothing on load as the render component sets it: (threshold, second value, noise) for temperature,
// smoke, colour, fuel and velocity, then whether each of the five is smoothed.
struct FrameSmoothParams {
  float triples[5][3];
  uint8_t enabled[5];
};

// The cache time (ticks) to show at a host time (ticks); INT_MIN when no frame applies. The loop mode writes
// the cross-fade weight (below 0: none) and the frame to fade with into the outputs when they are given.
int timeToCacheFrame(int time, int ticksPerFrame, bool enabled, const CachePlaybackParams* params,
                     float* blendWeight, int* blendFrame);

// Loads frame n of a path pattern into the slot, sharing a listed frame when it can: a simulation frame
// of the expanded name, else the listed frame of the chosen file with the same mapping and modification time
// (not header-only unless header-only is asked, never a private copy). Without `exact` the nearest existing
// frame's file is taken. With releaseOld the slot's previous frame is released. A private load gets a frame
// of its own that no one else shares. 0, 3 when no file is found, or the reader's code.
int loadFrameData(KestrixFrameData*& slot, int n, const char* pattern, const char* mapping, bool exact,
                  bool noRetry, bool releaseOld, bool privateCopy, bool headerOnly);
// Releases the slot's frame and puts a new, empty, private frame of the rounded size there (cell size and
// axis mode as buildGridTransform takes them). False, with an empty slot, for a cell size below 0.001, a
// size that rounds to no cell on an axis, or no memory.
bool createEmptyFrame(KestrixFrameData*& slot, const float* size, float cellSize, int axisMode, bool normalised);

class KestrixFrame {
 public:
  // The mode word of a header-only blend.
  static constexpr uint32_t kHeaderOnlyBlend = 0x203;
  // The mode word of a loop-joint blend.
  static constexpr uint32_t kLoopBlend = 0x100;
  // Load kind 3 reads the cache file's header only.
  static constexpr int kLoadHeader = 3;

  KestrixFrame();
  virtual ~KestrixFrame();
  KestrixFrame(const KestrixFrame&) = delete;
  KestrixFrame& operator=(const KestrixFrame&) = delete;

  // May rewrite the path of frame n before its file is looked up; unchanged here.
  virtual void adjustPath(KYXUtils::KyxString& path, int frame);

  // The frame for a cache time (ticks): a single frame, or a blend of the two around it (or of the loop
  // joint). An empty pattern makes an empty frame of emptySize (three floats, null for none), cellSize and
  // axisMode instead. Load kind 3 reads headers only.
  FrameLoadResult loadFrame(int time, const char* pattern, uint32_t mode, int ticksPerFrame, const float* emptySize,
                            float cellSize, int axisMode, bool noRetry, bool normalised, bool exact, int loopJoint,
                            int loadKind, const char* mapping);
  // loadFrameData after adjustPath, with the sequence's mapping when none is given.
  int loadIntoSlot(KestrixFrameData*& slot, int n, const char* pattern, const char* mapping, bool exact, bool noRetry,
                   bool releaseOld, bool privateCopy, bool headerOnly);
  // Frames a and b into the neighbours and their blend at weight (of b) into the current frame.
  FrameLoadResult loadBlendedFrame(int a, int b, float weight, const char* pattern, const char* mapping, uint32_t mode,
                                   bool noRetry, bool exact);
  // Drops the current frame; remembers the failure unless the code is 2 or 3 (retried on the next request).
  void recordLoadFailure(int code, int time, const char* pattern, const char* mapping);
  void releaseFrames();
  void freeChannelBuffers();
  bool loadFromParams(const FrameSmoothParams* params, uint32_t mode, int ticksPerFrame);
  // Sets the smoothing of temperature, smoke, colour, fuel and velocity; reloads the current frame once when
  // that changes what is smoothed (true then).
  bool updateSmoothing(bool temperature, bool smoke, bool colour, bool fuel, bool velocity, uint32_t mode,
                       int ticksPerFrame, const float (*triples)[3]);
  // Stores the mask, and for each set bit i (0 .. 25) triple i.
  void setSmoothParams(uint32_t mask, const float (*triples)[3]);
  // Smooths the channels of smoothMask in the current frame (a frame no other holder reaches).
  void smoothFrame();

  float loopBlendWeight;
  int32_t loopBlendFrame;
  int32_t lastTime;
  KYXUtils::KyxString pathPattern;
  uint32_t smoothMask;
  float smoothThreshold[26];
  float smoothVdbParam[26];
  float smoothNoise[26];
  // The two frames of the last blend; each holds a reference.
  KestrixFrameData* neighbourA;
  KestrixFrameData* neighbourB;
  // malloc'ed by the blend, freed here.
  BlendSourceArray blendSources;
  bool blendSourcesValid;
  // The frame handed to users; holds a reference.
  KestrixFrameData* currentFrame;
  // The loaded frame the current one came from; no reference of its own.
  KestrixFrameData* sourceFrame;
  int32_t failCode;
  int32_t failTime;
  KYXUtils::KyxString failPath;
  KYXUtils::KyxString failMapping;
};
