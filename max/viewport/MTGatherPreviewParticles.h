// The particle preview's gathering: one particle system of a cache frame thinned by the display stride,
// displaced when the mesher settings ask for it, mapped into the simulator's object space and coloured,
// written on all workers into disjoint ranges of the gathered array. The Max job draws the gathered records
// into the viewport's point buffer.
#pragma once

#include <cstdint>

#include "kyxutils/KyxArray.h"
#include "kyxutils/KyxParallel.h"
#include "platform/host/MaxMath.h"
#include "platform/host/MaxTypes.h"

class GraphicsWindow;
class INode;
class KestrixFrameData;
class MesherParams;
class MesherParamsMax;
class RendComponentMaxGUI;
class Texmap;
struct PreviewSectionSlab;

// A gathered particle: position of object space and packed colour 0x00RRGGBB.
struct PreviewGatheredParticle {
  float x, y, z;
  uint32_t colour;
};

class MTGatherPreviewParticles : public KYXUtils::KyxParallel {
 public:
  static constexpr int64_t kParticlesPerTimeCheck = 2048;

  const char* getName() override { return "MTGatherPreviewParticles"; }
  // Worker j's share of the current system.
  void gatherParticlesJob(KYXUtils::Job* job);
  // The particle's colour (three floats 0..1): its own or the default, towards white by the channel's value.
  void particlePreviewColor(int64_t particle, float* rgb);
  // Sizes the per-worker stop flags to the jobs (made on first need), all clear; false when memory runs out.
  bool prepareWorkers();
  bool anyWorkerStopped() const;

  KestrixFrameData* frame = nullptr;
  int systemIndex = 0;
  int64_t count = 0;
  int stride = 1;
  KYXUtils::KyxArray<PreviewGatheredParticle, int64_t> gathered;
  int64_t firstEntry = 0;
  float defaultColour[3] = {1.0f, 0.0f, 0.0f};
  // -1 none, 1 velocity, 2 size, 3 age, 17 viscosity.
  int channel = -1;
  float colourScale = 0.0f;
  float inverseScale = 1.0f;
  // Seconds a frame lasts: ticks per frame / 4800.
  float speedFactor = 1.0f / 30.0f;
  // Frame space to object space: the 3 x 3 part for velocities, and with the translation for positions.
  float velocityTransform[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  float gridToObject[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  // Both set: velocities are taken relative to the moving grid (p times the first three rows plus the fourth).
  uint8_t motionFlags[2] = {0, 0};
  float motion[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  MesherParams* mesher = nullptr;
  uint8_t autoReduce = 0;
  // Milliseconds of a worker's thread time.
  float timeBudget = 200.0f;
  KYXUtils::KyxArray<uint8_t> stopFlags;
  KYXUtils::KyxArray<int64_t> systemCounters;
};

class MTGatherPreviewParticlesMax : public MTGatherPreviewParticles {
 public:
  const char* getName() override { return "MTGatherPreviewParticlesMax"; }
  // Stores the colour settings and the count; with gather set runs the walk over the workers; then draws the
  // gathered records of the current system (m of them from its start, those inside the section) and advances
  // the start by m.
  void display(const Point3& colour, float thinning, GraphicsWindow* gw, Box3* box, int channelId, float scale,
               const PreviewSectionSlab* section, KestrixFrameData* frameData, bool gather);

  float drawLimit = 80.0f;
  int ticksPerSecond = 4800;
  RendComponentMaxGUI* owner = nullptr;
};

// Sets the job up for the frame: the frame, the inverse of its grid transform for positions and its 3 x 3
// part for velocities, the display stride (the downsample, (step + 1)^3), automatic reduction from
// "prv_autoreduct" of the job's owner and one zeroed counter per particle system. With mesherParams the
// owner's mesher settings for the frame are read into it and displace the shown particles while
// "displacement" stays on with a "displ2" map (null: no displacement). False when memory runs out.
bool preparePreviewParticleJob(MTGatherPreviewParticlesMax& job, INode* node, TimeValue t,
                               KestrixFrameData* frame, MesherParamsMax* mesherParams, int downsample);

// Hands a displacement map to mesher settings whose displacement mode is 1, with value as the ocean flicker
// suppression. True when the settings displace through the texture (its validity is brought up to t); without
// a texture the mode is set to 0. Any other mode answers false and is left alone.
bool setDisplacementTexture(TimeValue t, MesherParamsMax& params, Texmap* texture, float value);

// The colour scale of automatic scaling: the length of the system's largest velocity for 1, the channel's
// maximum for 2, 3 and 17; 0 for -1, any other id or a system without a range.
float particleChannelMaximum(int channelId, int systemIndex, KestrixFrameData* frame);
