// Reading one channel of a render-image file into a block table and handing it to a consumer.
#pragma once

#include <cstdint>

#include "lmutils/base/MBVTable.h"
#include "lmutils/base/PStream.h"

namespace LmUtils {

// What the job uses of a channel descriptor of a render-image file.
struct RIChannelDesc {
  int32_t type;      // element type code: 258, 259, 260, 261 or 270
  int64_t position;  // where the channel's data lies in the file
  int64_t size;      // its length in bytes
  int32_t width;
  int32_t height;
  int32_t values[2];  // two more values the consumer receives with the data
};

// The object that holds the render-image file's stream.
class RIFileSource {
 public:
  virtual int getChannelCount() = 0;
  virtual const RIChannelDesc* getChannel(int index) = 0;
  // Readies the stream for the channel's data (positioned at its start) and answers it; null when it cannot.
  virtual PStream* beginChannel(int index) = 0;
  // Ends what beginChannel began; called after every successful beginChannel.
  virtual void endChannel(int index) = 0;

 protected:
  ~RIFileSource() = default;
};

class RIFileConsumer {
 public:
  static constexpr int kRefuse = 0;
  static constexpr int kRead = 1;
  static constexpr int kSkip = 2;

  // kRead to have the channel read, kSkip when there is nothing to do, kRefuse to fail the job.
  virtual int prepareChannel(int index, const RIChannelDesc& channel) = 0;
  // The channel's count elements; the table's blocks are freed after the call. True when accepted.
  virtual bool takeChannel(int index, MBVTable& table, int32_t count, const RIChannelDesc& channel) = 0;

 protected:
  ~RIFileConsumer() = default;
};

class RIFileJobProc {
 public:
  static constexpr int kDone = 0;
  static constexpr int kNotPrepared = -101;
  static constexpr int kRefused = 151;
  static constexpr int kShortRead = 153;
  static constexpr int kReadError = 154;
  // Bytes per element by type code; kNoElementSize for an unknown code.
  static constexpr int32_t kNoElementSize = 255;
  static int32_t elementSizeOf(int32_t type);

  // Reads channel index of the file and hands it to the consumer: kDone (also when the consumer skips it),
  // kNotPrepared (no file, consumer or such channel, or the consumer refused to prepare), kReadError (the
  // read failed or ended early, or the channel's type or size cannot be read), kShortRead (fewer elements
  // than asked without an error) or kRefused (the consumer did not accept the data).
  int run(int index);

  RIFileSource* file = nullptr;
  RIFileConsumer* consumer = nullptr;
};

// The library's job instance.
extern RIFileJobProc riFileJobProc;

}  // namespace LmUtils
