/*
 * Keeps the particle channels of a frame's systems compressed and unpacks a channel into plain
 * values when it is first needed. The core creates and fills the systems through hooks that a
 * static initialiser installs. A system's header must be set before its channels, because the
 * particle count in it sizes both compression and decoding. The method number stored with a
 * channel selects the way back when it is unpacked, and value reads, ranges and the ID search all
 * go through that step. Locks nest in one order: system, channel, bit-plane job, frame job.
 */
#include "cache/KestrixFramePartSys.h"

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <new>

#include "cache/FrameInfoText.h"
#include "cache/ParticleImportMT.h"
#include "kyxutils/Log.h"
#include "sim/core/grid/BitPlanes.h"
#include "sim/core/frame/FramePartSysAccess.h"
#include "sim/core/frame/FramePartSysExport.h"
#include "sim/core/frame/ParticleChannelArity.h"
#include "sim/core/compress/SGCompressor.h"
#include "sim/core/compress/ZipBlocks.h"

using KYXUtils::KyxArray;
using KYXUtils::logMessage;

namespace {

typedef KyxArray<uint8_t, int64_t> ByteArray;

// Values per part of a particle channel's container.
const int64_t kPartSize = 100000;

// Holds a lock for a scope.
template <class Lock>
class Hold {
 public:
  explicit Hold(Lock& lockArg) : lock(lockArg) { lock.enter(); }
  ~Hold() { lock.leave(); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  Lock& lock;
};

// Holds the frame's job lock, when there is a frame.
class HoldJobs {
 public:
  // The job set belongs to the frame and is shared by the systems created with it, so one
  // compression or decoding at a time may run on it.
  explicit HoldJobs(FrameJob* jobArg) : job(jobArg) {
    if (job) job->lock.enter();
  }
  ~HoldJobs() {
    if (job) job->lock.leave();
  }
  HoldJobs(const HoldJobs&) = delete;
  HoldJobs& operator=(const HoldJobs&) = delete;

