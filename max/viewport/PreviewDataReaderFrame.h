// The voxel preview's reader of a cache frame: its channels shared into the reader's handles, its grid and
// transforms, and a stamp that tells the loaded frame apart from any other.
#pragma once

#include "max/simulator/PreviewDataReader.h"

class PreviewDataReaderFrame : public PreviewDataReader {
 public:
  static constexpr uint64_t kStampSeed = 0x9C4E5370F6649561ULL;

  // Without a frame the reader keeps the base defaults and answers "nothing" for every channel.
  explicit PreviewDataReaderFrame(KestrixFrameData* frame);

  // Requests the channels the record shows (decompressing them on first use) and shares them into the
  // handles; the force handles are emptied. False without a frame.
  bool prepare(const PreviewChannelParams& params) override;
  uint64_t getStamp() override;
  KestrixFrameData* getFrame() override { return frame; }

  KestrixFrameData* frame;
};
