// The tables in which a parsed program keeps its objects, and the filter step that renames objects and every
// reference to them.
#include <cstring>

#include "lmutils/scenefile/AST.h"
#include "lmutils/scenefile/ParseContext.h"

namespace LmUtils {

namespace {

constexpr uint32_t kInitialTableSize = 10;
constexpr float kTableMaxLoad = 0.8f;
constexpr float kTableMinLoad = 0.25f;

const char* textOrEmpty(const char* text) {
  return text != nullptr ? text : "";
}

}  // namespace

// Programs

ObjectAST* ProgramAST::addObject(ObjectAST* object, double previousTime, double currentTime,
                                 Table<ObjectAST*, 100>* changed) {
  // A second object of the same type and name is folded into the first and released, so the caller
  // must go on with the returned pointer and not with the one passed in.
  if (ObjectAST* existing = objectSet.find(object->getType(), object->getName())) {
    existing->mergeFrom(object, previousTime, currentTime);
    object->release();
    if (changed != nullptr && changed->setCount(changed->count + 1, false))
      (*changed)[changed->count - 1] = existing;
    return existing;
  }
  object->previous = nullptr;
  object->next = head;
  if (head != nullptr) head->previous = object;
  head = object;
  objectSet.insert(object);
  if (object->getName() != nullptr) nameIndex.insert(object->getName(), object);
  ++objectCount;
  return object;
}

void ProgramAST::merge(ProgramAST* other, double previousTime, double currentTime,
                       Table<ObjectAST*, 100>* changed) {
  // The list is detached and both tables are reset before anything moves, because addObject may
  // release an object that they would still point to.
  ObjectAST* object = other->head;
  other->head = nullptr;
  other->objectCount = 0;
  other->objectSet.init(kInitialTableSize, kTableMaxLoad, kTableMinLoad);
  other->nameIndex.init(kInitialTableSize, kTableMaxLoad, kTableMinLoad);
  while (object != nullptr) {
    // Read first, since addObject rewrites the link or releases the object.
    ObjectAST* older = object->next;
    object->next = nullptr;
    object->previous = nullptr;
    addObject(object, previousTime, currentTime, changed);
    object = older;
  }
}

ObjectAST* ProgramAST::findObject(const char* name) const {
  if (name == nullptr) return nullptr;
  const uint32_t slot = nameIndex.findSlot(name);
  return slot == nameIndex.getBucketCount() ? nullptr : nameIndex.getValue(slot);
}

namespace {

// Erases the name index's entry for the object's name when it names this very object.
void eraseNameEntry(StringHashMap<ObjectAST*, StringKeys::kCallerOwned>& index, ObjectAST* object) {
  if (object->getName() == nullptr) return;
  // Objects of different types may share a name while this index goes by name alone, so the entry
  // found can belong to another object and must then stay.
  const uint32_t slot = index.findSlot(object->getName());
  if (slot != index.getBucketCount() && index.getValue(slot) == object) index.eraseSlot(slot);
}

}  // namespace

void ProgramAST::removeObject(ObjectAST* object) {
  // Both tables look at the object's type or name, so it leaves them before release can end its
  // life.
  objectSet.erase(object);
  eraseNameEntry(nameIndex, object);
  if (object->previous != nullptr) object->previous->next = object->next;
  if (object->next != nullptr) object->next->previous = object->previous;
  if (head == object) head = object->next;
  object->next = nullptr;
  object->previous = nullptr;
  object->release();
  --objectCount;
}

void ProgramAST::renameObject(ObjectAST* object, const char* newName) {
  // Both entries go while the old name is still in place: the name index borrows the object's own
  // string as its key, and the set finds objects by type and name.
  eraseNameEntry(nameIndex, object);
  objectSet.erase(object);
  if (newName != nullptr)
    object->name = newName;
  else
    object->name.release();
  if (objectSet.find(object->getType(), object->getName()) == nullptr) objectSet.insert(object);
  if (object->getName() != nullptr) nameIndex.insert(object->getName(), object);
}

void ParseContext::filterObjects(ProgramAST* program, ScenePluginFilter* filter, ObjectAST* const* objects,
                                 int count, Object* const* handles) {
  if (filter == nullptr) return;
  StringHashMap<CharString> renames(kInitialTableSize, kTableMaxLoad, kTableMinLoad);
  for (int i = 0; i < count; ++i) {
    ObjectAST* object = objects[i];
    // The filter edits a copy, so the tables' keys stay intact until renameObject.
    CharString name(object->name);
    if (filter->filter(object->type, name, handles != nullptr ? handles[i] : nullptr) == 0)
      object->flags |= 1;
    if (strcmp(textOrEmpty(name.ptr()), textOrEmpty(object->getName())) != 0) {
      if (object->getName() != nullptr) {
        // Old names are noted before the rename overwrites them. When two types share an old name,
        // the later rename wins.
        const uint32_t slot = renames.findSlot(object->getName());
        if (slot != renames.getBucketCount())
          renames.setValue(slot, name);
        else
          renames.insert(object->getName(), name);
      }
      program->renameObject(object, name.ptr());
    }
  }
  // Done once, after the filter was asked about the objects: with A renamed to B and B to C, a
  // reference to A becomes B and is not carried on to C.
  if (referenceIndex != nullptr) referenceIndex->renameReferences(renames);
}

}  // namespace LmUtils
