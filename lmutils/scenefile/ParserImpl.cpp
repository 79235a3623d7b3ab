/*
 * Keeps one scene tree across several parses and hands callers wrappers for its objects and
 * properties. Input from a file, a text or a stream is pushed on the shared sources and goes
 * through run, which parses it into a program of its own; decorateAndMerge then makes that program
 * the root or merges it into the present root. Nodes and wrappers point at each other, objects
 * holds the wrappers by position, and indexMap gives the position for a wrapper's address. A
 * deletion leaves a hole in objects that the next merge squeezes out. Before a merge or deletion
 * releases nodes, references to them are re-pointed or unbound.
 */
#include "lmutils/scenefile/ParserImpl.h"

#include <cstring>
#include <new>
#include <vector>

#include "lmutils/base/Exception.h"
#include "lmutils/base/PBufStream.h"
#include "lmutils/scenefile/DecorationVisitor.h"
#include "lmutils/scenefile/Lexer.h"
#include "lmutils/scenefile/ParseContext.h"
#include "lmutils/scenefile/SceneCallbacks.h"

namespace LmUtils {

namespace {

// A memory source over a caller's text that keeps a counted reference to it, so that values kept in the
// source stay readable whatever the caller later does with its string.
class SharedTextStream : public PBufStream {
 public:
  // The buffer is set in the body because the base is constructed before text exists. A string
  // with null characters reads as an empty source through the static one-byte array, so the base
  // gets a real pointer with length 0.
  explicit SharedTextStream(const CharString& source) : text(source) {
    static char empty[1] = {0};
    char* characters = text.ptr();
    setBuffer(characters != nullptr ? characters : empty, characters != nullptr ? text.length() : 0);
  }

  CharString text;
};

// A null name equals only another null name; it does not match an empty string, and strcmp never
// sees a null.
bool sameParsedName(const CharString& a, const CharString& b) {
  if (a.ptr() == nullptr || b.ptr() == nullptr) return a.ptr() == b.ptr();
  return strcmp(a.ptr(), b.ptr()) == 0;
}

// The maps store pointers as 64-bit integers, which leaves 0 free to mean "no node" as a mapped
// value.
uint64_t keyOf(const void* pointer) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pointer)); }

// Takes the most recently returned element first and grows the sequence only when the free list is
// empty. A recycled element still has its old fields, so the caller must set the ones it relies
// on.
template <typename T>
PoolElement<T>* takeWrapper(NodePool<T>& pool) {
  PoolElement<T>* element = pool.freeHead;
  if (element != nullptr)
    pool.freeHead = element->freeNext;
  else
    element = pool.sequence.allocate(1);
  ++pool.liveCount;
  element->freeNext = nullptr;
  return element;
}

// The element goes to the front of the free list and its memory stays in the sequence, so the
// address remains readable until freeWrappers runs. The next takeWrapper on this pool returns this
// same address.
template <typename T>
void giveWrapperBack(NodePool<T>& pool, T* wrapper) {
  auto* element = static_cast<PoolElement<T>*>(wrapper);
  element->freeNext = pool.freeHead;
  pool.freeHead = element;
  --pool.liveCount;
}

// Walks values without ordering keys (nothing is evaluated) and re-points every property reference through
// the map (a target mapped to 0 is unbound).
class ReferenceRebinder : public DecorationVisitor {
 public:
  void visitPropertyReference(PropertyReferenceAST& node) override {
    if (node.property == nullptr) return;
    const uint32_t slot = survivors.findSlot(keyOf(node.property));
    // findSlot answers the bucket count for a key that is absent, so a property outside the map
    // keeps its present target.
    if (slot != survivors.getBucketCount())
      node.property = reinterpret_cast<PropertyAST*>(static_cast<uintptr_t>(survivors.getValue(slot)));
  }
  void visitInterpolate(InterpolateExpressionAST& node) override { visitKeys(node); }
  void visitObjectReference(ObjectReferenceAST&) override {}
  void visitRuntimeValue(RuntimeValueAST&) override {}

  void walk(PropertyAST* property) { visitChild(property->value, *this); }

  HashMap<uint64_t, uint64_t> survivors{16, 0.8f, 0.25f};
};

}  // namespace

ParserImpl::ParserImpl() : indexMap(kIndexMapSize, kIndexMapMaxLoad, kIndexMapMinLoad) {}

// clear releases the tree while the pools and wrappers it is tied to are still members in being.
ParserImpl::~ParserImpl() { clear(); }

