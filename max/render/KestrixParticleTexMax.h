// The particle texture: a particle system of the scene as a texture map. Every particle owns a sphere of
// influence; a shaded point takes its colour from the particles whose spheres hold it, each weighted by its
// falloff and amplitude and blended by one of four rules (equal, proportional, biggest, Voronoi). A
// particle's colour comes from the sub-map evaluated around it, from one of its channels, or is white; in
// shift mode the particles displace the point at which the sub-map is evaluated instead. The update gathers
// the particles and indexes them in a k-d tree on the main thread; render threads evaluate under the read
// lock.
#pragma once

#include <cstdint>

#include "kyxutils/KyxArray.h"
#include "kyxutils/KyxKDTree.h"
#include "kyxutils/ramps/EkvRamps.h"
#include "lmutils/base/RWSpinLock.h"
#include "max/render/BaseTexture.h"
#include "max/simulator/KestrixParamsMax.h"
#include "max/simulator/ParticleExpander.h"
#include "max/viewport/DiagramIntegratorMax.h"
#include "max/viewport/KestrixColorGradientColorPicker3dsMax.h"
#include "platform/host/IParamMap2.h"
#include "platform/host/Interface.h"
#include "platform/host/MaxMath.h"
#include "shading/ParticleTexture.h"

enum ParticleTexParamId : ParamID {
  ptx_map = 1,
  ptx_map_time = 2,
  ptx_radius = 3,
  ptx_radius_time = 4,
  ptx_amplitude = 5,
  ptx_amplitude_time = 6,
  ptx_sources = 7,
  ptx_blending = 8,
  ptx_blend_alpha = 9,
  ptx_shift_mode = 10,
  ptx_shift = 11,
  ptx_shift_time = 12,
  ptx_radscale = 13,
  ptx_system = 14,
  ptx_mulbysz = 15,
  ptx_render_time = 16,
  ptx_colfrompartchan = 17,
  ptx_colpartchan = 18,
  ptx_partcolmin = 19,
  ptx_partcolmax = 20,
  ptx_partcolremap = 21,
  ptx_partcolor_p = 22,
  ptx_partcolor_c = 23,
  ptx_partcolor_i = 24,
  ptx_remapcolcomp = 25,
};

ClassDesc2* getKestrixParticleTexMaxDesc();

class KestrixParticleTexMax : public BaseTexture, public KestrixParamsMax {
 public:
  class Descriptor;
  class Validator;
  class SystemExpander;
  class KDTree;
  class Collector;
  class TCC;
  class KestrixParticleTexPanel;
  class PartTexGradientIntegratorMax;

  static constexpr int kCurrentVersion = 0;
  static constexpr USHORT kVersionChunkId = 4;

  // Bits of flags.
  static constexpr uint32_t kRadiusTime = 1u << 0;
  static constexpr uint32_t kAmplitudeTime = 1u << 1;
  static constexpr uint32_t kBlendAlpha = 1u << 2;
  static constexpr uint32_t kShiftMode = 1u << 3;
  static constexpr uint32_t kShiftTime = 1u << 4;
  static constexpr uint32_t kMulBySize = 1u << 5;
  static constexpr uint32_t kRendering = 1u << 6;

  // Values of "blending".
  static constexpr int kBlendEqual = 0;
  static constexpr int kBlendProportional = 1;
  static constexpr int kBlendBiggest = 2;
  static constexpr int kBlendVoronoi = 3;
  // How many nearest particles a Voronoi point blends.
  static constexpr int kVoronoiNeighbours = 3;

  // The particle tree: each particle a point at its position, distances squared.
  class KDTree : public KYXUtils::KyxKDTree {
   public:
    explicit KDTree(KestrixParticleTexMax& owner) : texture(owner) {}
    LmUtils::Vector getObjectCenter(int index) override;
    void getObjectBox(int index, LmUtils::Box& out) override;
    float getDistanceSq(int index, const LmUtils::Vector& p) override;
    KestrixParticleTexMax& texture;
  };

  // Refreshes the open rollout whenever the host's current time changes.
  class TCC : public TimeChangeCallback {
   public:
    explicit TCC(KestrixParticleTexMax* owner) : texture(owner) {}
    void TimeChanged(TimeValue t) override;
    KestrixParticleTexMax* texture;
  };

  // With its block, registered for time changes; unless loading, a standard generator in world coordinates
  // and a blue-to-red gradient of two keys.
  explicit KestrixParticleTexMax(bool loading = false);
  ~KestrixParticleTexMax() override;

