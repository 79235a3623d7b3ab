#pragma once
// Measures of a cache frame as a run left it on disk.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sim/core/frame/KestrixFrameData.h"
#include "sim/core/grid/GridChannels.h"
#include "sim/core/grid/Vec3i.h"
#include "sim/core/solver/FluidCoreBase.h"

namespace CacheFrameMeasures {

// A frame's smoke channel, dense, at index x + nx * (y + ny * z).
struct SmokeGrid {
  Vec3i size{};
  std::vector<float> smoke;

  float at(int x, int y, int z) const {
    return smoke[size_t(x) + size_t(size.x) * (size_t(y) + size_t(size.y) * size_t(z))];
  }
};

// A frame's grid channel, dense; false when the frame cannot be read or lacks the channel.
inline bool loadChannel(const std::string& path, int channel, SmokeGrid& out) {
  KestrixFrameData frame;
  if (frame.loadFromFile(path.c_str(), "", 0.0, true, false) != 0) return false;
  frame.getGridSize(&out.size);
  GridChannelProxy<float>* values = frame.getGridChannel(channel);
  const float* data = values != nullptr ? values->getDenseData() : nullptr;
  if (data == nullptr) return false;
  out.smoke.assign(data, data + int64_t(out.size.x) * out.size.y * out.size.z);
  return true;
}

// False when the frame cannot be read or has no smoke channel.
inline bool loadSmoke(const std::string& path, SmokeGrid& out) {
  return loadChannel(path, GridChannels::ChSmoke, out);
}

// The sum of a frame's smoke over the cells (x, y, z) that keep returns true for; -1 when it cannot be read.
template <class Keep>
double smokeWhere(const std::string& path, Keep keep) {
  SmokeGrid g;
  if (!loadSmoke(path, g)) return -1.0;
  double sum = 0.0;
  for (int z = 0; z < g.size.z; ++z)
    for (int y = 0; y < g.size.y; ++y)
      for (int x = 0; x < g.size.x; ++x)
        if (keep(x, y, z)) sum += g.at(x, y, z);
  return sum;
}

inline double totalSmoke(const std::string& path) {
  return smokeWhere(path, [](int, int, int) { return true; });
}

// What a frame holds of one particle system: its count, where its particles lie (in cells) and how fast
// they move, and which channels it has.
struct ParticleMeasures {
  bool found = false;
  int count = 0;
  float low[3] = {0.0f, 0.0f, 0.0f};
  float high[3] = {0.0f, 0.0f, 0.0f};
  double meanSpeed = 0.0;
  uint32_t channels = 0;
  std::vector<float> positions;
  std::vector<float> velocities;
};

inline ParticleMeasures measureParticles(const std::string& path, const char* system) {
  ParticleMeasures m;
  KestrixFrameData frame;
  if (frame.loadFromFile(path.c_str(), "", 0.0, true, false) != 0) return m;
  IKyxCacheParticleSystem* ps = frame.getParticleSystem(system);
  if (ps == nullptr) return m;
  m.found = true;
  m.count = ps->getCount();
  for (int c = 0; c < 32; ++c)
    if (ps->hasChannel(c)) m.channels |= 1u << c;
  double speeds = 0.0;
  for (int i = 0; i < m.count; ++i) {
    float p[3] = {}, v[3] = {};
    ps->getParticleValue(i, 0, p);
    ps->getParticleValue(i, 1, v);
    for (int a = 0; a < 3; ++a) {
      m.low[a] = i == 0 ? p[a] : std::min(m.low[a], p[a]);
      m.high[a] = i == 0 ? p[a] : std::max(m.high[a], p[a]);
      m.positions.push_back(p[a]);
      m.velocities.push_back(v[a]);
    }
    speeds += std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]);
  }
  m.meanSpeed = m.count > 0 ? speeds / m.count : 0.0;
  return m;
}

// The smoke-weighted mean cell index along an axis (0 x, 1 y, 2 z) of a cached frame; -1 when it cannot be
// read or holds no smoke.
inline double smokeCentre(const std::string& path, int axis) {
  SmokeGrid g;
  if (!loadSmoke(path, g)) return -1.0;
  double sum = 0.0, weighted = 0.0;
  for (int z = 0; z < g.size.z; ++z)
    for (int y = 0; y < g.size.y; ++y)
      for (int x = 0; x < g.size.x; ++x) {
        const double s = g.at(x, y, z);
        sum += s;
        weighted += s * (axis == 0 ? x : axis == 1 ? y : z);
      }
  return sum > 0.0 ? weighted / sum : -1.0;
}

// The smoke-weighted mean velocity along x of a cached frame (cells per second): how fast its smoke moves
// along x; -1e9 when it cannot be read or holds no smoke.
inline double smokeVelocityX(const std::string& path) {
  SmokeGrid smoke, u;
  if (!loadSmoke(path, smoke) || !loadChannel(path, 4, u)) return -1e9;
  double mass = 0.0, moved = 0.0;
  for (size_t i = 0; i < smoke.smoke.size(); ++i) {
    mass += smoke.smoke[i];
    moved += double(smoke.smoke[i]) * u.smoke[i];
  }
  return mass > 0.0 ? moved / mass : -1e9;
}

// The smoke-weighted mean cell height.
inline double smokeHeight(const std::string& path) {
  return smokeCentre(path, 2);
}

// What a frame's file says of the frame: the number it was written under, the simulation time at its end and
// the frame's duration, both in seconds; read is false when the file cannot be read.
struct FrameStamp {
  bool read = false;
  int number = -1;
  double time = 0.0;
  double duration = 0.0;
};

inline FrameStamp frameStamp(const std::string& path) {
  FrameStamp s;
  KestrixFrameData frame;
  if (frame.loadFromFile(path.c_str(), "", 0.0, true, false) != 0) return s;
  FluidCoreBase::Stats stats;
  static_assert(sizeof stats == sizeof frame.stats, "a frame keeps the core's statistics byte for byte");
  std::memcpy(&stats, frame.stats, sizeof stats);
  s.read = true;
  s.number = frame.frameNumber;
  s.time = stats.simTime;
  s.duration = frame.frameDuration;
  return s;
}

}  // namespace CacheFrameMeasures
