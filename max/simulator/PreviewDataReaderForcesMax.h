// The viewport preview of the forces inside a simulator's grid: which scene nodes count as forces, the grid
// they are sampled on, the sampling with its step and processor-time budget, and the signature that tells the
// preview whether to sample again. The readers' base records carry only what the force preview uses; the
// drawing and the voxel preview belong to the display.
// The reader's force handles span its grid (box 0 .. size); its step, section and force budget are those of
// the general record that the preview gathering hands it before it prepares.
#pragma once

#include <cstdint>

#include "kyxutils/KyxArray.h"
#include "max/simulator/PreviewDataReader.h"
#include "platform/host/INode.h"
#include "platform/host/WSMObject.h"

class KestrixFrameData;
class KestrixParams;

class PreviewDataReaderForces : public PreviewDataReader {
 public:
  KYXUtils::KyxArray<INode*> forceNodes;
};

class PreviewDataReaderForcesMax : public PreviewDataReaderForces {
 public:
  static constexpr uint64_t kSignatureSeed = 0xB5831147FD5C8F6BULL;
  // Samples between two looks at the processor time.
  static constexpr int64_t kSamplesPerTimeCheck = 2048;

  // Samples the force nodes into the force handles (the other handles stay empty); false when the force
  // budget cut the pass short (the handles then hold zeros).
  bool prepare(const PreviewChannelParams& params) override;
  uint64_t getStamp() override;

  // 1600 over the frame's duration in seconds; 0 for a zero duration.
  static float forceScale(int ticksPerFrame);
  // Takes the time, a copy of the nodes, the grid and the node transform, and derives the inverses and the
  // cell-to-world matrix.
  void setUp(TimeValue t, const KYXUtils::KyxArray<INode*>& nodes, const int64_t size[3],
             const Matrix3& gridTransform, const Matrix3& node);
  float time = 0.0f;
  int64_t gridSize[3] = {0, 0, 0};
  // Object space to cell coordinates, and back.
  Matrix3 gridTransform;
  Matrix3 gridInverse;
  Matrix3 cellToWorld;
  Matrix3 worldToCell;
  // The simulator node's transform the display passed.
  Matrix3 nodeTransform;
  // The clock reading of the last fresh request.
  uint32_t refreshClock = 0;
  // The processor time at the start of the current sampling pass, and the samples of the whole read, which
  // tell the sampling when to look at the time again.
  double startCpu = 0.0;
  int64_t sampleCounter = 0;

 private:
  void emptyForceHandles();
  float* forceValues(int component) { return channels[kForceX + component].getDenseData(); }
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