  ClassDesc2* getClassDesc() override { return getKestrixParticleTexMaxDesc(); }
  USHORT getVersionChunkId() override { return kVersionChunkId; }
  void updateNodeVersion() override { version = kCurrentVersion; }
  int NumSubTexmaps() override { return 1; }
  Texmap* GetSubTexmap(int i) override;
  void SetSubTexmap(int i, Texmap* m);

  void Update(TimeValue t, Interval& valid) override;
  AColor EvalColor(ShadeContext& sc) override;
  // A production render marks the texture as rendering; the material editor's does not.
  int RenderBegin(TimeValue t, ULONG flags = 0) override;
  int RenderEnd(TimeValue t) override;
  RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle hTarget, PartID& partID,
                             RefMessage message, BOOL propagate) override;
  // As the base, keeping whether the original is being rendered.
  RefTargetHandle Clone(RemapDir& remap) override;

  ParamID findParam(const char* name, IParamBlock2*& block) override;
  // The material editor's dialog, with the rollout's panel for the channel menu and the gradient.
  ParamDlg* CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) override;

  // Empties the particles and the colour channel and forgets the update time.
  void clearParticleData();
  // Refreshes the rollout of the material editor, when one is open.
  void refreshRollout();

  uint32_t flags = 0;
  float searchRadius = 0.0f;
  int32_t blending = kBlendProportional;
  KYXUtils::KyxArray<KestrixParticleTexBase::Particle> particles;
  // The colour channel's reader (owned), the linear remap, the remap component and the gradient table.
  KestrixParticleTexBase::ParticleTexSettings colorChannel;
  bool gradientValid = false;
  EkvRamps::ColorRamp remapGradient;
  Texmap* map = nullptr;
  KDTree tree{*this};
  Matrix3 pointTransform;
  LmUtils::RWSpinLock dataLock;
  TCC timeCallback{this};
  bool loading;

 private:
  // The colour one particle gives the point q (alpha in rgba[3]).
  void particleColor(const KestrixParticleTexBase::Particle& particle, const Point3& q, ShadeContext& sc,
                     float rgba[4]);
  AColor evalVoronoi(const Point3& q, ShadeContext& sc);
  AColor evalShifted(const Point3& offset, const Point3& q, ShadeContext& sc);
};

// Which nodes the particle texture reads as its system: an empty value; a scene node whose evaluated object
// is a particle system, a thinkingParticles or PRT Loader object, or answers the host's particle-object
// extension interface. Everything else is refused.
class KestrixParticleTexMax::Validator : public PBValidator {
 public:
  BOOL Validate(PB2Value& v) override;
};

// The expander of the picked system (block 0, the simulator node not kept). A newly picked system starts
// without a particle colour channel.
class KestrixParticleTexMax::SystemExpander : public ParticleExpander {
 public:
  SystemExpander() : ParticleExpander(0, false) {}
  void OnNodeSelect(ReferenceMaker* owner) override;
};

// Writes the gradient control's edits into "partcolor_p" and "partcolor_c" at the host's time.
class KestrixParticleTexMax::PartTexGradientIntegratorMax : public DiagramIntegratorMax {
 public:
  void storeGradient(WPARAM value) override;
  KestrixParticleTexMax* texture = nullptr;
};

// The rollout's own controls: the channel menu and the gradient that remaps a channel to colours.
class KestrixParticleTexMax::KestrixParticleTexPanel : public ParamMap2UserDlgProc {
 public:
  static constexpr int kChannelEdit = 1068;
  static constexpr int kChannelMenuButton = 1494;
  static constexpr int kGradientContainer = 1493;
  // Menu ids of the channels: name k (from 0) is kFirstChannelCommand + k.
  static constexpr UINT kFirstChannelCommand = 1;

  explicit KestrixParticleTexPanel(KestrixParticleTexMax* tex);
  ~KestrixParticleTexPanel() override;
  INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
  void SetThing(ReferenceTarget* m) override;
  void Update(TimeValue t, Interval& valid, IParamMap2* map) override;
  void DeleteThis() override { delete this; }

  // The channel menu at the button; a chosen channel is written into "colpartchan" at t.
  void showChannelMenu(TimeValue t);
  // The gradient from the texture's lists at t into the control, unless it shows it already and not forced.
  void loadGradient(TimeValue t, bool forced);
  // The gradient and the remap component follow "colfrompartchan" and "partcolremap"; the range the opposite.
  void setEnableStates(TimeValue t, IParamMap2* map);

  KestrixParticleTexMax* edited;
  KestrixParticleTexMax* creator;
  KestrixCurveControl::DisplaySettings displaySettings;
  KYXGUI::GenWnd* container = nullptr;
  KestrixCurveControl* control = nullptr;
  KestrixColorGradientColorPicker3dsMax colorPicker;
  PartTexGradientIntegratorMax integrator;
  HWND dialog = nullptr;
};
