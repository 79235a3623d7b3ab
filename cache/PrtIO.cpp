/*
 * Writes and reads PRT particle files: a header, a table of channel definitions and one zlib
 * stream of fixed-size records. For export, a shared parallel job packs each particle's channels
 * into a record, with positions, velocities and sizes carried through the caller's transform; it
 * must be created with initInterleaveJob first. For import, readPRTFile checks the sizes the file
 * states against its real length before it allocates and inflates, loadPRTFile then looks up the
 * known channels by name, and readParticleChannel fetches single values from the loaded records.
 */
#include "cache/PrtIO.h"

#include <zlib.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "kyxutils/Log.h"
#include "lmutils/base/SystemUtils.h"
#include "lmutils/base/Utf.h"
#include "sim/core/frame/IKyxCache.h"
#include "sim/core/compress/ZipBlocks.h"

namespace PrtIO {

namespace {

// Shared by all exports: exportPRT stores its arguments in this one object, so two exports must
// not run at the same time.
MTInterleaveParticleChannels* interleaveJob = nullptr;

constexpr int kReadChunk = 100000;
constexpr int kZipQuality = 14;
// The largest value of any exportable channel: three int64 or float64 words.
constexpr int kLargestValue = 24;

bool exportable(int32_t channel) {
  switch (channel) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 10:
    case 17:
      return true;
    default:
      return false;
  }
}

// The final comparison holds only when both strings end together, so a mere prefix does not match.
// The casts keep bytes above 127 from reaching tolower as negative values.
bool sameNameNoCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    if (tolower(static_cast<unsigned char>(*a)) != tolower(static_cast<unsigned char>(*b))) return false;
  }
  return *a == *b;
}

// Widened to 64 bits before the multiplication; an unknown type yields 0.
int64_t channelBytes(const PRTChannelDefinition& d) { return int64_t(getPRTTypeSize(d.dataType)) * d.arity; }

// Closes on every path.
struct File {
  explicit File(FILE* f) : file(f) {}
  ~File() {
    if (file) fclose(file);
  }
  bool read(void* to, size_t bytes) { return fread(to, 1, bytes, file) == bytes; }
  bool write(const void* from, size_t bytes) { return fwrite(from, 1, bytes, file) == bytes; }
  // Buffered bytes may reach the disk only here, so the result counts as part of the write.
  // Clearing the pointer keeps the destructor from closing the file a second time.
  bool close() {
    const bool ok = fclose(file) == 0;
    file = nullptr;
    return ok;
  }
  FILE* file;
};

}  // namespace

// Fills the records of one range of particles. Records do not overlap, so the jobs share nothing
// they write except the error flags.
void MTInterleaveParticleChannels::doParallelJob(KYXUtils::Job* job) {
  int64_t size[64];
  const int n = std::min<int32_t>(channelCount, 64);
  int position = -1, velocity = -1, scale = -1;
  int64_t recordSize = 0;
  for (int c = 0; c < n; ++c) {
    size[c] = channelBytes(definitions[c]);
    recordSize += size[c];
    // The channels that need the transform are found by name, the first match winning; an index
    // left at -1 equals no c below, so that step is skipped.
    if (position < 0 && sameNameNoCase(definitions[c].name, "Position")) position = c;
    if (velocity < 0 && sameNameNoCase(definitions[c].name, "Velocity")) velocity = c;
    if (scale < 0 && sameNameNoCase(definitions[c].name, kSizeChannelName)) scale = c;
  }
  const float* t = transform;
  const int64_t end = job->begin + job->length;
  for (int64_t i = job->begin; i < end; ++i) {
    uint8_t* record = records + i * recordSize;
    for (int c = 0; c < n; ++c) {
      alignas(8) uint8_t value[kLargestValue] = {};
      const int32_t id = channelIds[c];
      // The flags are indexed by channel id, not by column, so the caller's array must reach the
      // highest exported id (17 needs 18 entries). Several jobs may flag the same channel at once,
      // hence the atomic store. A failed read does not stop the export or change its return value.
      if (!system->getParticleValue(int(i), id, value)) std::atomic_ref<uint8_t>(errorFlags[id]).store(1);
      float v[3];
      if (c == position || c == velocity) {
        memcpy(v, value, sizeof(v));
        const float w = c == position ? 1.0f : 0.0f;
        for (int a = 0; a < 3; ++a) {
          // Row vector times matrix, with the translation in t[9 .. 11] applied to positions only.
          // With an identity matrix and translation (10, 0, 0), position (1, 2, 3) becomes (11, 2,
          // 3) while a velocity stays as it is. The input was copied to v, so writing back into
          // value does not disturb the later axes.
          const float mapped = v[0] * t[a] + v[1] * t[3 + a] + v[2] * t[6 + a] + w * t[9 + a];
          memcpy(value + 4 * a, &mapped, 4);
        }
      } else if (c == scale) {
        memcpy(v, value, 4);
        v[0] *= sizeScale;
        memcpy(value, v, 4);
      }
      memcpy(record + definitions[c].offset, value, size_t(size[c]));
    }
  }
}