int ParserImpl::parseFile(const char* fileName, ScenePluginFilter* filter, ProgressCallback* progress) {
  return parseFileEx(fileName, filter, progress, nullptr, 0);
}

int ParserImpl::parseFile(const char* fileName, ProgressCallback* progress, const char* nameAffix,
                          int affixAsSuffix) {
  return parseFileEx(fileName, nullptr, progress, nameAffix, affixAsSuffix);
}

int ParserImpl::parseFileEx(const char* fileName, ScenePluginFilter* filter, ProgressCallback* progress,
                            const char* nameAffix, int affixAsSuffix) {
  sources.progress = progress;
  if (sources.pushFile(CharString(fileName), 0) == 0) {
    lastError = sources.lastError;
    return 0;
  }
  return run(filter, nameAffix, affixAsSuffix);
}

int ParserImpl::parseBuffer(const CharString& text, ProgressCallback* progress, ScenePluginFilter* filter,
                            const char* nameAffix, int affixAsSuffix) {
  sources.progress = progress;
  if (sources.pushStream(new SharedTextStream(text)) == 0) {
    lastError = sources.lastError;
    return 0;
  }
  return run(filter, nameAffix, affixAsSuffix);
}

int ParserImpl::parseStream(PStream* stream, ProgressCallback* progress, ScenePluginFilter* filter,
                            const char* nameAffix, int affixAsSuffix) {
  sources.progress = progress;
  if (stream == nullptr || sources.pushStream(stream) == 0) {
    lastError = sources.lastError;
    return 0;
  }
  return run(filter, nameAffix, affixAsSuffix);
}

int ParserImpl::run(ScenePluginFilter* filter, const char* nameAffix, int affixAsSuffix) {
  sources.timeMode = timeMode;
  sources.previousTime = sources.currentTime;
  sources.currentTime = time;
  try {
    Lexer lexer(sources);
    ParseContext context(pools, lexer, nameAffix != nullptr ? nameAffix : "", affixAsSuffix,
                         filter != nullptr ? 1 : 0);
    context.timeMode = timeMode;
    context.time = time;
    ProgramAST* program = context.parseProgram();
    if (program == nullptr) {
      lastError = context.error;
      return 0;
    }
    // Called while the context is still alive, because the filter step renames through the
    // references this parse read. Exceptions thrown during the merge also end in the handler
    // below.
    return decorateAndMerge(program, context, filter);
  } catch (const Exception& e) {
    lastError.message = e.getMessage();
    lastError.line = 0;
    return 0;
  }
}

// Decorates the new program, puts it into the tree, wraps what was added and runs the filter last,
// when the new objects have their wrappers. Decoration comes before the merge, so a failure there
// releases the new program without having merged any of it.
int ParserImpl::decorateAndMerge(ProgramAST* program, ParseContext& context, ScenePluginFilter* filter) {
  const bool first = root == nullptr;
  // The visitor is given this parser, whose findObject searches root; setting root early lets such
  // lookups see the first program's own objects.
  if (first) root = program;
  try {
    DecorationVisitor visitor;
    visitor.setProgram(program);
    visitor.setParser(this);
    for (ObjectAST* object = program->head; object != nullptr; object = object->next) {
      visitor.setObject(object);
      for (PropertyAST* property = object->firstProperty; property != nullptr; property = property->next) {
        visitor.setProperty(property);
        if (property->value != nullptr) property->value->accept(visitor);
      }
    }
  } catch (const Exception& e) {
    // root must not keep pointing at the program released next; with null the following parse
    // counts as the first again.
    if (first) root = nullptr;
    program->release();
    lastError.message = e.getMessage();
    lastError.line = 0;
    return 0;
  }

  std::vector<ObjectAST*> wrappedNodes;
  std::vector<Object*> wrappedHandles;
  if (first) {
    resizeObjects(program->objectCount);
    firstNewIndex = 0;
    int i = 0;
    for (ObjectAST* object = program->head; object != nullptr; object = object->next, ++i) {
      // The list is laid out backwards: with three objects the head goes to position 2, the next
      // to 1 and the last to 0.
      const int position = objects.count - 1 - i;
      ObjectImpl* wrapper = wrapObject(object);
      objects[position] = wrapper;
      indexMap.insert(keyOf(wrapper), position);
      wrappedNodes.push_back(object);
      wrappedHandles.push_back(wrapper);
    }
  } else {
    // Where the new objects will start once resizeObjects has squeezed out the holes. With 5 slots
    // of which 2 are holes, the survivors move to 0 to 2 and the first new object gets position 3.
    firstNewIndex = objects.count - removedCount;
    changedObjects.setCount(0, false);
    // Has to run before the merge and the release, while the new program still lists all its
    // objects and the nodes that are about to be dropped can still be matched.
    pointAtSurvivors(program);
    root->merge(program, sources.previousTime, sources.currentTime, &changedObjects);
    program->release();
    resizeObjects(root->objectCount);
    // Relies on the merge having put the added objects at the head of the root's list. Unlike in
    // the first parse, the head takes the lowest new position: with firstNewIndex 3 and two added
    // objects, it gets 3 and its successor 4.
    ObjectAST* object = root->head;
    for (int position = firstNewIndex; position < objects.count && object != nullptr; ++position) {
      ObjectImpl* wrapper = wrapObject(object);
      objects[position] = wrapper;
      indexMap.insert(keyOf(wrapper), position);
      wrappedNodes.push_back(object);
      wrappedHandles.push_back(wrapper);
      object = object->next;
    }
    // Objects that existed before keep their wrapper; only the properties they gained need new
    // ones.
    for (int i = 0; i < changedObjects.count; ++i)
      if (changedObjects[i]->handle != nullptr) wrapNewProperties(changedObjects[i]->handle);
  }
  if (filter != nullptr)
    context.filterObjects(root, filter, wrappedNodes.data(), static_cast<int>(wrappedNodes.size()),
                          wrappedHandles.data());
  return 1;
}

