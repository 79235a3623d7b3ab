// PRT particle files (version 1 of the published PRT format): one particle system of a frame written as one
// file, and files of any program read into memory for the PRT reader object.
//
// Layout (little-endian): the 8-byte magic, a 56-byte header (header length, format name, version, particle
// count), the reserved int32 4, the channel count, the definition length 44, the 44-byte channel definitions,
// then one zlib stream of count x record size bytes: every particle's record with its channels at their
// offsets.
#pragma once

#include <cstdint>
#include <limits>

#include "kyxutils/KyxArray.h"
#include "kyxutils/KyxParallel.h"
#include "platform/win32/WinTypes.h"

class IKyxCacheParticleSystem;

namespace PrtIO {

constexpr uint8_t kMagic[8] = {0xC0, 'P', 'R', 'T', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr int32_t kHeaderLength = 56;
constexpr int32_t kVersion = 1;
constexpr int32_t kReserved = 4;
constexpr int32_t kDefinitionLength = 44;
constexpr const char* kFormatName = "Extensible Particle Format";

// PRT type codes.
enum PRTType : int32_t {
  kInt16 = 0,
  kInt32 = 1,
  kInt64 = 2,
  kFloat16 = 3,
  kFloat32 = 4,
  kFloat64 = 5,
  kUInt16 = 6,
  kUInt32 = 7,
  kUInt64 = 8,
  kInt8 = 9,
  kUInt8 = 10,
};

// The PRT names of the particle channels that have no fixed name in the format. The size is written as
// "Scale", the name the particle export lists and the PRT reader object looks for.
constexpr const char* kSizeChannelName = "Scale";
constexpr const char* kViscosityChannelName = "Viscosity";

struct PRTHeader {
  uint8_t magic[8];
  int32_t headerLength;
  char formatName[32];
  int32_t version;
  int64_t particleCount;
};

struct PRTChannelDefinition {
  char name[32];
  int32_t dataType;
  int32_t arity;
  int32_t offset;
};
static_assert(sizeof(PRTChannelDefinition) == 44, "a stored definition is 44 bytes");

// Interleaves the exported channels of particles [begin, end) of a job into their records.
class MTInterleaveParticleChannels : public KYXUtils::KyxParallel {
 public:
  void doParallelJob(KYXUtils::Job* job) override;
  const char* getName() override { return "MTInterleaveParticleChannels"; }

  uint8_t* records = nullptr;
  int32_t channelCount = 0;
  const int32_t* channelIds = nullptr;
  const PRTChannelDefinition* definitions = nullptr;
  IKyxCacheParticleSystem* system = nullptr;
  // One byte per particle channel id, set when a value of that channel could not be read.
  uint8_t* errorFlags = nullptr;
  float transform[12] = {};
  float sizeScale = 1.0f;
};

// A PRT file in memory.
struct PRTData {
  KYXUtils::KyxArray<uint8_t, int64_t> data;
  int64_t count = 0;
  int32_t recordSize = 0;
  int32_t positionIndex = -1;
  int32_t velocityIndex = -1;
  int32_t ageIndex = -1;
  int32_t sizeIndex = -1;
  int32_t idIndex = -1;
  int32_t orientationIndex = -1;
  int32_t colorIndex = -1;
  KYXUtils::KyxArray<PRTChannelDefinition> definitions;
};

// The shared interleave job of an export run: made before the first frame, deleted after the last.
void initInterleaveJob();
void releaseInterleaveJob();

// Writes the listed channels of the system that it holds and PRT knows (0, 1, 2, 3, 4, 10, 17, in list order,
// each once) as one file. Positions and velocities are mapped by the transform (three axis rows, then the translation;
// velocities without it), sizes scaled by the mean length of the axis rows. A value that cannot be read is
// written as zeros and sets errorFlags[id] (18 bytes, one per particle channel id). False, with no file
// written, for a missing path, system or job, an empty list, or when memory runs out; false when the file
// cannot be written (a partly written file is removed).
bool exportPRT(const char* path, IKyxCacheParticleSystem* system, const KYXUtils::KyxArray<int32_t>& channelIds,
               const float* transform, uint8_t* errorFlags);
// Name, type and arity of an exportable particle channel; any other id leaves the definition unchanged.
void getPRTChannelDefinition(PRTChannelDefinition& definition, int32_t channel);
// Bytes of a PRT type; 0 for an unknown code.
int32_t getPRTTypeSize(int32_t type);

// Reads a PRT file: header, definitions and all records. False for a missing path or record, a file that
// cannot be opened, a wrong magic, a version below 1, a header or definition length too short or beyond the
// file, a negative count or one above maxCount, a definition of an unknown type, of an arity below 1 or
// reaching past the record, a count x record size that overflows or that the rest of the file cannot hold
// compressed, a damaged zlib stream or one that ends before every record is filled, and when memory runs
// out. Nothing is sized by the count before these checks. Particles without channels keep their count and
// have no data.
bool readPRTFile(const char* path, PRTHeader& header, KYXUtils::KyxArray<PRTChannelDefinition>& definitions,
                 PRTData* data, int64_t maxCount = std::numeric_limits<int64_t>::max());
// Empties the record and loads the file into it, finding the channels by their exact names ("Position",
// "Velocity", the size name, "Age", "ID", "Orientation", "Color"). maxCount: the most particles the caller
// can index.
bool loadPRTFile(PRTData& data, const WCHAR* path, int64_t maxCount = std::numeric_limits<int64_t>::max());
// One particle's value of one channel: int64 and float32 channels as they are, float16 widened to float32.
// False for a definition or particle outside the record, or another type.
bool readParticleChannel(const PRTData& data, int32_t definition, int64_t particle, void* destination);
// A float16 value as float32: the sign kept, subnormal halves as signed zero, infinities and NaNs kept.
float halfToFloat(uint16_t half);

}  // namespace PrtIO
