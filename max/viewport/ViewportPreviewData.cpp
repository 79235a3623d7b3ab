/*
 * Keeps a voxel preview current and draws it within a time budget. runPreviewGathering first has
 * updatePreviewData compare hashes of the incoming settings, seeded with the reader's stamp, with
 * those stored in the data set. A difference gathers voxels, streamlines or both again, and the
 * new hashes are stored only when both passes succeed. drawPreviewData then draws from the stored
 * pools without the reader. Overruns double the sampling step in the data set's general record.
 */
#include "max/viewport/ViewportPreviewData.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "kyxutils/Log.h"
#include "max/simulator/SimNodeFunctions.h"
#include "max/simulator/ViewportDrawDelegator.h"
#include "max/viewport/MTGatherPreviewVoxels.h"
#include "max/viewport/MTStreamlineGather.h"
#include "max/viewport/PreviewChannelRanges.h"

double (*previewThreadSeconds)() = getThreadCpuSeconds;

namespace {

// Doubling from a step of 1 reaches the limit of 100 after seven overruns (2, 4, 8, 16, 32, 64,
// 100); further attempts repeat at 100.
constexpr int kMaxGatherAttempts = 40;
// Budgets from this many milliseconds up are checked after every block; below it only the average counts.
constexpr float kBlockCheckBudget = 16.0f;

// The streamline thresholds from the speed statistics: the largest speed and mean + one deviation.
void chooseStreamlineThresholds(const PreviewChannelRanges& ranges, StreamlineParams& s) {
  if (!s.viewVelStreamlines) return;
  const float lo = ranges.streamlineSpeed[0], hi = ranges.streamlineSpeed[1];
  // No span of speeds, a single sampled speed included, gives the defaults.
  if (!(hi > lo)) {
    s.viewVelStreamlinesThreshold = 10.0f;
    s.viewVelStreamlinesThreshold2 = 1000.0f;
    return;
  }
  s.viewVelStreamlinesThreshold2 = hi;
  // With speeds up to 50, a mean of 20 and a deviation of 10 the threshold is 30. A sum of 55 is
  // held at 49.999, just below the upper threshold, and a sum that is tiny or NaN becomes 0.01.
  float t = ranges.meanSpeed() + ranges.speedDeviation();
  if (t > hi - 0.001f) t = hi - 0.001f;
  if (!(t > 0.001f) || ranges.speedCount <= 1.0) t = 0.01f;
  s.viewVelStreamlinesThreshold = t;
}

}  // namespace

ViewportPreviewData::ViewportPreviewData() = default;

ViewportPreviewData::~ViewportPreviewData() {
  delete attachment;
}

// The stamps stay as they are, so after this call alone unchanged settings still count as current.
// clearVoxelStamps is what forces a new gathering.
void ViewportPreviewData::clear() {
  streamlinePositions.freeMem();
  streamlineColors.freeMem();
  streamlineIndices.freeMem();
  pointPool.reset();
  vectorPool.reset();
}

void ViewportPreviewData::clearVoxelStamps() {
  generalStamp = 0;
  channelStamp = 0;
  streamlineStamp = 0;
}

// With seed 10 the words {3, 5} give 10 + 3 + 10 = 23 and {5, 3} give 21, so the weight tells
// swapped values apart. The product is formed unsigned because signed overflow is undefined, then
// sign-extended. Bytes after the last whole word are left out.
uint64_t hashSettings(const void* record, size_t lengthBytes, uint64_t seed) {
  const auto* bytes = static_cast<const unsigned char*>(record);
  uint64_t sum = seed;
  for (size_t i = 0; i < lengthBytes / 4; ++i) {
    int32_t w;
    std::memcpy(&w, bytes + 4 * i, 4);
    const int32_t product = int32_t(uint32_t(i + 1) * uint32_t(w));
    sum += uint64_t(int64_t(product));
  }
  return sum;
}

// The 64-bit product can't overflow. A step of 60 becomes 100, and zero or less becomes 1.
void doubleStep(PreviewGeneralParams& general) {
  int64_t step = int64_t(general.prv_dwnsmp) * 2;
  general.prv_dwnsmp = int32_t(step < 1 ? 1 : step > 100 ? 100 : step);
}

