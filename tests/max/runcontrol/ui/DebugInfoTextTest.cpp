// The debugging read-outs of one voxel and one particle of the simulator's loaded frame.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cache/KestrixFramePartSys.h"
#include "max/runcontrol/ui/DebugInfoText.h"
#include "max/simulator/FireSimObjMax.h"
#include "max/simulator/OneBlockParams.h"
#include "max/simulator/SimulatorFixture.h"
#include "platform/host/RolloutControls.h"
#include "platform/win32/DialogControls.h"
#include "sim/core/frame/KestrixFrameData.h"

namespace {

// Ids of the picked cell, the picked particle and the name of its particle system in the block of
// debugDesc.
enum : ParamID { kVoxel = 0, kParticle = 1, kSystem = 2 };
constexpr int kDebugLayout = 3950;

// The default of -1 means that nothing is picked; 0 could not serve, because it is the index of a
// real cell. The descriptor is built once and shared by the blocks of all tests here.
ParamBlockDesc2& debugDesc() {
  static ParamBlockDesc2* desc = [] {
    auto* d = new ParamBlockDesc2(0x1237, u"debug params", 0, nullptr, P_AUTO_UI);
    d->AddParam(kVoxel, u"dbgvoxidx", TYPE_INT).Default(-1);
    d->AddParam(kParticle, u"dbgpartid", TYPE_INT).Default(-1);
    d->AddParam(kSystem, u"dbgpartsys", TYPE_STRING).Default(u"");
    return d;
  }();
  return *desc;
}

// Shows a parameter block in a rollout with two read-only edit controls. A test sets the selection
// in the block, lets updateDebugInfoText write into the controls, and reads the result back with
// text().
class DebugInfoText : public SimulatorObject {
 protected:
  void SetUp() override {
    SimulatorObject::SetUp();
    // The layout must be registered before the map is created, since CreateCPParamMap2 refers to
    // it by kDebugLayout.
    RegisterRolloutLayout(kDebugLayout, {{IDC_DEBUG_VOXEL_TEXT, WC_EDITW, u"", ES_READONLY},
                                         {IDC_DEBUG_PARTICLE_TEXT, WC_EDITW, u"", ES_READONLY}});
    params = new OneBlockParams(debugDesc());
    map = CreateCPParamMap2(0, params->block, GetCOREInterface(), nullptr, MAKEINTRESOURCEW(kDebugLayout),
                            u"Debug", 0);
    addSimulator(fire);
  }
  // The map goes first because it displays params->block, which must still exist at that point.
  // The base fixture is taken down last.
  void TearDown() override {
    DestroyCPParamMap2(map);
    params->DeleteMe();
    SimulatorObject::TearDown();
  }
  // Holds up to 511 characters and the terminator; GetDlgItemTextW cuts off longer text. The
  // zeroed buffer yields an empty string if nothing is written.
  std::u16string text(int id) {
    WCHAR buffer[512] = {};
    GetDlgItemTextW(map->GetHWnd(), id, buffer, 512);
    return buffer;
  }
  // A loaded frame of 2 x 2 x 2 cells holding the system "Liquid" with the particle ids 7 and 9.
  void loadFrame() {
    const float size[3] = {2.0f, 2.0f, 2.0f};
    // A failed ASSERT leaves only loadFrame, not the test that called it, which would then carry
    // on without a complete frame.
    ASSERT_TRUE(createEmptyFrame(fire->rendComp()->frame.currentFrame, size, 1.0f, 0, false));
    KestrixFrameData& frame = *fire->rendComp()->frame.currentFrame;
    frame.setParticleSystemCount(1);
    KestrixFramePartSys* liquid = getFramePartSys(frame, 0);
    liquid->name = "Liquid";
    liquid->count = 2;
    // Three floats per particle, in the order of the ids: id 7 lies at (1, 2, 3) and id 9 at (4,
    // 5, 6).
    const float positions[6] = {1, 2, 3, 4, 5, 6};
    const int64_t ids[2] = {7, 9};
    ASSERT_TRUE(liquid->setChannelData(0, positions, -1));
    ASSERT_TRUE(liquid->setChannelData(10, ids, -1));
    // Bits 0 and 10, 0x001 + 0x400, for the two channels filled above.
    liquid->channelMask = 0x401;
  }

