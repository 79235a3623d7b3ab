// The event picker as a person meets it: a Particle Flow system, a simulator or another node picked into a
// particle shader's "part_systems", the picker dialog answered by the scripted person.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "max/helpers/KestrixSourceMax.h"
#include "max/helpers/SourceParams.h"
#include "max/render/ParticleShaderMaxGUI.h"
#include "max/render/RenderDescriptors.h"
#include "max/simulator/EventDlg.h"
#include "max/simulator/ParticleExpander.h"
#include "max/simulator/SimNodeFunctions.h"
#include "platform/host/INode.h"
#include "platform/host/IParamMap2.h"
#include "platform/host/Interface.h"
#include "platform/host/ParticleFlowSystem.h"
#include "platform/host/SprayObject.h"
#include "platform/win32/DialogControls.h"
#include "platform/win32/ScriptedUser.h"
#include "platform/win32/TestHooks.h"
#include "tests/max/simulator/ParticleCacheSimulator.h"

namespace {

// What the person saw in the picker: the names listed and how many were selected.
struct PickerSeen {
  int shown = 0;
  std::vector<std::u16string> names;
  int selected = 0;
};

class EventPicker : public ParticleCacheSimulator {
 protected:
  void SetUp() override {
    ParticleCacheSimulator::SetUp();
    HostTest::setInteractive(true);
    shader = static_cast<ReferenceTarget*>(getParticleShaderMaxGUIDesc()->Create(FALSE));
    ASSERT_NE(shader, nullptr);
    pb = static_cast<IParamBlock2*>(shader->GetReference(0));
    ASSERT_NE(pb, nullptr);
    // Listing a simulator may ask whether it is the shader's liquid, on a thread that may show dialogs; the
    // question is remembered as answered "no" so that the picker is all the person sees.
    pb->SetCount(pb_ps_dontshow, 1);
    pb->SetValue(pb_ps_dontshow, 0, 1, 0);
    pb->SetCount(pb_ps_dontshowresult, 1);
    pb->SetValue(pb_ps_dontshowresult, 0, 0, 0);
  }
  void TearDown() override {
    Win32Test::setDialogResponder(nullptr);
    HostTest::setInteractive(false);
    shader->DeleteThis();
    ParticleCacheSimulator::TearDown();
  }
  // The next pickers are answered with the button; what they showed lands in seen.
  void answerWith(int button) {
    Win32Test::setDialogResponder([this, button](HWND dialog, UINT message) {
      if (message != WM_INITDIALOG) return;
      HWND list = GetDlgItem(dialog, kEventMultiList);
      ++seen.shown;
      seen.names.clear();
      const LRESULT n = SendMessageW(list, LB_GETCOUNT, 0, 0);
      for (LRESULT i = 0; i < n; ++i) {
        WCHAR text[256] = {};
        SendMessageW(list, LB_GETTEXT, WPARAM(i), reinterpret_cast<LPARAM>(text));
        seen.names.emplace_back(text);
      }
      seen.selected = int(SendMessageW(list, LB_GETSELCOUNT, 0, 0));
      Win32Test::clickButton(GetDlgItem(dialog, button));
    });
  }
  void pick(INode* node) { pb->Append(pb_ps_part_systems, 1, &node); }
  std::vector<INode*> listed() {
    std::vector<INode*> out;
    for (int i = 0; i < pb->Count(pb_ps_part_systems); ++i)
      out.push_back(pb->GetINode(pb_ps_part_systems, 0, i));
    return out;
  }
  // A Particle Flow system of n events.
  INode* flow(int n, std::vector<INode*>& events) {
    auto* system = new PFSystemObject;
    INode* systemNode = GetCOREInterface()->CreateObjectNode(system, u"PF Source 001");
    for (int k = 0; k < n; ++k) {
      const std::u16string name = u"Event 00" + std::u16string(1, char16_t(u'1' + k));
      events.push_back(GetCOREInterface()->CreateObjectNode(new PFEventObject, name.c_str()));
      EXPECT_TRUE(system->AppendEvent(systemNode, events.back()));
    }
    return systemNode;
  }
  static int particleSystemNodes() {
    int n = 0;
    INode* root = GetCOREInterface()->GetRootNode();
    for (int i = 0; i < root->NumberOfChildren(); ++i) n += isParticleSysNode(root->GetChildNode(i)) ? 1 : 0;
    return n;
  }

