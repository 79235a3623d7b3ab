// A simulated particle system for the tests of the frame export and import: per-particle 32-bit words of any
// channels, read and written channel by channel as the solvers' systems do.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include "lmutils/base/MathTypes.h"
#include "sim/core/frame/ParticleChannelArity.h"
#include "sim/core/solver/SimParticleSystemBase.h"

namespace CoreTest {

// Stores a channel as one flat vector of 32-bit words in a map keyed by channel number, so a
// particle's record starts at its index times the channel's arity. The particle count has to be
// set first, through `setCount` or `fill`, because `setChannelData` takes the size of its copy
// from it. After that, reads, clears and reorders work on the channels already in the map. Calls
// that add or kill a particle or write a single one do nothing. Public fields record clears,
// reorders and the restart argument for a test to check.
class TestParticles : public SimParticleSystemBase {
 public:
  TestParticles(const char* systemName, int systemKind) : name(systemName), kind(systemKind) {}

  int64_t getCount() override { return count; }
  const char* getName() override { return name.c_str(); }
  // Returns 0 and leaves `out` untouched for a channel that is not held. The index is not checked,
  // so it must be below `count`.
  int getChannelValue(uint32_t index, int channel, void* out) override {
    auto found = data.find(channel);
    if (found == data.end()) return 0;
    const int words = particleChannelArity(channel);
    memcpy(out, found->second.data() + size_t(index) * words, size_t(words) * 4);
    return 1;
  }
  void setChannelValue(uint32_t, int, const void*, bool) override {}
  void setChannelComponent(uint32_t, int, int, const void*, bool) override {}
  void clearChannel(int channel) override {
    cleared.push_back(channel);
    auto found = data.find(channel);
    if (found != data.end()) std::fill(found->second.begin(), found->second.end(), 0u);
  }
  // `values` must hold `count` packed records: 10 particles of a three-word channel take 120
  // bytes. A channel not held before is created here.
  void setChannelData(int channel, const void* values) override {
    std::vector<uint32_t>& words = data[channel];
    words.resize(size_t(count) * particleChannelArity(channel));
    // With no particles nothing is copied, so `values` is not read.
    if (!words.empty()) memcpy(words.data(), values, words.size() * 4);
  }
  int getKind() override { return kind; }
  // New particles are zero records in every channel held.
  void setCount(int n) override {
    count = n;
    for (auto& [channel, words] : data) words.resize(size_t(n) * particleChannelArity(channel), 0u);
  }
  void reserve(int) override {}
  uint64_t getParticleId(uint32_t) override { return 0; }
  uint32_t addParticle(const float*, uint32_t*, const void*) override { return 0; }
  void killParticle(uint32_t) override {}
  bool isResimulated() override { return resimulated; }
  uint32_t getSystemFlags() override { return flags; }
  uint32_t getExportChannelMask(bool forRestart) override {
    askedForRestart = forRestart;
    return channelMask;
  }
  // Channel 7 is answered by the switch alone, whatever the map holds. Another channel counts as
  // held once it has an entry, even an empty one.
  bool hasChannel(int channel) override { return channel == 7 ? holdsFuel : data.count(channel) > 0; }
  // `order[j]` is the old index of the particle that moves to place j: {2, 0, 1} puts old particle
  // 2 first.
  void reorder(const int* order) override {
    ++reorders;
    for (auto& [channel, values] : data) {
      const int words = particleChannelArity(channel);
      // Gathered into a second vector, since copying in place would overwrite records that are
      // still to be read.
      std::vector<uint32_t> moved(values.size());
      for (int64_t j = 0; j < count; ++j) {
        memcpy(&moved[size_t(j) * words], &values[size_t(order[j]) * words], size_t(words) * 4);
      }
      values.swap(moved);
    }
  }

  // Positions as channel 0 and a second channel with one word per particle: the particle's first index.
  void fill(const std::vector<LmUtils::Vector>& positions) {
    count = int64_t(positions.size());
    std::vector<uint32_t>& p = data[0];
    p.resize(positions.size() * 3);
    memcpy(p.data(), positions.data(), p.size() * 4);
    std::vector<uint32_t>& tag = data[3];
    tag.resize(positions.size());
    std::iota(tag.begin(), tag.end(), 0u);
  }
  // A channel's values as a typed vector (floats, or int64 ids).
  template <class T>
  std::vector<T> values(int channel) const {
    // `at` throws for a channel that is not held, so a wrong channel number cannot pass as an
    // empty result.
    const std::vector<uint32_t>& words = data.at(channel);
    std::vector<T> out(words.size() * 4 / sizeof(T));
    memcpy(out.data(), words.data(), out.size() * sizeof(T));
    return out;
  }

  std::string name;
  int kind;
  int64_t count = 0;
  std::map<int, std::vector<uint32_t>> data;
  uint32_t channelMask = 0x3FFFE;
  bool holdsFuel = false;
  bool resimulated = true;
  uint32_t flags = 0;
  bool askedForRestart = false;
  int reorders = 0;
  std::vector<int> cleared;
};

}  // namespace CoreTest
