// The particle shader object and its block "foam desc": its parameter ids, rollout maps and the objects only
// it uses. Its descriptor is declared with the other render-integration classes' (RenderDescriptors.h).
#pragma once

#include "kyxutils/KyxArray.h"
#include "max/runcontrol/scene/ParticleGather3dsMax.h"
#include "max/simulator/CBaseComponent.h"
#include "max/simulator/KestrixIds.h"
#include "max/simulator/KestrixObjectInterfaces.h"
#include "max/simulator/KestrixParamsMax.h"
#include "max/simulator/KestrixRenderable3dsMaxInterface.h"
#include "max/simulator/ObjectIcon.h"
#include "max/simulator/ParticleExpander.h"
#include "max/simulator/TriMeshValidator.h"
#include "max/simulator/Versionable.h"
#include "max/viewport/MesherParamsMax.h"
#include "platform/host/Object.h"
#include "platform/host/ParamBlockDesc2.h"

enum ParticleShaderParamId : ParamID {
  pb_ps_system = 0,
  pb_ps_bounces = 1,
  pb_ps_iconsize = 2,
  pb_ps_color = 3,
  pb_ps_minw = 4,
  pb_ps_ri = 5,
  pb_ps_scattering = 6,
  pb_ps_mode = 7,
  pb_ps_difmul = 8,
  pb_ps_hlwidth = 9,
  pb_ps_pvar = 10,
  pb_ps_hlmult = 11,
  pb_ps_szmul = 12,
  pb_ps_optimize = 13,
  pb_ps_subgroup = 14,
  pb_ps_moblur = 15,
  pb_ps_nolqshadows = 16,
  pb_ps_fogenable = 17,
  pb_ps_szlimit = 18,
  pb_ps_fogres = 19,
  pb_ps_usereflmap = 20,
  pb_ps_reflmap = 21,
  pb_ps_szmul_pa = 22,
  pb_ps_useenvmap = 23,
  pb_ps_envmap = 24,
  pb_ps_usegizmo = 25,
  pb_ps_gizmo = 26,
  pb_ps_useliquid = 27,
  pb_ps_liquid = 28,
  pb_ps_szvar = 29,
  pb_ps_szdist = 30,
  pb_ps_invgizmo = 31,
  pb_ps_useglass = 32,
  pb_ps_glass = 33,
  pb_ps_fogmult = 34,
  pb_ps_mbstep = 35,
  pb_ps_mblimit = 36,
  pb_ps_velmult = 37,
  pb_ps_ignoresize = 38,
  pb_ps_lightcache = 39,
  pb_ps_geommode = 40,
  pb_ps_lockcontent = 41,
  pb_ps_part_systems = 42,
  pb_ps_dontask = 43,
  pb_ps_dontaskresult = 44,
  pb_ps_cntmul = 45,
  pb_ps_tintcolor = 46,
  pb_ps_tintmul = 47,
  pb_ps_turbidity = 48,
  pb_ps_dontshow = 49,
  pb_ps_dontshowresult = 50,
  pb_ps_ptAlpha = 51,
  pb_ps_ptSize = 52,
  pb_ps_ptShadStren = 53,
  pb_ps_subred = 54,
  pb_ps_szadd = 55,
  pb_ps_vertoffs = 56,
  pb_ps_usecolormap = 57,
  pb_ps_colormap = 58,
  pb_ps_ptSizeExtra = 59,
  pb_ps_prob_rend = 60,
  pb_ps_prob_samples = 61,
  pb_ps_prob_samples_gi = 62,
  pb_ps_cntmul_inc_meth = 63,
  pb_ps_cntmul_inc_nbrs = 64,
  pb_ps_fogmult_legacy = 65,
};

constexpr BlockID kParticleShaderBlockId = 0x1234;
// The four rollouts, each on the dialog of the same number: the object opens them itself.
constexpr MapID kParticleShaderGeneralMap = 144;
constexpr MapID kParticleShaderShadingMap = 153;
constexpr MapID kParticleShaderFogMap = 154;
constexpr MapID kParticleShaderPointsMap = 155;

// The geometry validator of `gizmo` and `glass`, an instance of the shader's own.
TriMeshValidator& particleShaderGeometryValidator();
// The validator of `part_systems`.
PBValidator& particleShaderSourceValidator();

