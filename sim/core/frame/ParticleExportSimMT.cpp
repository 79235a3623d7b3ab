#include "sim/core/frame/ParticleExportSimMT.h"

#include <algorithm>
#include <cfloat>
#include <cstring>

#include "sim/core/solver/SimParticleSystemBase.h"

const char* ParticleExportSimMT::getName() {
  return "ParticleExportSimMT";
}

void ParticleExportSimMT::gatherRange(KYXUtils::Job* job) {
  const int64_t begin = job->begin, end = job->end;
  const int words = arity;
  // Channel 7 has no words: nothing to read, and no room to read into.
  if (words > 0 && buffer != nullptr && system != nullptr) {
    float* out = reinterpret_cast<float*>(buffer->data);
    if (channel == 0) {
      float lo[3] = {FLT_MAX, FLT_MAX, FLT_MAX};
      float hi[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
      for (int64_t i = begin; i < end; ++i) {
        float* p = out + 3 * i;
        if (system->getChannelValue(uint32_t(i), 0, p) == 0) p[0] = p[1] = p[2] = 0.0f;
        for (int k = 0; k < 3; ++k) {
          lo[k] = std::min(lo[k], p[k]);
          hi[k] = std::max(hi[k], p[k]);
        }
      }
      // The shared bounds change in job order, one job at a time.
      if (job->waitTurn()) return;
      if (bounds != nullptr) {
        for (int k = 0; k < 3; ++k) {
          bounds[k] = std::min(bounds[k], lo[k]);
          bounds[3 + k] = std::max(bounds[3 + k], hi[k]);
        }
      }
      job->passTurn();
      return;
    }
    for (int64_t i = begin; i < end; ++i) {
      float* p = out + int64_t(words) * i;
      // A particle without its own value stores zeros, never stale staging bytes.
      if (system->getChannelValue(uint32_t(i), channel, p) == 0) memset(p, 0, size_t(words) * 4);
    }
  }
}
