// The objects the library makes while it loads: the preset exclusion lists, the preview's window and map,
// the process-wide locks, the shared accessors and the particle-source expander.
#include <gtest/gtest.h>

#include "max/render/ThinkingParticlesBridge.h"
#include "max/simulator/CBaseComponent.h"
#include "max/simulator/KestrixIds.h"
#include "max/simulator/ParticleExpander.h"
#include "max/simulator/PresetExclusions.h"
#include "max/simulator/PreviewGlobals.h"
#include "max/simulator/ProcessLocks.h"
#include "platform/host/ClassDirectory.h"
#include "platform/host/Interface.h"

namespace {

// The whole text is compared, so adding, dropping or moving a name in either list has to be
// repeated here.
TEST(PresetExclusions, TheListsNameTheParametersPresetsLeaveAlone) {
  EXPECT_STREQ(renderPresetExcludeList().c_str(),
               "rendinput,inpathraw,animmode,t2f,inpoffset,playat,inplength,play_speed,loopjnt,frmblend,"
               "loadnearest,usrchmap,gpu_lightnodes,dontask,dontshow,version,empboxsz,empcell_size,empszx,"
               "empszy,empszz");
  EXPECT_STREQ(
      simPresetExcludeList().c_str(),
      "maxthreads,startframe,stopframe,start_from_timeline,stop_from_timeline,simoutput,resim_inpath,"
      "resim_outpath,boxsz,cellsz,xc,yc,zc,iemode_new,exclhidden_new,ielist_new");
}

// The near misses guard against a plain substring search: empsz is only the start of empszx,
// cellsz2 goes on past cellsz, and the empty name would be found in any text. Each of them must
// take part in both presets.
TEST(PresetExclusions, AParameterTakesPartUnlessItsListNamesItWhole) {
  const struct {
    const char* name;
    bool render;
    bool sim;
  } cases[] = {
      {"rendinput", false, true}, {"play_speed", false, true},
      {"empszz", false, true},    {"maxthreads", true, false},
      {"cellsz", true, false},    {"ielist_new", true, false},
      {"version", false, true},   {"empsz", true, true},
      {"cellsz2", true, true},    {"discharge", true, true},
      {"", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isRenderPresetParam(c.name), c.render) << c.name;
    EXPECT_EQ(isSimPresetParam(c.name), c.sim) << c.name;
  }
  EXPECT_TRUE(isRenderPresetParam(nullptr));
  EXPECT_TRUE(isSimPresetParam(nullptr));
}

// The map is shared by the whole process, so this holds only as long as no earlier test has put
// anything into it.
TEST(PreviewObjects, TheHashMapStartsWithSixteenEmptySlots) {
  GridMappingHashMap& map = previewHashMap();
  EXPECT_EQ(map.getBucketCount(), 16u);
  EXPECT_EQ(map.getCount(), 0u);
  // Ten expected entries fit in sixteen slots without growth, since 10 of 16 is 0.625 and stays
  // below the grow load of 0.8.
  EXPECT_EQ(map.getExpectedCount(), 10u);
  EXPECT_FLOAT_EQ(map.getGrowLoad(), 0.8f);
  EXPECT_FLOAT_EQ(map.getShrinkLoad(), 0.25f);
  for (uint32_t slot = 0; slot < map.getBucketCount(); ++slot) EXPECT_TRUE(map.isEmptySlot(slot)) << slot;
}

TEST(PreviewObjects, TheClassicWindowIsNeverShownHeadless) {
  ClassicGPUPreviewMaxWindow& window = classicGPUPreviewWindow();
  EXPECT_EQ(&window, &classicGPUPreviewWindow());
  EXPECT_EQ(currentVolumeVis, nullptr);
  Interface* ip = GetCOREInterface();
  // The window is wired to the host as in a real session, so that the redraw, layout and close
  // below have every chance to show it.
  ip->RegisterViewWindow(&window);
  ip->RegisterRedrawViewsCallback(&window);
  EXPECT_EQ(HostTest::redrawViewsCallbackCount(), 1);
  ip->RedrawViews(0);
  window.layout();
  window.close();
  EXPECT_FALSE(window.isShown());
  EXPECT_FALSE(window.isVisible());
  // The window outlives this test, so it is taken off the host's lists by hand, in the reverse
  // order of registration; otherwise later redraws would still call it.
  ip->UnRegisterRedrawViewsCallback(&window);
  ip->UnRegisterViewWindow(&window);
  HostTest::resetScene();
}

TEST(ProcessLocks, FourDistinctReentrantLocksAndTheFrameTableExistAtLoad) {
  LmUtils::CriticalSection* locks[] = {&particleShaderLock(), &settingsFileLock(), &frameDataTable().lock};
  EXPECT_NE(locks[0], locks[1]);
  EXPECT_NE(locks[1], locks[2]);
  for (LmUtils::CriticalSection* lock : locks) {
    lock->enter();
    // The same thread takes the lock a second time while holding it. Each successful entry needs
    // its own leave, hence two of them; with only one the lock would stay held and block other
    // threads.
    EXPECT_TRUE(lock->tryEnter());
    lock->leave();
    lock->leave();
  }
  EXPECT_EQ(&particleShaderLock(), locks[0]);
  EXPECT_EQ(frameDataTable().entries.getBucketCount(), 16u);
  EXPECT_EQ(frameDataTable().entries.getCount(), 0u);
}

TEST(SharedAccessors, OneNRCAndOneCreationCallbackServeEveryObject) {
  EXPECT_EQ(&CBaseComponent::sharedNRC(), &CBaseComponent::sharedNRC());
  EXPECT_EQ(CBaseComponent::creationCallback().count, 0);
  // The colour starts with all bits set, and the count at 0, as long as no object has been created
  // through the callback.
  EXPECT_EQ(CBaseComponent::creationCallback().wireColor, static_cast<DWORD>(-1));
}

// Replaces the step that Set and TabChanged lead to with a counter, so the tests see whether an
// event got through without touching a selection.
struct RecordingExpander : ParticleExpander {
  RecordingExpander() : ParticleExpander(0, false) {}
  void OnNodeSelect(ReferenceMaker*) override { ++selects; }
  int selects = 0;
};

class Expander : public ::testing::Test {
 protected:
  // The switch and the interactive flag are static and would carry over into later tests; TearDown
  // puts them back even when a test stops at a failed assertion.
  void TearDown() override {
    ParticleExpander::setDisabled(false);
    HostTest::setInteractive(false);
  }
};

TEST_F(Expander, StaysInactiveOnTheHeadlessHost) {
  RecordingExpander expander;
  // The two constructor arguments, 0 and false, end up in these members.
  EXPECT_EQ(expander.blockIndex, 0);
  EXPECT_FALSE(expander.keepNode);
  EXPECT_FALSE(ParticleExpander::isActive());
  PB2Value v{};
  expander.Set(v, nullptr, 0, 0, 0);
  // An append would count on an interactive host; here it is ignored, just as the set before it.
  expander.TabChanged(tab_append, nullptr, 0, 0, 1);
  EXPECT_EQ(expander.selects, 0);
}

TEST_F(Expander, ActsForAPersonOnAppendsAndSetsUnlessSwitchedOff) {
  HostTest::setInteractive(true);
  RecordingExpander expander;
  EXPECT_TRUE(ParticleExpander::isActive());
  PB2Value v{};
  expander.TabChanged(tab_append, nullptr, 0, 0, 1);
  expander.TabChanged(tab_delete, nullptr, 0, 0, 1);
  expander.Set(v, nullptr, 0, 0, 0);
  // The append and the set count, the deletion between them does not.
  EXPECT_EQ(expander.selects, 2);
  ParticleExpander::setDisabled(true);
  EXPECT_FALSE(ParticleExpander::isActive());
  expander.TabChanged(tab_append, nullptr, 0, 0, 1);
  // The same append that counted before now leaves the total at 2, although the host is still
  // interactive.
  EXPECT_EQ(expander.selects, 2);
}

// Stands in for the plug-in's class in the host's directory. Only its super class and class id
// matter for the lookup, so Create makes nothing.
class ThinkingParticlesDesc : public ClassDesc {
 public:
  int IsPublic() override { return 1; }
  void* Create(BOOL) override { return nullptr; }
  const MCHAR* ClassName() override { return u"thinkingParticles"; }
  SClass_ID SuperClassID() override { return GEOMOBJECT_CLASS_ID; }
  Class_ID ClassID() override { return KestrixIds::kThinkingParticlesClassId; }
  const MCHAR* Category() override { return u""; }
};

// Presence is looked up afresh at each call: it turns true once the class is added and false again
// once it is removed.
TEST(ThinkingParticles, PresentOnlyWhenTheHostKnowsItsClass) {
  EXPECT_FALSE(isThinkingParticlesPresent());
  ThinkingParticlesDesc desc;
  ASSERT_TRUE(ClassDirectory::GetClassDirectory().AddClass(&desc));
  EXPECT_TRUE(isThinkingParticlesPresent());
  // The directory was given the address of a local object, so the entry has to go before the test
  // returns.
  ClassDirectory::GetClassDirectory().RemoveClass(&desc);
  EXPECT_FALSE(isThinkingParticlesPresent());
}

}  // namespace
