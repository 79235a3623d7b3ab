#include "max/runcontrol/SceneHelperObjects.h"

#include <atomic>

#include "max/simulator/KestrixIds.h"
#include "max/simulator/SceneNodeServices.h"

namespace {

std::atomic<ActiveBodyTest> activeBodyTest{nullptr};

}  // namespace

bool isSourceClassId(const Class_ID& cid) {
  return cid == KestrixIds::kKestrixSourceMaxClassId || cid == KestrixIds::kKestrixSourceMaxLQClassId;
}

void collectSceneSources(INodeTab& out) {
  out.ZeroCount();
  for (const Class_ID& cid : {KestrixIds::kKestrixSourceMaxClassId, KestrixIds::kKestrixSourceMaxLQClassId}) {
    INodeTab found;
    getSceneNodes(found, &cid);
    for (int i = 0; i < found.Count(); ++i) out.Append(1, &found[i]);
  }
}

void setActiveBodyTest(ActiveBodyTest test) {
  activeBodyTest.store(test);
}

bool isSceneActiveBody(INode* node) {
  const ActiveBodyTest test = activeBodyTest.load();
  return test && test(node);
}
