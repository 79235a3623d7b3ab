/*
 * Feeds the preview from one simulation frame. The constructor copies the frame's box, transform
 * and motion; prepare() then requests the shown channels from the frame and shares their handles;
 * getStamp() sums the frame's texts, times and axis flag into one number. The streamline settings
 * must be in place before prepare(), which reads them to decide on the velocity channels.
 */
#include "max/viewport/PreviewDataReaderFrame.h"

#include <cstring>

#include "cache/CacheFileFormat.h"
#include "sim/core/frame/KestrixFrameData.h"

namespace {

uint64_t byteWeightedSum(const char* text) {
  uint64_t sum = 0;
  if (!text) return 0;
  // The weight is the position counted from 1, so order matters: "ab" gives 97 + 2 * 98 = 293,
  // "ba" gives 98 + 2 * 97 = 292.
  for (uint64_t i = 0; text[i]; ++i) sum += (i + 1) * uint64_t(int64_t(static_cast<signed char>(text[i])));
  return sum;
}

uint64_t weightedTimeBits(double time, int32_t weight) {
  const float single = float(time);
  int32_t bits;
  std::memcpy(&bits, &single, 4);
  // The product is taken unsigned so that it wraps instead of overflowing, and is then
  // sign-extended to 64 bits.
  return uint64_t(int64_t(int32_t(uint32_t(bits) * uint32_t(weight))));
}

}  // namespace

PreviewDataReaderFrame::PreviewDataReaderFrame(KestrixFrameData* frame) : frame(frame) {
  if (!frame) return;
  // Widened to 64 bits before subtracting, so a very wide box cannot overflow.
  nx = int64_t(frame->gridBox[3]) - frame->gridBox[0];
  ny = int64_t(frame->gridBox[4]) - frame->gridBox[1];
  nz = int64_t(frame->gridBox[5]) - frame->gridBox[2];
  for (int a = 0; a < 3; ++a) gridOrigin[a] = frame->gridBox[a];
  std::memcpy(objectToGrid, frame->gridTransform, sizeof objectToGrid);
  invertPreviewTransform(objectToGrid, gridToObject);
  std::memcpy(motionVelocity, frame->gridMotion[0], sizeof motionVelocity);
}

bool PreviewDataReaderFrame::prepare(const PreviewChannelParams& p) {
  // Handles of the previous call go first, so a channel switched off since then does not linger.
  for (GridChannelProxy<float>& handle : channels) handle.release();
  if (!frame) {
    bindChannels();
    return false;
  }
  bool wanted[32] = {};
  auto request = [&](int id) {
    wanted[id] = true;
    return frame->getGridChannel(id);
  };
  auto holds = [](const GridChannelProxy<float>* h) { return h->allocated && h->data; };
  if (p.prv_temperature) request(1);
  if (p.prv_smoke) request(2);
  if (p.prv_fuel) request(10);
  if (p.prv_uvw) request(7), request(8), request(9);
  if (p.prv_viscosity) request(22);
  if (p.prv_velocity || streamlineParams.viewVelStreamlines) {
    // The first component without data brings in the speed channel and ends the loop; components
    // requested before it are still shared.
    for (int id = 4; id <= 6; ++id)
      if (!holds(request(id))) {
        request(3);
        break;
      }
  }
  const struct {
    int handle;
    int id;
  } shares[] = {{kTemperature, 1}, {kVelocityX, 4}, {kVelocityY, 5}, {kVelocityZ, 6},
                {kSpeed, 3},       {kSmoke, 2},     {kFuel, 10},     {kColorR, 7},
                {kColorG, 8},      {kColorB, 9},    {kViscosity, 22}};
  for (const auto& s : shares)
    if (wanted[s.id]) channels[s.handle] = *frame->getGridChannel(s.id);
  bindChannels();
  return true;
}

uint64_t PreviewDataReaderFrame::getStamp() {
  uint64_t stamp = kStampSeed;
  if (!frame) return stamp;
  stamp += byteWeightedSum(frame->fileName.c_str());
  stamp += byteWeightedSum(frame->mappingText.c_str());
  double times[2];
  std::memcpy(times, frame->stats + CacheFormat::kStateSimulationTime, 8);
  std::memcpy(times + 1, frame->stats + CacheFormat::kStateFrameEndTime, 8);
  stamp += weightedTimeBits(times[0], 9029);
  stamp += weightedTimeBits(times[1], 4337);
  stamp += frame->fileTime * 786311ULL;
  stamp += frame->axisSwapped != 0 ? 8753ULL : 354443ULL;
  return stamp;
}
