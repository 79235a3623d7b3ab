#include "sim/core/grid/ChannelBricks.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "kyxutils/KyxParallel.h"

namespace {

const int64_t kBrick = int64_t(1) << ChannelBricks::kShift;
// Floats of the first cache line boundary a copy may need to skip to.
const int64_t kAlignFloats = 16;
// The most the copies of one shader may hold. The copy doubles the memory of the sampled channels for the
// length of a render; a frame whose channels are larger than this is sampled from the channels themselves,
// more slowly, rather than risk the memory a render of a large frame needs.
const int64_t kMaxCopyBytes = int64_t(1) << 30;

// Copies whole z layers of the distinct channels: job ranges run over (copy, layer) pairs.
class BrickFill : public KYXUtils::KyxParallel {
 public:
  void doParallelJob(KYXUtils::Job* job) override {
    for (int64_t u = job->begin; u < job->end; ++u) {
      const int64_t copy = u / n[2], z = u % n[2];
      const float* src = sources[copy] + z * n[1] * n[0];
      float* dst = targets[copy];
      for (int64_t y = 0; y < n[1]; ++y) {
        const float* row = src + y * n[0];
        const int64_t base = bricks->term(1, y) + bricks->term(2, z);
        for (int64_t x = 0; x < n[0]; x += kBrick)
          memcpy(dst + base + bricks->term(0, x), row + x,
                 size_t(std::min(kBrick, n[0] - x)) * sizeof(float));
      }
    }
  }
  const char* getName() override { return "ChannelBricks"; }

  const ChannelBricks* bricks = nullptr;
  int64_t n[3] = {};
  const float* sources[ChannelBricks::kSlots] = {};
  float* targets[ChannelBricks::kSlots] = {};
};

}  // namespace

ChannelBricks* ChannelBricks::build(const GridChannelProxy<float>* slots, const int64_t* extent, int threads) {
  int64_t n[3], nb[3];
  for (int a = 0; a < 3; ++a) {
    n[a] = extent[a];
    if (n[a] <= 0) return nullptr;
    nb[a] = (n[a] + kBrick - 1) >> kShift;
  }
  // The samplers index every channel by the box of the first bound one: all must have the box size.
  const float* origins[kSlots] = {};
  bool any = false;
  for (int s = 0; s < kSlots; ++s) {
    const GridChannelProxy<float>& c = slots[s];
    if (!c.allocated || !c.data) continue;
    if (c.data->external || !c.hasBox) return nullptr;
    for (int a = 0; a < 3; ++a)
      if (int64_t(c.box[3 + a]) - c.box[a] != n[a]) return nullptr;
    origins[s] =
        c.data->values.data + c.data->baseOffset + (int64_t(c.box[2]) * n[1] + c.box[1]) * n[0] + c.box[0];
    any = true;
  }
  if (!any) return nullptr;

  const int64_t cube = kBrick * kBrick * kBrick;
  ChannelBricks* b = new (std::nothrow) ChannelBricks();
  if (!b) return nullptr;
  for (int a = 0; a < 3; ++a) b->cells[a] = n[a];
  b->brickStride[0] = cube;
  b->brickStride[1] = nb[0] * cube;
  b->brickStride[2] = nb[1] * nb[0] * cube;
  b->cellsPerCopy = nb[2] * nb[1] * nb[0] * cube;
  BrickFill fill;
  fill.bricks = b;
  for (int a = 0; a < 3; ++a) fill.n[a] = n[a];
  int copies = 0;
  for (int s = 0; s < kSlots; ++s) {
    if (!origins[s]) continue;
    b->slotData[s] = slots[s].data;
    int same = -1;
    for (int t = 0; t < s && same < 0; ++t)
      if (origins[t] == origins[s]) same = t;
    if (same >= 0) {
      b->slotValues[s] = b->slotValues[same];
      continue;
    }
    // Cells beyond the box in the last bricks stay unset: no sampler reads past the box.
    KYXUtils::KyxArray<float, int64_t>& copy = b->copies[copies];
    if ((copies + 1) * (b->cellsPerCopy + kAlignFloats) * int64_t(sizeof(float)) > kMaxCopyBytes ||
        !copy.setSize(b->cellsPerCopy + kAlignFloats, nullptr, true)) {
      delete b;
      return nullptr;
    }
    const uintptr_t address = reinterpret_cast<uintptr_t>(copy.data);
    float* start = copy.data + ((64 - address % 64) % 64) / sizeof(float);
    b->slotValues[s] = start;
    fill.sources[copies] = origins[s];
    fill.targets[copies] = start;
    ++copies;
  }
  fill.createJobs(nullptr, threads, nullptr, nullptr);
  fill.distributeRange(int64_t(copies) * n[2]);
  fill.run(0, nullptr);
  return b;
}

int64_t ChannelBricks::bytes() const {
  int64_t total = int64_t(sizeof(ChannelBricks));
  for (const KYXUtils::KyxArray<float, int64_t>& c : copies) total += c.count * int64_t(sizeof(float));
  return total;
}
