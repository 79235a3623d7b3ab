/*
 * Holds one cache frame in memory and expands its grid channels on first use. getGridChannel
 * answers a public handle from channels; an empty one leads through channelIndexTable to a stored
 * channel in expandedChannels, which expandStoredChannel fills from the packed words. Missing
 * speed is computed from the velocity components, and packed colour is split into red, green and
 * blue. This runs under the frame's re-entrant channel lock, with one FrameJob shared by the
 * parallel parts. The packed data, gridBox, gridTransform and fileVersion must be set before the
 * first request.
 */
#include "sim/core/frame/KestrixFrameData.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "kyxutils/KyxParallel.h"
#include "kyxutils/Log.h"
#include "platform/win32/Interlocked.h"
#include "platform/win32/Threads.h"
#include "sim/core/compress/CompressGridChannel.h"
#include "sim/core/grid/GridChannelFuncs.h"
#include "sim/core/grid/GridChannels.h"
#include "sim/core/frame/OpenVDBIO.h"
#include "sim/core/compress/SGCompressor.h"
#include "sim/core/compress/ZipBlocks.h"

using KYXUtils::logMessage;

KestrixFrameData::ParticleSystemFactory KestrixFrameData::particleSystemFactory = nullptr;

// The particle bounds start inverted (minimum 1e20, maximum -1e20), so the first point merged in
// sets both ends. A fileVersion of INT_MAX means no version is known, and expandStoredChannel then
// takes the same decoder as for versions below 5. refCount stays 0 until addFrameDataRef lists the
// frame.
KestrixFrameDataMinimal::KestrixFrameDataMinimal()
    : flags(0),
      packedGridData(nullptr),
      packedGridLength(0),
      compressedTotal(0),
      channelMask(0),
      gridBox{0, 0, 0, 0, 0, 0},
      particleBounds{1e20f, 1e20f, 1e20f, -1e20f, -1e20f, -1e20f},
      frameNumber(INT_MIN),
      fileVersion(INT_MAX),
      flushFlag(0),
      dt(0),
      frameDuration(0),
      decompressor1(nullptr),
      decompressor3(nullptr),
      channelLock(0),
      lockOwner(0),
      lockDepth(0),
      fileTime(0),
      scale(1.0f),
      axisSwapped(0),
      refCount(0),
      particleBoundsJob(nullptr),
      expansionRatios{0, 0, 0, 0, 0, 0} {
  for (int i = 0; i < 32; ++i) channelFileOffsets[i] = -1;
  memcpy(gridTransform, GridChannelProxy<float>::kIdentity, sizeof(gridTransform));
  memset(stats, 0, sizeof(stats));
  memset(gridMotion, 0, sizeof(gridMotion));
  memcpy(placementTransform, GridChannelProxy<float>::kIdentity, sizeof(placementTransform));
}

KestrixFrameDataMinimal::~KestrixFrameDataMinimal() {
  // The packed words go back through free, so whoever fills packedGridData must allocate it with a
  // matching allocator.
  free(packedGridData);
  packedGridData = nullptr;
  packedGridLength = 0;
  delete particleBoundsJob;
  particleBoundsJob = nullptr;
}

// Speed counts as present when all three velocity components are, even if the file holds no speed,
// because getGridChannel can compute it with buildSpeed.
bool KestrixFrameDataMinimal::hasChannel(int channel) {
  if (listsGridChannel(channel)) return true;
  return channel == GridChannels::ChSpeed &&
         (channelMask & GridChannels::kVelocityMask) == GridChannels::kVelocityMask;
}

// Answers for channels as readers see them: packed colour is reported as red, green and blue, and
// ChRGB32 itself as absent.
bool KestrixFrameDataMinimal::listsGridChannel(int channel) {
  // Bit 31 marks backup frames, not a channel.
  if (channel < 0 || channel > 30 || channel == GridChannels::ChRGB32) return false;
  if (channelMask & (1u << channel)) return true;
  return channel >= GridChannels::ChRed && channel <= GridChannels::ChBlue &&
         (channelMask & GridChannels::mask(GridChannels::ChRGB32));
}

