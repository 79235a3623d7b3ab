/*
 * Mixes the same-named particle systems of two cache frames into a third frame at a weight that
 * runs from 0 (frame a) to 1 (frame b). One blend merges the particles by id and interpolates
 * their channels; the other takes whole particles from either frame and only carries their
 * positions into the output grid. Both first check a pair for ids, then settle which particles
 * survive, set the output count, and only then allocate and fill the channels one by one. Survival
 * depends on a hash of the id, so the same particle gets the same answer for every channel and on
 * every run.
 */
#include "cache/ParticleBlend.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "cache/CacheFileFormat.h"
#include "cache/KestrixFramePartSys.h"
#include "kyxutils/Log.h"
#include "sim/core/frame/KestrixFrameData.h"
#include "sim/core/frame/ParticleChannelArity.h"

using KYXUtils::logMessage;

namespace {

const int kIdChannel = 10;
const int kVelocityChannel = 1;
const int kAgeChannel = 3;

// memcpy reads the value at its byte offset without requiring alignment.
double simulationTime(const KestrixFrameData& f) {
  double t;
  memcpy(&t, f.stats + CacheFormat::kStateSimulationTime, 8);
  return t;
}

int32_t orderValue(const KestrixFrameData& f) {
  int32_t v;
  memcpy(&v, f.stats + CacheFormat::kStateStepCount, 4);
  return v;
}

// Appends a new, empty system to the frame; null when it cannot.
KestrixFramePartSys* appendSystem(KestrixFrameData* frame) {
  const int n = frame->getParticleSystemCount();
  frame->setParticleSystemCount(n + 1);
  // The count is read back to learn whether the system was added.
  if (frame->getParticleSystemCount() != n + 1) return nullptr;
  return getFramePartSys(*frame, n);
}

// The pairs of same-named systems, with their output systems; prepare decides whether each is blended.
template <class Blend>
void forEachPair(FrameLoadResult& result, KestrixFrameData* a, KestrixFrameData* b, KestrixFrameData* out,
                 Blend blend) {
  const int n = a->getParticleSystemCount();
  for (int i = 0; i < n; ++i) {
    KestrixFramePartSys* sa = getFramePartSys(*a, i);
    if (!sa) continue;
    const int j = b->findParticleSystem(sa->name.c_str());
    // A system that only one of the frames holds gets no output system.
    if (j < 0) continue;
    KestrixFramePartSys* sb = getFramePartSys(*b, j);
    KestrixFramePartSys* so = appendSystem(out);
    if (!sb || !so) continue;
    if (prepareParticleBlend(sa, sb, so, out, kIdChannel, FrameLoadResult::kBlendedWithoutIds, result))
      blend(*sa, *sb, *so);
  }
}

// Allocates an output channel; logged and left out when memory runs out.
void* allocateOutputChannel(KestrixFramePartSys& out, int c) {
  // The size comes from out.count, so a blend must set the count before its first channel.
  void* data = out.allocateChannel(c);
  if (!data) {
    logMessage(2, "Failed to allocate channel %d for blending particles!\n", c);
    return nullptr;
  }
  // The bit is set only after the allocation succeeded, so the mask never promises a channel that
  // has no data.
  out.channelMask |= int32_t(1) << c;
  return data;
}

// One output particle: its index in each source system, or -1 on the side that lacks it. At least
// one index is valid, and both are when the id was found in both frames.
struct MergeRecord {
  int64_t id;
  int32_t a;
  int32_t b;
};

}  // namespace

// Hashes the low 32 bits of the id to a fixed number from 0 to 1, both ends possible; ids that
// differ only in their upper half share it. The unsigned arithmetic wraps on purpose: id 0 hashes
// to 0, the subtraction wraps to 3429651764, and the result is about 0.7985.
float particleKeepChance(int64_t id) {
  const uint32_t x = uint32_t(uint64_t(id));
  const uint32_t h = ((x ^ (x >> 16)) >> 7) ^ ((x ^ (x << 3)) << 10) ^ x;
  const uint32_t r = h * 1103515245u - 865315532u;
  return float(double(r) * (1.0 / 4294967295.0));
}

// Divides the adjugate by the determinant, in double to limit cancellation. All nine inputs are
// read before anything is written, so inverse may be m itself; on false it is left untouched.
bool invertMatrix3(const float* m, float* inverse) {
  const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7], k = m[8];
  const double c00 = e * k - f * h, c01 = f * g - d * k, c02 = d * h - e * g;
  const double det = a * c00 + b * c01 + c * c02;
  if (det == 0.0 || !std::isfinite(det)) return false;
  const double inv[9] = {c00,           c * h - b * k, b * f - c * e, c01,          a * k - c * g,
                         c * d - a * f, c02,           b * g - a * h, a * e - b * d};
  for (int i = 0; i < 9; ++i) inverse[i] = float(inv[i] / det);
  return true;
}

