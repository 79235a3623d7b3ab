/*
 * Keeps the list of bitmaps that kernels use, reusing an entry when name, flags and parameter
 * match and appending one otherwise. Entries and their records live in tables reached through
 * pointers, and an entry finds its record by recordIndex. Bitmaps come in either with pixels from
 * the caller or by file name; the latter path also tracks file times, tiles and attribute
 * templates, and logs the requested names. Setting loaded to 0 is how both paths mark an entry
 * whose content must be fetched again. Appending can move the tables, so references to entries
 * must be taken afterwards.
 */
#include "lmutils/scene/gpu/OCLData.h"

#include <cmath>
#include <cstring>

#include "lmutils/base/SystemUtils.h"
#include "lmutils/scene/gpu/BitmapNameTemplate.h"
#include "lmutils/scene/gpu/ShaderSource.h"
#include "platform/win32/Crt.h"

namespace LmUtils {

namespace {

constexpr float kParamTolerance = 1e-6f;

bool sameIdentity(const BitmapEntry& entry, int flags, float param) {
  // The XOR leaves the flag bits that differ, and those in kIdentityFree are then ignored. A NaN
  // param matches nothing, since its comparison is false.
  return ((entry.flags ^ flags) & ~BitmapEntry::kIdentityFree) == 0 &&
         std::fabs(param - entry.param) < kParamTolerance;
}

// Byte-exact comparison in which a null name equals only a null name.
bool sameKernelName(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return strcmp(a, b) == 0;
}

}  // namespace

// Copies field by field, so a field added to BitmapEntry has to be added here too, or the target
// keeps its old value.
void BitmapEntry::copyFrom(const BitmapEntry& o) {
  rendererWord0 = o.rendererWord0;
  rendererWord1 = o.rendererWord1;
  rendererWord3 = o.rendererWord3;
  fileName = o.fileName;
  loaded = o.loaded;
  param = o.param;
  flags = o.flags;
  colorConversion = o.colorConversion;
  pixels = o.pixels;
  intA = o.intA;
  pixels2 = o.pixels2;
  rendererWord4 = o.rendererWord4;
  rendererFloat = o.rendererFloat;
  rendererWord5 = o.rendererWord5;
  intB = o.intB;
  intC = o.intC;
  tiles = o.tiles;
  rendererShort0 = o.rendererShort0;
  rendererShort1 = o.rendererShort1;
  recordIndex = o.recordIndex;
  instanceCount = o.instanceCount;
  firstInstance = o.firstInstance;
  memcpy(attributeIds, o.attributeIds, sizeof(attributeIds));
  rendererWord6 = o.rendererWord6;
  fileTime = o.fileTime;
  changed = o.changed;
  hashKey = o.hashKey;
}

// The copy shares the tables behind the pointers, so an entry added through one object shows up in
// the other. The lists of requested files are not taken over.
OCLData::OCLData(const OCLData& other)
    : flags(other.flags),
      userAttributes(other.userAttributes),
      rendererPointer0(other.rendererPointer0),
      bitmaps(other.bitmaps),
      bitmapRecords(other.bitmapRecords),
      instances(other.instances),
      rendererPointer1(other.rendererPointer1),
      renderer(other.renderer),
      rendererPointer2(other.rendererPointer2),
      rendererWord(0) {}

int OCLData::appendEntry() {
  const int index = bitmaps->count;
  if (!bitmaps->setCount(index + 1, false)) return -1;
  if (!bitmapRecords->setCount(bitmapRecords->count + 1, false)) {
    // Undoes the first growth, so a failure leaves no entry without a record.
    bitmaps->count = index;
    return -1;
  }
  // A slot below the capacity may hold an entry the list dropped earlier.
  (*bitmaps)[index] = BitmapEntry();
  (*bitmapRecords)[bitmapRecords->count - 1] = BitmapRecord();
  return index;
}

// Matches names without regard to case, unlike the file-name overload. A null name is never
// searched for, so each such call appends an entry.
int OCLData::addBitmapFile(PtrArray<int>& pixels, PtrArray<int>* pixels2, int a, int b, int c, float param,
                           const char* name, int requestFlags) {
  if (bitmaps == nullptr || bitmapRecords == nullptr) return -1;
  int index = -1;
  if (name != nullptr) {
    for (int i = 0; i < bitmaps->count; ++i) {
      const BitmapEntry& entry = (*bitmaps)[i];
      const char* entryName = entry.fileName.ptr();
      if (entryName != nullptr && _stricmp(entryName, name) == 0 &&
          sameIdentity(entry, requestFlags, param)) {
        index = i;
        break;
      }
    }
  }
  int recordIndex;
  if (index >= 0) {
    // A reused entry keeps its own record; only a new one takes the record just appended.
    recordIndex = (*bitmaps)[index].recordIndex;
  } else {
    index = appendEntry();
    if (index < 0) return -1;
    recordIndex = bitmapRecords->count - 1;
  }
  BitmapEntry& entry = (*bitmaps)[index];
  entry.intA = a;
  entry.intB = b;
  entry.intC = c;
  entry.flags = requestFlags;
  entry.param = param;
  entry.fileName = name;
  entry.loaded = 0;
  entry.recordIndex = recordIndex;
  // The caller may pass the entry's own array back, in which case there is nothing to copy.
  if (&pixels != &entry.pixels) entry.pixels = pixels;
  if (pixels2 != nullptr) entry.pixels2 = *pixels2;
  return index;
}

int OCLData::addBitmapFile(RTMtlInterface* material, const char* fileName, float param, int requestFlags,
                           ColorConversionHandle conversion) {
  if (bitmaps == nullptr) return -1;
  Table<BitmapNameAttribute, 8> attributes;
  bool hasAttributes = false;
  if (fileName != nullptr) {
    const int kind = classifyBitmapFileName(fileName, &attributes, nullptr);
    hasAttributes = (kind & kHasUserAttributes) != 0;
    // A template needs a material to find its objects and a table for its instances. The nested
    // calls from instancing pass no material and so end here if a tag is left over.
    if (hasAttributes && (instances == nullptr || material == nullptr)) return -1;
    // Set before the search, because stored entries carry the bit as well and the flags are
    // compared.
    if ((kind & kTileKindMask) != 0) requestFlags |= BitmapEntry::kTiled;
  }

  int found = -1;
  for (int i = 0; i < bitmaps->count; ++i) {
    const BitmapEntry& entry = (*bitmaps)[i];
    if ((entry.flags & BitmapEntry::kAttributeTemplate) == 0 &&
        sameKernelName(entry.fileName.ptr(), fileName) && sameIdentity(entry, requestFlags, param)) {
      found = i;
      break;
    }
  }
  if (found >= 0) {
    BitmapEntry& entry = (*bitmaps)[found];
    if ((requestFlags & BitmapEntry::kExtraRequest) != 0 && (entry.flags & BitmapEntry::kExtraRequest) == 0) {
      entry.flags |= BitmapEntry::kExtraRequest;
      if ((entry.flags & BitmapEntry::kTiled) != 0 && entry.loaded == 1) {
        // From position 2 on, the tile list holds bitmap indices, and negative or outdated ones
        // are skipped: with 5, -1, 6 there, bitmaps 5 and 6 are reloaded while the tiled entry
        // itself stays loaded.
        for (int t = 2; t < entry.tiles.count; ++t) {
          const int tile = entry.tiles.data[t];
          if (tile < 0 || tile >= bitmaps->count) continue;
          (*bitmaps)[tile].loaded = 0;
          (*bitmaps)[tile].flags |= BitmapEntry::kExtraRequest;
        }
      } else {
        entry.loaded = 0;
      }
    }
  }

  if (found < 0 && bitmapRecords == nullptr) return -1;

  // A missing file counts as time 0, so its later appearance is seen as a change and triggers a
  // reload.
  const int64_t fileTime =
      fileName != nullptr && fileExists(fileName) ? getFileModificationTime(fileName) : 0;

  bool requested = false;
  // Looked up by name alone: a name requested again with another param keeps its first index.
  for (int i = 0; i < requestedFiles.count && !requested; ++i)
    requested = sameKernelName(requestedFiles[i].ptr(), fileName);
  if (!requested && requestedFiles.setCount(requestedFiles.count + 1, false)) {
    if (requestedBitmaps.setCount(requestedFiles.count, false)) {
      requestedFiles[requestedFiles.count - 1] = fileName;
      // For a new bitmap this is the index appendEntry will return, so nothing may be appended to
      // the list in between.
      requestedBitmaps[requestedBitmaps.count - 1] = found >= 0 ? found : bitmaps->count;
    } else {
      // Keeps the two tables the same length, as they are read in pairs by index.
      requestedFiles.count -= 1;
    }
  }

  if (found >= 0) {
    BitmapEntry& entry = (*bitmaps)[found];
    if (entry.fileTime != fileTime) {
      entry.fileTime = fileTime;
      entry.loaded = 0;
      entry.changed = 1;
    }
    return found;
  }

  const int index = appendEntry();
  if (index < 0) return -1;
  // Taken now: instancing appends records of its own.
  const int recordIndex = bitmapRecords->count - 1;
  if (hasAttributes) {
    AttributeInstancingJob job;
    job.data = this;
    job.templateIndex = index;
    job.templateName = fileName;
    job.param = param;
    job.flags = requestFlags;
    job.conversion = conversion;
    job.material = material;
    job.attributes = &attributes;
    // The result is not needed: the template entry is kept and its index returned even when it has
    // no instances.
    instantiateAttributeTemplate(job);
  }
  // Instancing may have moved the list.
  BitmapEntry& entry = (*bitmaps)[index];
  entry.fileName = fileName;
  entry.param = param;
  // A template keeps the flags set during instancing; overwriting them would lose
  // kAttributeTemplate and let later searches match it as a plain bitmap.
  if (!hasAttributes) entry.flags = requestFlags;
  entry.colorConversion = conversion;
  entry.fileTime = fileTime;
  entry.recordIndex = recordIndex;
  return index;
}

int OCLData::getBitmapIndexFromHash(uint32_t key) const {
  if (bitmaps == nullptr) return -1;
  for (int i = 0; i < bitmaps->count; ++i) {
    const uint32_t hashKey = (*bitmaps)[i].hashKey;
    // A hashKey of 0 means the entry has none, so asking for key 0 gives -1.
    if (hashKey != 0 && hashKey == key) return i;
  }
  return -1;
}

void OCLData::freeMem() {
  // Dropping the names now keeps them from living on in the kept storage.
  for (int i = 0; i < requestedFiles.count; ++i) requestedFiles[i].release();
  // Only the counts drop, so the storage is reused by the next requests. The bitmap tables are
  // left alone.
  requestedFiles.count = 0;
  requestedBitmaps.count = 0;
  flags = 0;
}

// Tests the same flag as printMaxBumpEnd; flags must not change kNoBump between the two calls, or
// one marker is printed without its partner.
void OCLData::printMaxBumpBegin(ShaderSource& source) const {
  if ((flags & kNoBump) == 0) source.printf("source_blend_coeff_begin\n");
}

void OCLData::printMaxBumpEnd(ShaderSource& source) const {
  if ((flags & kNoBump) == 0) source.printf("source_blend_coeff_end\n");
}

}  // namespace LmUtils