bool KestrixFrameDataMinimal::hasGridChannels() {
  for (int i = 0; i < GridChannels::kExpandedCount; ++i) {
    if (hasChannel(i)) return true;
  }
  return false;
}

void KestrixFrameDataMinimal::setParticleSystemCount(int) {}

int KestrixFrameDataMinimal::getParticleSystemCount() { return 0; }

IKyxCacheParticleSystem* KestrixFrameDataMinimal::getParticleSystem(int) { return nullptr; }

KestrixFrameData::KestrixFrameData() : sharedJobSet(nullptr) { resetChannelIndexTable(); }

KestrixFrameData::~KestrixFrameData() {
  clearParticleSystems();
  delete decompressor1;
  decompressor1 = nullptr;
  delete decompressor3;
  decompressor3 = nullptr;
  // The job set goes after every object that may still name it.
  delete sharedJobSet;
  sharedJobSet = nullptr;
  for (int i = 0; i < 26; ++i) expandedChannels[i].release();
  particleSystems.freeMem();
}

// With the identity table each public channel i reads the stored channel i; other entries redirect
// a public channel to a different stored one.
void KestrixFrameData::resetChannelIndexTable() {
  for (int i = 0; i < 26; ++i) channelIndexTable[i] = i;
}

// Made on first need and null when memory runs out. Decompression then fails with result 3, while
// unpackColour and buildSpeed still run, passing a null job set. Creation has no guard of its own:
// the callers here run under the channel lock.
FrameJob* KestrixFrameData::getFrameJob() {
  if (!sharedJobSet) sharedJobSet = new (std::nothrow) FrameJob;
  return sharedJobSet;
}

// Takes no lock, so no other thread may be reading channels or calling getGridChannel meanwhile.
void KestrixFrameData::releaseGridChannels() {
  for (GridChannelProxy<float>& h : channels) h.release();
  for (GridChannelProxy<float>& h : expandedChannels) h.release();
}

// Puts the header values back to their defaults before a file is read. The packed words,
// compressed records and particle systems are not touched here; clearData drops those.
void KestrixFrameData::resetForRead(bool headerOnly) {
  flags = headerOnly ? kHeaderOnly : 0;
  memset(gridMotion, 0, sizeof(gridMotion));
  memcpy(placementTransform, GridChannelProxy<float>::kIdentity, sizeof(placementTransform));
  frameDuration = 1.0f / 30.0f;
  dt = 0.001f;
  for (int i = 0; i < 3; ++i) {
    particleBounds[i] = 1e20f;
    particleBounds[i + 3] = -1e20f;
  }
  memset(stats, 0, sizeof(stats));
  releaseGridChannels();
  for (int64_t& offset : channelFileOffsets) offset = -1;
  channelMask = 0;
  axisSwapped = 0;
}

// Frees the contents but leaves header values such as channelMask, gridBox and fileVersion, so
// hasChannel answers as before.
void KestrixFrameData::clearData() {
  releaseGridChannels();
  for (KYXUtils::KyxArray<int32_t, int64_t>& record : compressedChannels) record.freeMem();
  free(packedGridData);
  packedGridData = nullptr;
  packedGridLength = 0;
  clearParticleSystems();
  versionText = "";
}

void KestrixFrameData::clearParticleSystems() {
  // Entries may be null when no factory was installed; delete accepts that.
  for (int i = 0; i < particleSystems.count; ++i) delete particleSystems.data[i];
  particleSystems.setSize(0);
}

