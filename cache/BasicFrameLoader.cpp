/*
 * Forwards five frame operations to the frame code, keeping no state of its own. Loading and
 * releasing pass their arguments on unchanged, while the three reads first check the frame, so
 * that a null one gives a null channel, false or an empty box.
 */
#include "cache/BasicFrameLoader.h"

#include "cache/KestrixFrame.h"
#include "sim/core/frame/FrameDataArray.h"
#include "sim/core/frame/KestrixFrameData.h"

int BasicFrameLoaderImpl::load(KestrixFrameData*& slot, int frame, const char* pattern, const char* mapping,
                               bool exact, bool noRetry, bool releaseOld, bool privateCopy, bool headerOnly) {
  return loadFrameData(slot, frame, pattern, mapping, exact, noRetry, releaseOld, privateCopy, headerOnly);
}

void BasicFrameLoaderImpl::release(KestrixFrameData* frame) { releaseFrameDataRef(frame); }

GridChannelProxy<float>* BasicFrameLoaderImpl::getGridChannel(KestrixFrameData* frame, int channel) {
  return frame ? frame->getGridChannel(channel) : nullptr;
}

bool BasicFrameLoaderImpl::getVoxelValues(KestrixFrameData* frame, const float* point, int channel, int count,
                                          float* values) {
  return frame && frame->getVoxelValues(point, channel, count, values);
}

void BasicFrameLoaderImpl::getGridBox(KestrixFrameData* frame, int32_t* box) {
  // Starts at zero so that a null frame yields six zeros; a grid of 10 x 20 x 30 yields 0, 0, 0,
  // 10, 20, 30.
  Vec3i size = {0, 0, 0};
  if (frame) frame->getGridSize(&size);
  box[0] = box[1] = box[2] = 0;
  box[3] = size.x;
  box[4] = size.y;
  box[5] = size.z;
}
