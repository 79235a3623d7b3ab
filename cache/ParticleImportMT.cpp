/*
 * Turns bit planes back into particle words in parallel: rebuild keeps the pointers and sizes as
 * members and gives the jobs their particle ranges, then each job reads the shared planes and
 * writes only its own stretch of the destination.
 */
#include "cache/ParticleImportMT.h"

#include <algorithm>

#include "sim/core/grid/BitPlanes.h"

ParticleImportMT::ParticleImportMT()
    : data(nullptr), planes(nullptr), channel(-1), particleCount(0), wordCount(0) {}

void ParticleImportMT::rebuild(KYXUtils::JobSet* jobs, uint32_t* destination, const uint32_t* planeWords,
                               int64_t n, int words) {
  data = destination;
  planes = planeWords;
  particleCount = n;
  wordCount = words;
  if (n <= 0 || words <= 0) return;
  createJobs(jobs, -1, nullptr, nullptr);
  // Ranges of whole 32-particle blocks, so that no two jobs transpose the same block.
  const int64_t blocks = bitPlaneBlocks(n);
  const int64_t count = jobSet && jobSet->count > 0 ? jobSet->count : 1;
  int64_t i = 0;
  for (KYXUtils::Job* job = jobSet->first; job != nullptr && i < count; job = job->next, ++i) {
    // With n = 100, 4 blocks and 3 jobs the ranges are 0 .. 32, 32 .. 64 and 64 .. 100.
    job->begin = std::min(n, blocks * i / count * 32);
    job->end = i + 1 == count ? n : std::min(n, blocks * (i + 1) / count * 32);
    job->length = job->end - job->begin;
  }
  run(0, nullptr);
}

void ParticleImportMT::doParallelJob(KYXUtils::Job* job) {
  const int64_t blocks = bitPlaneBlocks(particleCount);
  uint32_t rows[32];
  for (int64_t first = job->begin; first < job->end; first += 32) {
    const int64_t q = first / 32;
    const int64_t inBlock = std::min<int64_t>(32, particleCount - first);
    for (int j = 0; j < wordCount; ++j) {
      for (int k = 0; k < 32; ++k) rows[k] = planes[(int64_t(j) * 32 + k) * blocks + q];
      transpose32x32(rows);
      uint32_t* out = data + first * wordCount + j;
      // The last block may hold fewer than 32 particles; its surplus rows are dropped, as the
      // destination has no room for them.
      for (int64_t i = 0; i < inBlock; ++i) out[i * wordCount] = rows[i];
    }
  }
}