namespace {

// Exchanges rows 1 and 2 of a transform, then negates row `which`.
void swapTransformAxes(float* t, int which) {
  // Floats 3 to 5 are row 1 and 6 to 8 are row 2; the translation in 9 to 11 stays. With which =
  // 2, rows (0,1,0) and (0,0,1) become (0,0,1) and (0,-1,0). A value other than 1 or 2 swaps
  // without negating.
  for (int k = 0; k < 3; ++k) std::swap(t[3 + k], t[6 + k]);
  if (which == 1 || which == 2) {
    for (int k = 0; k < 3; ++k) t[3 * which + k] = -t[3 * which + k];
  }
}

}  // namespace

// A swap with 1 is undone by one with 2: rows (a, b) become (-b, a), then (a, b) again. Channels
// expanded later follow too, since expandStoredChannel allocates them with the changed
// gridTransform.
void KestrixFrameData::swapAxes(int which) {
  swapTransformAxes(gridTransform, which);
  for (int i = 0; i < GridChannels::kExpandedCount; ++i) swapTransformAxes(channels[i].transform, which);
  axisSwapped = axisSwapped == 0 ? 1 : 0;
}

void buildGridTransform(float* out, float cellSize, int nx, int ny, int nz, int axisMode, bool normalised) {
  for (int i = 0; i < 12; ++i) out[i] = 0.0f;
  if (normalised) {
    out[0] = float(nx);
    out[4] = float(ny);
    out[8] = float(nz);
  } else {
    // cellSize must not be 0 here; the normalised form does not use it.
    const float inverse = 1.0f / cellSize;
    out[0] = out[4] = out[8] = inverse;
  }
  // Puts the origin at the middle of the grid in x and y, on a whole cell: nx = 101 gives 50. In z
  // it lies at the bottom, or when normalised at the unrounded middle, so nz = 5 gives 2.5.
  out[9] = std::floor(float(nx) * 0.5f);
  out[10] = std::floor(float(ny) * 0.5f);
  out[11] = normalised ? float(nz) * 0.5f : 0.0f;
  // Row 1 takes row 2, and row 2 takes the negated row 1, as swapTransformAxes does with which =
  // 2. The translation is not exchanged.
  if (axisMode == 1) {
    for (int k = 0; k < 3; ++k) {
      const float row1 = out[3 + k];
      out[3 + k] = out[6 + k];
      out[6 + k] = -row1;
    }
  }
}

const float* KestrixFrameData::getChannelData(int channel) {
  if (channel < 0 || channel > 31) return nullptr;
  // getGridChannel answers a handle for every index, never null, so the call needs no check.
  return getGridChannel(channel)->getDenseData();
}

void KestrixFrameData::getGridSize(Vec3i* out) {
  // The box maximum is exclusive: from -10 to 10 makes 20 cells.
  out->x = gridBox[3] - gridBox[0];
  out->y = gridBox[4] - gridBox[1];
  out->z = gridBox[5] - gridBox[2];
}

void KestrixFrameData::getTransform(float* out) { memcpy(out, gridTransform, sizeof(gridTransform)); }

int KestrixFrameData::countParticleSystems() {
  int n = 0;
  for (int i = 0; i < particleSystems.count; ++i) {
    if (particleSystems.data[i] && particleSystems.data[i]->hasChannel(0)) ++n;
  }
  return n;
}

IKyxCacheParticleSystem* KestrixFrameData::getParticleSystemWithData(int n) {
  for (int i = 0; i < particleSystems.count; ++i) {
    IKyxCacheParticleSystem* system = particleSystems.data[i];
    // n drops only for systems with positions, because the test before it fails first for the
    // others. With an empty system followed by two filled ones, n = 1 gives the third entry. A
    // negative n finds nothing.
    if (system && system->hasChannel(0) && n-- == 0) return system;
  }
  return nullptr;
}

IKyxCacheParticleSystem* KestrixFrameData::getParticleSystem(const char* name) {
  if (!name) return nullptr;
  for (int i = 0; i < particleSystems.count; ++i) {
    IKyxCacheParticleSystem* system = particleSystems.data[i];
    if (system && system->getName() && strcmp(system->getName(), name) == 0) return system;
  }
  return nullptr;
}