// Links node and wrapper both ways. The fields are reset because the wrapper may be a recycled
// one, and the list must be empty before wrapNewProperties adds to it.
ObjectImpl* ParserImpl::wrapObject(ObjectAST* node) {
  ObjectImpl* wrapper = takeWrapper(objectWrappers);
  wrapper->node = node;
  wrapper->properties = nullptr;
  wrapper->propertyCount = 0;
  wrapper->wrappedCount = 0;
  node->handle = wrapper;
  wrapNewProperties(wrapper);
  return wrapper;
}

// Can be run again on the same object, since properties that already have a handle are passed
// over. Each new handle goes to the front, so properties A, B, C give the list C, B, A.
// propertyCount grows by the handles made, while wrappedCount is set to the number of properties
// the node has now.
void ParserImpl::wrapNewProperties(ObjectImpl* wrapper) {
  int count = 0;
  for (PropertyAST* property = wrapper->node->firstProperty; property != nullptr; property = property->next) {
    ++count;
    if (property->handle != nullptr) continue;
    PropertyImpl* handle = takeWrapper(propertyWrappers);
    handle->node = property;
    property->handle = handle;
    handle->next = wrapper->properties;
    wrapper->properties = handle;
    ++wrapper->propertyCount;
  }
  wrapper->wrappedCount = count;
}

// Closes the holes left by deletions, keeping the order, and then sets the new size. From [a,
// null, c] it makes [a, c] and changes c's position in indexMap from 2 to 1. Slots added at the
// end start as null, which enumObjects skips.
bool ParserImpl::resizeObjects(int count) {
  if (removedCount != 0) {
    int kept = 0;
    for (int i = 0; i < objects.count; ++i) {
      ObjectImpl* wrapper = objects[i];
      if (wrapper == nullptr) continue;
      if (kept != i) {
        const uint32_t slot = indexMap.findSlot(keyOf(wrapper));
        if (slot != indexMap.getBucketCount()) indexMap.setValue(slot, kept);
      }
      // kept never exceeds i, so no entry is overwritten before it has been read.
      objects[kept++] = wrapper;
    }
    objects.count = kept;
    removedCount = 0;
  }
  const int before = objects.count;
  if (!objects.setCount(count, false)) return false;
  for (int i = before; i < objects.count; ++i) objects[i] = nullptr;
  return true;
}

