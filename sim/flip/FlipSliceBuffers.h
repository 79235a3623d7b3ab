// New particles of a parallel pass whose jobs own whole slices: one buffer per slice and system, made when the
// slice first needs it and appended to its system in slice order after the pass. The particles thus come out
// in the same order whatever the number of jobs; their ids, taken while the jobs raced, are taken again in
// that order.
#pragma once

#include <cstdint>

#include "kyxutils/KyxArray.h"

class MTParticleBuffer;
class SystemFLIPBase;

class FlipSliceBuffers {
 public:
  FlipSliceBuffers() = default;
  ~FlipSliceBuffers() { release(); }
  FlipSliceBuffers(const FlipSliceBuffers&) = delete;
  FlipSliceBuffers& operator=(const FlipSliceBuffers&) = delete;

  // Room for `slices` slices of `systemsPerSlice` buffers each, all unmade; false when out of memory.
  bool prepare(int64_t slices, int systemsPerSlice);
  // Buffer k of a slice, for `target`, made on first use; null when out of memory. Only the job that owns
  // the slice may ask.
  MTParticleBuffer* get(int64_t slice, int k, SystemFLIPBase* target);
  // On one thread after the pass: every buffer appended to its system, slice by slice, then released.
  void flush();
  void release();

  KYXUtils::KyxArray<MTParticleBuffer*, int64_t> buffers;
  int32_t systems = 1;
};
