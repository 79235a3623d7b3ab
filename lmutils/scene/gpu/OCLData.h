// The GPU bitmap list of one texture-preparation pass of the renderer.
//
// The renderer creates the OCLData, points it at its own tables (the bitmap list, a record per bitmap and
// the instances of attribute templates) and reads the result; textures register the bitmaps they sample.
// Entries persist in the renderer's list across passes: a repeated request reuses an entry, and a changed
// file time or a new extra request (bit 8) sends it back to be loaded again.
#pragma once

#include <cstdint>

#include "lmutils/base/CharString.h"
#include "lmutils/base/PtrArray.h"
#include "lmutils/base/Table.h"

namespace LmUtils {

class LumoRenderer;
class ShaderSource;
class UserAttributeSource;

// An opaque value of the renderer's colour management.
using ColorConversionHandle = uint64_t;

// The renderer's view of a material; this library only passes it on.
class RTMtlInterface {
 public:
  virtual ~RTMtlInterface() = default;
};

// The renderer's record of one bitmap; this library only keeps one per entry of the bitmap list.
struct BitmapRecord {
  void* rendererData = nullptr;
};

// One element of the renderer's bitmap list. Fields without a meaning here are the renderer's.
struct BitmapEntry {
  static constexpr int32_t kTiled = 0x8;
  static constexpr int32_t kExtraRequest = 0x100;
  static constexpr int32_t kAttributeTemplate = 0x200;
  // Bits that do not take part in the identity of an entry.
  static constexpr int32_t kIdentityFree = 0x140;

  BitmapEntry() = default;
  // Copies every field but rendererWord2, which keeps its initial value; the name and arrays are shared.
  BitmapEntry(const BitmapEntry& other) { copyFrom(other); }
  BitmapEntry& operator=(const BitmapEntry& other) {
    if (this != &other) copyFrom(other);
    return *this;
  }

  int32_t rendererWord0 = 0;
  int32_t rendererWord1 = 0;
  int32_t rendererWord2 = 4;
  uint64_t rendererWord3 = 0;
  CharString fileName;
  // 1 while the renderer holds the bitmap.
  uint8_t loaded = 0;
  float param = 1.0f;
  int32_t flags = 1;
  ColorConversionHandle colorConversion = 0;
  PtrArray<int> pixels;
  int32_t intA = 0;
  PtrArray<int> pixels2;
  int32_t rendererWord4 = 1;
  float rendererFloat = 1.0f;
  int32_t rendererWord5 = 0;
  int32_t intB = 0;
  int32_t intC = 0;
  // For a tiled file: from the third element on, the indices of the tile bitmaps (negative: missing).
  PtrArray<int> tiles;
  int16_t rendererShort0 = 0;
  int16_t rendererShort1 = 0;
  int32_t recordIndex = -1;
  // Attribute templates only.
  int32_t instanceCount = 0;
  int32_t firstInstance = 0;
  int32_t attributeIds[8] = {};
  uint64_t rendererWord6 = 0;
  int64_t fileTime = 0;
  int32_t changed = 0;
  // Set by the renderer; 0 means none.
  uint32_t hashKey = 0;

 private:
  void copyFrom(const BitmapEntry& other);
};

// One bitmap generated from an attribute template: its index in the bitmap list and the keys of the
// attribute values it was made from (-1 where none).
struct BitmapInstance {
  int32_t bitmapIndex = -1;
  int32_t keys[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
};

class OCLData {
 public:
  static constexpr int32_t kBumpSources = 0x1;
  // Turns the bump form and the bump-blending markers off.
  static constexpr int32_t kNoBump = 0x2;

  OCLData() = default;
  ~OCLData() = default;
  OCLData& operator=(const OCLData&) = delete;

  // Registers bitmap data held in memory. A named request reuses the entry of the same name (ignoring
  // case), flags (outside the identity-free bits) and param (within 1e-6). The index, or -1 without tables.
  int addBitmapFile(PtrArray<int>& pixels, PtrArray<int>* pixels2, int a, int b, int c, float param,
                    const char* name, int flags);
  // Registers a bitmap file. Names with user-attribute tags become attribute templates that register one
  // bitmap per scene object using the material; they need the instance table and a material. A null name
  // matches only a null name. The index, or -1.
  int addBitmapFile(RTMtlInterface* material, const char* fileName, float param, int flags,
                    ColorConversionHandle conversion);
  // The first entry whose non-zero hash key equals key, or -1.
  int getBitmapIndexFromHash(uint32_t key) const;
  // Empties the request lists (storage kept) and clears flags; the renderer's tables are not touched.
  void freeMem();
  void printMaxBumpBegin(ShaderSource& source) const;
  void printMaxBumpEnd(ShaderSource& source) const;

  int32_t flags = 0;
  UserAttributeSource* userAttributes = nullptr;
  void* rendererPointer0 = nullptr;
  // The distinct file names requested since the last freeMem, in order of first request, and the bitmap
  // index of each at that request.
  Table<CharString, 100> requestedFiles;
  Table<int, 100> requestedBitmaps;
  Table<BitmapEntry>* bitmaps = nullptr;
  Table<BitmapRecord>* bitmapRecords = nullptr;
  Table<BitmapInstance>* instances = nullptr;
  void* rendererPointer1 = nullptr;
  LumoRenderer* renderer = nullptr;
  void* rendererPointer2 = nullptr;
  int32_t rendererWord = 0;

 private:
  // No caller copies a pass's data: the copy would start with empty request lists.
  OCLData(const OCLData& other);

  // Appends a fresh entry and its record; the entry's index, or -1 when either table cannot grow.
  int appendEntry();
};

}  // namespace LmUtils
