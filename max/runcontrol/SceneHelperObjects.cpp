/*
 * Lets run code question and build helper objects without naming their classes: setters store
 * function pointers in file-wide atomics, and the matching calls go through them. Each call loads
 * its pointer once, then tests and uses that copy, so a store on another thread cannot fall
 * between the two. Until a setter has run, the calls give null, zero or false, or do nothing.
 * Sources need no installed pointer, as they are found by class identifier.
 */
#include "max/runcontrol/SceneHelperObjects.h"

#include <atomic>

#include "max/simulator/KestrixIds.h"
#include "max/simulator/SceneNodeServices.h"

namespace {

std::atomic<ActiveBodyTest> activeBodyTest{nullptr};
std::atomic<Object* (*)()> mapperCreate{nullptr};
std::atomic<void (*)(Object*, Texmap*, int, int, float)> mapperConfigure{nullptr};
std::atomic<INode* (*)(INode*, const Point3&)> placeCentre{nullptr};
std::atomic<Point3 (*)(INode*)> centreOffset{nullptr};

}  // namespace

bool isSourceClassId(const Class_ID& cid) {
  return cid == KestrixIds::kKestrixSourceMaxClassId || cid == KestrixIds::kKestrixSourceMaxLQClassId;
}

// Empties the list first, so a caller's earlier entries are dropped rather than added to.
void collectSceneSources(INodeTab& out) {
  out.ZeroCount();
  for (const Class_ID& cid : {KestrixIds::kKestrixSourceMaxClassId, KestrixIds::kKestrixSourceMaxLQClassId}) {
    INodeTab found;
    getSceneNodes(found, &cid);
    for (int i = 0; i < found.Count(); ++i) out.Append(1, &found[i]);
  }
}

void setCenterOfMassHelpers(const CenterOfMassHelpers& helpers) {
  placeCentre.store(helpers.place);
  centreOffset.store(helpers.offset);
}

INode* placeBodyCenterOfMass(INode* body, const Point3& offset) {
  const auto place = placeCentre.load();
  return place ? place(body, offset) : nullptr;
}

Point3 bodyCenterOfMassOffset(INode* body) {
  const auto offset = centreOffset.load();
  return offset ? offset(body) : Point3(0.0f, 0.0f, 0.0f);
}

void setMapperMaking(const MapperMaking& making) {
  mapperCreate.store(making.create);
  mapperConfigure.store(making.configure);
}

Object* createMapperObject() {
  const auto create = mapperCreate.load();
  return create ? create() : nullptr;
}

void configureMapperObject(Object* mapper, Texmap* map, int channel, int initial, float influence) {
  const auto configure = mapperConfigure.load();
  // A null mapper, which createMapperObject may return, is passed over.
  if (mapper && configure) configure(mapper, map, channel, initial, influence);
}

void setActiveBodyTest(ActiveBodyTest test) {
  activeBodyTest.store(test);
}

bool isSceneActiveBody(INode* node) {
  const ActiveBodyTest test = activeBodyTest.load();
  return test && test(node);
}