// Both transforms take row vectors from one common space to voxels (p * M + T), so the result
// undoes the first and applies the second. In one dimension, from = (scale 2, shift 1) and to =
// (4, 3) give scale 2 and shift 3 - 1 * 2 = 1: the common point 5 is 11 in the first grid and 11 *
// 2 + 1 = 23 in the second. out must not overlap either input, which are still read while it is
// written.
bool voxelToVoxelTransform(const float* from, const float* to, float* out) {
  float inv[9];
  if (!invertMatrix3(from, inv)) return false;
  // C = inverse(M_from) * M_to; translation T_to - T_from * C.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      float s = 0.0f;
      for (int k = 0; k < 3; ++k) s += inv[3 * i + k] * to[3 * k + j];
      out[3 * i + j] = s;
    }
  for (int j = 0; j < 3; ++j) {
    float s = to[9 + j];
    for (int i = 0; i < 3; ++i) s -= from[9 + i] * out[3 * i + j];
    out[9 + j] = s;
  }
  return true;
}

bool prepareParticleBlend(KestrixFramePartSys* a, KestrixFramePartSys* b, KestrixFramePartSys* out,
                          KestrixFrameData* /*outFrame*/, int idChannel, int code, FrameLoadResult& result) {
  out->name = a->name;
  out->count = 0;
  const int countA = std::max(a->count, 0), countB = std::max(b->count, 0);
  // Particles without any channel can only be counted, so the output gets the mean count and no
  // data: 100 and 51 give 75. This does not change the result code.
  if ((countA > 0 && a->channelMask == 0) || (countB > 0 && b->channelMask == 0)) {
    out->channelMask = 0;
    out->count = (countA + countB) / 2;
    return false;
  }
  // An empty side needs no ids. Otherwise the pair stays empty in the output, and its name joins
  // the comma-separated list in the message, which is why the blends clear the message before the
  // first pair.
  if ((countA == 0 || a->hasChannel(idChannel)) && (countB == 0 || b->hasChannel(idChannel))) return true;
  result.code = code;
  if (result.message.length() > 0) result.message += ", ";
  result.message += a->name;
  return false;
}

