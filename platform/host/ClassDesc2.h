// A class descriptor that also owns the parameter-block descriptions of its class, builds an object's
// auto-constructed blocks and opens the rollouts of its auto-UI blocks (recorded parameter maps,
// IParamMap2.h): BeginEditParams makes one map per declared map of each block flagged P_AUTO_UI (each map
// with P_MULTIMAP, else the first; map 0 when none is declared), in the standard category, closed when the
// map's rollup flags say APPENDROLL_CLOSED; editing another object of the class while they are open only
// hands them its blocks. EndEditParams with END_EDIT_REMOVEUI destroys them. CreateParamDlgs opens the same
// rollouts in the material editor (IMtlParams.h); they count among the open maps while the dialog lives.
#pragma once

#include <vector>

#include "platform/host/ClassDesc.h"
#include "platform/host/IMtlParams.h"
#include "platform/host/IParamMap2.h"
#include "platform/host/ParamBlockDesc2.h"

class ClassDesc2 : public ClassDesc {
 public:
  ClassDesc2() = default;
  // Descriptions still registered forget this descriptor.
  ~ClassDesc2() override;

  int NumParamBlockDescs() { return static_cast<int>(pbDescs.size()); }
  // An index outside the list gives null.
  ParamBlockDesc2* GetParamBlockDesc(int i);
  ParamBlockDesc2* GetParamBlockDescByID(BlockID id);
  ParamBlockDesc2* GetParamBlockDescByName(const MCHAR* name);
  void AddParamBlockDesc(ParamBlockDesc2* pbd);
  void RemoveParamBlockDesc(ParamBlockDesc2* pbd);
  // Creates a block for every description flagged P_AUTO_CONSTRUCT and puts it into the owner's reference
  // ref_no.
  void MakeAutoParamBlocks(ReferenceMaker* owner);

  void BeginEditParams(IObjParam* ip, ReferenceMaker* obj, ULONG flags, Animatable* prev = nullptr);
  void EndEditParams(IObjParam* ip, ReferenceMaker* obj, ULONG flags, Animatable* next = nullptr);
  // The material editor's dialog of obj: a rollout of each automatic-UI block (map 0, or the first declared)
  // with its map's dialog procedure; null without an editor or such a block.
  IAutoMParamDlg* CreateParamDlgs(HWND hwMtlEdit, IMtlParams* imp, ReferenceTarget* obj);
  // The open maps are to show their blocks' values again: all, or those of one block (one parameter).
  void InvalidateUI();
  void InvalidateUI(ParamBlockDesc2* pbd, ParamID id = -1, int tabIndex = -1);
  // The maps BeginEditParams opened that are still open.
  int NumParamMaps() { return static_cast<int>(maps.size()); }
  IParamMap2* GetParamMap(int i);
  IParamMap2* GetParamMap(ParamBlockDesc2* pbd, MapID id = 0);
  // The dialog procedure of a block's map: map 0 when no map id is given. An open map takes it at once.
  void SetUserDlgProc(ParamBlockDesc2* pbd, ParamMap2UserDlgProc* proc = nullptr);
  void SetUserDlgProc(ParamBlockDesc2* pbd, MapID id, ParamMap2UserDlgProc* proc);
  ParamMap2UserDlgProc* GetUserDlgProc(ParamBlockDesc2* pbd, MapID id = 0);

 private:
  friend class AutoMParamDlg;
  // The owner's block of a description: by block id, else among its references.
  static IParamBlock2* blockOf(ReferenceMaker* obj, ParamBlockDesc2* d);
  std::vector<ParamBlockDesc2*> pbDescs;
  struct OpenMap {
    ParamBlockDesc2* desc;
    IParamMap2* map;
  };
  std::vector<OpenMap> maps;
};