// Shrinking deletes the systems past n; growing from 2 to 5 creates entries 2, 3 and 4 and keeps
// the first two. Without an installed factory the new entries are null, which is why the searches
// above test each pointer.
void KestrixFrameData::setParticleSystemCount(int n) {
  for (int i = std::max(n, 0); i < particleSystems.count; ++i) {
    delete particleSystems.data[i];
    particleSystems.data[i] = nullptr;
  }
  const int old = particleSystems.count;
  if (!particleSystems.setSize(n)) return;
  for (int i = old; i < n; ++i) particleSystems.data[i] = particleSystemFactory ? particleSystemFactory(*this) : nullptr;
}

int KestrixFrameData::getParticleSystemCount() { return particleSystems.count; }

IKyxCacheParticleSystem* KestrixFrameData::getParticleSystem(int index) {
  return index >= 0 && index < particleSystems.count ? particleSystems.data[index] : nullptr;
}

// A spin lock that its owner may take again. buildSpeed depends on this: it calls getGridChannel
// while getGridChannel already holds the lock. Each call needs its own unlockChannels.
void KestrixFrameData::lockChannels() {
  const DWORD self = GetCurrentThreadId();
  // Only this thread ever stores its own id there, so a match means it holds the lock.
  if (lockOwner.load(std::memory_order_relaxed) == self) {
    ++lockDepth;
    return;
  }
  for (;;) {
    // Waits with plain reads and tries the exchange only once the lock looks free, so waiting
    // threads do not keep contending for the cache line with writes.
    while (channelLock.load(std::memory_order_relaxed) == 1) {
      YieldProcessor();
      YieldProcessor();
    }
    // A failed exchange writes the value it found into expected, so it is set again on each round.
    // The weak form may also fail for no reason, which the loop absorbs.
    LONG expected = 0;
    if (channelLock.compare_exchange_weak(expected, 1, std::memory_order_acquire, std::memory_order_relaxed)) break;
  }
  lockOwner.store(self, std::memory_order_relaxed);
  lockDepth = 1;
}

void KestrixFrameData::unlockChannels() {
  if (--lockDepth < 1) {
    // The owner is cleared while the lock is still held; done afterwards, it could wipe out the id
    // the next owner has just stored.
    lockOwner.store(0, std::memory_order_relaxed);
    // Publishes everything written under the lock to the next owner.
    channelLock.store(0, std::memory_order_release);
  }
}