FrameLoadResult& blendParticlesById(FrameLoadResult& result, KestrixFrameData* a, KestrixFrameData* b,
                                    KestrixFrameData* out, float weight, const int32_t* offA,
                                    const int32_t* offB) {
  result.code = FrameLoadResult::kLoaded;
  result.message = "";
  // Equal step counts make both flags true, so neither is simply the opposite of the other.
  const bool aEarlier = !(orderValue(*b) < orderValue(*a));
  const bool aNewborn = !(orderValue(*a) < orderValue(*b));
  const float span = float(std::fabs(simulationTime(*b) - simulationTime(*a)));
  const float durationA = a->frameDuration;

  forEachPair(
      result, a, b, out, [&](KestrixFramePartSys& sa, KestrixFramePartSys& sb, KestrixFramePartSys& so) {
        const int countA = std::max(sa.count, 0), countB = std::max(sb.count, 0);
        const int64_t* idsA = nullptr;
        const int64_t* idsB = nullptr;
        if (countA > 0) {
          // The merge below needs ascending ids. A return here ends this pair only and leaves its
          // output at count 0.
          if (!sa.sortById()) return;
          idsA = static_cast<const int64_t*>(sa.getChannelData(kIdChannel, false));
        }
        if (countB > 0) {
          if (!sb.sortById()) return;
          idsB = static_cast<const int64_t*>(sb.getChannelData(kIdChannel, false));
        }
        if ((countA > 0 && !idsA) || (countB > 0 && !idsB)) return;
        auto orderA = [&](int i) { return sa.idOrder.count > 0 ? sa.idOrder.data[i] : i; };
        auto orderB = [&](int i) { return sb.idOrder.count > 0 ? sb.idOrder.data[i] : i; };
        const bool withVelocity = sa.hasChannel(kVelocityChannel) && sb.hasChannel(kVelocityChannel);

        std::vector<MergeRecord> merged;
        merged.reserve(size_t(std::max(countA, countB)));
        int i = 0, j = 0;
        while (i < countA || j < countB) {
          const int pa = i < countA ? orderA(i) : -1, pb = j < countB ? orderB(j) : -1;
          // The maximum stands in for a finished side; the index tests beside each comparison keep
          // a real id of that value from being mistaken for it.
          const int64_t idA = i < countA ? idsA[pa] : INT64_MAX;
          const int64_t idB = j < countB ? idsB[pb] : INT64_MAX;
          // Ids 1, 3 in a and 3, 4 in b give a-only 1, the pair 3 and b-only 4, so the output is
          // in id order too. With a repeated id, copies pair off one to one and the surplus counts
          // as one-sided.
          if (i < countA && j < countB && idA == idB) {
            merged.push_back({idA, pa, pb});
            ++i;
            ++j;
          } else if (j >= countB || (i < countA && idA < idB)) {
            // One-sided particles need velocities to place their missing end, so without them they
            // are dropped. At weight 0.25 about three quarters of the a-only and one quarter of
            // the b-only ones stay; id 0 (0.7985) passes on either side.
            if (withVelocity && particleKeepChance(idA) >= weight) merged.push_back({idA, pa, -1});
            ++i;
          } else {
            if (withVelocity && particleKeepChance(idB) >= 1.0f - weight) merged.push_back({idB, -1, pb});
            ++j;
          }
        }

        so.count = int32_t(merged.size());
        so.kind = sa.kind;
        so.channelMask = 0;
        if (so.count <= 0) return;
        int64_t* ids = static_cast<int64_t*>(allocateOutputChannel(so, kIdChannel));
        if (ids) {
          for (size_t k = 0; k < merged.size(); ++k) ids[k] = merged[k].id;
        }
        const float* velocityA =
            withVelocity ? static_cast<const float*>(sa.getChannelData(kVelocityChannel, false)) : nullptr;
        const float* velocityB =
            withVelocity ? static_cast<const float*>(sb.getChannelData(kVelocityChannel, false)) : nullptr;
        const float* ageA = sa.hasChannel(kAgeChannel)
                                ? static_cast<const float*>(sa.getChannelData(kAgeChannel, false))
                                : nullptr;
        const float* ageB = sb.hasChannel(kAgeChannel)
                                ? static_cast<const float*>(sb.getChannelData(kAgeChannel, false))
                                : nullptr;
        const float wA = 1.0f - weight;

        for (int c = 0; c < KestrixFramePartSysMinimal::kChannelCount; ++c) {
          if (c == kIdChannel || !sa.hasChannel(c) || !sb.hasChannel(c)) continue;
          const int arity = particleChannelArity(c);
          if (arity == 0) continue;
          const float* da = static_cast<const float*>(sa.getChannelData(c, false));
          const float* db = static_cast<const float*>(sb.getChannelData(c, false));
          if ((countA > 0 && !da) || (countB > 0 && !db)) continue;
          float* o = static_cast<float*>(allocateOutputChannel(so, c));
          if (!o) continue;
          // Whole-number channels (flags, cells, bodies, faces) take the nearer end; a mean of their bit
          // patterns would be no value at all.
          const bool whole = sa.getChannelDataType(c) != 10;
          for (size_t k = 0; k < merged.size(); ++k) {
            const MergeRecord& r = merged[k];
            float* dst = o + k * size_t(arity);
            if (whole) {
              // The side that exists wins; with both present, b takes over at exactly 0.5.
              const bool fromA = r.b < 0 || (r.a >= 0 && weight < 0.5f);
              memcpy(dst, fromA ? da + int64_t(r.a) * arity : db + int64_t(r.b) * arity, size_t(arity) * 4);
              continue;
            }
            if (c != 0) {
              for (int q = 0; q < arity; ++q) {
                // A missing end copies the existing one, so a one-sided particle keeps its own
                // value at every weight.
                const float ea = r.a >= 0 ? da[int64_t(r.a) * arity + q] : db[int64_t(r.b) * arity + q];
                const float eb = r.b >= 0 ? db[int64_t(r.b) * arity + q] : ea;
                dst[q] = ea * wA + eb * weight;
              }
              continue;
            }
            float ea[3], eb[3];
            if (r.a >= 0 && r.b >= 0) {
              for (int q = 0; q < 3; ++q) {
                // Each frame's grid offset is removed first, so both ends lie in the same
                // coordinates: 10 with offset 2 and 14 with offset 4 mix as 8 and 10.
                ea[q] = da[int64_t(r.a) * 3 + q] - float(offA[q]);
                eb[q] = db[int64_t(r.b) * 3 + q] - float(offB[q]);
              }
            } else {
              const bool ownA = r.a >= 0;
              const int index = ownA ? r.a : r.b;
              const float* own = ownA ? da : db;
              const int32_t* off = ownA ? offA : offB;
              for (int q = 0; q < 3; ++q) ea[q] = eb[q] = own[int64_t(index) * 3 + q] - float(off[q]);
              if (withVelocity) {
                // The missing end lies ahead along the velocity when the particle's own frame is
                // the earlier one, and behind it otherwise.
                const bool ownEarlier = ownA == aEarlier;
                const float sign = ownEarlier ? 1.0f : -1.0f;
                const bool newborn = ownA ? aNewborn : !aNewborn;
                float u = durationA;
                bool moved = true;
                if (newborn) {
                  const float* age = ownA ? ageA : ageB;
                  // A particle found only in the later frame is traced back no further than its
                  // birth. With a earlier, a span of 0.04 and an age of 0.01, it was born 0.03
                  // after a: at weight 0.5 (0.02) it rests at its own position, at 0.8 (0.032) its
                  // missing end is put 0.01 back.
                  if (!age || span - age[index] > span * weight) {
                    moved = false;
                  } else {
                    u = age[index];
                  }
                }
                if (moved) {
                  const float* v = (ownA ? velocityA : velocityB) + int64_t(index) * 3;
                  float* missing = ownA ? eb : ea;
                  for (int q = 0; q < 3; ++q) missing[q] += sign * u * v[q];
                }
              }
            }
            for (int q = 0; q < 3; ++q) dst[q] = ea[q] * wA + eb[q] * weight;
          }
        }
      });
  return result;
}

