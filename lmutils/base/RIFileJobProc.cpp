#include "lmutils/base/RIFileJobProc.h"

namespace LmUtils {

namespace {

// A block of the table never exceeds this; large channels are read into many blocks.
constexpr int32_t kMaxBlockBytes = 0x2000000;

}  // namespace

RIFileJobProc riFileJobProc;

int32_t RIFileJobProc::elementSizeOf(int32_t type) {
  switch (type) {
    case 258:
      return 12;
    case 259:
      return 8;
    case 260:
    case 261:
      return 4;
    case 270:
      return 16;
    default:
      return kNoElementSize;
  }
}

int RIFileJobProc::run(int index) {
  if (file == nullptr || consumer == nullptr || index < 0 || index >= file->getChannelCount())
    return kNotPrepared;
  const RIChannelDesc* channel = file->getChannel(index);
  if (channel == nullptr) return kNotPrepared;
  const int prepared = consumer->prepareChannel(index, *channel);
  if (prepared == RIFileConsumer::kRefuse) return kNotPrepared;
  if (prepared == RIFileConsumer::kSkip) return kDone;

  // Sizes come from the file: an unknown type or a size that cannot be counted is not read.
  const int32_t elementSize = elementSizeOf(channel->type);
  const int64_t n = static_cast<int64_t>(channel->width) * channel->height;
  if (elementSize == kNoElementSize || channel->width < 0 || channel->height < 0 || n > INT32_MAX)
    return kReadError;
  const int32_t count = static_cast<int32_t>(n);

  MBVTable table;
  if (!table.setup(count, elementSize, kMaxBlockBytes, channel->width)) return kReadError;
  PStream* stream = file->beginChannel(index);
  if (stream == nullptr) return kReadError;
  int32_t got = 0;
  const ErrorCode error = table.read(*stream, 0, count, got);
  file->endChannel(index);
  if (error.head != nullptr) return kReadError;
  if (got != count) return kShortRead;
  return consumer->takeChannel(index, table, count, *channel) ? kDone : kRefused;
}

}  // namespace LmUtils