// Walks the packed list, where a record is an id word, a length word and that many payload words.
// A record at word 0 with length 10 fills words 0 to 11, and the next begins at 12. The first
// record with id s is used. On failure the stored channel stays empty, so a later request tries
// again.
void KestrixFrameData::expandStoredChannel(int s) {
  GridChannelProxy<float>& stored = expandedChannels[s];
  if (!packedGridData || packedGridLength < 2) return;
  const int32_t* words = packedGridData;
  int64_t pos = 0;
  bool found = false;
  while (pos < packedGridLength - 1) {
    const int32_t id = words[pos];
    const int64_t length = words[pos + 1];
    // A length of 0 or below ends the list; one that runs past the packed data is damage.
    if (length <= 0) return;
    // Compares against the words that remain after the two header words, rather than adding the
    // length to the position.
    if (length > packedGridLength - pos - 2) {
      logMessage(2, "Invalid cache file!\n");
      return;
    }
    if (id == s) {
      found = true;
      break;
    }
    pos += length + 2;
  }
  if (!found) return;
  const int64_t payloadBytes = int64_t(words[pos + 1]) * 4;
  const uint8_t* payload = reinterpret_cast<const uint8_t*>(words + pos + 2);

  // The stored channel is indexed from 0 whatever the minimum of gridBox; only the size is taken
  // from it.
  const int box[6] = {0, 0, 0, gridBox[3] - gridBox[0], gridBox[4] - gridBox[1], gridBox[5] - gridBox[2]};
  // The grid size comes from the file as well: the stored record must account for every voxel before the
  // channel is sized by it.
  if (!storedGridRecordCovers(s, payload, payloadBytes, gridVoxelCount(box), fileVersion)) {
    logMessage(2, "Invalid cache file!\n");
    return;
  }
  if (!stored.allocate(box, gridTransform)) {
    stored.release();
    return;
  }
  const int64_t n = stored.getVoxelCount();
  float* values = stored.getDenseData();
  int result = 0;
  if (s == GridChannels::ChRGB32) {
    int64_t zipBytes = 0, produced = 0;
    // Packed colour starts with an 8-byte compressed size, followed by the zip data. It must
    // unpack to exactly one 4-byte word per voxel, 4000 bytes for 1000 voxels; the words lie in
    // the float array as raw bits.
    if (payloadBytes < 8) {
      result = 2;
    } else {
      memcpy(&zipBytes, payload, 8);
      if (zipBytes < 0 || zipBytes > payloadBytes - 8 ||
          !decompressZip(payload + 8, zipBytes, values, n * 4, &produced) || produced != n * 4) {
        result = 2;
      }
    }
  } else {
    FrameJob* job = getFrameJob();
    // Versions from 5 up use decompressor1. Older files, and frames whose version is still
    // INT_MAX, use decompressor3. Whichever is needed is made once and kept until the frame is
    // destroyed.
    const bool current = fileVersion >= 5 && fileVersion < INT_MAX;
    if (current && !decompressor1) decompressor1 = new (std::nothrow) SGCompressor<1>();
    if (!current && !decompressor3) decompressor3 = new (std::nothrow) SGCompressor<3>();
    if (!job || (current ? !decompressor1 : !decompressor3)) {
      result = 3;
    } else {
      // The job set serves the whole frame, so its lock is held for the full run to keep a second
      // run from using the same jobs.
      job->lock.enter();
      if (current) {
        decompressor1->sharedJobSet = &job->jobs;
        result = decompressor1->decompressParts(payload, payloadBytes, false, values, n);
      } else {
        decompressor3->sharedJobSet = &job->jobs;
        result = decompressor3->decompressParts(payload, payloadBytes, false, values, n);
      }
      job->lock.leave();
    }
  }
  if (result != 0) {
    if (result == 2) logMessage(2, "Invalid cache file!\n");
    if (result == 3) logMessage(2, "Out of memory during cache file decompression\n");
    if (result == 1) logMessage(2, "Parts of the decompression jobs were not executed!\n");
    // Partly decoded values must not remain: getGridChannel takes an allocated channel as
    // finished.
    stored.release();
  }
}

namespace {

// Spreads the packed colour words over those of the red, green and blue channels (same box) that are given;
// job i of m handles the z layers min z + i, min z + i + m, ...
class UnpackRGB32Func {
 public:
  explicit UnpackRGB32Func(GridChannelProxy<float>* const (&rgbArg)[3]) : rgb(rgbArg) {}

  static const char* name() { return "UnpackRGB32Func"; }

