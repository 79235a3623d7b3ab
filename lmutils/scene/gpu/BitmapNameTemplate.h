// Bitmap file names as templates. Tile tags ("<UDIM>", "<UVTILE>", the $U/$V forms) and the frame tag
// "<frameNum>" are only detected: the names keep them and the renderer resolves them. Any other name in
// angle brackets is a user-attribute tag: for every scene object using the material being prepared, each
// tag is replaced by the object's value and the resulting name registered as a bitmap of its own; the
// template entry then lists its instances.
#pragma once

#include <cstdint>

#include "lmutils/base/CharString.h"
#include "lmutils/base/HashMap.h"
#include "lmutils/base/Table.h"
#include "lmutils/scene/gpu/OCLData.h"

namespace LmUtils {

// A user-attribute tag of a name: the text between the brackets and its key.
struct BitmapNameAttribute {
  int32_t key = 0;
  CharString name;
};

// Gives the name and key to record for a tag in place of the tag's own.
class BitmapAttributeResolver {
 public:
  virtual void resolve(const char* tagName, CharString& name, int32_t& key) = 0;

 protected:
  ~BitmapAttributeResolver() = default;
};

// The classification bits: the tile kind in bits 0 and 1, then the tag bits.
inline constexpr int kTileKindMask = 0x3;
inline constexpr int kTileUdim = 1;
inline constexpr int kTileUvTile = 2;
inline constexpr int kTileDollarUV = 3;
inline constexpr int kHasUserAttributes = 0x4;
inline constexpr int kHasFrameNumber = 0x8;

// At most this many user attributes per name, and this many list combinations per object.
inline constexpr int kMaxBitmapAttributes = 8;
inline constexpr int kMaxListCombinations = 100;

// The tile kind with the tag bits; 0 for a null name. With a table, every user-attribute tag is appended
// (the same tag written twice twice), keyed by the low 32 bits of farmHash64 of its name unless a resolver
// supplies name and key.
int classifyBitmapFileName(const char* name, Table<BitmapNameAttribute, 8>* attributes,
                           BitmapAttributeResolver* resolver);

// Replaces every user-attribute tag by its value (exact, case-sensitive lookup); tile and frame tags,
// unclosed '<' and empty brackets stay. False, out untouched, when a tag has no value.
bool expandBitmapFileName(CharString& out, const char* templateName, const StringHashMap<CharString>& values);

// The state of one template's instancing.
struct AttributeInstancingJob {
  AttributeInstancingJob();

  OCLData* data = nullptr;
  // The template entry is found again by this index: instancing appends entries, so the list may move.
  int templateIndex = -1;
  const char* templateName = nullptr;
  float param = 1.0f;
  // The request's flags, tiled bit included.
  int flags = 0;
  ColorConversionHandle conversion = 0;
  RTMtlInterface* material = nullptr;
  Table<BitmapNameAttribute, 8>* attributes = nullptr;
  Table<int, 8> sortedIds;
  StringHashMap<CharString> values;
};

// Marks the template entry as an attribute template and registers a bitmap per object and list-value
// combination. The number of instances made; -1 when no object uses the material or an attribute is unknown
// (the latter with a warning), 0 with a warning when the name has eight attributes or more.
int instantiateAttributeTemplate(AttributeInstancingJob& job);

}  // namespace LmUtils
