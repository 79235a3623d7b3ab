// The simulator scene object shared by its three variants: a grid box placed in the scene with its render and
// simulation components, their three blocks as references, sub-animations and parameter blocks, the box
// drawn with the mouse, the command-panel rollouts and the bounds it shows in the viewports.
#pragma once

#include "max/simulator/BaseObjMax.h"
#include "max/simulator/KyxScriptingIfaceMax.h"
#include "max/viewport/RendComponentMaxGUI.h"
#include "max/simulator/SimComponentMax.h"

// The run-control interface of a simulator, reached through GetInterface(KestrixIds::kSimulatorInterface).
class KestrixSimulatorInterface {
 public:
  // What getSimStats fills.
  struct SimStats {
    double solverValue;
    double stepsPerFrame;
    double solverValue2;
    int64_t solverCounter;
    int stepsDone;
    double elapsed;
    int64_t voxels;
    double reserved[4];
  };
  virtual ~KestrixSimulatorInterface() = default;
  virtual void cancelSimulation() = 0;
  virtual void stopSimulation() = 0;
  virtual bool isSimulating() = 0;
  virtual int pauseSimulation() = 0;
  virtual int resumeSimulation() = 0;
  virtual bool isPaused() = 0;
  virtual TimeValue getSimRange(TimeValue& start, TimeValue& end, int& step) = 0;
  virtual int getThreadCount() = 0;
  virtual void getSimStats(SimStats& stats) = 0;
  virtual void getProgress(SimStats& stats, int frame, double& frameFraction, double& total,
                           int& frameCount) = 0;
};

class BaseSimObjMax : public BaseObjMax, public KestrixSimulatorInterface {
 public:
  enum Kind { kFireSmoke, kLiquid, kMixed };

  // The box drawn with the mouse: its base in the construction plane, then its height.
  class BoxCMCB : public CreateMouseCallBack {
   public:
    int proc(ViewExp* vpt, int msg, int point, int flags, IPoint2 m, Matrix3& mat) override;
    BaseSimObjMax* object = nullptr;
  };

  // The link from a run back to this object.
  class KyxObjMaxSOC : public SimComponentMax::SimOwnerCommunicator {
   public:
    explicit KyxObjMaxSOC(BaseSimObjMax* owner) : owner(owner) {}
    void update(int kind, TimeValue t) override;
    BaseSimObjMax* owner;
  };

  ~BaseSimObjMax() override;