// The particle shader: renders particle systems as foam, cellular foam, splashes, points or fog. Its block
// "foam desc" at reference 0 is declared in ParticleShaderMaxGUI.h; its render road (render begin, frame,
// frame end, render end, the render-data preparation and the per-frame build) lives in
// max/render/ParticleShaderRender.cpp.
class IParticleDataReader;
class KestrixFrameData;
class KestrixRendDataInterface;
class IParticleShader3dsMax;
class ParticleDataReader3dsMaxBase;
class ParticleShaderCommon;
class VolumeShader;
namespace KYXUtils {
class Job;
}

class ParticleShaderMaxGUI : public Versionable<CBaseComponent>,
                             public KestrixParamsMax,
                             public KestrixSDKInterface,
                             public KestrixParticleShaderInterface,
                             public KestrixParamsInterface,
                             public KestrixParamsInterface2,
                             public KestrixRenderable3dsMaxInterface,
                             public KestrixVolumeShaderInterface {
 public:
  class Descriptor;
  class Validator;

  static constexpr USHORT kVersionChunkId = 1;
  static constexpr int kCurrentVersion = 6;
  // Render-state bit: the render runs in the material editor.
  static constexpr int kMaterialEditorRender = 1;
  // Bits of "dontshow": the liquid-simulator question, then the render warnings.
  static constexpr int kAskLiquidBit = 0;
  static constexpr int kFoamWithoutLiquidBit = 1;
  static constexpr int kPointsWithLiquidBit = 2;
  static constexpr int kNoVelocitiesBit = 3;
  static constexpr int kNoAgesBit = 4;
  // The viewport icon's colour (0xBBGGRR).
  static constexpr DWORD kIconColour = 0x21B5E5;

  // With its block; registers its render and renaming notifications and makes sure the scene has the
  // plug-in's atmospheric effect.
  ParticleShaderMaxGUI();
  // Unregisters its notifications; deletes a renderer shader and reader a broken render left behind.
  ~ParticleShaderMaxGUI() override;

  ClassDesc2* getClassDesc() override;
  int getCreationMode() override { return 0x8001; }
  void updateNodeVersion() override { upgradeFromVersion(version); }
  USHORT getVersionChunkId() override { return kVersionChunkId; }
  // Brings a loaded object of an older version up to date, one step after another.
  void upgradeFromVersion(int from);

  using CBaseComponent::GetInterface;
  void* GetInterface(ULONG id) override;
  // Reference 0 the block; 1 and 2 the mesh trees of the cutter and the glass, held by the renderer shader's
  // record while it exists (without it they are none).
  int NumRefs() override { return 3; }
  RefTargetHandle GetReference(int i) override;
  // The track view lists the three references: the block, the cutter's and the glass's mesh trees.
  int NumSubs() override { return NumRefs(); }
  Animatable* SubAnim(int i) override;
  MSTR SubAnimName(int i, bool localized = true) override;
  void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev = nullptr) override;
  void EndEditParams(IObjParam* ip, ULONG flags, Animatable* next = nullptr) override;
  void onParamSet(ParamID id, IParamBlock2* block, PB2Value& value, int tabIndex, TimeValue t) override;
  // The preset buttons: 1040 saves the block as a "*.tpr" preset, 1041 loads one.
  void onCommand(int controlId, TimeValue t, IParamMap2* map) override;
  // The source list box of the main rollout scrolls sideways over 800 pixels.
  void onDialogMessage(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
  // A changed entry of "part_systems" runs onPartSystemsEntry.
  RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle hTarget, PartID& partID,
                             RefMessage message, BOOL propagate) override;
  // With no liquid linked, offers to link the simulator behind a newly listed node as the liquid.
  void onPartSystemsEntry(INode* node);
  int Display(TimeValue t, INode* inode, ViewExp* vpt, int flags) override;
  int HitTest(TimeValue t, INode* inode, int type, int crossing, int flags, IPoint2* p, ViewExp* vpt) override;
  void GetLocalBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box) override;
  // Material-editor bit, the effect's probabilistic settings and the size-by-age table; 1.
  int RenderBegin(TimeValue t, ULONG flags = 0) override;
  int RenderEnd(TimeValue t) override;

  // Opens the rollout of the current mode (153 bubbles/cellular/splashes, 155 points, 154 fog) and closes
  // the others; none while the main rollout is closed.
  void updateModeRollouts();
  IParamMap2* modeRollout(MapID map);
  // Replaces "KYXFoam" in the name of a node of this object by "ParticleShader", made unique.
  void renameNode(INode* node);

  // KestrixParamsMax
  ParamID findParam(const char* name, IParamBlock2*& block) override;
  // KestrixSDKInterface
  int getSDKVersion() override { return kVersion; }
  // KestrixParticleShaderInterface: null without a renderer shader and in fog mode.
  IRedodarEVParticleRendData* getParticleData() override;
  // KestrixParamsInterface(2)
  KestrixParams* getParams() override { return this; }
  KestrixParams* getParams(int which) override { return which < 0 ? nullptr : this; }
  // KestrixRenderable3dsMaxInterface (ParticleShaderRender.cpp).
  void onRenderBegin(bool fullRender) override;
  void onPreRenderFrame(TimeValue) override {}
  void onRenderFrame(double time, bool motionBlurGiven, int motionBlurOn, int start, int end) override;
  void onRenderFrameEnd() override;
  void onRenderEnd() override;
  // KestrixVolumeShaderInterface: the renderer shader's volume shader in fog mode, else null.
  void* getVolumeShader(void* arg0, void* arg1, void* arg2) override;
  void resetFireDefaults() override {}
  void resetSmokeColorDefaults() override {}
  void resetSmokeOpacityDefaults() override {}
  void setClientValue(void*) override {}
  void* getVolumeShaderForOwner(void* ownerKey) override;

  // The render road (ParticleShaderRender.cpp). prepareRenderData writes the frame's settings into the
  // renderer shader; buildPerFrameData gathers, multiplies, splats and indexes the particles. Both hold the
  // process-wide preparation lock. False when nothing was built.
  void prepareRenderData(TimeValue t);
  bool buildPerFrameData(TimeValue t);
  // The linked liquid simulator's volume shader for the frame, prepared for particle shading, its frame
  // held in frameOut and its mesher settings read into mesherParams; null when it cannot be made.
  VolumeShader* prepareLiquid(INode* liquidNode, KestrixRendDataInterface* component, TimeValue t,
                              KestrixFrameData*& frameOut);
  // The per-frame build as the renderer bridge calls it.
  static bool buildPerFrameDataOf(Object* object, TimeValue t);
  // The gathering job of the renderer shader: reads this object's parameters at the record's time.
  static void gatherJob(KYXUtils::Job* job, ParticleShaderCommon* common, Object* object);
  // Fills the renderer shader's size-by-age table: entry i is "szmul" at tick i of the animation range's
  // length, clamped below at 0. False (and the table empty) when its memory cannot be had.
  bool fillSizeByAge();

  // The accessor of the shader block's particle-source list `part_systems`: block 0, a picked simulator
  // node is not kept. Made while the library loads, before the shader's descriptor.
  static ParticleExpander& partSystemsExpander();
  // The reader of a source node's particles, owned by the caller; null for no node. A particle-system node of
  // a simulator is read through the simulator's own particle object, any other node through the host's
  // particle interfaces.
  ParticleDataReader3dsMaxBase* createParticleReader(INode* node);

  // Render state: bit 0 material-editor render.
  int32_t renderStateFlags = 0;
  ParticleDataReader3dsMaxBase* reader = nullptr;
  KYXUtils::KyxArray<int> indexList;
  IParticleShader3dsMax* rendererShader = nullptr;
  bool rendering = false;
  bool fullRender = false;
  bool sizeByAgeAdviceGiven = false;
  IParamMap2* modeMaps[3] = {nullptr, nullptr, nullptr};
  ObjectIcon icon;

 protected:
  void SetReference(int i, RefTargetHandle rtarg) override;

 public:
  ParticleGather3dsMax gatherer;
  // The linked liquid's mesher settings, read each frame (their displacement moves the particles).
  MesherParamsMax mesherParams;
  // What the last per-frame build did, for the render log and the tests: the particles gathered before the
  // count multiplier, the foam warnings given (not muted), whether a tree was built.
  struct BuildReport {
    int gathered = 0;
    int foamWarnings = 0;
    bool treeBuilt = false;
  } lastBuild;
};

// Which values may enter `part_systems`: an empty one; a scene node not yet in the owner's list whose object,
// evaluated now, is a particle system, a thinkingParticles or PRT Loader object, or offers the host's
// particle-object extension interface.
class ParticleShaderMaxGUI::Validator : public PBValidator {
 public:
  BOOL Validate(PB2Value& v) override;
  BOOL Validate(PB2Value& v, ReferenceMaker* owner, ParamID id, int tabIndex) override;
};
