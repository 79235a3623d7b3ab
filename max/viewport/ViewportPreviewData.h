// The voxel preview of a render component: the current frame's coloured points and arrows in block pools,
// its velocity streamlines as line segments, and the settings they were made with. A redraw gathers again
// only when the frame's stamp or a setting changed; otherwise the stored blocks are drawn again. Gathering
// and drawing run against budgets of thread processor time: with "prv_autoreduct" a pass that overruns
// doubles the preview step ("prv_dwnsmp"), which the render component writes back into its parameters.
#pragma once

#include <cstdint>

#include "kyxutils/KyxArray.h"
#include "lmutils/base/MathTypes.h"
#include "max/simulator/PreviewDataReader.h"
#include "max/simulator/PreviewSettings.h"
#include "max/viewport/PreviewBlockPool.h"

class MTGatherPreviewVoxels;
class ViewportDrawDelegator;

// Something another part of the render component keeps with the data set; deleted with it.
class PreviewDataAttachment {
 public:
  virtual ~PreviewDataAttachment() = default;
};

class ViewportPreviewData {
 public:
  static constexpr int kDrawHistory = 30;

  ViewportPreviewData();
  ~ViewportPreviewData();
  ViewportPreviewData(const ViewportPreviewData&) = delete;
  ViewportPreviewData& operator=(const ViewportPreviewData&) = delete;

  // Empties the streamline arrays and puts the blocks of both pools back on their free lists.
  void clear();
  // Zeroes the general, channel and streamline stamps: the next redraw gathers again.
  void clearVoxelStamps();

  PreviewDataAttachment* attachment = nullptr;
  PreviewChannelParams channel;
  PreviewGeneralParams general;
  StreamlineParams streamline;
  PreviewBlockPool pointPool{sizeof(PreviewPointBlock)};
  PreviewBlockPool vectorPool{sizeof(PreviewVectorBlock)};
  uint64_t generalStamp = 0;
  uint64_t particleSettingsStamp = 0;
  uint64_t channelStamp = 0;
  uint64_t particleDisplacementStamp = 0;
  uint64_t particleSystemsStamp = 0;
  uint64_t streamlineStamp = 0;
  float objectToGrid[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  KYXUtils::KyxArray<LmUtils::Vector, int64_t> streamlinePositions;
  KYXUtils::KyxArray<LmUtils::AColor, int64_t> streamlineColors;
  KYXUtils::KyxArray<unsigned int, int64_t> streamlineIndices;
  // Milliseconds of the last drawings, at most kDrawHistory.
  KYXUtils::KyxArray<float, int> drawTimes;
  bool voxelDataPending = false;
  bool newStreamlines = false;
};

// The processor time of the calling thread in seconds, through which the preview measures its budgets; tests
// put a clock of their own here.
extern double (*previewThreadSeconds)();

// Creates the data set in the slot when empty (3 when that fails), updates it and draws it: the update's
// result when not 0, else the drawing's.
int runPreviewGathering(const PreviewGeneralParams& general, const PreviewChannelParams& channel,
                        const StreamlineParams& streamline, MTGatherPreviewVoxels& job,
                        PreviewDataReader& reader, ViewportPreviewData*& dataSlot,
                        ViewportDrawDelegator& drawDelegate, bool blackbodyShown = true);
// 0 data current, 1 a pass overran its budget or the reader could not prepare, 3 any other failure. Without
// blackbodyShown the automatic ranges never switch the black-body colours on.
int updatePreviewData(const PreviewGeneralParams& general, const PreviewChannelParams& channel,
                      const StreamlineParams& streamline, MTGatherPreviewVoxels& job,
                      PreviewDataReader& reader, ViewportPreviewData& data, bool blackbodyShown = true);
// 0, or 2 when drawing overran its budget (the step is then doubled).
int drawPreviewData(ViewportPreviewData& data, ViewportDrawDelegator& drawDelegate);
// Appends a drawing time; true when the 30-entry average overran a budget below 16 ms (the older half of the
// history is then dropped).
bool recordDrawTime(ViewportPreviewData& data, float milliseconds);
// step = 2 * step, clamped to 1 .. 100.
void doubleStep(PreviewGeneralParams& general);
// The records the last gathering used; false without a data set.
bool getPreviewDataSettings(const ViewportPreviewData* data, PreviewChannelParams* channelOut,
                            PreviewGeneralParams* generalOut, StreamlineParams* streamlineOut);
// seed + sum of (i + 1) * w[i] over the record's signed 32-bit words, each product wrapping at 32 bits.
uint64_t hashSettings(const void* record, size_t lengthBytes, uint64_t seed);
// Over records of seven 32-bit words: the sum over the records of seed + sum of j * w[j - 1]; 0 when empty.
template <class Record>
uint64_t hashRecordArray(const KYXUtils::KyxArray<Record>& array, uint64_t seed) {
  static_assert(sizeof(Record) == 7 * 4, "records of seven 32-bit words");
  uint64_t total = 0;
  for (const Record& r : array) total += hashSettings(&r, sizeof r, seed);
  return total;
}
