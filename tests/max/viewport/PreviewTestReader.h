// A preview reader over channels that a test fills by formula, on a grid of nx x ny x nz voxels with the
// identity transforms; it counts how often it was asked to prepare.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "max/simulator/PreviewDataReader.h"
#include "max/viewport/ViewportPreviewData.h"

class PreviewTestReader : public PreviewDataReader {
 public:
  PreviewTestReader(int x, int y, int z) {
    nx = x;
    ny = y;
    nz = z;
    blackbody = &KYXUtils::getBlackbodyTable();
  }
  // Handle h holds f(x, y, z) at every voxel.
  void fill(int h, const std::function<float(int, int, int)>& f) {
    const int box[6] = {0, 0, 0, int(nx), int(ny), int(nz)};
    if (!channels[h].allocate(box, objectToGrid)) return;
    float* v = channels[h].getDenseData();
    for (int z = 0; z < nz; ++z)
      for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x) v[(int64_t(z) * ny + y) * nx + x] = f(x, y, z);
    bindChannels();
  }
  void fillConstant(int h, float value) {
    fill(h, [value](int, int, int) { return value; });
  }
  // The settings a gathering gives the reader, with the reciprocal widths.
  void use(const PreviewChannelParams& params) {
    channelParams = params;
    setReciprocalWidths(params);
  }
  bool prepare(const PreviewChannelParams&) override {
    ++prepares;
    return prepareResult;
  }
  uint64_t getStamp() override { return stamp; }

  int prepares = 0;
  bool prepareResult = true;
  uint64_t stamp = 1;
};

// While it lives the preview's budgets are measured with a clock that moves on by `tick` seconds at every
// reading (from any thread).
class PreviewTestClock {
 public:
  explicit PreviewTestClock(double tick) {
    microseconds().store(0);
    stepMicroseconds().store(int64_t(tick * 1e6 + 0.5));
    previewThreadSeconds = read;
  }
  ~PreviewTestClock() { previewThreadSeconds = saved; }
  PreviewTestClock(const PreviewTestClock&) = delete;
  PreviewTestClock& operator=(const PreviewTestClock&) = delete;

 private:
  static std::atomic<int64_t>& microseconds() {
    static std::atomic<int64_t> value{0};
    return value;
  }
  static std::atomic<int64_t>& stepMicroseconds() {
    static std::atomic<int64_t> value{0};
    return value;
  }
  static double read() {
    const int64_t step = stepMicroseconds().load();
    return double(microseconds().fetch_add(step) + step) * 1e-6;
  }
  double (*saved)() = previewThreadSeconds;
};