  OneBlockParams* params = nullptr;
  IParamMap2* map = nullptr;
  FireSimObjMax* fire = nullptr;
};

// Fixes which message wins when several things are missing. A missing selection is reported before
// a missing frame, and for the particle a missing system name also comes before the missing frame.
TEST_F(DebugInfoText, NothingSelectedIsSaidEvenWithoutAFrame) {
  updateDebugInfoText(kDebugNoLoadTime, map, fire);
  EXPECT_EQ(text(IDC_DEBUG_VOXEL_TEXT), u"[No Voxel Selected]");
  EXPECT_EQ(text(IDC_DEBUG_PARTICLE_TEXT), u"[No Particle Selected]");
  params->block->SetValue(kVoxel, 0, 3);
  params->block->SetValue(kParticle, 0, 7);
  updateDebugInfoText(kDebugNoLoadTime, map, fire);
  EXPECT_EQ(text(IDC_DEBUG_VOXEL_TEXT), u"[No Frame Loaded]");
  EXPECT_EQ(text(IDC_DEBUG_PARTICLE_TEXT), u"[No Particle System]");
  params->block->SetValue(kSystem, 0, u"Liquid");
  updateDebugInfoText(kDebugNoLoadTime, map, fire);
  EXPECT_EQ(text(IDC_DEBUG_PARTICLE_TEXT), u"[No Frame Loaded]");
  // Without a map nothing happens.
  updateDebugInfoText(kDebugNoLoadTime, nullptr, fire);
  // A change of time reaches an open rollout that picks a voxel.
  params->block->SetValue(kVoxel, 0, -1);
  ASSERT_TRUE(fire->rendComp()->addRollout(map));
  // The control still reads "[No Frame Loaded]" from the earlier update, so the new text proves
  // that the call reached this rollout.
  fire->rendComp()->updateDebugText(kDebugNoLoadTime);
  EXPECT_EQ(text(IDC_DEBUG_VOXEL_TEXT), u"[No Voxel Selected]");
  // TearDown destroys the map while the render component still exists, so its slot is cleared
  // here; otherwise it would keep a dangling pointer.
  for (IParamMap2*& slot : fire->rendComp()->rollouts)
    if (slot == map) slot = nullptr;
}

// Cells are numbered with x fastest, so 3 = 1 + 1 * 2 + 0 * 4. The particle read-out looks up the
// system by name first and the id within it second: id 9 exists, yet "Foam" is what gets reported.
TEST_F(DebugInfoText, TheLoadedFrameDescribesTheVoxelAndTheParticleOrSaysWhatIsMissing) {
  loadFrame();
  // Cell 3 of a 2 x 2 x 2 grid lies at (1, 1, 0).
  params->block->SetValue(kVoxel, 0, 3);
  params->block->SetValue(kParticle, 0, 9);
  params->block->SetValue(kSystem, 0, u"Foam");
  updateDebugInfoText(kDebugNoLoadTime, map, fire);
  // Searching backwards from position 0 can match only at the start, so this checks the prefix and
  // leaves the rest of the text open.
  EXPECT_EQ(text(IDC_DEBUG_VOXEL_TEXT).rfind(u"Vox Coord: 1 1 0", 0), 0u);
  EXPECT_EQ(text(IDC_DEBUG_PARTICLE_TEXT), u"[No Such System]");
  params->block->SetValue(kSystem, 0, u"Liquid");
  // Lies between the stored ids 7 and 9, so the system is found but the particle is not.
  params->block->SetValue(kParticle, 0, 8);
  updateDebugInfoText(kDebugNoLoadTime, map, fire);
  EXPECT_EQ(text(IDC_DEBUG_PARTICLE_TEXT), u"[No Such ID]");
  params->block->SetValue(kParticle, 0, 9);
  updateDebugInfoText(kDebugNoLoadTime, map, fire);
  const std::u16string shown = text(IDC_DEBUG_PARTICLE_TEXT);
  EXPECT_NE(shown.find(u"4.0000 5.0000 6.0000\r\n"), std::u16string::npos);
  EXPECT_NE(shown.find(u" 9"), std::u16string::npos);
}

}  // namespace
