/*
 * Checks that adding a warp with a force field to the scene clears bit 28 of the render
 * component's "dontshow" value, and that a warp without one leaves the value alone. TestWarp makes
 * a new Field for each request, and the Field adds to the warp's counter when it is deleted, so
 * the test also sees that the fields are given back.
 */
#include <gtest/gtest.h>

#include "SimulatorFixture.h"
#include "platform/host/Interface.h"
#include "platform/host/WSMObject.h"

namespace {

class Field : public ForceField {
 public:
  explicit Field(int& released) : released(released) {}
  void DeleteThis() override {
    ++released;
    delete this;
  }
  int& released;
};

class TestWarp : public WSMObject {
 public:
  explicit TestWarp(bool pushes) : pushes(pushes) {}
  ForceField* GetForceField(INode*) override { return pushes ? new Field(released) : nullptr; }
  bool pushes;
  int released = 0;
};

TEST_F(SimulatorObject, ANewForceWarpShowsItsWarningAgain) {
  FireSimObjMax* fire = nullptr;
  addSimulator(fire);
  RendComponentMaxGUI* rend = fire->rendComp();
  rend->setCount("dontshow", 1);
  const int muted = (1 << 28) | 1;
  // With a field, 268435457 becomes 1: bit 28 goes, bit 0 stays.
  const struct {
    bool pushes;
    int dontshow, released;
  } cases[] = {{false, muted, 0}, {true, 1, 2}};
  for (const auto& c : cases) {
    rend->setInt("dontshow", 0, muted, 0);
    auto* warp = new TestWarp(c.pushes);
    // Created and added to the scene: each looks at the field once.
    GetCOREInterface()->CreateObjectNode(warp);
    EXPECT_EQ(rend->getInt("dontshow", 0, 0), c.dontshow) << c.pushes;
    EXPECT_EQ(warp->released, c.released) << c.pushes;
  }
}

}  // namespace
