// A simulation for the scene-body tests: a solver core with a real grid, the simulator's scene parameters in
// a block of their own, and the step being set up.
#pragma once

#include <string>
#include <vector>

#include "max/descriptors/ClassRegistry.h"
#include "max/helpers/KestrixSourceMax.h"
#include "max/helpers/NodeProps.h"
#include "max/runcontrol/scene/SceneConversion.h"
#include "max/simulator/KestrixParamsMax.h"
#include "platform/host/Interface.h"
#include "platform/host/ParamBlockDesc2.h"
#include "platform/host/Primitives.h"
#include "sim/core/BodyTestSolver.h"
#include "tests/max/simulator/OneBlockParams.h"

namespace SceneTest {

// Ids for values set through TestSimulation::block(). Each is tied to a script name, and some to a
// default, in sceneParamsDesc, so an id added here needs its own AddParam there.
enum : ParamID {
  kExclHidden = 0,
  kIEList = 1,
  kIEMode = 2,
  kUseFoamConf = 3,
  kFoamConf = 4,
  kUseSplashConf = 5,
  kSplashConf = 6,
  kUseMistConf = 7,
  kMistConf = 8,
  kSpaceWarpMult = 9,
  kSpaceWarpVelMult = 10,
};

// Built on the first call and never deleted, so every SceneParams block in the process shares one
// descriptor that outlives them all.
inline ParamBlockDesc2& sceneParamsDesc() {
  static ParamBlockDesc2* desc = [] {
    auto* d = new ParamBlockDesc2(0x1235, u"scene params", 0, nullptr, P_AUTO_UI);
    d->AddParam(kExclHidden, u"exclhidden_new", TYPE_BOOL).Default(false);
    d->AddParam(kIEList, u"ielist_new", TYPE_INODE_TAB, P_VARIABLE_SIZE);
    d->AddParam(kIEMode, u"iemode_new", TYPE_INT).Default(1);
    d->AddParam(kUseFoamConf, u"usefbconfgeom", TYPE_BOOL).Default(false);
    d->AddParam(kFoamConf, u"fbconfgeom", TYPE_INODE);
    d->AddParam(kUseSplashConf, u"usespbconfgeom", TYPE_BOOL).Default(false);
    d->AddParam(kSplashConf, u"spbconfgeom", TYPE_INODE);
    d->AddParam(kUseMistConf, u"usemistbconfgeom", TYPE_BOOL).Default(false);
    d->AddParam(kMistConf, u"mistbconfgeom", TYPE_INODE);
    d->AddParam(kSpaceWarpMult, u"spacewarpmult", TYPE_FLOAT).Default(1.0f);
    d->AddParam(kSpaceWarpVelMult, u"spacewarpvelmult", TYPE_FLOAT).Default(1.0f);
    return d;
  }();
  return *desc;
}

// The simulator's scene parameters by name.
class SceneParams : public OneBlockParams {
 public:
  SceneParams() : OneBlockParams(sceneParamsDesc()) {}
};

// Answers the scene code's questions from public fields: a test sets up a situation by assigning
// to a field before it runs a step. Left alone, it is a non-liquid simulation at its first step,
// at time 0, with grid and world space coinciding.
class TestSimulation : public SceneSimulation {
 public:
  // Tests that compute cell keys depend on the 48 cells in x and y: cell (10, 10, 10) has the key
  // (10 * 48 + 10) * 48 + 10 = 23530. A change of this size has to be made in their key formula
  // too.
  TestSimulation() : core({48, 48, 96}, 1) {
    params = new SceneParams;
    worldToGrid = identityTransform();
  }
  // The block's owner is released through the host's DeleteMe, not with delete. The member core is
  // destroyed after this body has run, when params is already gone.
  ~TestSimulation() override { params->DeleteMe(); }
  FluidCoreBase* getCore() override { return withCore ? &core : nullptr; }
  INode* getSimNode() override { return simNode; }
  KestrixParams* getSimParams() override { return params; }
  bool isLiquidSimulator() override { return liquidSimulator; }
  bool isFirstStep() override { return firstStep; }
  // While outsideSource is null, every real node counts as affecting the simulation; a test
  // excludes a single node by storing it there.
  bool sourceAffects(INode* sourceNode) override { return sourceNode != outsideSource; }
  TimeValue getStepTime() override { return time; }
  // Records the message instead of showing a box, so a test can check text, bit and kind. The text
  // is copied into a string, so the caller's buffer need not outlive the call.
  void messageBoxDontShow(const char* text, int bit, int kind) override {
    messages.push_back({text, bit, kind});
  }
  CBaseComponent::ParamLogMax* getParamLog() override { return paramLog; }
  float getStepLength() override { return dt; }
  int getStepsPerFrame() override { return stepsPerFrame; }
  bool getLiquidFlag() override { return liquidFlag; }
  uint32_t getChannelMask() override { return channelMask; }
  LmUtils::Transform getWorldToGrid() override { return worldToGrid; }
  // Derived from worldToGrid on each call, so a test that assigns a new transform gets a matching
  // pair without further work. The transform has to be invertible.
  LmUtils::Transform getGridToWorld() override {
    LmUtils::Transform inverse = worldToGrid;
    inverse.makeInverse();
    return inverse;
  }
  // The grid stands still: both the rate matrix and the velocity are written as zeros, whatever
  // the caller had in them.
  void getGridMotion(LmUtils::Matrix& rate, LmUtils::Vector& velocity) override {
    for (LmUtils::Vector& row : rate.col) row = {0.0f, 0.0f, 0.0f};
    velocity = {0.0f, 0.0f, 0.0f};
  }
  IParamBlock2* block() { return params->block; }

