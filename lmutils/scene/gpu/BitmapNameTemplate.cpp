/*
 * Classifies bitmap names by their tags, fills user-attribute tags from a value map, and turns a
 * name with such tags into concrete bitmaps for the objects of a material. OCLData::addBitmapFile
 * classifies a name first and passes the collected tags to instantiateAttributeTemplate in a job.
 * The tags become sorted attribute ids; instanceObject then loads an object's values into
 * job.values, and addInstance expands the name and calls addBitmapFile again with the result. That
 * nested call can grow the bitmap list, so entries are found again by index afterwards instead of
 * being held by reference.
 */
#include "lmutils/scene/gpu/BitmapNameTemplate.h"

#include <algorithm>
#include <cstring>

#include "lmutils/base/FarmHash.h"
#include "lmutils/base/ProgressCallback.h"
#include "lmutils/base/StringBuilder.h"
#include "lmutils/scene/gpu/UserAttributeSource.h"
#include "lmutils/scene/params/LumoHost.h"
#include "platform/win32/Crt.h"

namespace LmUtils {

namespace {

constexpr uint32_t kExpectedEntries = 10;
constexpr float kMaxLoad = 0.8f;
constexpr float kMinLoad = 0.25f;

bool startsWithIgnoringCase(const char* text, const char* word) {
  return _strnicmp(text, word, strlen(word)) == 0;
}

// Tags the names keep for the renderer to resolve.
bool isTileTag(const char* p) {
  return startsWithIgnoringCase(p, "<UDIM>") || startsWithIgnoringCase(p, "<UVTILE>");
}
bool isFrameTag(const char* p) {
  return startsWithIgnoringCase(p, "<frameNum>");
}

bool isUV(char c) {
  return c == 'U' || c == 'u' || c == 'V' || c == 'v';
}

// Returns one kind even if the name holds several forms: the kinds are the values 1 to 3, not
// separate bits, so combining 1 and 2 would read as 3.
int tileKind(const char* name) {
  if (strstr(name, "<UDIM>") != nullptr || strstr(name, "<udim>") != nullptr) return kTileUdim;
  if (strstr(name, "<UVTILE>") != nullptr || strstr(name, "<uvtile>") != nullptr) return kTileUvTile;
  for (const char* p = strchr(name, '$'); p != nullptr; p = strchr(p + 1, '$')) {
    if (isUV(p[1])) return kTileDollarUV;
    // One digit may stand before the letter, as in "$2V". p[2] is read only when p[1] is a digit,
    // so a '$' at the end of the name never leads past the terminator.
    if (p[1] >= '0' && p[1] <= '9' && isUV(p[2])) return kTileDollarUV;
  }
  return 0;
}

void warn(OCLData* data, const char* format, ...) __attribute__((format(printf, 2, 3)));
void warn(OCLData* data, const char* format, ...) {
  if (data->renderer == nullptr) return;
  ProgressCallback* callback = data->renderer->getProgressCallback();
  if (callback == nullptr) return;
  StringBuilder text;
  va_list args;
  va_start(args, format);
  text.appendfv(format, args);
  va_end(args);
  // Passed through "%s" because the finished text can contain percent signs from a file name,
  // which must not be read as format directives.
  callback->warning("%s", text.text != nullptr ? text.text : "");
}

void setValue(StringHashMap<CharString>& values, const CharString& name, const CharString& value) {
  const uint32_t slot = values.insert(name.ptr() != nullptr ? name.ptr() : "").slot;
  // A slot equal to the bucket count means the insert found no place; the value is then dropped.
  if (slot != values.getBucketCount()) values.setValue(slot, value);
}

// A list-valued attribute of the object being instanced: counter is the element chosen now,
// position the index in BitmapInstance::keys that receives its key.
struct ListAttribute {
  CharString name;
  const PtrArray<AttributeValue>* values;
  int position;
  int counter;
};

// Registers the name for the current job.values and links it to the template. The null material
// stops recursion: if a substituted value brings in another user-attribute tag, addBitmapFile
// returns -1. Objects with equal values share a bitmap index but get separate instance records.
void addInstance(AttributeInstancingJob& job, const BitmapInstance& keys) {
  CharString name;
  if (!expandBitmapFileName(name, job.templateName, job.values)) return;
  OCLData& data = *job.data;
  const int index = data.addBitmapFile(nullptr, name.ptr(), job.param, job.flags, job.conversion);
  if (index < 0) return;
  Table<BitmapInstance>& instances = *data.instances;
  if (!instances.setCount(instances.count + 1, false)) return;
  BitmapInstance& instance = instances[instances.count - 1];
  instance = keys;
  instance.bitmapIndex = index;
  BitmapEntry& entry = (*data.bitmaps)[job.templateIndex];
  entry.instanceCount += 1;
  // Set for the first record only, so that with instanceCount it describes a run: 4 with a count
  // of 3 means records 4, 5 and 6.
  if (entry.firstInstance == -1) entry.firstInstance = instances.count - 1;
}

// Adds nothing for an object that lacks one of the attributes or has an empty single value. The
// caller lets at most seven ids through, which keeps lists and position within bounds.
void instanceObject(AttributeInstancingJob& job, uint32_t objectId) {
  UserAttributeSource& source = *job.data->userAttributes;
  const ObjectAttributes* object = source.getObjectAttributes(objectId);
  if (object == nullptr) return;
  BitmapInstance keys;
  int position = 0;
  ListAttribute lists[kMaxBitmapAttributes];
  int listCount = 0;
  for (int s = 0; s < job.sortedIds.count; ++s) {
    const int id = job.sortedIds[s];
    int i = 0;
    while (i < kMaxBitmapAttributes && object->attributeIds[i] != id) ++i;
    if (i == kMaxBitmapAttributes || object->valueIds[i] < 0) return;
    if (object->kinds[i] == ObjectAttributes::kListKind) {
      CharString name = source.getText(id);
      const PtrArray<AttributeValue>* values = source.getValueList(id);
      // An empty list has no element to take; it is skipped like a missing one.
      if (name.ptr() != nullptr && values != nullptr && values->count > 0)
        lists[listCount++] = ListAttribute{name, values, position, 0};
    } else {
      CharString value = source.getText(object->valueIds[i]);
      if (value.ptr() == nullptr || value.ptr()[0] == 0) return;
      setValue(job.values, source.getText(id), value);
      keys.keys[position] = object->valueIds[i];
    }
    // Advances for lists too, so keys.keys[n] belongs to sortedIds[n] whatever the mix of kinds.
    ++position;
  }
  if (listCount == 0) {
    addInstance(job, keys);
    return;
  }
  // Steps through the combinations like an odometer whose first list turns fastest: lists of 2 and
  // 3 elements give (0,0), (1,0), (0,1), (1,1), (0,2), (1,2). Five lists of 3 would make 243, of
  // which the first 100 are tried.
  for (int combination = 0; combination < kMaxListCombinations; ++combination) {
    for (int l = 0; l < listCount; ++l) {
      const AttributeValue& element = lists[l].values->data[lists[l].counter];
      keys.keys[lists[l].position] = element.key;
      setValue(job.values, lists[l].name, element.text);
    }
    addInstance(job, keys);
    int l = 0;
    while (l < listCount) {
      if (++lists[l].counter < lists[l].values->count) break;
      lists[l].counter = 0;
      ++l;
    }
    // Every counter has wrapped to 0, so the combination just added was the last.
    if (l == listCount) break;
  }
}

}  // namespace

// Combines one tile kind with the tag bits: "a<UDIM>_<id>.png" gives 1 | 4 = 5.
int classifyBitmapFileName(const char* name, Table<BitmapNameAttribute, 8>* attributes,
                           BitmapAttributeResolver* resolver) {
  if (name == nullptr) return 0;
  int result = tileKind(name);
  const char* p = strchr(name, '<');
  while (p != nullptr) {
    const char* next = p + 1;
    if (isTileTag(p)) {
    } else if (isFrameTag(p)) {
      result |= kHasFrameNumber;
    } else {
      const char* close = strchr(p + 1, '>');
      // If no '>' follows this '<', none follows a later one either, so the scan can end.
      if (close == nullptr) break;
      if (close > p + 1) {
        result |= kHasUserAttributes;
        if (attributes != nullptr && attributes->setCount(attributes->count + 1, false)) {
          BitmapNameAttribute& tag = (*attributes)[attributes->count - 1];
          CharString tagName;
          tagName.assign(p + 1, static_cast<int>(close - p - 1));
          if (resolver != nullptr) {
            // Cleared first, so a resolver that sets nothing leaves an empty name and key 0.
            tag.name = CharString();
            tag.key = 0;
            resolver->resolve(tagName.ptr(), tag.name, tag.key);
          } else {
            tag.key = static_cast<int32_t>(
                static_cast<uint32_t>(farmHash64(tagName.ptr(), static_cast<size_t>(close - p - 1))));
            tag.name = tagName;
          }
        }
      }
      next = close + 1;
    }
    p = strchr(next, '<');
  }
  return result;
}

bool expandBitmapFileName(CharString& out, const char* templateName,
                          const StringHashMap<CharString>& values) {
  if (templateName == nullptr) {
    out = CharString();
    return true;
  }
  StringBuilder text;
  // Start of the text not yet copied. Tags that stay do not move it, so they are copied with the
  // text around them: with "7" for id, "t<UDIM>_<id>.png" becomes "t<UDIM>_7.png".
  const char* pending = templateName;
  const char* p = strchr(templateName, '<');
  while (p != nullptr) {
    if (isTileTag(p) || isFrameTag(p)) {
      p = strchr(p + 1, '<');
      continue;
    }
    const char* close = strchr(p + 1, '>');
    if (close == nullptr || close == p + 1) {
      p = strchr(p + 1, '<');
      continue;
    }
    text.append(pending, p - pending);
    CharString tagName;
    tagName.assign(p + 1, static_cast<int>(close - p - 1));
    const uint32_t slot = values.findSlot(tagName.ptr());
    if (slot == values.getBucketCount()) return false;
    text.append(values.getValue(slot));
    pending = close + 1;
    p = strchr(pending, '<');
  }
  text.append(pending);
  out = text.toCharString();
  return true;
}

AttributeInstancingJob::AttributeInstancingJob() : values(kExpectedEntries, kMaxLoad, kMinLoad) {}

int instantiateAttributeTemplate(AttributeInstancingJob& job) {
  OCLData& data = *job.data;
  {
    BitmapEntry& entry = (*data.bitmaps)[job.templateIndex];
    // Marked before any early return, so the file-name search in addBitmapFile skips this entry
    // even if no instance is made.
    entry.flags = BitmapEntry::kAttributeTemplate;
    entry.firstInstance = -1;
    entry.instanceCount = 0;
  }
  if (data.userAttributes == nullptr || data.instances == nullptr) return -1;
  UserAttributeSource& source = *data.userAttributes;

  HashSet<uint32_t> objects(kExpectedEntries, kMaxLoad, kMinLoad);
  source.getObjectsWithMaterial(job.material, objects);
  if (objects.getCount() == 0) return -1;

  job.sortedIds.count = 0;
  const Table<BitmapNameAttribute, 8>& tags = *job.attributes;
  for (int t = 0; t < tags.count; ++t) {
    const int32_t id = source.findAttribute(tags[t].name);
    if (id < 0) {
      const char* tagName = tags[t].name.ptr();
      warn(&data, "Could not generate any instances for bitmap \"%s\", missing value for \"<%s>\"",
           job.templateName, tagName != nullptr ? tagName : "");
      return -1;
    }
    if (!job.sortedIds.setCount(job.sortedIds.count + 1, false)) return -1;
    job.sortedIds[job.sortedIds.count - 1] = id;
  }
  // With at most seven ids left, attributeIds ends in at least one -1.
  if (job.sortedIds.count >= kMaxBitmapAttributes) {
    warn(&data, "Bitmap filename \"%s\" has more than %d user attribute", job.templateName,
         kMaxBitmapAttributes);
    return 0;
  }
  // Gives the entry and its instances one common order: tags with ids 9 and 4 yield attributeIds
  // 4, 9, -1 and so on, and keys[0] of an instance then belongs to id 4.
  std::sort(job.sortedIds.data, job.sortedIds.data + job.sortedIds.count);
  {
    BitmapEntry& entry = (*data.bitmaps)[job.templateIndex];
    for (int i = 0; i < kMaxBitmapAttributes; ++i)
      entry.attributeIds[i] = i < job.sortedIds.count ? job.sortedIds[i] : -1;
  }

  job.values.init(kExpectedEntries, kMaxLoad, kMinLoad);
  for (uint32_t slot : objects.slots()) instanceObject(job, objects.getKey(slot));
  return (*data.bitmaps)[job.templateIndex].instanceCount;
}

}  // namespace LmUtils
