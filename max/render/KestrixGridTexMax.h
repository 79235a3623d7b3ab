// The grid texture: one channel of a simulator's cache frame on any surface or volume the host renders, the
// rendered fire colour, smoke colour or opacity as the simulator's volume shader computes them, or a raw grid
// channel. It names its simulator by node name, prepares that simulator's render data once per update time
// and samples it at the shaded point with a tiling rule, a sampler and an output scale and offset.
// Its identity, block, notifications and upgrade are here; the update and the evaluation, which belong to
// the render integration, are in max/render/KestrixGridTexRender.cpp.
#pragma once

#include <cstdint>

#include "max/render/BaseTexture.h"
#include "platform/host/IParamMap2.h"
#include "platform/host/Interface.h"
#include "platform/host/MaxMath.h"
#include "platform/host/Notify.h"
#include "platform/win32/WinTypes.h"

class INode;
class IVolumeShader3dsMax;
class KestrixFrameData;
class RendComponentMaxGUI;

// Parameter ids of "KestrixTexmapPB".
enum GridTexParamId : ParamID {
  pb_gt_node = 1,
  pb_gt_channel = 2,
  pb_gt_skip_fine_displ = 3,
  pb_gt_tiling = 4,
  pb_gt_nodename = 5,
  pb_gt_sampler_type = 6,
  pb_gt_alpha_intensity = 7,
  pb_gt_output_scale = 8,
  pb_gt_output_offset = 9,
};

constexpr BlockID kGridTexBlockId = 1;
constexpr int kGridTexDialog = 118;
// The host notification on which a grid texture lets go of its render data.
constexpr int kNotifyReleaseRenderData = 142;
// The pick button's text while no simulator is named.
constexpr const MCHAR* kGridTexPickPrompt = u"Pick Simulator";
// Rollout controls of its own: the simulator pick button and the rescale button.
constexpr int kGridTexPickButton = 1091;
constexpr int kGridTexRescaleButton = 1530;

class KestrixGridTexMax : public BaseTexture {
 public:
  class Descriptor;

  // The rollout's procedure: the pick button and the rescale dialog. The texture keeps it for every rollout
  // shown for it; a rollout may be re-targeted to another texture, which it then edits.
  class KestrixGridTexPanel : public ParamMap2UserDlgProc {
   public:
    explicit KestrixGridTexPanel(KestrixGridTexMax* tex) : edited(tex), creator(tex) {}
    INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
    void SetThing(ReferenceTarget* m) override;
    void Update(TimeValue t) override;
    // A member of its texture: a closing rollout leaves it there.
    void DeleteThis() override {}

    KestrixGridTexMax* edited;
    KestrixGridTexMax* creator;
  };

  // The rollout pick button's select-by-name callback: single simulator nodes, hidden and frozen ones listed.
  class KestrixTexmapPickCallback : public HitByNameDlgCallback {
   public:
    explicit KestrixTexmapPickCallback(KestrixGridTexMax* tex) : tex(tex) {}
    BOOL singleSelect() override { return TRUE; }
    BOOL useFilter() override { return TRUE; }
    // A node with a render component of the simulators' class that is no particle-system node.
    int filter(INode* node) override;
    BOOL useProc() override { return TRUE; }
    // One chosen node names the simulator.
    void proc(INodeTab& nodeTab) override;
    BOOL doCustomHilite() override { return FALSE; }
    BOOL showHiddenAndFrozen() override { return TRUE; }
    KestrixGridTexMax* tex;
  };

  static constexpr int kCurrentVersion = 2;
  static constexpr USHORT kVersionChunkId = 7;
  // Flag bits of the cached settings.
  static constexpr uint32_t kFlagSkipFineDispl = 1;
  static constexpr uint32_t kFlagAlphaIntensity = 2;
  // The logo's side in pixels.
  static constexpr int kLogoSize = 48;

  // With its block; a generator unless loading; registered for its four notifications.
  explicit KestrixGridTexMax(bool loading = false);
  ~KestrixGridTexMax() override;

  ClassDesc2* getClassDesc() override;
  // The material editor's dialog, with the rollout's panel for its pick and rescale buttons.
  ParamDlg* CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) override;
  USHORT getVersionChunkId() override { return kVersionChunkId; }
  // The obsolete "node" handed to "nodename"; tilings of version 0 stored string numbers; version 1 had no
  // alpha from intensity.
  void updateNodeVersion() override;
  RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle hTarget, PartID& partID,
                             RefMessage message, BOOL propagate) override;

  // Prepares the simulator's render data for t (max/render).
  void Update(TimeValue t, Interval& valid) override;
  // The channel at the shaded point; never fails (max/render).
  AColor EvalColor(ShadeContext& sc) override;

  // The first scene node named "nodename" that is a simulator; null for an empty name or none.
  INode* findSimulatorNode();
  // Deletes the shader, lets go of the frame, resets the grid transform.
  void releaseRenderData();
  // Writes "nodename" at time 0, forgets the update time and shows the name on the pick button.
  void setSimulatorName(const MCHAR* name);
  // The name on the open rollout's pick button, or the prompt to pick one.
  void refreshPickButton();

  // The logo's pixel (0x00RRGGBB) at (x, y), both clamped into the bitmap; the bitmap is made once per
  // process, by whichever thread comes first.
  static uint32_t logoPixel(int x, int y);
  // How many times the logo was made (once).
  static int logoBuildCount();

  KestrixGridTexPanel panel;
  KestrixTexmapPickCallback pickCallback;
  IVolumeShader3dsMax* shader = nullptr;
  KestrixFrameData* frame = nullptr;
  int32_t channel = 0;
  int32_t tiling = 2;
  int32_t sampler = 1;
  uint32_t flags = 0;
  float outputScale = 1.0f;
  float outputOffset = 0.0f;
  Matrix3 gridTransform;
  // Each thread's list of (volume shader, channel) under evaluation.
  DWORD threadSlot = 0;

 private:
  static void onNotify(void* param, NotifyInfo* info);
  void invalidateName(const MCHAR* name);
  // An open rollout keeps no pointer to this texture or its panel.
  void leaveRollout();
};

// The rescale buttons: to the frame the texture holds, or to every cache file of the simulator.
constexpr int kGridTexRescaleFrame = 1529;
constexpr int kGridTexRescaleSequence = 1522;

// Sets "output_scale" and "output_offset" so that the range of the texture's grid channel, measured as the
// button says, lands on [targetMin, targetMax] (swapped when typed reversed). False, with an error message
// and nothing changed, without a simulator or its cache, for a rendered channel or a channel it lacks.
bool rescaleGridTexOutput(KestrixGridTexMax* tex, int button, float targetMin, float targetMax);

// Frees the calling thread's list of the slot (max/render).
void releaseGridTexThreadList(DWORD slot);

// The descriptor, with its block.
ClassDesc2* getKestrixGridTexMaxDesc();
