/*
 * Turns one particle channel into a compressed record of its frame. The channel id and the raw
 * switches choose a method number; for method 6 the data is first rearranged into bit planes by
 * parallel jobs, then every method ends in the installed compressChannel function. The jobs take
 * their input from members set before the run, and two barriers separate job 0's work on the
 * buffers from the shared transposition.
 */
#include "sim/core/frame/ParticleExportBaseMT.h"

#include <algorithm>
#include <cstring>

#include "kyxutils/Log.h"
#include "sim/core/grid/BitPlanes.h"
#include "sim/core/frame/FramePartSysExport.h"
#include "sim/core/frame/ParticleChannelArity.h"

using KYXUtils::logMessage;

ParticleExportBaseMT::ParticleExportBaseMT()
    : channel(-1),
      arity(0),
      buffer(nullptr),
      bounds(nullptr),
      reserved(nullptr),
      particleCount(0),
      failed(false) {}

// Empty because the parallel work is started through runMTJobProc with a member function instead.
void ParticleExportBaseMT::doParallelJob(KYXUtils::Job*) {}

const char* ParticleExportBaseMT::getName() {
  return "ParticleExportBaseMT";
}

// The order of the tests decides: a raw switch beats every id, and 12 to 16 are taken out before
// the arity is looked at. Thus channel 13 gives 5, channel 4 gives 3 and channel 2 gives 2.
uint32_t ParticleExportBaseMT::chooseMethod(int channelId, bool raw, bool rawAll) {
  if (raw || rawAll) return 0;
  if (channelId >= 12 && channelId <= 16) return 5;
  if (particleChannelArity(channelId) == 3) return 3;
  if (channelId == 10) return 6;
  return 2;
}

bool ParticleExportBaseMT::exportChannel(IKyxCacheParticleSystem& system, int channelId,
                                         KYXUtils::KyxArray<uint8_t, int64_t>& data, int level, bool raw,
                                         bool rawAll) {
  const int words = particleChannelArity(channelId);
  // Nothing to store: the channel never holds data, and an empty record would pass for a present channel.
  if (words == 0) return true;
  // Tested before the transposition, so this failure leaves the caller's data as it was.
  if (framePartSysExport.compressChannel == nullptr) {
    logMessage(2, "exportChannel: the frame's particle systems cannot be written\n");
    return false;
  }
  const uint32_t method = chooseMethod(channelId, raw, rawAll);
  if (method == 6) {
    channel = channelId;
    arity = words;
    buffer = &data;
    // The jobs read the sizes from here: job 0 resizes the data while the others start.
    particleCount = data.count / (4 * words);
    if (!jobSet) createJobs(nullptr, -1, nullptr, nullptr);
    runMTJobProc(this, &ParticleExportBaseMT::transposeBits, nullptr);
    if (failed.load()) return false;
  }
  return framePartSysExport.compressChannel(system, channelId, method, level, data, words);
}

void ParticleExportBaseMT::transposeBits(KYXUtils::Job* job) {
  KYXUtils::KyxArray<uint8_t, int64_t>& data = *buffer;
  const int words = arity;
  const int64_t n = particleCount;
  const int64_t blocks = bitPlaneBlocks(n);
  // Each word of a block of 32 particles gives 32 plane words: 2 words and 2 blocks make 128
  // words, or 512 bytes.
  const int64_t planeWords = 32 * words * blocks;
  if (job->index == 0) {
    failed.store(false);
    if (!transposeBuffer.setSize(std::max(planeWords * 4, data.capacity), nullptr, true)) {
      logMessage(2, "Failed to allocate transposeBuf!\n");
      failed.store(true);
    } else {
      // The particles of the last block beyond n read as zero bits.
      const int64_t used = n * words * 4;
      if (!data.setSize(std::max(planeWords * 4, data.count), nullptr, true)) {
        logMessage(2, "Failed to allocate transpose result!\n");
        failed.store(true);
      } else if (data.count > used) {
        memset(data.data + used, 0, size_t(data.count - used));
      }
    }
  }
  // No job may pass until job 0 has sized both buffers; failed is read after that, so all jobs
  // leave together.
  if (barrier() || failed.load()) return;

  // Every (word, block) pair makes 32 plane words that no other pair touches.
  const int64_t pairs = int64_t(words) * blocks;
  const int64_t jobs = jobSet && jobSet->count > 0 ? jobSet->count : 1;
  // Each end equals the next job's begin, so no pair is lost or done twice: 4 pairs on 3 jobs
  // split as 0-1, 1-2 and 2-4.
  const int64_t begin = pairs * job->index / jobs, end = pairs * (job->index + 1) / jobs;
  // Fetched only after the barrier, since job 0's resizing can move the storage.
  const uint32_t* in = reinterpret_cast<const uint32_t*>(data.data);
  uint32_t* out = reinterpret_cast<uint32_t*>(transposeBuffer.data);
  uint32_t rows[32];
  for (int64_t pair = begin; pair < end; ++pair) {
    const int64_t j = pair / blocks, k = pair % blocks;
    for (int i = 0; i < 32; ++i) rows[i] = in[(k * 32 + i) * words + j];
    transpose32x32(rows);
    // Plane s of word j lies together across all blocks: with 2 blocks, word 1, plane 3, block 1
    // goes to (32 + 3) * 2 + 1 = 71.
    for (int s = 0; s < 32; ++s) out[(j * 32 + s) * blocks + k] = rows[s];
  }

  // Job 0 must not move the buffers away while other jobs still read or write them.
  if (barrier()) return;
  if (job->index == 0) {
    KYXUtils::KyxArray<uint8_t, int64_t> planes(std::move(transposeBuffer));
    transposeBuffer = std::move(data);
    data = std::move(planes);
    // The buffer may have been sized to the old capacity, so the count is cut to the planes alone
    // before compression.
    data.setSize(planeWords * 4);
    transposeBuffer.freeMem();
  }
}