FrameLoadResult& blendParticlesByDissolve(FrameLoadResult& result, KestrixFrameData* a, KestrixFrameData* b,
                                          KestrixFrameData* out, float weight) {
  result.code = FrameLoadResult::kLoaded;
  result.message = "";
  bool sameTransform = memcmp(a->gridTransform, b->gridTransform, sizeof(a->gridTransform)) == 0;
  float mapA[12], mapB[12];
  if (!sameTransform) {
    // If either grid cannot be inverted, positions are copied unmapped; the maps may then be
    // unfilled and are not read.
    sameTransform = !voxelToVoxelTransform(a->gridTransform, out->gridTransform, mapA) ||
                    !voxelToVoxelTransform(b->gridTransform, out->gridTransform, mapB);
  }

  forEachPair(result, a, b, out,
              [&](KestrixFramePartSys& sa, KestrixFramePartSys& sb, KestrixFramePartSys& so) {
                const int countA = std::max(sa.count, 0), countB = std::max(sb.count, 0);
                const int64_t* idsA =
                    countA > 0 ? static_cast<const int64_t*>(sa.getChannelData(kIdChannel, false)) : nullptr;
                const int64_t* idsB =
                    countB > 0 ? static_cast<const int64_t*>(sb.getChannelData(kIdChannel, false)) : nullptr;
                if ((countA > 0 && !idsA) || (countB > 0 && !idsB)) return;
                std::vector<int32_t> keptA, keptB;
                for (int i = 0; i < countA; ++i) {
                  // The two tests are exact opposites, so an id present in both frames survives
                  // exactly once: id 0 comes from a below weight 0.7985 and from b from there on.
                  if (weight < particleKeepChance(idsA[i])) keptA.push_back(i);
                }
                for (int i = 0; i < countB; ++i) {
                  if (weight >= particleKeepChance(idsB[i])) keptB.push_back(i);
                }
                so.count = int32_t(keptA.size() + keptB.size());
                so.kind = sa.kind;
                so.channelMask = 0;
                if (so.count <= 0) return;
                for (int c = 0; c < KestrixFramePartSysMinimal::kChannelCount; ++c) {
                  if (!sa.hasChannel(c) || !sb.hasChannel(c)) continue;
                  const int words = particleChannelArity(c);
                  if (words == 0) continue;
                  const uint32_t* da = static_cast<const uint32_t*>(sa.getChannelData(c, false));
                  const uint32_t* db = static_cast<const uint32_t*>(sb.getChannelData(c, false));
                  // A side that keeps no particles may lack data, because its pointer is then
                  // never followed.
                  if ((!keptA.empty() && !da) || (!keptB.empty() && !db)) continue;
                  uint32_t* o = static_cast<uint32_t*>(allocateOutputChannel(so, c));
                  if (!o) continue;
                  // Copies bit patterns, so ids and flags pass unchanged. The captured o moves on
                  // with each particle, so b's survivors follow a's in every channel and the rows
                  // stay matched.
                  auto copy = [&](const std::vector<int32_t>& kept, const uint32_t* from, const float* map) {
                    for (int32_t i : kept) {
                      const uint32_t* src = from + int64_t(i) * words;
                      if (c == 0 && !sameTransform) {
                        float p[3];
                        memcpy(p, src, 12);
                        float q[3];
                        for (int j = 0; j < 3; ++j)
                          q[j] = p[0] * map[j] + p[1] * map[3 + j] + p[2] * map[6 + j] + map[9 + j];
                        memcpy(o, q, 12);
                      } else {
                        memcpy(o, src, size_t(words) * 4);
                      }
                      o += words;
                    }
                  };
                  copy(keptA, da, mapA);
                  copy(keptB, db, mapB);
                }
              });
  return result;
}