// Redirects the new program's references from nodes the root already has an equal of to those
// older nodes. Objects match by type and name, properties by name within the matched object. The
// maps are completed in a first pass, because a value may refer to an object that comes later in
// the list.
void ParserImpl::pointAtSurvivors(ProgramAST* program) {
  HashMap<uint64_t, uint64_t> objectSurvivors(16, 0.8f, 0.25f);
  bool merging = false;
  ReferenceRebinder rebinder;
  for (ObjectAST* object = program->head; object != nullptr; object = object->next) {
    ObjectAST* existing = root->objectSet.find(object->getType(), object->getName());
    if (existing == nullptr) continue;
    objectSurvivors.insert(keyOf(object), keyOf(existing));
    merging = true;
    for (PropertyAST* property = object->firstProperty; property != nullptr; property = property->next) {
      PropertyAST* survivor = existing->firstProperty;
      while (survivor != nullptr && !sameParsedName(survivor->name, property->name))
        survivor = survivor->next;
      if (survivor != nullptr) rebinder.survivors.insert(keyOf(property), keyOf(survivor));
    }
  }
  if (!merging) return;
  // A pointer without an entry comes back unchanged, so nodes that are new to the root, and null,
  // stay as they are.
  auto mapped = [](const HashMap<uint64_t, uint64_t>& map, void* pointer) -> void* {
    const uint32_t slot = map.findSlot(keyOf(pointer));
    return slot == map.getBucketCount() ? pointer
                                        : reinterpret_cast<void*>(static_cast<uintptr_t>(map.getValue(slot)));
  };
  for (ObjectAST* object = program->head; object != nullptr; object = object->next) {
    for (PropertyAST* property = object->firstProperty; property != nullptr; property = property->next) {
      rebinder.walk(property);
      for (ReferenceRecord* record = property->references; record != nullptr; record = record->next) {
        record->object = static_cast<ObjectAST*>(mapped(objectSurvivors, record->object));
        record->property = static_cast<PropertyAST*>(mapped(rebinder.survivors, record->property));
      }
      auto* survivor = static_cast<PropertyAST*>(mapped(rebinder.survivors, property));
      if (survivor != property && property->references != nullptr) {
        // The records move with the references they stand for.
        ReferenceRecord* last = property->references;
        while (last->next != nullptr) last = last->next;
        // The moved chain goes in front: records r1, r2 moved to a survivor holding r3 give r1,
        // r2, r3. Emptying the old head then leaves each record in a single list.
        last->next = survivor->references;
        survivor->references = property->references;
        property->references = nullptr;
      }
    }
  }
}

// Cuts the ties between an object and the rest of the tree before it is removed. Its properties
// are mapped to 0, and the records on them lead to the outside properties whose values refer to
// them; walking those values sets the references to null. Referring properties of the object
// itself are skipped, as they go with it.
void ParserImpl::detachObject(ObjectAST* node) {
  ReferenceRebinder rebinder;
  for (PropertyAST* property = node->firstProperty; property != nullptr; property = property->next)
    rebinder.survivors.insert(keyOf(property), 0);
  for (PropertyAST* property = node->firstProperty; property != nullptr; property = property->next) {
    for (ReferenceRecord* record = property->references; record != nullptr; record = record->next)
      if (record->property != nullptr && record->object != node) rebinder.walk(record->property);
  }
  // Records naming the object go from every other property: a value that was replaced since leaves its
  // records behind, so the object's present values cannot tell where they all are.
  for (ObjectAST* object = root->head; object != nullptr; object = object->next) {
    if (object == node) continue;
    for (PropertyAST* property = object->firstProperty; property != nullptr; property = property->next) {
      // link addresses the pointer that leads to the current record, so the first record needs no
      // special case. After a removal it stays put, because it already leads to the next record.
      ReferenceRecord** link = &property->references;
      while (*link != nullptr) {
        ReferenceRecord* record = *link;
        if (record->object == node) {
          *link = record->next;
          delete record;
        } else {
          link = &record->next;
        }
      }
    }
  }
}

// A callback that returns 0 ends the walk, and that call is counted: stopping at the second of
// five objects returns 2.
int ParserImpl::enumObjects(EnumObjCallback* callback, int which) {
  if (callback == nullptr) return 0;
  int calls = 0;
  if (which == 2) {
    for (int i = 0; i < changedObjects.count; ++i) {
      ObjectImpl* wrapper = changedObjects[i]->handle;
      if (wrapper == nullptr) continue;
      ++calls;
      if (callback->proc(wrapper) == 0) break;
    }
    return calls;
  }
  // Deletions do not shift positions, so firstNewIndex still marks the last parse's first object
  // here; the holes are skipped.
  for (int i = which == 0 ? 0 : firstNewIndex; i < objects.count; ++i) {
    if (objects[i] == nullptr) continue;
    ++calls;
    if (callback->proc(objects[i]) == 0) break;
  }
  return calls;
}