 private:
  FrameJob* job;
};

inline bool validChannel(int channel) {
  return channel >= 0 && channel < KestrixFramePartSysMinimal::kChannelCount;
}

// Gives null when memory runs out. The system keeps the frame's job pointer without owning it, so
// the job has to outlive the system's use of it.
IKyxCacheParticleSystem* newFramePartSys(KestrixFrameData& frame) {
  return new (std::nothrow) KestrixFramePartSys(frame.getFrameJob());
}

// The core's operations on a frame's particle systems. Every system of a frame comes from newFramePartSys.
KestrixFramePartSys& concrete(IKyxCacheParticleSystem& system) {
  // The cast is not checked at run time: a system of another class would be read with the wrong
  // layout.
  return static_cast<KestrixFramePartSys&>(system);
}

void setSystemName(IKyxCacheParticleSystem& system, const char* name) {
  concrete(system).name = name;
}

// Sets the count without touching the channels. It has to run before compressSystemChannel, which
// measures the source against that count.
void setSystemHeader(IKyxCacheParticleSystem& system, int32_t kind, int32_t count, int64_t counter) {
  KestrixFramePartSys& s = concrete(system);
  s.kind = kind;
  s.count = count;
  s.counter = counter;
}

void clearSystem(IKyxCacheParticleSystem& system) {
  concrete(system).clearChannels();
}

bool compressSystemChannel(IKyxCacheParticleSystem& system, int channel, uint32_t method, int quality,
                           const KyxArray<uint8_t, int64_t>& source, int words) {
  return concrete(system).compressChannel(channel, method, quality, source, words);
}

int64_t getSystemCounter(IKyxCacheParticleSystem& system) {
  return concrete(system).counter;
}

const void* getSystemChannelData(IKyxCacheParticleSystem& system, int channel) {
  // The compressed bytes are released once the channel is unpacked, so it is not held in memory
  // twice.
  return concrete(system).getChannelData(channel, true);
}

// Frames make systems of this class, and the core reaches them, as soon as this library is part of the
// program.
const bool kFrameHooksInstalled = (KestrixFramePartSys::installFrameHooks(), true);

}  // namespace

// The cached ranges go together with the data they were taken from. The method number stays, but
// means nothing without compressed bytes.
void PartSysChannel::empty() {
  compressed.freeMem();
  data.freeMem();
  minCache.freeMem();
  maxCache.freeMem();
}

// ---------------------------------------------------------------------------------------------------------
// KestrixFramePartSysMinimal

KestrixFramePartSysMinimal::KestrixFramePartSysMinimal() : channelMask(0), kind(0), count(0), counter(0) {
  // Null marks a compressor that has not been made yet; getCompressor relies on it.
  for (SGCompressor<1>*& c : compressors) c = nullptr;
}

KestrixFramePartSysMinimal::~KestrixFramePartSysMinimal() {
  for (SGCompressor<1>*& c : compressors) {
    delete c;
    c = nullptr;
  }
}

const char* KestrixFramePartSysMinimal::getName() {
  return name.c_str();
}

// Without channel 0 the system reports no particles, even if its header gives a count.
int KestrixFramePartSysMinimal::getCount() {
  return hasChannel(0) ? count : 0;
}

int KestrixFramePartSysMinimal::getParticleValue(int, int, void*) {
  return 0;
}

bool KestrixFramePartSysMinimal::hasChannel(int channel) {
  if (!validChannel(channel)) return false;
  PartSysChannel& c = channels[channel];
  Hold<LmUtils::SpinCriticalSection> hold(c.lock);
  // Either form is enough, since unpacking with release leaves only the plain data.
  return c.compressed.count > 0 || c.data.count > 0;
}

int KestrixFramePartSysMinimal::getChannelElementSize(int channel) {
  return 4 * particleChannelArity(channel);
}

// The types as getParticleText reads them: 7 is a 64-bit integer, 6 an unsigned 32-bit integer, 10
// a float and 0 no readable type.
int KestrixFramePartSysMinimal::getChannelDataType(int channel) {
  if (channel < 0 || channel > 17 || channel == 7) return 0;
  if (channel == 10) return 7;
  if (channel >= 12 && channel <= 16) return 6;
  return 10;
}

int KestrixFramePartSysMinimal::getChannelComponents(int channel) {
  if (channel == 7) return 0;
  // Channel 10 holds one 64-bit ID: two words in memory, but a single component.
  if (channel == 10) return 1;
  return particleChannelArity(channel);
}

// ---------------------------------------------------------------------------------------------------------
// KestrixFramePartSys

void KestrixFramePartSys::installFrameHooks() {
  // From here on the core makes its systems through newFramePartSys, which is what makes the cast
  // in concrete valid.
  KestrixFrameData::particleSystemFactory = newFramePartSys;
  framePartSysExport.setName = setSystemName;
  framePartSysExport.setHeader = setSystemHeader;
  framePartSysExport.clear = clearSystem;
  framePartSysExport.compressChannel = compressSystemChannel;
  framePartSysAccess.getCounter = getSystemCounter;
  framePartSysAccess.getChannelData = getSystemChannelData;
}

KestrixFramePartSys::KestrixFramePartSys(FrameJob* frameJobArg)
    : bitPlaneJob(nullptr), frameJob(frameJobArg), idOrderReady(false) {
  (void)kFrameHooksInstalled;
}

KestrixFramePartSys::~KestrixFramePartSys() {
  delete bitPlaneJob;
  bitPlaneJob = nullptr;
}

// Made on first use and kept until the system is destroyed. Callers in this class hold the
// channel's lock, so two threads cannot both create one for the same channel.
SGCompressor<1>* KestrixFramePartSys::getCompressor(int channel) {
  if (!validChannel(channel)) return nullptr;
  SGCompressor<1>*& c = compressors[channel];
  if (!c) {
    c = new (std::nothrow) SGCompressor<1>();
    if (!c) {
      logMessage(2, "newObject failed to allocate!\n");
      return nullptr;
    }
    c->sharedJobSet = frameJob ? &frameJob->jobs : nullptr;
    c->threadCount = -1;
  }
  return c;
}

// Method 0 copies, 1 zips and 2 writes a container of parts; 3 does the same after grouping the
// values by component, and 5 adds zip to the container. Methods 4 and 6 are the zipped and the
// container form of bit planes, and their source must already be laid out as planes.
bool KestrixFramePartSys::compressChannel(int channel, uint32_t method, int quality, const ByteArray& source,
                                          int words) {
  if (!validChannel(channel)) return false;
  if (method > 6) return true;
  // The system lock first: the ID order points into the ID channel's data, which the new content replaces.
  Hold<LmUtils::SpinCriticalSection> order(systemLock);
  PartSysChannel& c = channels[channel];
  Hold<LmUtils::SpinCriticalSection> hold(c.lock);
  // Decompressed data and ranges of the earlier content would otherwise be served in place of the new one.
  if (&source != &c.data) c.data.freeMem();
  c.minCache.freeMem();
  c.maxCache.freeMem();
  if (channel == 10) forgetIdOrder();
  const int64_t available = std::max<int64_t>(source.count, 0);
  // Every method stores the channel's count x words values, the bit-plane methods (4, 6) every plane word:
  // a shorter source would be written and then refused by the reader.
  const int64_t n = std::max(count, 0);
  // Bit planes take 32 words for each block and value word: 2 blocks of a three-word channel make
  // 192 words, the same 768 bytes that decodeBitPlanes expects.
  const int64_t values = method == 4 || method == 6 ? bitPlaneBlocks(n) * 32 * words : n * words;
  if (words < 0 || available < values * 4) {
    logMessage(2, "Particle channel %d has %.0f bytes for %.0f values to compress!\n", channel,
               double(available), double(values));
    return false;
  }
  if (method == 0) {
    if (&source != &c.compressed) {
      if (!c.compressed.setSize(available, nullptr, true)) return false;
      if (available > 0) memcpy(c.compressed.data, source.data, size_t(available));
    }
  } else if (method == 1 || method == 4) {
    c.compressed.setSize(0);
    if (!compressZip(source.data, available, quality, c.compressed)) return false;
  } else {
    const float* input = reinterpret_cast<const float*>(source.data);
    KyxArray<float, int64_t> byComponent;
    if (method == 3) {
      if (!byComponent.setSize(values, nullptr, true)) return false;
      const uint32_t* in = reinterpret_cast<const uint32_t*>(source.data);
      uint32_t* out = reinterpret_cast<uint32_t*>(byComponent.data);
      // Puts equal components next to each other: x0 y0 z0 x1 y1 z1 becomes x0 x1 y0 y1 z0 z1. For
      // particle 1 of 2, y moves from place 4 to place 3. Copying as integers keeps the bit
      // patterns exact.
      for (int w = 0; w < words; ++w) {
        for (int64_t i = 0; i < n; ++i) out[w * n + i] = in[i * words + w];
      }
      input = byComponent.data;
    }
    SGCompressor<1>* compressor = getCompressor(channel);
    if (!compressor) return false;
    c.compressed.setSize(0);
    HoldJobs jobs(frameJob);
    const int64_t total =
        compressor->compressParts(input, values, method >= 5, quality, 0.0f, FLT_MAX, -FLT_MAX, kPartSize, 1);
    // The size is known only after compressing, so the output waits in the compressor until the
    // channel's buffer has been sized for it.
    if (total <= 0 || !c.compressed.setSize(total, nullptr, true)) return false;
    compressor->copyOutput(c.compressed.data);
  }
  // Set under the same lock as the bytes, so that decode picks the way back that fits them.
  c.method = method;
  return true;
}

// The result is 0 for success, 2 for a damaged record or 3 for no memory, as decompressChannel
// tells them apart. The caller holds the channel's lock.
int KestrixFramePartSys::decompressContainer(int channel, bool zip, float* output, int64_t values) {
  SGCompressor<1>* compressor = getCompressor(channel);
  if (!compressor) return 3;
  const PartSysChannel& c = channels[channel];
  HoldJobs jobs(frameJob);
  return compressor->decompressParts(c.compressed.data, c.compressed.count, zip, output, values);
}

bool KestrixFramePartSys::rebuildFromBitPlanes(int channel, int words, const ByteArray& planes) {
  // One job object serves all channels of the system. Two channels can be unpacked at once, each
  // under its own lock, so the job needs a lock as well.
  Hold<LmUtils::CriticalSection> hold(bitPlaneLock);
  if (!bitPlaneJob) bitPlaneJob = new (std::nothrow) ParticleImportMT();
  if (!bitPlaneJob) {
    logMessage(2, "newObject failed to allocate!\n");
    return false;
  }
  bitPlaneJob->channel = channel;
  HoldJobs jobs(frameJob);
  bitPlaneJob->rebuild(frameJob ? &frameJob->jobs : nullptr,
                       reinterpret_cast<uint32_t*>(channels[channel].data.data),
                       reinterpret_cast<const uint32_t*>(planes.data), count, words);
  return true;
}

// Unpacks the planes into a scratch buffer and then turns them into values in the channel's data,
// which decompressChannel has already sized.
int KestrixFramePartSys::decodeBitPlanes(int channel, int words) {
  PartSysChannel& c = channels[channel];
  const int64_t planeBytes = bitPlaneBlocks(count) * words * 128;
  ByteArray planes;
  if (!planes.setSize(planeBytes, nullptr, true)) {
    logMessage(2, "Failed to allocate trans!\n");
    return -1;
  }
  int result = 0;
  if (c.method == 4) {
    int64_t produced = 0;
    // The planes must come out at exactly the expected length, or the rebuild would read words
    // that were never filled.
    if (!decompressZip(c.compressed.data, c.compressed.count, planes.data, planeBytes, &produced) ||
        produced != planeBytes) {
      result = 2;
    }
  } else {
    result = decompressContainer(channel, true, reinterpret_cast<float*>(planes.data), planeBytes / 4);
  }
  if (result != 0) return result;
  return rebuildFromBitPlanes(channel, words, planes) ? 0 : -1;
}

// Fills the channel's data, already sized and zeroed by the caller, in the way its method asks.
// Besides the codes of decompressContainer it returns -1 when a scratch buffer could not be had,
// which decompressChannel treats as worth another try.
int KestrixFramePartSys::decode(int channel, int64_t bytes) {
  PartSysChannel& c = channels[channel];
  const int words = particleChannelArity(channel);
  switch (c.method) {
    case 0:
      // The stored bytes must cover every particle: a shorter record is damage, not a shorter channel.
      if (c.compressed.count < bytes) return 2;
      if (bytes > 0) memcpy(c.data.data, c.compressed.data, size_t(bytes));
      return 0;
    case 1: {
      int64_t produced = 0;
      // A stream that ends before every particle is filled fails like a broken one.
      if (!decompressZip(c.compressed.data, c.compressed.count, c.data.data, bytes, &produced) ||
          produced != bytes)
        return 2;
      return 0;
    }
    case 2:
    case 5:
      return decompressContainer(channel, c.method == 5, reinterpret_cast<float*>(c.data.data), bytes / 4);
    case 3: {
      KyxArray<uint32_t, int64_t> byComponent;
      if (!byComponent.setSize(bytes / 4, nullptr, true)) {
        logMessage(2, "Failed to allocate 3df buff!\n");
        return -1;
      }
      const int result =
          decompressContainer(channel, false, reinterpret_cast<float*>(byComponent.data), byComponent.count);
      if (result != 0) return result;
      const int64_t n = words > 0 ? bytes / 4 / words : 0;
      uint32_t* out = reinterpret_cast<uint32_t*>(c.data.data);
      // Undoes the grouping by component that compressChannel applies for method 3.
      for (int w = 0; w < words; ++w) {
        for (int64_t i = 0; i < n; ++i) out[i * words + w] = byComponent.data[w * n + i];
      }
      return 0;
    }
    default:
      // Only methods 4 and 6 arrive here, since decompressChannel refuses numbers above 6.
      return decodeBitPlanes(channel, words);
  }
}

// Checks that the stored bytes can fill the count, allocates, decodes, and then drops either the
// failed result or, with release, the compressed bytes. The channel's lock is held throughout, so
// a second thread waits and finds the finished data.
bool KestrixFramePartSys::decompressChannel(int channel, bool release) {
  if (!validChannel(channel)) return false;
  PartSysChannel& c = channels[channel];
  Hold<LmUtils::SpinCriticalSection> hold(c.lock);
  // Data that is already plain is served as it is. Release has no effect in that case: it counts
  // only on the call that unpacks.
  if (c.data.count > 0) return true;
  if (c.compressed.count <= 0) {
    logMessage(2, "KestrixFramePartSys::decompressChannel failed: no compression data!\n");
    return false;
  }
  if (count < 0 || c.method > 6) return false;
  const int64_t bytes = int64_t(count) * getChannelElementSize(channel);
  // The count comes from the file: it sizes nothing that the stored bytes cannot fill.
  if (!compressedCoversCount(channel)) {
    logMessage(2, "Error decompressing particle channel %d with method %d\n", channel, int(c.method));
    // With both forms gone hasChannel turns false, and later requests fail early instead of
    // decoding the same damage again.
    c.empty();
    return false;
  }
  if (bytes > 0) {
    if (!c.data.setSize(bytes, nullptr, true)) return false;
    // Nothing a damaged record leaves out may show through.
    memset(c.data.data, 0, size_t(bytes));
  }
  const int result = decode(channel, bytes);
  if (result != 0) {
    if (result == 2)
      logMessage(2, "Error decompressing particle channel %d with method %d\n", channel, int(c.method));
    if (result == 3) {
      logMessage(2, "Out of memory decompressing particle channel %d with method %d\n", channel,
                 int(c.method));
    }
    if (result == 2 || result == 3) {
      c.empty();
    } else {
      // A scratch buffer was missing: the compressed bytes stay for another try.
      c.data.freeMem();
    }
    return false;
  }
  if (release) c.compressed.freeMem();
  return true;
}

// A zip stream only gives an upper limit for what it can unpack to, while a container records its
// number of values, which must match exactly: 1000 particles of three words need 3000. It takes no
// lock itself.
bool KestrixFramePartSys::compressedCoversCount(int channel) {
  if (!validChannel(channel) || count < 0) return false;
  const PartSysChannel& c = channels[channel];
  const int words = particleChannelArity(channel);
  const int64_t bytes = int64_t(count) * getChannelElementSize(channel);
  const int64_t planeBytes = bitPlaneBlocks(count) * words * 128;
  const int64_t stored = c.compressed.count;
  switch (c.method) {
    case 0:
      return stored >= bytes;
    case 1:
      return bytes <= zipInflateLimit(stored);
    case 4:
      return planeBytes <= zipInflateLimit(stored);
    case 2:
    case 3:
    case 5:
      return SGCompressor<1>::storedValueCount(c.compressed.data, stored, c.method == 5) == bytes / 4;
    case 6:
      return SGCompressor<1>::storedValueCount(c.compressed.data, stored, true) == planeBytes / 4;
    default:
      return false;
  }
}

// The pointer leads into the channel's own data and the lock is free again on return, so
// compressChannel or clearChannels on another thread would pull it away.
void* KestrixFramePartSys::getChannelData(int channel, bool release) {
  if (!decompressChannel(channel, release)) return nullptr;
  return channels[channel].data.data;
}

// Sized by the count, which must be set first: 500 particles of a three-word channel take 6000
// bytes. The caller fills the buffer after the lock has been released.
void* KestrixFramePartSys::allocateChannel(int channel) {
  if (!validChannel(channel) || count < 0) return nullptr;
  PartSysChannel& c = channels[channel];
  Hold<LmUtils::SpinCriticalSection> hold(c.lock);
  if (!c.data.setSize(int64_t(count) * getChannelElementSize(channel), nullptr, true)) return nullptr;
  return c.data.data;
}

bool KestrixFramePartSys::setChannelData(int channel, const void* source, int64_t bytes) {
  if (!validChannel(channel) || count < 0) return false;
  const int64_t size = int64_t(count) * getChannelElementSize(channel);
  // A size of -1 skips the comparison, and the source must then really hold count elements. Any
  // other size has to match exactly.
  if (bytes != -1 && bytes != size) return false;
  PartSysChannel& c = channels[channel];
  Hold<LmUtils::SpinCriticalSection> hold(c.lock);
  if (c.data.count != size && !c.data.setSize(size, nullptr, true)) return false;
  if (size > 0) memcpy(c.data.data, source, size_t(size));
  return true;
}

// Copies one element out and returns 1, or 0 on failure. The destination must have room for the
// channel's whole element, whatever its number of words.
int KestrixFramePartSys::getParticleValue(int index, int channel, void* destination) {
  if (!validChannel(channel) || index < 0 || index >= count || !destination) return 0;
  if (!decompressChannel(channel, true)) return 0;
  const PartSysChannel& c = channels[channel];
  const int64_t size = getChannelElementSize(channel);
  if (c.data.count < (int64_t(index) + 1) * size) return 0;
  memcpy(destination, c.data.data + int64_t(index) * size, size_t(size));
  return 1;
}

bool KestrixFramePartSys::sortById() {
  // Pairs with the release store at the end: a thread that sees the flag set also sees the
  // finished order and the ID pointer. The flag is tested again under the lock, because another
  // thread may have sorted meanwhile.
  if (idOrderReady.load(std::memory_order_acquire)) return true;
  Hold<LmUtils::SpinCriticalSection> hold(systemLock);
  if (idOrderReady.load(std::memory_order_relaxed)) return true;
  if (!decompressChannel(10, true)) return false;
  const PartSysChannel& c = channels[10];
  const int n = std::max(count, 0);
  if (c.data.count < int64_t(n) * 8) return false;
  const int64_t* ids = reinterpret_cast<const int64_t*>(c.data.data);
  int64_t previous = 0;
  bool ordered = true;
  for (int i = 0; i < n && ordered; ++i) {
    // IDs such as 3, 7, 7, 9 count as ordered. A negative first ID does not, which only costs a
    // sort.
    ordered = ids[i] >= previous;
    previous = ids[i];
  }
  idOrder.ids = ids;
  if (ordered) {
    // An empty order means that the particles already stand in ID order; findParticleById takes it
    // that way and saves the extra lookup.
    idOrder.setSize(0);
  } else {
    if (!idOrder.setSize(n, nullptr, true)) return false;
    for (int i = 0; i < n; ++i) idOrder.data[i] = i;
    // Sorts particle numbers, not the IDs themselves: IDs 30, 10, 20 give the order 1, 2, 0. Equal
    // IDs keep their particle order.
    std::stable_sort(idOrder.data, idOrder.data + n, [ids](int a, int b) { return ids[a] < ids[b]; });
  }
  idOrderReady.store(true, std::memory_order_release);
  return true;
}

// The order points into the data of channel 10, so it must go whenever that data is replaced or
// freed. Callers hold the system lock, which keeps sortById out meanwhile.
void KestrixFramePartSys::forgetIdOrder() {
  idOrderReady.store(false, std::memory_order_release);
  idOrder.freeMem();
  idOrder.ids = nullptr;
}

void KestrixFramePartSys::clearChannels() {
  // Taken before the channel locks, as sortById and compressChannel do; the opposite order could
  // leave two threads waiting for each other.
  Hold<LmUtils::SpinCriticalSection> order(systemLock);
  for (PartSysChannel& c : channels) {
    Hold<LmUtils::SpinCriticalSection> hold(c.lock);
    c.empty();
  }
  forgetIdOrder();
  channelMask = 0;
  count = 0;
}

int KestrixFramePartSys::findParticleById(int64_t id) {
  if (!hasChannel(10) || count < 1 || !sortById()) return -1;
  const int64_t* ids = idOrder.ids;
  const bool indirect = idOrder.count > 0;
  auto particle = [&](int at) { return indirect ? idOrder.data[at] : at; };
  int lo = 0, hi = count;
  // If the ID is present, it lies from lo up to but not including hi. With IDs 30, 10, 20 in the
  // order 1, 2, 0, a search for 30 looks at place 1 (20), moves lo there, then finds 30 at place 2
  // and returns particle 0. With repeated IDs any one of them may be returned.
  while (hi - lo > 1) {
    const int mid = lo + (hi - lo) / 2;
    const int64_t v = ids[particle(mid)];
    if (v == id) return particle(mid);
    if (v > id) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  return ids[particle(lo)] == id ? particle(lo) : -1;
}

bool KestrixFramePartSys::getFloatChannelRange(int channel, float& minimum, float& maximum) {
  if (!validChannel(channel) || particleChannelArity(channel) != 1) return false;
  PartSysChannel& c = channels[channel];
  // hasChannel and decompressChannel enter this same lock again, so it must allow repeated entry
  // by one thread. Holding it here keeps the data in place during the scan.
  Hold<LmUtils::SpinCriticalSection> hold(c.lock);
  if (!hasChannel(channel) || !decompressChannel(channel, true) || !c.data.data) return false;
  // A full-sized cache entry means the range is known; empty arrays mean it has to be scanned.
  if (c.minCache.count == 4 && c.maxCache.count == 4) {
    memcpy(&minimum, c.minCache.data, 4);
    memcpy(&maximum, c.maxCache.data, 4);
    return true;
  }
  const int64_t n = c.data.count / 4;
  if (n < 1) return false;
  const float* v = reinterpret_cast<const float*>(c.data.data);
  float lo = v[0], hi = v[0];
  for (int64_t i = 1; i < n; ++i) {
    lo = std::min(lo, v[i]);
    hi = std::max(hi, v[i]);
  }
  if (!c.minCache.setSize(4, nullptr, true) || !c.maxCache.setSize(4, nullptr, true)) return false;
  memcpy(c.minCache.data, &lo, 4);
  memcpy(c.maxCache.data, &hi, 4);
  minimum = lo;
  maximum = hi;
  return true;
}

// Lets only float channels through. getFloatChannelRange itself checks just the word count and
// would read one-word integers as floats.
bool KestrixFramePartSys::getChannelMinMax(int channel, float& minimum, float& maximum) {
  if (getChannelDataType(channel) != 10) return false;
  return getFloatChannelRange(channel, minimum, maximum);
}

// Finds the shortest and the longest vector, not a range for each component: (1, 0, 0) and (0, -5,
// 0) give exactly these two as minimum and maximum.
bool KestrixFramePartSys::getVectorChannelMinMax(int channel, float* minimum, float* maximum) {
  if (getChannelDataType(channel) != 10 || particleChannelArity(channel) != 3) return false;
  PartSysChannel& c = channels[channel];
  Hold<LmUtils::SpinCriticalSection> hold(c.lock);
  if (!hasChannel(channel) || !decompressChannel(channel, true) || !c.data.data) return false;
  if (c.minCache.count == 12 && c.maxCache.count == 12) {
    memcpy(minimum, c.minCache.data, 12);
    memcpy(maximum, c.maxCache.data, 12);
    return true;
  }
  const int64_t n = c.data.count / 12;
  if (n < 1) return false;
  const float* v = reinterpret_cast<const float*>(c.data.data);
  // Squared lengths rank the vectors as the lengths would, without a square root.
  auto length2 = [v](int64_t i) {
    return v[3 * i] * v[3 * i] + v[3 * i + 1] * v[3 * i + 1] + v[3 * i + 2] * v[3 * i + 2];
  };
  int64_t lo = 0, hi = 0;
  float loLength = length2(0), hiLength = loLength;
  for (int64_t i = 1; i < n; ++i) {
    const float l = length2(i);
    if (l < loLength) {
      loLength = l;
      lo = i;
    }
    if (l > hiLength) {
      hiLength = l;
      hi = i;
    }
  }
  if (!c.minCache.setSize(12, nullptr, true) || !c.maxCache.setSize(12, nullptr, true)) return false;
  memcpy(c.minCache.data, v + 3 * lo, 12);
  memcpy(c.maxCache.data, v + 3 * hi, 12);
  memcpy(minimum, v + 3 * lo, 12);
  memcpy(maximum, v + 3 * hi, 12);
  return true;
}

KYXUtils::KyxString KestrixFramePartSys::getParticleText(int index, const char* separator) {
  KYXUtils::KyxString text;
  const char* sep = separator ? separator : "";
  for (int channel = 0; channel < kChannelCount; ++channel) {
    if (!hasChannel(channel)) continue;
    text += KYXUtils::formatString("%d : ", channel);
    text += particleChannelName(channel);
    // Room for three words, because getParticleValue copies the whole element; a channel with more
    // words would write past the end.
    uint32_t value[3] = {0, 0, 0};
    const int type = getChannelDataType(channel);
    // A channel without a readable type or value still gets its number and name in the text.
    if (type != 0 && getParticleValue(index, channel, value)) {
      if (type == 7) {
        int64_t id;
        // Copied rather than cast, because an array of 32-bit words need not be aligned for a
        // 64-bit integer.
        memcpy(&id, value, 8);
        text += KYXUtils::formatString(" %lld", static_cast<long long>(id));
      } else {
        for (int k = 0; k < getChannelComponents(channel); ++k) {
          if (type == 6) {
            text += KYXUtils::formatString(" %u", value[k]);
          } else {
            float f;
            memcpy(&f, &value[k], 4);
            text += KYXUtils::formatString(" %.4f", double(f));
          }
        }
      }
    }
    text += sep;
  }
  const int n = int(strlen(sep));
  // Each channel adds a separator after itself, so the last one is cut off again.
  if (n > 0 && text.length() >= n && strcmp(text.c_str() + text.length() - n, sep) == 0) {
    text.truncate(text.length() - n);
  }
  return text;
}
