// The base of every scene object of the plug-in: a host simple object with one parameter block (reference 0),
// its command-panel rollout, its creation with the mouse and its icon box, and the hooks through which the
// rollout, the parameter accessors and node lists reach the concrete object.
#pragma once

#include "platform/host/ClassDesc2.h"
#include "platform/host/IParamMap2.h"
#include "platform/host/SimpleObject2.h"

class CBaseComponent : public SimpleObject2 {
 public:
  // Low byte of getCreationMode: how the mouse creates the object.
  enum CreationKind { kCreateClick = 0, kCreateSize = 1, kCreateRectangle = 2, kCreateBox = 3 };
  // Bit of getCreationMode: the object keeps its size in parameters, not in its node's scale.
  static constexpr int kSizeInParams = 0x8000;

  // The rollout procedure every object carries: hands command and dialog messages to the object.
  class DefaultDlgProc : public ParamMap2UserDlgProc {
   public:
    explicit DefaultDlgProc(CBaseComponent* object) : object(object) {}
    // WM_COMMAND first goes to onCommand with the control id; then every message to onDialogMessage.
    INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
    // Lives in its object.
    void DeleteThis() override {}
    CBaseComponent* object;
  };

  // The mouse procedure that creates every object of the plug-in, by its creation kind: one click places
  // it, a drag sizes it, a drag spans a rectangle, and a rectangle is followed by a height. All parameter
  // values it sets are set at time 0.
  class CMCB : public CreateMouseCallBack {
   public:
    int proc(ViewExp* vpt, int msg, int point, int flags, IPoint2 m, Matrix3& mat) override;
    int count = 0;
    CBaseComponent* object = nullptr;
    // 0x00BBGGRR given to the new node at the first click; -1: none.
    DWORD wireColor = static_cast<DWORD>(-1);
  };

  // Parameter accessor that hands every set of its parameter to the owner's onParamSet, with the owner's
  // block that holds the parameter (or else the owner's own block).
  class NRC : public PBAccessor {
   public:
    void Set(PB2Value& v, ReferenceMaker* owner, ParamID id, int tabIndex, TimeValue t) override;
  };

  // Parameter accessor that keeps a minimum parameter at or below a maximum one: a minimum set above the
  // maximum's value takes that value, a maximum set below the minimum's value takes that one. Integer and
  // float parameters alike; other types pass unchanged.
  class MinMaxConstrain : public PBAccessor {
   public:
    MinMaxConstrain(ParamID minId, ParamID maxId) : minId(minId), maxId(maxId) {}
    void Set(PB2Value& v, ReferenceMaker* owner, ParamID id, int tabIndex, TimeValue t) override;
    ParamID minId;
    ParamID maxId;
  };

  // Parameter logs and presets over the host's parameter blocks (ParamLogMax.h).
  class ParamLogMax;

  CBaseComponent();
  ~CBaseComponent() override;

  // Host operations.
  SClass_ID SuperClassID() override;
  Class_ID ClassID() override;
  // The rollout of map 0 of the object's block, from the block description's dialog template, titled with
  // the class name, with the description's dialog procedure or else the object's own.
  void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev = nullptr) override;
  void EndEditParams(IObjParam* ip, ULONG flags, Animatable* next = nullptr) override;
  // A new object of the same class holding the remapped clones of this object's references.
  RefTargetHandle Clone(RemapDir& remap) override;
  // One tick: the object is evaluated again at every time.
  Interval ObjectValidity(TimeValue t) override;
  void GetLocalBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box) override;
  void GetWorldBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box) override;
  // The object's one block, whatever the index or id asked for.
  IParamBlock2* GetParamBlock(int i) override;
  IParamBlock2* GetParamBlockByID(BlockID id) override;
  CreateMouseCallBack* GetCreateMouseCallBack() override;
  // The class name; empty without a class descriptor.
  void InitNodeName(MSTR& s) override;
  int IsRenderable() override { return FALSE; }
  unsigned long GetObjectDisplayRequirement() const override { return 1; }
  void BuildMesh(TimeValue t) override { (void)t; }

  // The plug-in's own operations, in this order.
  virtual ClassDesc2* getClassDesc() { return nullptr; }
  // Low byte the creation kind (CreationKind), bit 15 kSizeInParams.
  virtual int getCreationMode() { return 0; }
  // The dialog layout of the rollout; the block's map names the usual one.
  virtual int rolloutTemplate(int mapTemplate) { return mapTemplate; }
  virtual void onCommand(int controlId, TimeValue t, IParamMap2* map) { (void)controlId, (void)t, (void)map; }
  virtual void onDialogMessage(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam,
                               LPARAM lParam) {
    (void)t, (void)map, (void)hWnd, (void)msg, (void)wParam, (void)lParam;
  }
  virtual void onParamSet(ParamID id, IParamBlock2* block, PB2Value& value, int tabIndex, TimeValue t) {
    (void)id, (void)block, (void)value, (void)tabIndex, (void)t;
  }
  virtual void onNodeListAppend(ParamID id, INode* node) { (void)id, (void)node; }

  // The rollout map open while the object is edited, else null.
  IParamMap2* getParamMap() { return paramMap; }
  // The one creation procedure of the program.
  static CMCB& creationCallback();
  // The one NRC accessor, shared by every block whose parameters report their sets to the owner.
  static NRC& sharedNRC();

 protected:
  DefaultDlgProc dlgProc;
  IParamMap2* paramMap = nullptr;
};
