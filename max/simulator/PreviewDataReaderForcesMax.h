// The viewport preview of the forces inside a simulator's grid: which scene nodes count as forces, the grid
// they are sampled on, the sampling with its step and processor-time budget, and the signature that tells the
// preview whether to sample again. The readers' base records carry only what the force preview uses; the
// drawing and the voxel preview belong to the display.
#pragma once

#include <cstdint>

#include "kyxutils/KyxArray.h"
#include "platform/host/INode.h"
#include "platform/host/WSMObject.h"

class KestrixFrameData;
class KestrixParams;

// One channel of the preview frame: a grid of floats with its transform and value range.
struct PreviewChannelSlot {
  float* data = nullptr;
  int64_t count = 0;
  uint8_t reserved[24] = {};
  float transform[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  float minValue = 3.4028235e38f;
  float maxValue = -3.4028235e38f;

  // No data and an empty range.
  void empty();
};

// The preview settings the force sampling reads.
struct PreviewSamplingSettings {
  // Cells skipped between samples on each axis.
  int skipCells = 0;
  // 0, 1, 2: a slice across that axis at slicePosition; above 2 the whole volume.
  int sliceMode = 3;
  float slicePosition = 0.0f;
  bool timeLimitOn = false;
  float timeLimitMs = 0.0f;
};

// How the preview shows one channel: whether it is on, the values at the ends of its colour ramp and the
// ramp's colours.
struct PreviewChannelParams {
  int on;
  float threshold[2];
  float colorLow[3];
  float colorHigh[3];
};

// The preview's settings per channel as they stand before the parameter block is read into them.
struct PreviewParams {
  PreviewChannelParams temperature{1, {1000.0f, 3000.0f}, {0, 0, 0}, {0, 0, 1}};
  PreviewChannelParams smoke{1, {0.01f, 1.0f}, {0.2f, 0.2f, 0.2f}, {0.8f, 0.8f, 0.8f}};
  PreviewChannelParams velocity{0, {10.0f, 1000.0f}, {0, 0, 0}, {0.5f, 0, 0.5f}};
  PreviewChannelParams forces{0, {10.0f, 100.0f}, {0, 0, 1}, {1, 0, 0}};
  PreviewChannelParams viscosity{0, {0.01f, 1.0f}, {0, 0, 0}, {1, 0.25f, 0}};
  // Texture coordinates show as colours of their own: no ramp.
  PreviewChannelParams uvw{1, {0.01f, 1.0f}, {0, 0, 0}, {0, 0, 0}};
  PreviewChannelParams other{1, {0.01f, 1.0f}, {0, 0, 0}, {1, 1, 0}};
  int shown = 1;
  // `prv_and`: a voxel shows only when every channel that is on shows it.
  int combine = 0;
};

// The velocity streamlines of the preview.
struct VelocityStreamlineSettings {
  float colors[2][3] = {{1, 1, 1}, {1, 1, 1}};
  float lowThreshold = 10.0f;
  float highThreshold = 1000.0f;
  int on = 0;
  int maxIterations = 5;
  int colorCurveMode = 1;
};

// The record the preview gathering reads a frame into.
class PreviewDataReader {
 public:
  static constexpr int kChannelSlots = 14;
  // Slots 10 to 12 hold the force components, slot 13 the one after them.
  static constexpr int kForceSlot = 10;

  virtual ~PreviewDataReader() = default;
  // Fills the preview frame; false when it was cut short.
  virtual bool read() { return true; }
  // Changes whenever the reading's inputs change.
  virtual uint64_t signature() { return 0; }

  PreviewChannelSlot slots[kChannelSlots];
  PreviewParams params;
  VelocityStreamlineSettings streamlines;
  // Defaults of the preview drawing's own settings.
  int drawingInts[3] = {3, 1, 1};
  float drawingFloats[3] = {100.0f, 30.0f, 80.0f};
  PreviewSamplingSettings settings;
  // The preview frame asks for forces.
  bool forceFlag = true;
};

class PreviewDataReaderForces : public PreviewDataReader {
 public:
  PreviewChannelSlot forceSlots[3];
  KYXUtils::KyxArray<INode*> forceNodes;
};

class PreviewDataReaderForcesMax : public PreviewDataReaderForces {
 public:
  static constexpr uint64_t kSignatureSeed = 0xB5831147FD5C8F6BULL;
  // Samples between two looks at the processor time.
  static constexpr int64_t kSamplesPerTimeCheck = 2048;

  bool read() override;
  uint64_t signature() override;

  // 1600 over the frame's duration in seconds; 0 for a zero duration.
  static float forceScale(int ticksPerFrame);
  // Takes the time, a copy of the nodes, the grid and the node transform, and derives the inverses and the
  // cell-to-world matrix.
  void setUp(TimeValue t, const KYXUtils::KyxArray<INode*>& nodes, const int64_t size[3],
             const Matrix3& gridTransform, const Matrix3& nodeTransform);
  // Adds one force field's samples times scale into the channels; false when the time budget ran out.
  bool sampleField(ForceField* field, float scale);

  float time = 0.0f;
  int64_t gridSize[3] = {0, 0, 0};
  // Object space to cell coordinates, and back.
  Matrix3 gridTransform;
  Matrix3 gridInverse;
  Matrix3 cellToWorld;
  Matrix3 worldToCell;
  KYXUtils::KyxArray<float> channels[3];
  // The clock reading of the last fresh request.
  uint32_t refreshClock = 0;
  double startCpu = 0.0;
  int64_t sampleCounter = 0;

 private:
  bool addSample(ForceField* field, int64_t x, int64_t y, int64_t z, float scale);
  void emptyChannels();
};

// Nodes of the list whose object at t is a space warp or offers the plug-in's force-preview interface
// (ForcePreviewSampler).
void collectPreviewForceNodes(KestrixParams* previewParams, TimeValue t, KYXUtils::KyxArray<INode*>& out);
// Prepares the reader: the force nodes of `prv_force_list`, and the grid of cacheFrame when the preview reads
// the cache (its box and grid transform) or else of the simulator (`xc`, `yc`, `zc`, `cellsz`). A set
// refreshFlag is cleared and the clock read. False when no node counts as a force.
bool prepareForcePreview(KestrixParams* previewParams, KestrixParams* simParams, KestrixFrameData* cacheFrame,
                         bool* refreshFlag, TimeValue t, const Matrix3& nodeTransform,
                         PreviewDataReaderForcesMax& reader);
