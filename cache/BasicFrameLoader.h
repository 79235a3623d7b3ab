// The frame loading that the thinkingParticles bridge receives: five virtual operations in this order, an
// interface shared with a library built apart, so neither slots nor their order may change.
#pragma once

#include <cstdint>

#include "sim/core/grid/GridChannelProxy.h"

class KestrixFrameData;

class BasicFrameLoader {
 public:
  // loadFrameData.
  virtual int load(KestrixFrameData*& slot, int frame, const char* pattern, const char* mapping, bool exact,
                   bool noRetry, bool releaseOld, bool privateCopy, bool headerOnly) = 0;
  // releaseFrameDataRef.
  virtual void release(KestrixFrameData* frame) = 0;
  // KestrixFrameData::getGridChannel.
  virtual GridChannelProxy<float>* getGridChannel(KestrixFrameData* frame, int channel) = 0;
  // KestrixFrameData::getVoxelValues.
  virtual bool getVoxelValues(KestrixFrameData* frame, const float* point, int channel, int count,
                              float* values) = 0;
  // 0, 0, 0 and the grid size.
  virtual void getGridBox(KestrixFrameData* frame, int32_t* box) = 0;

 protected:
  ~BasicFrameLoader() = default;
};

class BasicFrameLoaderImpl : public BasicFrameLoader {
 public:
  int load(KestrixFrameData*& slot, int frame, const char* pattern, const char* mapping, bool exact, bool noRetry,
           bool releaseOld, bool privateCopy, bool headerOnly) override;
  void release(KestrixFrameData* frame) override;
  GridChannelProxy<float>* getGridChannel(KestrixFrameData* frame, int channel) override;
  bool getVoxelValues(KestrixFrameData* frame, const float* point, int channel, int count, float* values) override;
  void getGridBox(KestrixFrameData* frame, int32_t* box) override;
};
