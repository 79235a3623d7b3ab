// The material editor's parameter dialogs; see IMtlParams.h.
#include <algorithm>
#include <vector>

#include "platform/host/ClassDesc2.h"
#include "platform/host/IMtlParams.h"
#include "platform/host/IParamBlock2.h"
#include "platform/host/IParamMap2.h"
#include "platform/host/Texmap.h"

// The master dialog of ClassDesc2::CreateParamDlgs: one rollout per automatic-UI block of the class.
class AutoMParamDlg : public IAutoMParamDlg {
 public:
  AutoMParamDlg(ClassDesc2* cd, ReferenceTarget* obj) : desc(cd), thing(obj) {}
  ~AutoMParamDlg() override {
    // Each map leaves the descriptor's list of open maps before it is destroyed, so desc->maps
    // keeps no pointer to a dead map. The descriptor must therefore outlive the dialog.
    for (Rollout& r : rollouts) {
      auto& open = desc->maps;
      open.erase(std::remove_if(open.begin(), open.end(),
                                [&](const ClassDesc2::OpenMap& m) { return m.map == r.map; }),
                 open.end());
      DestroyMParamMap2(r.map);
    }
    // Dialogs handed to AddDlg belong to this dialog from then on and end with it.
    for (ParamDlg* d : added) d->DeleteThis();
  }
  Class_ID ClassID() override { return desc->ClassID(); }
  void SetThing(ReferenceTarget* m) override {
    // A null thing is ignored, so the rollouts stay on the one they show.
    if (!m) return;
    thing = m;
    for (Rollout& r : rollouts) {
      // The rollouts stay open and only change blocks: the new thing's block is looked up by the
      // same description that opened the map.
      r.map->SetParamBlock(ClassDesc2::blockOf(m, r.desc));
      if (ParamMap2UserDlgProc* proc = r.map->GetUserDlgProc()) proc->SetThing(m);
    }
    // The cast is unchecked, so once a dialog has been added the new thing must be a MtlBase.
    for (ParamDlg* d : added) static_cast<MtlBase*>(m)->SetDlgThing(d);
  }
  ReferenceTarget* GetThing() override { return thing; }
  void SetTime(TimeValue t) override {
    for (Rollout& r : rollouts) r.map->UpdateUI(t);
  }
  void ReloadDialog() override { InvalidateUI(); }
  void DeleteThis() override { delete this; }
  void InvalidateUI() override {
    for (Rollout& r : rollouts) r.map->Invalidate();
  }
  int NumDlgs() override { return static_cast<int>(added.size()); }
  void AddDlg(ParamDlg* dlg) override {
    if (dlg) added.push_back(dlg);
  }
  ParamDlg* GetDlg(int i) override {
    return i >= 0 && i < NumDlgs() ? added[static_cast<size_t>(i)] : nullptr;
  }
  IParamMap2* GetMap() override { return rollouts.empty() ? nullptr : rollouts.front().map; }

  void open(HWND hwMtlEdit, IMtlParams* imp) {
    for (ParamBlockDesc2* d : desc->pbDescs) {
      if (!(d->flags & P_AUTO_UI)) continue;
      // The first declared map is used. A block without maps gets a zeroed one that still carries
      // any procedure set for map 0.
      ParamMapDesc m =
          d->NumMaps() > 0 ? d->GetMapByIndex(0) : ParamMapDesc{0, 0, 0, 0, 0, d->GetUserDlgProc(0)};
      IParamMap2* map = CreateMParamMap2(m.map_id, ClassDesc2::blockOf(thing, d), imp, desc->HInstance(),
                                         hwMtlEdit, MAKEINTRESOURCEW(m.dialog_template), nullptr,
                                         static_cast<DWORD>(m.rollup_flags), m.dlg_proc);
      // A map that could not be made is not recorded, which lets the other methods use r.map
      // without a null test.
      if (!map) continue;
      rollouts.push_back({d, map});
      // The destructor later finds this entry by its map pointer.
      desc->maps.push_back({d, map});
    }
  }

 private:
  struct Rollout {
    ParamBlockDesc2* desc;
    IParamMap2* map;
  };
  ClassDesc2* desc;
  ReferenceTarget* thing;
  std::vector<Rollout> rollouts;
  std::vector<ParamDlg*> added;
};

IAutoMParamDlg* ClassDesc2::CreateParamDlgs(HWND hwMtlEdit, IMtlParams* imp, ReferenceTarget* obj) {
  if (!imp || !obj) return nullptr;
  auto* dlg = new AutoMParamDlg(this, obj);
  dlg->open(hwMtlEdit, imp);
  // No map means that no block had automatic UI or that none of their maps could be made; the
  // caller then gets null instead of an empty dialog.
  if (!dlg->GetMap()) {
    delete dlg;
    return nullptr;
  }
  return dlg;
}

namespace {

// The coordinate generator's dialog: it follows the generator it is given and shows nothing.
class StdXYZGenDlg : public ParamDlg {
 public:
  explicit StdXYZGenDlg(StdXYZGen* gen) : gen(gen) {}
  Class_ID ClassID() override { return STDXYZGEN_CLASS_ID; }
  // The generator is not owned, and a null one is stored as it is, unlike in the master dialog.
  void SetThing(ReferenceTarget* m) override { gen = static_cast<StdXYZGen*>(m); }
  ReferenceTarget* GetThing() override { return gen; }
  void SetTime(TimeValue) override {}
  void ReloadDialog() override {}
  void DeleteThis() override { delete this; }

 private:
  StdXYZGen* gen;
};

}  // namespace

ParamDlg* StdXYZGen::CreateParamDlg(HWND, IMtlParams* imp) {
  return imp ? new StdXYZGenDlg(this) : nullptr;
}