// Must run before exportPRT, which returns false while there is no job; a failed allocation leaves
// the pointer null and so has that same effect.
void initInterleaveJob() {
  if (!interleaveJob) interleaveJob = new (std::nothrow) MTInterleaveParticleChannels;
}

void releaseInterleaveJob() {
  delete interleaveJob;
  interleaveJob = nullptr;
}

// The result 0 marks an unknown type; readPRTFile rejects a file on it.
int32_t getPRTTypeSize(int32_t type) {
  switch (type) {
    case kInt16:
    case kFloat16:
    case kUInt16:
      return 2;
    case kInt32:
    case kFloat32:
    case kUInt32:
      return 4;
    case kInt64:
    case kFloat64:
    case kUInt64:
      return 8;
    case kInt8:
    case kUInt8:
      return 1;
    default:
      return 0;
  }
}

// Sets name, type and arity but not the offset, which depends on the channels before it. An
// unlisted channel leaves the definition untouched.
void getPRTChannelDefinition(PRTChannelDefinition& definition, int32_t channel) {
  const char* name = nullptr;
  int32_t type = kFloat32, arity = 1;
  switch (channel) {
    case 0:
      name = "Position";
      arity = 3;
      break;
    case 1:
      name = "Velocity";
      arity = 3;
      break;
    case 2:
      name = kSizeChannelName;
      break;
    case 3:
      name = "Age";
      break;
    case 4:
      name = "Color";
      arity = 3;
      break;
    case 10:
      name = "ID";
      type = kInt64;
      break;
    case 17:
      name = kViscosityChannelName;
      break;
    default:
      return;
  }
  // The whole name field goes into the file, so the bytes after the text are cleared too; copying
  // one byte less than the field keeps the terminator.
  memset(definition.name, 0, sizeof(definition.name));
  strncpy(definition.name, name, sizeof(definition.name) - 1);
  definition.dataType = type;
  definition.arity = arity;
}