  CoreTest::BodyTestSolver core;
  SceneParams* params;
  bool withCore = true;
  INode* simNode = nullptr;
  // A source that does not affect this simulation.
  INode* outsideSource = nullptr;
  bool liquidSimulator = false;
  bool liquidFlag = false;
  bool firstStep = true;
  TimeValue time = 0;
  float dt = 0.1f;
  int stepsPerFrame = 1;
  uint32_t channelMask = 0x7;
  LmUtils::Transform worldToGrid;
  CBaseComponent::ParamLogMax* paramLog = nullptr;
  struct Message {
    std::string text;
    int bit;
    int kind;
  };
  std::vector<Message> messages;
};

// A fire/smoke source with its block at the defaults.
inline KestrixSourceMax* newFireSource() {
  // The cast is unchecked, so the fire source has to stay at index 1 of the class registry.
  return static_cast<KestrixSourceMax*>(classDescriptorAt(1)->Create(FALSE));
}

// Appends rather than replaces, so repeated calls give one source several emitter nodes.
inline void addEmitter(KestrixSourceMax* source, INode* node) {
  source->pblock2->Append(pb_sources, 1, &node);
}

// The attribute is dereferenced at once, so the node must be one that can carry it. On/off
// properties such as kyxfdObjSolid are also passed as an int, 0 or 1.
inline void setNodeProperty(INode* node, ParamID id, int value) {
  getNodePropsCustAttrib(node, true)->pblock->SetValue(id, 0, value);
}

// A box of 4 x 4 x 4 around (0, 0, 2): x and y from -2 to 2, z from 0 to 4.
inline INode* newBox(const MCHAR* name = u"Box") {
  auto* box = new BoxObject;
  box->pblock2->SetValue(box_length, 0, 4.0f);
  box->pblock2->SetValue(box_width, 0, 4.0f);
  box->pblock2->SetValue(box_height, 0, 4.0f);
  return GetCOREInterface()->CreateObjectNode(box, name);
}

// A hit record that asks for the given channels from distance 0.
inline HitPoint askFor(int channels) {
  // The braces zero all other fields. The index of -1 stands for no hit: a ray that misses leaves
  // it as it is, which is how tests tell a miss from a hit.
  HitPoint hit{};
  hit.channelMask = channels;
  hit.distance = 0.0f;
  hit.index = -1;
  return hit;
}

}  // namespace SceneTest