  void operator()(const GridChannelProxy<float>& packed, int job, int jobs) const {
    // About 1/255, so a byte of 255 becomes 1.0. The word 0x00FF8000 gives red 1.0, green about
    // 0.502 (128) and blue 0.
    const float k = 0.003921569f;
    const int* b = packed.box;
    const int64_t sx = int64_t(b[3]) - b[0], sy = int64_t(b[4]) - b[1];
    float* out[3];
    int64_t base[3];
    for (int c = 0; c < 3; ++c) {
      out[c] = rgb[c] ? rgb[c]->getDenseData() : nullptr;
      base[c] = rgb[c] ? rgb[c]->data->baseOffset : 0;
    }
    const float* words = packed.getDenseData();
    // Jobs take different layers and so write different voxels, which needs no locking. With 4
    // jobs and a minimum z of 0, job 1 handles layers 1, 5, 9 and so on.
    for (int64_t z = int64_t(b[2]) + job; z < b[5]; z += jobs) {
      for (int64_t y = b[1]; y < b[4]; ++y) {
        // Uses absolute coordinates without subtracting the box minimum, so each channel's
        // baseOffset has to account for it.
        const int64_t row = (z * sy + y) * sx;
        for (int64_t x = b[0]; x < b[3]; ++x) {
          float word = words ? words[packed.data->baseOffset + row + x]
                             : packed.getValueAt(int32_t(x), int32_t(y), int32_t(z));
          uint32_t w;
          // Copies the bits; a numeric conversion from float would destroy the packed colour.
          memcpy(&w, &word, 4);
          if (out[0]) out[0][base[0] + row + x] = float((w >> 16) & 255) * k;
          if (out[1]) out[1][base[1] + row + x] = float((w >> 8) & 255) * k;
          if (out[2]) out[2][base[2] + row + x] = float(w & 255) * k;
        }
      }
    }
  }

 private:
  // Refers to the caller's array, which must outlive the run; in unpackColour it is a local that
  // does.
  GridChannelProxy<float>* const (&rgb)[3];
};

}  // namespace

// True once the three colour channels hold data. getGridChannel then does not decode the packed
// words again, although unpackColour has released them.
bool KestrixFrameData::colourUnpacked() const {
  for (int t = GridChannels::ChRed; t <= GridChannels::ChBlue; ++t) {
    if (!expandedChannels[t].allocated) return false;
  }
  return true;
}

bool KestrixFrameData::unpackColour() {
  GridChannelProxy<float>& packed = expandedChannels[GridChannels::ChRGB32];
  // A colour channel that already holds data may have been handed out through a public handle (a pointer to its
  // values included), so only the empty ones are filled: the colour is unpacked at most once.
  GridChannelProxy<float>* rgb[3] = {nullptr, nullptr, nullptr};
  for (int c = 0; c < 3; ++c) {
    GridChannelProxy<float>& stored = expandedChannels[GridChannels::ChRed + c];
    if (!stored.allocated) rgb[c] = &stored;
  }
  static const int kEmptyBox[6] = {0, 0, 0, 0, 0, 0};
  const int(&box)[6] = packed.hasBox ? packed.box : kEmptyBox;
  const float(&transform)[12] = packed.hasBox ? packed.transform : GridChannelProxy<float>::kIdentity;
  for (GridChannelProxy<float>* c : rgb) {
    if (c && !c->allocate(box, transform)) {
      logMessage(2, "Out of memory during RGB32 channel decompression\n");
      // Undoes only the channels this call set out to fill; those that held data before are not in
      // rgb and keep it.
      for (GridChannelProxy<float>* d : rgb) {
        if (d) d->release();
      }
      return false;
    }
  }
  if (packed.getVoxelCount() > 0) {
    UnpackRGB32Func func(rgb);
    GridChannelProxy<float>::ParallelConstIter<UnpackRGB32Func> job(packed, func);
    FrameJob* frameJob = getFrameJob();
    if (frameJob) frameJob->lock.enter();
    job.runOn(frameJob ? &frameJob->jobs : nullptr, -1);
    if (frameJob) frameJob->lock.leave();
  }
  packed.release();
  // Several public channels may map to the same colour through the table, so each empty one is
  // filled. Handles that already hold data are left alone, since readers may be using them.
  for (int i = 0; i < 26; ++i) {
    const int t = channelIndexTable[i];
    if (t >= GridChannels::ChRed && t <= GridChannels::ChBlue && !channels[i].allocated) {
      channels[i] = expandedChannels[t];
    }
  }
  return true;
}

namespace {

// Components equal, a NaN counting as equal to anything.
bool sameTransform(const float* a, const float* b) {
  for (int i = 0; i < 12; ++i) {
    if (a[i] < b[i] || a[i] > b[i]) return false;
  }
  return true;
}

}  // namespace