Object* ParserImpl::findObject(const char* name) {
  if (root == nullptr) return nullptr;
  ObjectAST* node = root->findObject(name);
  return node != nullptr ? node->handle : nullptr;
}

// Takes the wrappers away first, then unbinds the references, and removes the node last, since
// detachObject still walks its properties. An Object pointer the caller holds must be dropped: the
// wrapper returns to the pool, and a later object can get the same address.
int ParserImpl::deleteObject(const char* name) {
  if (root == nullptr) return 0;
  ObjectAST* node = root->findObject(name);
  if (node == nullptr) return 0;
  ObjectImpl* wrapper = node->handle;
  if (wrapper != nullptr) {
    for (PropertyImpl* property = wrapper->properties; property != nullptr;) {
      PropertyImpl* following = property->next;
      if (property->node != nullptr) property->node->handle = nullptr;
      property->next = nullptr;
      property->node = nullptr;
      giveWrapperBack(propertyWrappers, property);
      property = following;
    }
    wrapper->node = nullptr;
    wrapper->properties = nullptr;
    wrapper->propertyCount = 0;
    wrapper->wrappedCount = 0;
    giveWrapperBack(objectWrappers, wrapper);
    // The wrapper has gone back to the pool, but its address is still the key under which its
    // position is stored.
    const uint32_t slot = indexMap.findSlot(keyOf(wrapper));
    if (slot != indexMap.getBucketCount()) {
      const int position = indexMap.getValue(slot);
      if (position >= 0 && position < objects.count && objects[position] == wrapper) {
        objects[position] = nullptr;
        // The slot becomes a hole and is only counted here; closing it now would mean updating the
        // position of every later wrapper.
        ++removedCount;
      }
      indexMap.eraseSlot(slot);
    }
    node->handle = nullptr;
  }
  // The changed objects of the last parse must not name a released node.
  int kept = 0;
  for (int i = 0; i < changedObjects.count; ++i)
    if (changedObjects[i] != node) changedObjects[kept++] = changedObjects[i];
  changedObjects.count = kept;
  detachObject(node);
  root->removeObject(node);
  return 1;
}

int ParserImpl::renameObject(const char* oldName, const char* newName) {
  if (root == nullptr) return 0;
  ObjectAST* node = root->findObject(oldName);
  if (node == nullptr) return 0;
  // objects and indexMap need no change, since they go by wrapper and not by name, and the object
  // keeps its wrapper.
  root->renameObject(node, newName);
  return 1;
}

void ParserImpl::setIncludePaths(const char* paths, int replace) { sources.setIncludePaths(paths, replace); }

// The values are only stored; run hands them to the sources and the context when the next parse
// starts.
void ParserImpl::setTimeOptions(int mode, double value) {
  timeMode = mode;
  time = value;
}

// The free lists run through the memory of the sequences, so their heads must be cleared too, or
// takeWrapper would hand out freed elements.
void ParserImpl::freeWrappers() {
  objectWrappers.sequence.freeMem();
  objectWrappers.freeHead = nullptr;
  objectWrappers.liveCount = 0;
  propertyWrappers.sequence.freeMem();
  propertyWrappers.freeHead = nullptr;
  propertyWrappers.liveCount = 0;
}

// The root is released before the pools its nodes come from are reset. Object and property
// wrappers handed out earlier are invalid afterwards. The time options and the last error are
// kept, and the next parse counts as a first one.
void ParserImpl::clear() {
  if (root != nullptr) root->release();
  root = nullptr;
  freeWrappers();
  pools.reset();
  objects.freeMem();
  indexMap.init(kIndexMapSize, kIndexMapMaxLoad, kIndexMapMinLoad);
  removedCount = 0;
  firstNewIndex = 0;
  sources.closeAll();
  changedObjects.freeMem();
}

// Null when the memory for the parser cannot be had.
Parser* newDefaultLmSceneParser() { return new (std::nothrow) ParserImpl(); }

// A null key leaves the sources as constructed. Otherwise the key is set before the caller can
// start a parse.
Parser* newDefaultLmSceneParser(char key[16]) {
  auto* parser = new (std::nothrow) ParserImpl();
  if (parser != nullptr && key != nullptr) parser->sources.setKey(key);
  return parser;
}

// Parser's destructor is virtual, so this also runs ParserImpl's and with it clear; null is
// allowed.
void deleteDefaultLmSceneParser(Parser* parser) { delete parser; }

}  // namespace LmUtils