// Unknown, repeated or absent channels are skipped without an error, so the file may hold fewer
// channels than were asked for, or none. False means that an argument was missing, memory ran out,
// or compressing or writing failed.
bool exportPRT(const char* path, IKyxCacheParticleSystem* system, const KYXUtils::KyxArray<int32_t>& channelIds,
               const float* transform, uint8_t* errorFlags) {
  if (!path || !*path || !system || channelIds.count == 0 || !interleaveJob || !transform || !errorFlags) {
    return false;
  }
  const int64_t n = std::max(system->getCount(), 0);

  KYXUtils::KyxArray<PRTChannelDefinition> definitions;
  KYXUtils::KyxArray<int32_t> ids;
  int64_t recordSize = 0;
  for (int32_t id : channelIds) {
    bool listed = false;
    for (int32_t kept : ids) listed = listed || kept == id;
    if (listed || !exportable(id) || !system->hasChannel(id)) continue;
    PRTChannelDefinition d = {};
    getPRTChannelDefinition(d, id);
    // Offsets are the running sum of the sizes kept so far: Position, size and ID land at 0, 12
    // and 16 and make a record of 24 bytes.
    d.offset = int32_t(recordSize);
    recordSize += channelBytes(d);
    if (!definitions.append(d) || !ids.append(id)) return false;
  }

  // The records are built and compressed before the file is opened: running out of memory leaves any file
  // of that name as it was.
  KYXUtils::KyxArray<uint8_t, int64_t> records;
  if (!records.setSize(n * recordSize, nullptr, true)) return false;
  MTInterleaveParticleChannels& job = *interleaveJob;
  job.records = records.data;
  job.channelCount = definitions.count;
  job.channelIds = ids.data;
  job.definitions = definitions.data;
  job.system = system;
  job.errorFlags = errorFlags;
  memcpy(job.transform, transform, sizeof(job.transform));
  float length[3];
  for (int a = 0; a < 3; ++a) {
    const float* r = transform + 3 * a;
    length[a] = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
  }
  // Sizes are single numbers, so they take the mean length of the three matrix rows: rows of
  // length 2, 2 and 5 give 3, and a size of 0.5 is written as 1.5.
  job.sizeScale = (length[0] + length[1] + length[2]) / 3.0f;
  if (n > 0 && recordSize > 0) {
    job.createJobs(nullptr, -1, nullptr, nullptr);
    job.distributeRange(n);
    job.run(0, nullptr);
  }
  job.records = nullptr;
  job.system = nullptr;

  KYXUtils::KyxArray<uint8_t, int64_t> packed;
  if (!compressZip(records.data, records.count, kZipQuality, packed)) return false;
  records.freeMem();

  File file(LmUtils::fopenUtf8(path, "wb"));
  if (!file.file) return false;
  PRTHeader header = {};
  memcpy(header.magic, kMagic, sizeof(kMagic));
  header.headerLength = kHeaderLength;
  strncpy(header.formatName, kFormatName, sizeof(header.formatName) - 1);
  header.version = kVersion;
  header.particleCount = n;
  const int32_t tail[3] = {kReserved, definitions.count, kDefinitionLength};
  // The header goes out field by field, 8 + 4 + 32 + 4 + 8 = 56 bytes, so that padding inside the
  // struct cannot shift the layout. The definitions are written as they lie in memory, 44 bytes
  // each.
  bool ok = file.write(header.magic, 8) && file.write(&header.headerLength, 4) && file.write(header.formatName, 32) &&
            file.write(&header.version, 4) && file.write(&header.particleCount, 8) && file.write(tail, sizeof(tail)) &&
            (definitions.count == 0 || file.write(definitions.data, size_t(definitions.count) * 44)) &&
            (packed.count == 0 || file.write(packed.data, size_t(packed.count)));
  // The close stands first so that it also runs after a failed write; the file must be closed
  // before a partial one is removed.
  ok = file.close() && ok;
  if (!ok) remove(path);
  return ok;
}

// Moves the exponent from bias 15 to bias 127 by adding 112: 0x3C00 has exponent 15, which becomes
// 127 and gives 1.0. Exponent 0 gives a zero with its sign, also for subnormal halves, and
// exponent 31 stays infinity or NaN.
float halfToFloat(uint16_t half) {
  const uint32_t sign = uint32_t(half & 0x8000u) << 16;
  const uint32_t exponent = (half >> 10) & 0x1Fu;
  const uint32_t mantissa = half & 0x3FFu;
  uint32_t bits;
  if (exponent == 0) {
    bits = sign;
  } else if (exponent == 0x1F) {
    bits = sign | 0x7F800000u | (mantissa << 13);
  } else {
    bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
  }
  float value;
  memcpy(&value, &bits, 4);
  return value;
}

