// The scanline particle shader as the bridge makes it while the host's renderer is current: its gathering
// jobs run the record's job routine, its distance mode resets, and its output flags follow the maker's
// renderer's scripting mode.
#include "max/render/ParticleShaderScanline.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "max/render/RendGlobalMax.h"
#include "max/render/RendererBridge.h"
#include "platform/host/FunctionPublishing.h"
#include "platform/host/Interface.h"
#include "platform/host/Renderer.h"

namespace {

// What the job routine saw during a run. Jobs may run on several threads at once, so the lock
// guards both sets and the counter. Sets make the result independent of the order in which the
// jobs finish.
struct PssJobLog {
  std::mutex lock;
  std::set<std::pair<int64_t, int64_t>> ranges;
  std::set<std::string> names;
  int wrongArguments = 0;
  ParticleShaderCommon* common = nullptr;
  Object* object = nullptr;
};
// The job routine is a plain function with nothing captured, so it finds the log through this
// pointer. It has to be set before a run that uses the routine, and the log has to live until that
// run is over.
PssJobLog* pssLog = nullptr;

// Counts wrong arguments instead of asserting, so the check is made once, after the run, by the
// test itself.
void pssRecordJob(KYXUtils::Job* job, ParticleShaderCommon* common, Object* object) {
  std::lock_guard<std::mutex> hold(pssLog->lock);
  pssLog->ranges.insert({job->begin, job->length});
  pssLog->names.insert(job->getName());
  if (common != pssLog->common || object != pssLog->object) ++pssLog->wrongArguments;
}

// The maker's renderer with its scripting interface answering `mode`.
class PssModeInterface : public FPMixinInterface {
 public:
  PssModeInterface() : desc(kMakerRendererScriptingInterfaceId, u"LumoMode", 0, nullptr, 0) {
    desc.AppendFunction(kMakerRendererGetModeFunction, u"getMode", 0, TYPE_INT);
  }
  FPInterfaceDesc* GetDesc() override { return &desc; }
  // Ignores the function number and answers `mode` to any call, which suffices because the
  // descriptor publishes a single function.
  FPStatus _dispatch_fn(FunctionID, TimeValue, FPValue& result, FPParams*) override {
    result.Load(mode);
    return FPS_OK;
  }
  FPInterfaceDesc desc;
  int mode = 0;
};

class PssRenderer : public Renderer {
 public:
  PssRenderer(Class_ID id, const char16_t* name, bool scripting) : id(id), name(name), scripting(scripting) {}
  Class_ID ClassID() override { return id; }
  void GetClassName(MSTR& s) override { s = name; }
  // Without scripting the answer is null even for the right id, which gives the case of a version
  // 2 renderer that cannot be asked for its mode.
  BaseInterface* GetInterface(Interface_ID iid) override {
    return scripting && iid == kMakerRendererScriptingInterfaceId ? &modeInterface : nullptr;
  }
  Class_ID id;
  const char16_t* name;
  bool scripting;
  PssModeInterface modeInterface;
};

}  // namespace

class ParticleShaderScanlineTest : public ::testing::Test {
 protected:
  // The globals are installed before the shader is made and withdrawn after it is deleted, so the
  // shader never outlives them.
  void SetUp() override {
    setRendGlobals(&globals);
    shader = createParticleShaderLumoMax(nullptr, &object, &object);
    ASSERT_NE(shader, nullptr);
  }
  void TearDown() override {
    deleteParticleShaderLumoMax(shader);
    HostTest::setCurrentRenderer(GetScanlineRenderer());
    setRendGlobals(nullptr);
  }
  RendGlobalMax globals;
  Object object;
  IParticleShader3dsMax* shader = nullptr;
};

TEST_F(ParticleShaderScanlineTest, EveryGatheringJobRunsTheRecordsRoutineUnderTheShadersName) {
  PssJobLog log;
  pssLog = &log;
  ParticleShaderCommon* common = shader->getCommon();
  log.common = common;
  log.object = &object;
  ASSERT_TRUE(common->createJobs(nullptr, 3, nullptr, nullptr));
  common->distributeRange(30);
  // Without a routine the jobs gather nothing.
  common->run(0, nullptr);
  EXPECT_TRUE(log.ranges.empty());
  // The same jobs run again without a new distribution. Thirty items over three jobs give ten
  // each, starting at 0, 10 and 20.
  shader->getRecord()->jobRoutine = pssRecordJob;
  common->run(0, nullptr);
  common->releaseJobs();
  pssLog = nullptr;
  const std::set<std::pair<int64_t, int64_t>> thirds = {{0, 10}, {10, 10}, {20, 10}};
  EXPECT_EQ(log.ranges, thirds);
  EXPECT_EQ(log.names, std::set<std::string>{"ParticleShaderScanline"});
  EXPECT_EQ(log.wrongArguments, 0);
}

TEST_F(ParticleShaderScanlineTest, TheDistanceModeResetsToAlongADirection) {
  ParticleShaderCommon* common = shader->getCommon();
  EXPECT_EQ(common->distanceMode, 1);
  // Moves the mode away from the value it had on creation, so that the reset has something to
  // change.
  common->distanceMode = 0;
  shader->resetDistanceMode();
  EXPECT_EQ(common->distanceMode, 1);
}

// Colour and alpha go off only while the maker's renderer of version 2 or later runs in mode 2 or 3.
TEST_F(ParticleShaderScanlineTest, OutputFlagsFollowTheVersion2RenderersScriptingMode) {
  struct Case {
    Class_ID id;
    const char16_t* name;
    bool scripting;
    int mode;
    bool on;
  };
  // The two names under one class id show that the id alone does not settle the version: mode 2
  // turns the flags off under the LumoRen2 name and leaves them on under LumoRen1.
  const Case cases[] = {
      {SCANLINE_RENDERER_CLASS_ID, u"Default Scanline Renderer", false, 0, true},
      {kMakerRenderer2ClassId, u"LumoRen2 Renderer", true, 0, true},
      {kMakerRenderer2ClassId, u"LumoRen2 Renderer", true, 1, true},
      {kMakerRenderer2ClassId, u"LumoRen2 Renderer", true, 2, false},
      {kMakerRenderer2ClassId, u"LumoRen2 Renderer", true, 3, false},
      {kMakerRenderer2ClassId, u"LumoRen2 Renderer", true, 4, true},
      {kMakerRenderer2ClassId, u"LumoRen2 Renderer", false, 2, true},
      // Version 1 has no such modes.
      {kMakerRenderer2ClassId, u"LumoRen1 Renderer", true, 2, true},
      {kMakerRendererClassId, u"Lumo", true, 3, true},
  };
  for (const Case& c : cases) {
    PssRenderer renderer(c.id, c.name, c.scripting);
    renderer.modeInterface.mode = c.mode;
    HostTest::setCurrentRenderer(&renderer);
    globals.beginRenderState();
    // Both flags start as the opposite of the expected answer, so a call that writes nothing fails
    // in every row.
    bool colour = !c.on, alpha = !c.on;
    shader->outputFlags(&colour, &alpha);
    EXPECT_EQ(colour, c.on) << c.mode << " " << c.scripting;
    EXPECT_EQ(alpha, c.on) << c.mode << " " << c.scripting;
    // The renderer is local to this pass, so the host is given its own one back before the local
    // one is destroyed.
    HostTest::setCurrentRenderer(GetScanlineRenderer());
  }
}
