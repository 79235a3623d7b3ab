/*
 * Clones a liquid simulator through the host and checks which particle system nodes the copy gets.
 * Foam is on and splashes are off, so the copy must have a Foam node of its own and no Splashes
 * node. A second clone, made during an undo, must get neither made for it.
 */
#include <gtest/gtest.h>

#include "max/helpers/ParticleSysNode3dsMax.h"
#include "max/simulator/SimNodeFunctions.h"
#include "max/simulator/SimulatorFixture.h"
#include "platform/host/Hold.h"
#include "platform/host/NodeCloning.h"

namespace {

using NodesCloned = SimulatorObject;

// Undo calls Restore, so the cloning happens while the undo is in progress; copies keeps the
// result for the test.
class CloneOnRestore : public RestoreObj {
 public:
  explicit CloneOnRestore(INode* node) : node(node) {}
  void Restore(int) override {
    INodeTab nodes;
    nodes.Append(1, &node);
    copies = CloneNodes(nodes);
  }
  void Redo() override {}
  INode* node;
  INodeTab copies;
};

TEST_F(NodesCloned, ACopiedSimulatorGetsTheSystemNodesItsOriginalShows) {
  ClassDirectory::GetClassDirectory().AddClass(getParticleSysNode3dsMaxDesc());
  LiquidSimObjMax* liquid = nullptr;
  INode* node = addSimulator(liquid);
  node->SetName(u"Water");
  liquid->simComp()->setInt("splashes", 0, 0, 0);
  liquid->simComp()->setInt("foam", 0, 1, 0);
  // With false the lookup only finds and never creates, so a result here means that switching foam
  // on made the node.
  INode* foam = findOrCreateParticleSysNode(node, "Foam", false);
  ASSERT_NE(foam, nullptr);

  INodeTab nodes;
  nodes.Append(1, &node);
  INodeTab copies = CloneNodes(nodes);
  ASSERT_EQ(copies.Count(), 1);
  INode* copyFoam = findOrCreateParticleSysNode(copies[0], "Foam", false);
  EXPECT_NE(copyFoam, nullptr);
  EXPECT_NE(copyFoam, foam);
  EXPECT_EQ(findOrCreateParticleSysNode(copies[0], "Splashes", false), nullptr);
  // The original's node stays the only one of its own.
  EXPECT_EQ(findOrCreateParticleSysNode(node, "Foam", false), foam);

  // A copy that an undo step brings back gets nothing made for it.
  auto* restore = new CloneOnRestore(node);
  theHold.Begin();
  // The hold owns the object from here on and keeps it after the undo for a redo, so its copies
  // can still be read.
  theHold.Put(restore);
  theHold.Accept(u"clone");
  ASSERT_TRUE(theHold.Undo());
  ASSERT_EQ(restore->copies.Count(), 1);
  EXPECT_EQ(findOrCreateParticleSysNode(restore->copies[0], "Foam", false), nullptr);
  ClassDirectory::GetClassDirectory().RemoveClass(getParticleSysNode3dsMaxDesc());
}

}  // namespace
