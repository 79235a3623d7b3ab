// The turbulence object: a scene helper that is itself the solvers' turbulence operator. It hands its block
// and transforms to the operator once per step and draws its icon.
#pragma once

#include "max/simulator/CBaseComponent.h"
#include "max/simulator/ForcePreviewSampler.h"
#include "max/simulator/ObjectIcon.h"
#include "max/simulator/Versionable.h"
#include "platform/host/Interface.h"
#include "sim/operators/FluidTurbulence.h"

enum TurbulenceParamId : ParamID {
  tb_size = 0,
  tb_depth = 1,
  tb_lss = 2,
  tb_lsa = 3,
  tb_seed = 4,
  tb_speed = 5,
  tb_mult = 6,
  tb_decay = 7,
  tb_partpreview = 8,
  tb_injmode = 9,
  tb_iconsize = 10,
  tb_affect = 11,
};

constexpr BlockID kTurbulenceBlockId = 0;

ClassDesc2* getTurbulenceMaxDesc();

constexpr USHORT kTurbulenceVersionChunkId = 1000;
// The rollout's noise picture, a "TurbulencePreview" control.
constexpr int kTurbulencePreviewControlId = 1443;

class TurbulenceMax : public Versionable<CBaseComponent>,
                      public TimeChangeCallback,
                      public FluidTurbulence,
                      public KestrixForcePreviewInterface {
 public:
  class Descriptor;
  class Proc;
  // Tiles a pressure-mode step builds; velocity mode builds a second one with its seed this far on.
  static constexpr int kSecondTileSeedOffset = 123456;

  TurbulenceMax();
  ClassDesc2* getClassDesc() override { return getTurbulenceMaxDesc(); }
  void* GetInterface(ULONG id) override;
  int Display(TimeValue t, INode* inode, ViewExp* vpt, int flags) override;
  int HitTest(TimeValue t, INode* inode, int type, int crossing, int flags, IPoint2* p,
              ViewExp* vpt) override;
  void GetLocalBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box) override;
  void updateNodeVersion() override { version = 1; }
  USHORT getVersionChunkId() override { return kTurbulenceVersionChunkId; }
  void TimeChanged(TimeValue t) override;

  // The operator's transforms from the grid transform and the node's position, the affect list, then the
  // block at the step time rounded to a whole tick. Always takes part.
  bool prepareStep(FluidCoreBase* core, double time, float dt, int step, float gridScale, const int* gridSize,
                   const LmUtils::Transform& worldToGrid, const LmUtils::Transform& gridToWorld,
                   const LmUtils::Transform& nodeTransform, INode* node) override;
  // Copies the block of source (this object when null) at t into the operator with lengths times scale and
  // builds its tiles; whether pressure mode ("injmode") is on.
  bool setOperatorParams(TimeValue t, float scale, TurbulenceMax* source = nullptr);
  FluidCoreOperator* previewOperator() override { return this; }
  // Always, as in a step.
  bool appliesAt(TimeValue) override { return pblock2 != nullptr; }
  // The rollout's preview of the noise at t into width x height pixels, the bottom row first: streamlines in
  // streamline mode ("partpreview"), else the field, upward motion (or positive pressure) in the low byte and
  // downward motion in the third.
  void renderPreview(TimeValue t, uint32_t* pixels, int width, int height);
  void loadIcon();

  ObjectIcon icon;
};

// The rollout's procedure: keeps the object told of time changes while the rollout is open and redraws the
// noise picture whenever the rollout shows the block again.
class TurbulenceMax::Proc : public ParamMap2UserDlgProc {
 public:
  INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
  void Update(TimeValue t, Interval& valid, IParamMap2* map) override;
  // A static object of the unit.
  void DeleteThis() override {}
};