// On failure the header and definitions may be partly filled; loadPRTFile clears the definitions
// then. The definitions may be the array inside data, as only the record bytes of data are touched
// here.
bool readPRTFile(const char* path, PRTHeader& header, KYXUtils::KyxArray<PRTChannelDefinition>& definitions,
                 PRTData* data, int64_t maxCount) {
  if (!path || !*path || !data) return false;
  File file(LmUtils::fopenUtf8(path, "rb"));
  if (!file.file) return false;
  if (fseeko(file.file, 0, SEEK_END) != 0) return false;
  const int64_t fileSize = ftello(file.file);
  if (fileSize < 0 || fseeko(file.file, 0, SEEK_SET) != 0) return false;

  if (!file.read(header.magic, 8) || !file.read(&header.headerLength, 4) || !file.read(header.formatName, 32) ||
      !file.read(&header.version, 4) || !file.read(&header.particleCount, 8)) {
    return false;
  }
  // The file may fill all 32 bytes, so the terminator is forced.
  header.formatName[31] = 0;
  if (memcmp(header.magic, kMagic, 8) != 0 || header.version < kVersion || header.headerLength < kHeaderLength ||
      header.particleCount < 0) {
    return false;
  }
  // Header bytes of later versions are skipped; they must lie inside the file. The length counts from the
  // file's first byte, magic included.
  if (header.headerLength > kHeaderLength) {
    if (int64_t(header.headerLength) > fileSize || fseeko(file.file, int64_t(header.headerLength), SEEK_SET) != 0) {
      return false;
    }
  }

  int32_t tail[3];
  if (!file.read(tail, sizeof(tail))) return false;
  const int32_t channelCount = tail[1];
  const int32_t definitionLength = tail[2];
  int64_t at = ftello(file.file);
  // A table that cannot fit into the rest of the file is refused before the loop, so a huge
  // channel count costs nothing.
  if (channelCount < 0 || definitionLength < kDefinitionLength ||
      int64_t(channelCount) * definitionLength > fileSize - at) {
    return false;
  }
  definitions.setSize(0);
  int64_t recordSize = 0;
  for (int32_t c = 0; c < channelCount; ++c) {
    PRTChannelDefinition d;
    if (!file.read(&d, sizeof(d))) return false;
    // Longer definitions of later versions keep their first 44 bytes.
    if (definitionLength > kDefinitionLength &&
        fseeko(file.file, definitionLength - kDefinitionLength, SEEK_CUR) != 0) {
      return false;
    }
    d.name[31] = 0;
    // The arity limit keeps a channel of 8-byte values within the 32-bit range.
    if (getPRTTypeSize(d.dataType) == 0 || d.arity < 1 || d.arity > std::numeric_limits<int32_t>::max() / 8 ||
        d.offset < 0 || !definitions.append(d)) {
      return false;
    }
    recordSize += channelBytes(d);
    // PRTData keeps the record size in 32 bits.
    if (recordSize > std::numeric_limits<int32_t>::max()) return false;
  }
  for (const PRTChannelDefinition& d : definitions) {
    // Offsets come from the file and can only be checked once the full record size is known.
    // readParticleChannel relies on this, as it adds the offset without a check of its own.
    if (int64_t(d.offset) + channelBytes(d) > recordSize) return false;
  }

  at = ftello(file.file);
  const int64_t compressed = fileSize - at;
  // Particles without channels need no data: their count is read as it stands (the writer makes such files)
  // and sizes nothing, as the records it sizes are empty.
  if (header.particleCount > maxCount) return false;
  // Tested by division because the product on the next line could overflow; the first condition
  // keeps the divisor from being 0.
  if (recordSize > 0 && header.particleCount > std::numeric_limits<int64_t>::max() / recordSize) return false;
  const int64_t total = header.particleCount * recordSize;
  // Bounds the allocation by the compressed bytes present, so a small file cannot claim an
  // enormous particle count.
  if (total > zipInflateLimit(compressed)) return false;

  KYXUtils::KyxArray<uint8_t, int64_t> chunk;
  KYXUtils::KyxArray<uint8_t, int64_t>& out = data->data;
  out.freeMem();
  if (!chunk.setSize(kReadChunk, nullptr, true)) return false;
  if (!out.setSize(total, nullptr, true)) {
    KYXUtils::logMessage(2, "newArray failed to allocate %.0f\n", double(total));
    return false;
  }
  if (total == 0) return true;

  z_stream zs = {};
  if (inflateInit(&zs) != Z_OK) return false;
  int64_t produced = 0;
  int code = Z_OK;
  while (code == Z_OK) {
    if (zs.avail_in == 0) {
      const size_t got = fread(chunk.data, 1, kReadChunk, file.file);
      // Input that runs out leaves the code at Z_OK; the check for the stream's end below then
      // reports the data as too short.
      if (got == 0) break;
      zs.next_in = chunk.data;
      zs.avail_in = uInt(got);
    }
    // zlib counts output space in a uInt, so a larger buffer is offered in pieces; produced
    // advances by the part used, for example 800 when 200 of 1000 bytes stay free.
    const int64_t room = std::min<int64_t>(total - produced, std::numeric_limits<uInt>::max());
    zs.next_out = out.data + produced;
    zs.avail_out = uInt(room);
    // With every record filled, a stream that still holds data cannot go on (Z_BUF_ERROR).
    code = inflate(&zs, Z_SYNC_FLUSH);
    produced += room - int64_t(zs.avail_out);
  }
  // Released before the result is judged, so the failing returns below do not leak the stream.
  inflateEnd(&zs);
  if (code != Z_OK && code != Z_STREAM_END) {
    KYXUtils::logMessage(2, "Decompressing Zip (%d)\n", code);
    out.freeMem();
    return false;
  }
  // Both conditions are needed: the stream must have ended, and it must have filled exactly the
  // expected bytes.
  if (code != Z_STREAM_END || produced != total) {
    KYXUtils::logMessage(2, "PRT particle data ends after %.0f of %.0f bytes\n", double(produced), double(total));
    out.freeMem();
    return false;
  }
  return true;
}