  ReferenceTarget* shader = nullptr;
  IParamBlock2* pb = nullptr;
  PickerSeen seen;
};

// A system of three events offers the three, all selected; OK puts them in place of the system. Picked
// again, it offers only the event no longer listed.
TEST_F(EventPicker, FlowSystemGivesWayToItsEvents) {
  std::vector<INode*> events;
  INode* system = flow(3, events);
  answerWith(IDOK);
  pick(system);
  EXPECT_EQ(seen.shown, 1);
  EXPECT_EQ(seen.names, (std::vector<std::u16string>{u"Event 001", u"Event 002", u"Event 003"}));
  EXPECT_EQ(seen.selected, 3);
  EXPECT_EQ(listed(), events);
  pb->Delete(pb_ps_part_systems, 1, 1);
  pick(system);
  EXPECT_EQ(seen.shown, 2);
  EXPECT_EQ(seen.names, (std::vector<std::u16string>{u"Event 002"}));
  EXPECT_EQ(listed(), (std::vector<INode*>{events[0], events[2], events[1]}));
}

// A source's emitter list, picked in its open rollout: a Particle Flow system offers its events, which take
// its place; then the rollout's particle controls follow the emitters, as they do for a particle system.
TEST_F(EventPicker, AnEmitterPickedFromAFlowSystemOffersItsEventsAndTheRolloutFollows) {
  auto* source = static_cast<KestrixSourceMax*>(getKestrixSourceMaxDesc()->Create(FALSE));
  ASSERT_NE(source, nullptr);
  GetCOREInterface()->CreateObjectNode(source, u"Src");
  IParamBlock2* spb = source->pblock2;
  // Surface force: no question about solid emitters.
  spb->SetValue(pb_ifnotsolid, 0, 2);
  source->BeginEditParams(static_cast<IObjParam*>(GetCOREInterface()), 0, nullptr);
  IParamMap2* map = source->getParamMap();
  ASSERT_NE(map, nullptr);
  EXPECT_FALSE(map->isEnabled(pb_timebase));
  std::vector<INode*> events;
  INode* system = flow(2, events);
  answerWith(IDOK);
  spb->Append(pb_sources, 1, &system);
  EXPECT_EQ(seen.shown, 1);
  EXPECT_EQ(seen.names, (std::vector<std::u16string>{u"Event 001", u"Event 002"}));
  std::vector<INode*> emitters;
  for (int i = 0; i < spb->Count(pb_sources); ++i) emitters.push_back(spb->GetINode(pb_sources, 0, i));
  EXPECT_EQ(emitters, events);

  INode* spray = GetCOREInterface()->CreateObjectNode(new SprayObject, u"Spray");
  spb->Append(pb_sources, 1, &spray);
  EXPECT_TRUE(map->isEnabled(pb_timebase));
  EXPECT_TRUE(map->isEnabled(pb_prt_shape));
  source->EndEditParams(static_cast<IObjParam*>(GetCOREInterface()), 0, nullptr);
}

// A simulator whose cache holds foam and splashes gets two particle-system nodes, made on the first pick and
// reused on the next; cancelling takes the pick back out.
TEST_F(EventPicker, SimulatorSystemsBecomeParticleSystemNodesOnce) {
  writeCache({{"Foam", 10, true}, {"Splashes", 5, true}});
  answerWith(IDOK);
  pick(node);
  ASSERT_EQ(seen.shown, 1);
  ASSERT_EQ(seen.names.size(), 2u);
  EXPECT_EQ(particleSystemNodes(), 2);
  const std::vector<INode*> first = listed();
  ASSERT_EQ(first.size(), 2u);
  for (INode* n : first) EXPECT_EQ(getParticleSysProviderNode(n), node);
  pb->SetCount(pb_ps_part_systems, 0);
  pick(node);
  EXPECT_EQ(particleSystemNodes(), 2);
  EXPECT_EQ(listed(), first);

  pb->SetCount(pb_ps_part_systems, 0);
  answerWith(IDCANCEL);
  pick(node);
  EXPECT_EQ(seen.shown, 3);
  EXPECT_TRUE(listed().empty());
}

// With the simulator kept (as the simulator's own list has it), the simulator is offered beside its systems
// and stays when selected; a single-node parameter cancelled is cleared.
TEST_F(EventPicker, KeptSimulatorStaysBesideItsSystems) {
  writeCache({{"Foam", 10, true}});
  ParticleExpander keep(0, true);
  ParticleExpander::setDisabled(true);
  pick(node);
  ParticleExpander::setDisabled(false);
  answerWith(IDOK);
  keep.expand(nullptr, true, shader, pb_ps_part_systems, 0);
  ASSERT_EQ(seen.shown, 1);
  EXPECT_EQ(seen.names.size(), 2u);
  EXPECT_EQ(seen.names.back(), std::u16string(node->GetName()));
  const std::vector<INode*> kept = listed();
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0], node);
  EXPECT_EQ(getParticleSysProviderNode(kept[1]), node);
}

// A node that holds no particle sources stays as picked, without a dialog; so does any pick in quiet mode.
TEST_F(EventPicker, OrdinaryNodeStaysWithoutADialog) {
  INode* spray = GetCOREInterface()->CreateObjectNode(new PFEventObject, u"Loose event");
  answerWith(IDCANCEL);
  pick(spray);
  EXPECT_EQ(seen.shown, 0);
  EXPECT_EQ(listed(), (std::vector<INode*>{spray}));
  std::vector<INode*> events;
  INode* system = flow(2, events);
  HostTest::setInteractive(false);
  pick(system);
  EXPECT_EQ(seen.shown, 0);
  EXPECT_EQ(listed(), (std::vector<INode*>{spray, system}));
}

// However many candidates the person keeps, every one is kept.
TEST_F(EventPicker, FifteenHundredSelectedAreAllKept) {
  Tab<INode*> candidates;
  for (int i = 0; i < 1500; ++i) {
    INode* n = GetCOREInterface()->CreateObjectNode(new PFEventObject, u"E");
    candidates.Append(1, &n);
  }
  answerWith(IDOK);
  EventDlg dialog(candidates, true);
  EXPECT_EQ(dialog.run(), 1);
  EXPECT_EQ(seen.selected, 1500);
  ASSERT_EQ(dialog.selectedCount, 1500);
  EXPECT_EQ(dialog.selected.back(), 1499);
}

}  // namespace