bool getPreviewDataSettings(const ViewportPreviewData* data, PreviewChannelParams* channelOut,
                            PreviewGeneralParams* generalOut, StreamlineParams* streamlineOut) {
  if (!data) return false;
  if (channelOut) *channelOut = data->channel;
  if (generalOut) *generalOut = data->general;
  if (streamlineOut) *streamlineOut = data->streamline;
  return true;
}

int updatePreviewData(const PreviewGeneralParams& generalIn, const PreviewChannelParams& channelIn,
                      const StreamlineParams& streamlineIn, MTGatherPreviewVoxels& job,
                      PreviewDataReader& reader, ViewportPreviewData& data, bool blackbodyShown) {
  data.channel = channelIn;
  PreviewGeneralParams general = generalIn;
  PreviewChannelParams channel = channelIn;
  StreamlineParams streamline = streamlineIn;
  const uint64_t seed = reader.getStamp();
  // The hashes cover the records as passed in, before automatic ranges or step doubling change the
  // working copies; otherwise the same input would look changed on the next redraw.
  const uint64_t generalStamp = hashSettings(&generalIn, sizeof generalIn, seed);
  const uint64_t channelStamp = hashSettings(&channelIn, sizeof channelIn, seed);
  const uint64_t streamlineStamp = hashSettings(&streamlineIn, sizeof streamlineIn, seed);

  int v = 0;
  // A changed general record starts both passes, a changed channel record this one alone. The
  // stored stamps are replaced at the end, so the streamline test still sees the old general
  // stamp.
  if (channelStamp != data.channelStamp || generalStamp != data.generalStamp) {
    reader.blackbody = &KYXUtils::getBlackbodyTable();
    reader.channelParams = channel;
    reader.generalParams = general;
    reader.streamlineParams = streamline;
    data.general = general;
    if (!reader.prepare(channel)) {
      v = 1;
    } else {
      if (general.prv_autorange) channel = gatherChannelRanges(reader).applyAutoRange(channel, blackbodyShown);
      // The reader first worked with the channel as passed in. The reciprocal widths depend on the
      // adjusted ranges, so both are handed over again before gathering.
      reader.channelParams = channel;
      reader.setReciprocalWidths(channel);
      data.channel = channel;
      data.general = general;
      std::memcpy(data.objectToGrid, reader.objectToGrid, sizeof data.objectToGrid);
      for (int attempt = 0; attempt < kMaxGatherAttempts; ++attempt) {
        // Each attempt starts from empty pools, or the blocks of the pass that broke off would be
        // drawn along with the coarser ones.
        data.pointPool.reset();
        data.vectorPool.reset();
        reader.generalParams = data.general;
        v = runVoxelGathering(job, reader, data);
        if (v != 2) break;
        doubleStep(data.general);
      }
    }
  }

  int s = 0;
  if (streamlineStamp != data.streamlineStamp || generalStamp != data.generalStamp) {
    reader.streamlineParams = streamline;
    // Takes the step that the voxel pass ended with, which may be coarser than the one passed in.
    reader.generalParams = data.general;
    const bool prepared = reader.prepare(data.channel);
    if (prepared && data.general.prv_autorange)
      chooseStreamlineThresholds(gatherChannelRanges(reader), streamline);
    data.streamline = streamline;
    if (reader.getFrame()) {
      MTStreamlineGather streamlines(data, reader, data.general, streamline);
      s = gatherStreamlines(streamlines, data, reader, data.general);
    } else {
      // Without a frame the old lines must go, or they would be drawn for a time they don't belong
      // to. This counts as success if the reader could prepare.
      data.streamlinePositions.freeMem();
      data.streamlineColors.freeMem();
      data.streamlineIndices.freeMem();
      s = prepared ? 0 : 1;
    }
  }

  int result;
  // A 1 from either pass wins; other failures become 3. Voxel attempts that still overrun at the
  // end (v = 2) with good streamlines give 3.
  if (v != 0)
    result = v == 1 || s == 1 ? 1 : 3;
  else
    result = s == 0 ? 0 : s == 1 ? 1 : 3;
  // The next gathering of voxels starts from its argument again, so the doubled step lasts only if
  // the caller passes it back in.
  if (result == 1 && data.general.prv_autoreduct) doubleStep(data.general);
  if (result != 0) {
    data.clearVoxelStamps();
  } else {
    data.generalStamp = generalStamp;
    data.channelStamp = channelStamp;
    data.streamlineStamp = streamlineStamp;
  }
  return result;
}

