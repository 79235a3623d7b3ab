/*
 * Checks which nodes three parameter validators let into a node list or picker. The fixture builds
 * a small scene with an owner object, whose block holds two node lists, and candidate nodes that
 * differ in their object's interface id or superclass. Each test passes candidates through
 * check(), which wraps them in a parameter value and asks the validator on the owner's behalf.
 * Some then append a node to a list and ask again, since the answer also depends on what is
 * already listed.
 */
#include <gtest/gtest.h>

#include "max/simulator/IEValidator.h"
#include "max/simulator/ValidatorForces.h"
#include "max/simulator/ValidatorSim.h"
#include "platform/host/Interface.h"

namespace {

constexpr ParamID kForces = 3;
constexpr ParamID kExcluded = 4;

// A helper object that answers one integer interface id with itself.
class Answering : public HelperObject {
 public:
  explicit Answering(ULONG id) : id(id) {}
  // The id is the sole difference between the force and simulator nodes, so a validator that tells
  // them apart must do so by this query.
  void* GetInterface(ULONG asked) override { return asked == id ? this : nullptr; }
  ULONG id;
};

class SpaceWarp : public Object {
 public:
  SClass_ID SuperClassID() override { return WSM_OBJECT_CLASS_ID; }
};

// An object with a block of two node lists, as the owners of the validated lists are.
class Owner : public HelperObject {
 public:
  // ReplaceReference reaches SetReference below, which fills block; the member's null initialiser
  // has already run by then and does not undo it.
  explicit Owner(ParamBlockDesc2* d) { ReplaceReference(0, CreateParameterBlock2(d, this)); }
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int i) override { return i == 0 ? block : nullptr; }
  int NumParamBlocks() override { return 1; }
  IParamBlock2* GetParamBlock(int i) override { return i == 0 ? block : nullptr; }
  IParamBlock2* block = nullptr;

 protected:
  void SetReference(int i, RefTargetHandle target) override {
    if (i == 0) block = static_cast<IParamBlock2*>(target);
  }
};

struct Validators : ::testing::Test {
  ParamBlockDesc2 desc{0x10, u"lists", 0, nullptr, P_AUTO_UI};
  Owner* owner = nullptr;
  INode* ownerNode = nullptr;
  INode* force = nullptr;
  INode* warp = nullptr;
  INode* plain = nullptr;
  INode* simulator = nullptr;
  // A node without an object, for the cases where a validator must not rely on finding one.
  INode loose{u"loose"};

  void SetUp() override {
    HostTest::resetScene();
    // Both lists are added before the owner is made, because its block is created from this
    // description.
    desc.AddParam(kForces, u"forces", TYPE_INODE_TAB, P_VARIABLE_SIZE);
    desc.AddParam(kExcluded, u"excluded", TYPE_INODE_TAB, P_VARIABLE_SIZE);
    Interface* ip = GetCOREInterface();
    owner = new Owner(&desc);
    ownerNode = ip->CreateObjectNode(owner, u"owner");
    force = ip->CreateObjectNode(new Answering(0x433C2CC0), u"force");
    warp = ip->CreateObjectNode(new SpaceWarp, u"warp");
    plain = ip->CreateObjectNode(new HelperObject, u"plain");
    simulator = ip->CreateObjectNode(new Answering(0x79AA7ABD), u"simulator");
  }
  void TearDown() override { HostTest::resetScene(); }

  static PB2Value value(ReferenceTarget* r) {
    PB2Value v{};
    v.r = r;
    return v;
  }
  // The owner and parameter id go along with the value, letting a validator compare against the
  // owner's own node and the list being edited.
  BOOL check(PBValidator& validator, ReferenceTarget* r, ParamID id = kForces) {
    PB2Value v = value(r);
    return validator.Validate(v, owner, id, 0);
  }
};

TEST_F(Validators, IncludeExcludeTakesNodesWithObjectsThatAreNotTheOwnerNorListed) {
  IEValidator ie;
  EXPECT_TRUE(check(ie, nullptr));
  EXPECT_FALSE(check(ie, owner)) << "not a scene node";
  EXPECT_FALSE(check(ie, &loose)) << "no object";
  EXPECT_FALSE(check(ie, ownerNode));
  EXPECT_TRUE(check(ie, plain));
  EXPECT_TRUE(check(ie, force));
  owner->block->Append(kExcluded, 1, &plain);
  EXPECT_FALSE(check(ie, plain, kExcluded));
  EXPECT_TRUE(check(ie, plain, kForces)) << "listed under another parameter";
}

TEST_F(Validators, ForcesTakeSpaceWarpsAndThePluginsForcesNotTheOwnerNorListed) {
  ValidatorForces forces;
  EXPECT_TRUE(check(forces, nullptr));
  EXPECT_FALSE(check(forces, owner));
  EXPECT_FALSE(check(forces, ownerNode));
  EXPECT_TRUE(check(forces, force));
  EXPECT_TRUE(check(forces, warp));
  EXPECT_FALSE(check(forces, plain));
  // The simulator also answers an interface query, but for another id, so answering some id is not
  // enough.
  EXPECT_FALSE(check(forces, simulator));
  owner->block->Append(kForces, 1, &force);
  EXPECT_FALSE(check(forces, force));
  // Listing one force must not shut out a different node.
  EXPECT_TRUE(check(forces, warp));
}

TEST_F(Validators, SimulatorPickersTakeOnlySimulators) {
  ValidatorSim sim;
  EXPECT_TRUE(check(sim, simulator));
  EXPECT_FALSE(check(sim, plain));
  EXPECT_FALSE(check(sim, force));
  // Null is refused here, while the other two validators accept it.
  EXPECT_FALSE(check(sim, nullptr));
  EXPECT_FALSE(check(sim, &loose));
  EXPECT_FALSE(check(sim, owner));
  PB2Value v = value(simulator);
  // The overload without owner and parameter id must accept a simulator as well.
  EXPECT_TRUE(sim.Validate(v));
}

}  // namespace