  // References, sub-animations and blocks: 0 "Rend PB", 1 "Sim PB", 2 "preview PB".
  int NumRefs() override { return 3; }
  RefTargetHandle GetReference(int i) override;
  int NumSubs() override { return 3; }
  Animatable* SubAnim(int i) override { return GetReference(i); }
  int NumParamBlocks() override { return 3; }
  IParamBlock2* GetParamBlock(int i) override;
  IParamBlock2* GetParamBlockByID(BlockID id) override;
  RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle hTarget, PartID& partID,
                             RefMessage message, BOOL propagate) override;
  void* GetInterface(ULONG id) override;
  BaseInterface* GetInterface(Interface_ID id) override;
  void BuildMesh(TimeValue t) override;
  // A render builds its own mesh (render detail, motion blur) and the viewport's comes back after it: both
  // make the mesh of the current time invalid.
  int RenderBegin(TimeValue t, ULONG flags = 0) override;
  int RenderEnd(TimeValue t) override;
  BOOL IsParticleSystem() override;
  CreateMouseCallBack* GetCreateMouseCallBack() override;
  void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev = nullptr) override;
  void EndEditParams(IObjParam* ip, ULONG flags, Animatable* next = nullptr) override;
  void GetLocalBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box) override;
  void GetWorldBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box) override;
  // The viewport display (SimulatorDisplay.cpp): the status line, the grid box and the preview, always
  // leaving the graphics window's render limits as they were; the hit test of the grid, expansion and frame
  // boxes (and the mesh while it is shown); the retained display's preparation and per-node items.
  int Display(TimeValue t, INode* inode, ViewExp* vpt, int flags) override;
  int HitTest(TimeValue t, INode* inode, int type, int crossing, int flags, IPoint2* p, ViewExp* vpt) override;
  bool PrepareDisplay(const MaxSDK::Graphics::UpdateDisplayContext& context) override;
  bool UpdatePerNodeItems(const MaxSDK::Graphics::UpdateDisplayContext& context,
                          MaxSDK::Graphics::UpdateNodeContext& nodeContext,
                          MaxSDK::Graphics::IRenderItemContainer& container) override;
  // The running simulation's line at the top of the active viewport.
  void drawStatusLine(GraphicsWindow* gw, ViewExp* vpt, INode* node);

  // Cache paths of the first node: 0 simulation output, 1 render input, 2 resimulation output, 3 its input;
  // 100 (103 without environment references) what the preview reads, 101 the active input, 4 and 102 the
  // active output.
  KYXUtils::KyxString getCachePath(int kind) override;
  int canUseCacheKind(int kind) override;
  // The path of the kind (0 to 3) back to its default; always true.
  bool resetCachePath(int kind) override;
  // Lets the user choose a file for the path kind (formats offered: bits 1 own, 2 Field3D, 4 OpenVDB) and
  // stores it as that kind's path; false when the dialog was cancelled or there is no render component.
  bool browseCachePath(int kind, int formatSet) override;

  // The scene is saved under another path: cache files that follow the scene's name or folder go along
  // (copied from a saved scene after one question per new path, moved from an unsaved one).
  void moveCacheFiles(const KYXUtils::KyxString& oldScenePath, const KYXUtils::KyxString& newScenePath) override;

  // After a scene is loaded: the particle-preview rows and the scene's atmospheric effect.
  void postLoadFixup() override;
  // Upgrades from the loaded version: each later version's simulation step, then its render step.
  void updateNodeVersion() override;

  // KestrixSimulatorInterface.
  void cancelSimulation() override;
  void stopSimulation() override;
  bool isSimulating() override;
  int pauseSimulation() override;
  int resumeSimulation() override;
  bool isPaused() override;
  TimeValue getSimRange(TimeValue& start, TimeValue& end, int& step) override;
  int getThreadCount() override;
  void getSimStats(SimStats& stats) override;
  void getProgress(SimStats& stats, int frame, double& frameFraction, double& total,
                   int& frameCount) override;

  // The progress display of a run at t (owner communicator kind 0): the remaining time in seconds (-1 none)
  // and the frame's and the run's progress in percent, as the Simulation rollout shows them.
  void updateProgress(TimeValue t);
  double lastRemainingTime = -1.0;
  int lastFrameProgress = 0;
  int lastTotalProgress = 0;
  // Whether the viewport preview reads the cache now, by "prv_read_cache".
  bool shouldReadPreviewCache();

  // Offers a particle shader for each node of this simulator whose particle system (mode 0 foam, 2 splashes)
  // no shader renders yet.
  void offerParticleShaders(int mode, const char* systemName);
  // Asks (when ask is set) and makes a particle shader for one system of a node, placed beside the grid at
  // offset (in grid widths); null when refused, not made or while the simulation component mutes particle
  // shader creation.
  ReferenceTarget* offerParticleShader(INode* simNode, int mode, const char* systemName, bool ask,
                                       float offset);
  Kind kind() const { return traits.kind; }
  // A new node: a light joins the GPU preview's lights, a node of this object gets its wire colour.
  void nodeAdded(INode* node) override;
  // A deleted light leaves the GPU preview's lights.
  void nodeDeleting(INode* node) override;
  // The opaque value an SDK client keeps with the render component.
  // The volume-shader interface, answered through the render component: its first shader, the ramps of its
  // four sources reset, the client's value, the shader made for a node.
  void* getVolumeShader(void* arg0, void* arg1, void* arg2) override;
  void resetFireDefaults() override;
  void resetSmokeColorDefaults() override;
  void resetSmokeOpacityDefaults() override;
  void setClientValue(void* value) override;
  void* getVolumeShaderForOwner(void* ownerKey) override;
  void* getClientValue() override;
  // The variant's mixin.
  virtual KyxScriptingIfaceMax* scriptingInterface() = 0;

  RendComponentMaxGUI* rendComp() { return static_cast<RendComponentMaxGUI*>(rendComponent); }
  SimComponentMax* simComp() { return static_cast<SimComponentMax*>(simComponent); }

  KyxObjMaxSOC* ownerCommunicator = nullptr;

 protected:
  // The variant: its default node name and kind. The fire/smoke and combined simulators share their render
  // defaults, scene lights in the GPU preview and the floating render-settings dialog.
  struct Traits {
    const MCHAR* nodeName;
    Kind kind;
  };

  explicit BaseSimObjMax(const Traits& traits);
  // Steps 3 to 8 of construction, once the variant's mixin exists: the components are the variant's.
  void construct(RendComponentMaxGUI* rend, SimComponentMax* sim, bool loading);
  void SetReference(int i, RefTargetHandle rtarg) override;
  // The variant's creation procedure.
  virtual BoxCMCB& boxCallback() = 0;

  Traits traits;

 private:
  static void onSpaceWarp(void* param, NotifyInfo* info);
  static void onSelectedPreDelete(void* param, NotifyInfo* info);
  void createRollouts(IObjParam* ip, bool editing);
};

// The status line's text: paused, or the steps of the frame and the frames of the run done.
KYXUtils::KyxString simulationStatusText(const char* nodeName, bool paused, double stepsPerFrame,
                                         double frameFraction, double total, int frameCount);
// (1 - total) x elapsed / total; -1 (no estimate) unless total is above 0.
double remainingSimTime(double total, double elapsed);
// t moved down to a whole frame (toward minus infinity).
TimeValue frameTime(TimeValue t);
// The simulator of a node, or null.
BaseSimObjMax* getSimObject(INode* node);