bool recordDrawTime(ViewportPreviewData& data, float milliseconds) {
  KYXUtils::KyxArray<float, int>& h = data.drawTimes;
  if (!h.append(milliseconds)) return false;
  if (h.count > ViewportPreviewData::kDrawHistory) {
    const int drop = h.count - ViewportPreviewData::kDrawHistory;
    std::memmove(h.data, h.data + drop, sizeof(float) * size_t(ViewportPreviewData::kDrawHistory));
    h.setSize(ViewportPreviewData::kDrawHistory);
  }
  const PreviewGeneralParams& g = data.general;
  if (g.drawBudget >= kBlockCheckBudget) return false;
  float sum = 0.0f;
  for (float t : h) sum += t;
  // The average covers the entries held so far, even a single one: a first drawing of 12 ms
  // against a budget of 10 returns true. Dropping the older half lets times taken at the new step
  // take over sooner.
  if (g.prv_autoreduct != 1 || !(sum / float(h.count) > g.drawBudget)) return false;
  const int drop = h.count / 2;
  std::memmove(h.data, h.data + drop, sizeof(float) * size_t(h.count - drop));
  h.setSize(h.count - drop);
  return true;
}

int drawPreviewData(ViewportPreviewData& data, ViewportDrawDelegator& drawDelegate) {
  const double start = previewThreadSeconds();
  const PreviewGeneralParams& g = data.general;
  const bool checkBlocks = g.drawBudget >= kBlockCheckBudget && g.prv_autoreduct == 1;
  auto overBudget = [&] {
    return checkBlocks && (previewThreadSeconds() - start) * 1000.0 > double(g.drawBudget);
  };
  drawDelegate.beginParticles(g.prv_dwnsmp, data.objectToGrid);
  bool overrun = false;
  const PreviewBlockPool& points = data.pointPool;
  // The flat table bounds the loop even where the fill counter has run past it.
  const int64_t pointBlocks = std::min(points.filledCount(), points.flatCapacity);
  for (int64_t i = 0; i < pointBlocks; ++i) {
    const auto* block = static_cast<const PreviewPointBlock*>(points.flatBlocks[i]);
    if (block) drawDelegate.drawParticles(block->entries, block->count);
    // The test follows the drawing, so at least one block is handled however small the budget. The
    // arrows' loop likewise handles one after the points overran.
    if (overBudget()) {
      overrun = true;
      break;
    }
  }
  const PreviewBlockPool& vectors = data.vectorPool;
  const int64_t vectorBlocks = std::min(vectors.filledCount(), vectors.flatCapacity);
  for (int64_t i = 0; i < vectorBlocks; ++i) {
    const auto* block = static_cast<const PreviewVectorBlock*>(vectors.flatBlocks[i]);
    if (block) drawDelegate.drawVelocityStreaks(block->entries, block->count);
    if (overBudget()) {
      overrun = true;
      break;
    }
  }
  // Reached after a break as well, so that each beginParticles has its end.
  drawDelegate.endParticles();
  drawDelegate.reserved();
  data.voxelDataPending = false;
  if (recordDrawTime(data, float((previewThreadSeconds() - start) * 1000.0))) overrun = true;
  if (!overrun) return 0;
  doubleStep(data.general);
  return 2;
}

int runPreviewGathering(const PreviewGeneralParams& general, const PreviewChannelParams& channel,
                        const StreamlineParams& streamline, MTGatherPreviewVoxels& job,
                        PreviewDataReader& reader, ViewportPreviewData*& dataSlot,
                        ViewportDrawDelegator& drawDelegate, bool blackbodyShown) {
  // A new data set stays in the slot even when the update fails, and the next call uses it again.
  if (!dataSlot) {
    dataSlot = new (std::nothrow) ViewportPreviewData;
    if (!dataSlot) {
      KYXUtils::logMessage(2, "newObject failed to allocate!\n");
      return 3;
    }
  }
  const int result = updatePreviewData(general, channel, streamline, job, reader, *dataSlot, blackbodyShown);
  if (result != 0) return result;
  return drawPreviewData(*dataSlot, drawDelegate);
}