// Everything is reset first, so a failed load leaves an empty result rather than remains of an
// earlier file.
bool loadPRTFile(PRTData& data, const WCHAR* path, int64_t maxCount) {
  LmUtils::WideToUtf8 name(path);
  data.count = 0;
  data.recordSize = 0;
  data.definitions.setSize(0);
  data.data.freeMem();
  data.positionIndex = data.velocityIndex = data.ageIndex = data.sizeIndex = -1;
  data.idIndex = data.orientationIndex = data.colorIndex = -1;
  PRTHeader header;
  if (!path || !readPRTFile(name.get(), header, data.definitions, &data, maxCount)) {
    data.definitions.setSize(0);
    data.data.freeMem();
    return false;
  }
  data.count = header.particleCount;
  int64_t recordSize = 0;
  for (const PRTChannelDefinition& d : data.definitions) recordSize += channelBytes(d);
  data.recordSize = int32_t(recordSize);
  // Names must match in case here, the first definition wins, and -1 stands for an absent channel.
  auto find = [&data](const char* name) {
    for (int32_t i = 0; i < data.definitions.count; ++i) {
      if (strcmp(data.definitions[i].name, name) == 0) return i;
    }
    return -1;
  };
  data.positionIndex = find("Position");
  data.velocityIndex = find("Velocity");
  data.sizeIndex = find(kSizeChannelName);
  data.ageIndex = find("Age");
  data.idIndex = find("ID");
  data.orientationIndex = find("Orientation");
  data.colorIndex = find("Color");
  return true;
}

// An index of -1 is refused, so the index of an absent channel can be passed straight in. The
// destination needs 8 bytes per component for int64 and 4 for both float types; other types return
// false and leave it untouched.
bool readParticleChannel(const PRTData& data, int32_t definition, int64_t particle, void* destination) {
  if (definition < 0 || definition >= data.definitions.count || particle < 0 || particle >= data.count ||
      !destination) {
    return false;
  }
  const PRTChannelDefinition& d = data.definitions[definition];
  // Particle 2 with records of 24 bytes and offset 16 starts at byte 64. Offsets need not be
  // aligned, hence the memcpy reads below.
  const uint8_t* source = data.data.data + particle * data.recordSize + d.offset;
  switch (d.dataType) {
    case kInt64:
      memcpy(destination, source, size_t(d.arity) * 8);
      return true;
    case kFloat32:
      memcpy(destination, source, size_t(d.arity) * 4);
      return true;
    case kFloat16: {
      float* out = static_cast<float*>(destination);
      for (int32_t a = 0; a < d.arity; ++a) {
        uint16_t half;
        memcpy(&half, source + 2 * a, 2);
        out[a] = halfToFloat(half);
      }
      return true;
    }
    default:
      return false;
  }
}

}  // namespace PrtIO
