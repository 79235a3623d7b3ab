/*
 * Collects the particles that parallel jobs create into separate buffers and hands them to their
 * systems afterwards in one fixed order. prepare sizes a table of null pointers, get fills a place
 * on demand, and flush walks the table front to back, then deletes the buffers and empties it.
 */
#include "sim/flip/FlipSliceBuffers.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "sim/core/frame/ParticleIds.h"
#include "sim/flip/FlipParticleSystems.h"

bool FlipSliceBuffers::prepare(int64_t slices, int systemsPerSlice) {
  release();
  systems = std::max(1, systemsPerSlice);
  if (!buffers.setSize(slices * systems, nullptr, true)) return false;
  std::fill(buffers.begin(), buffers.end(), nullptr);
  return true;
}

MTParticleBuffer* FlipSliceBuffers::get(int64_t slice, int k, SystemFLIPBase* target) {
  const int64_t at = slice * systems + k;
  if (at < 0 || at >= buffers.count || target == nullptr) return nullptr;
  MTParticleBuffer*& buffer = buffers.data[at];
  // No room is taken up front: most slices make few particles or none.
  if (buffer == nullptr) buffer = new (std::nothrow) MTParticleBuffer(target, 0);
  return buffer;
}

void FlipSliceBuffers::flush() {
  for (MTParticleBuffer* buffer : buffers) {
    if (buffer == nullptr) continue;
    KYXUtils::KyxArray<float, int64_t>& ids = buffer->slots[SimParticleSystemBase::ChID];
    // Each 64-bit id fills two float places as raw bits, low word first; converting it to a float
    // value would lose digits.
    for (int64_t k = 0; k + 1 < ids.count; k += 2) {
      const uint64_t id = uint64_t(atomicNextId(*buffer->target));
      const uint32_t words[2] = {uint32_t(id), uint32_t(id >> 32)};
      std::memcpy(ids.data + k, words, sizeof(words));
    }
    buffer->flush(nullptr);
  }
  release();
}

void FlipSliceBuffers::release() {
  for (MTParticleBuffer* buffer : buffers) delete buffer;
  buffers.freeMem();
}