// Runs under the channel lock, and fetching the components may expand them first. If one is
// missing, or their boxes or transforms differ, speed stays empty without a message: the three
// must describe the same voxels to be combined.
void KestrixFrameData::buildSpeed() {
  GridChannelProxy<float>* v[3] = {getGridChannel(GridChannels::ChVelX), getGridChannel(GridChannels::ChVelY),
                                   getGridChannel(GridChannels::ChVelZ)};
  for (GridChannelProxy<float>* c : v) {
    if (!c->allocated) return;
  }
  for (int k = 1; k < 3; ++k) {
    if (memcmp(v[k]->box, v[0]->box, sizeof(v[0]->box)) != 0 || !sameTransform(v[k]->transform, v[0]->transform)) {
      return;
    }
  }
  GridChannelProxy<float>& speed = expandedChannels[GridChannels::ChSpeed];
  if (!speed.allocate(v[0]->box, v[0]->transform)) {
    speed.release();
    return;
  }
  BuildScalarSpeedFromVelocityFunc func(*v[0], *v[1], *v[2]);
  GridChannelProxy<float>::ParallelIter<BuildScalarSpeedFromVelocityFunc> job(speed, func);
  FrameJob* frameJob = getFrameJob();
  if (frameJob) frameJob->lock.enter();
  job.runOn(frameJob ? &frameJob->jobs : nullptr, -1);
  if (frameJob) frameJob->lock.leave();
}

// The handle may be empty, so callers check allocated. An index outside 0 to 31 gets noChannel,
// and one from kExpandedCount up gets its handle directly, with no lock or expansion.
GridChannelProxy<float>* KestrixFrameData::getGridChannel(int channel) {
  if (channel < 0 || channel > 31) return &noChannel;
  const int r = channel;
  GridChannelProxy<float>* P = &channels[r];
  if (r >= GridChannels::kExpandedCount) return P;
  // Packed colour and speed bypass the table, as they are reached under their own index.
  const int s = r == GridChannels::ChRGB32 ? r : r == GridChannels::ChSpeed ? r : channelIndexTable[r];

  lockChannels();
  // Nothing to do when the handle is filled, or when the table gives 0, a negative value or one
  // past the expanded channels, which stands for no stored data.
  if (P->allocated || s <= 0 || s >= GridChannels::kExpandedCount) {
    unlockChannels();
    return P;
  }
  GridChannelProxy<float>& S = expandedChannels[s];
  if (s == GridChannels::ChRGB32 && colourUnpacked()) {
    unlockChannels();
    return P;
  }
  const bool wasEmpty = !S.allocated;
  if (wasEmpty) expandStoredChannel(s);
  if (s == GridChannels::ChRGB32) {
    if (wasEmpty && S.allocated && !unpackColour()) {
      unlockChannels();
      return &S;
    }
    unlockChannels();
    return P;
  }
  if (s == GridChannels::ChSpeed && !S.allocated) buildSpeed();
  // A valid range already on the public handle, say 0 to 5, is carried over first, because the
  // assignment below would replace it with that of the stored channel. A minimum above the maximum
  // counts as no range.
  if (!(P->min > P->max)) {
    S.min = P->min;
    S.max = P->max;
  }
  // Other readers use a public handle without the lock once it is filled: an empty one is never written.
  if (S.allocated) *P = S;
  const bool fromColour = !P->allocated && s >= GridChannels::ChRed && s <= GridChannels::ChBlue;
  unlockChannels();
  // A colour channel without a record of its own may exist only as packed colour. Asking for
  // ChRGB32 unpacks it, and unpackColour fills this same handle through the table. The call goes
  // no deeper, as the ChRGB32 branch returns before reaching this point.
  if (fromColour) getGridChannel(GridChannels::ChRGB32);
  return P;
}
