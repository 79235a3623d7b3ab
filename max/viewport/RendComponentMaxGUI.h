// The simulator's render half: the blocks "Rend PB" and "preview PB" (references 0 and 2 of the simulator),
// name-keyed access to both, the cache frame shown at the current time and the flags that tell the viewport
// preview what to gather again. Preparing render data, the GPU preview and meshing come with the viewport
// preview; until then the component keeps their time-stamps and answers that it holds none.
#pragma once

#include <string>
#include <vector>

#include "cache/FrameBlend.h"
#include "cache/KestrixFrame.h"
#include "kyxutils/DistanceMeasurerHelperMax.h"
#include "kyxutils/KyxString.h"
#include "max/simulator/IVolumeShader3dsMax.h"
#include "max/simulator/KestrixComponentInterfaces.h"
#include "max/simulator/KestrixRendDataInterface.h"
#include "max/simulator/KestrixIds.h"
#include "max/simulator/KestrixParamsMax.h"
#include "max/simulator/PreviewGlobals.h"
#include "max/simulator/SimRolloutControls.h"
#include "max/simulator/ViewportDrawDelegator.h"
#include "max/simulator/PresetTable.h"
#include "max/viewport/KestrixCurveControlExpand3dsMax.h"
#include "max/viewport/KestrixViewportRenderer.h"
#include "max/viewport/RendComponentMaxBase.h"
#include "platform/host/IParamMap2.h"
#include "platform/host/Interface.h"
#include "platform/host/ParamBlockDesc2.h"
#include "platform/host/RenderItems.h"
#include "platform/host/TabDialog.h"
#include "shading/KestrixVolumeRenderLUTholder.h"

class BaseObjMax;
class GraphicsWindow;
class INode;
class IVolumeShader3dsMax;
class KestrixParticleBaseMax;
class Mesh;
class KestrixPreviewRendererBase;
class MTGatherPreviewVoxels;
class PreviewDataReader;
struct RendComponentParticles;
struct PreviewChannelParams;
struct PreviewGeneralParams;
struct StreamlineParams;
class ViewportPreviewData;
class RenderInstanceMax;
class ViewExp;
class Mesher;
class MesherCamera;
class MesherParamsMax;
class MeshTreeMaxNode;
class DisplacementFade;

// The settings of the viewport preview's smoothing: (threshold, second value, noise) for temperature, smoke,
// colour, fuel and velocity, then whether each is smoothed.
struct SmoothingSettings {
  float smoothtemp[3], smoothsmoke[3], smoothuvw[3], smoothfuel[3], smoothvel[3];
  uint8_t enablesmoothtemp, enablesmoothsmoke, enablesmoothuvw, enablesmoothfuel, enablesmoothvel;
};

class RendComponentMaxGUI : public KestrixRendDataInterface,
                            public RendComponentMaxBase,
                            public KestrixViewportRenderer::Owner {
 public:
  class ValidatorRend;
  class ParamChangeAccessor;
  class FloatDlg;
  // The velocity streamlines as a spline item of the host's retained display.
  class StreamlinesRenderItem : public MaxSDK::Graphics::SplineRenderItem {
   public:
    explicit StreamlinesRenderItem(RendComponentMaxGUI* component) : component(component) {}
    // With a loaded frame and a live view, new streamlines of the preview data become the line list and are
    // marked taken; without them the lines are cleared.
    void realize(bool liveView);
    RendComponentMaxGUI* component;
  };
  using ClassicGPUPreviewMaxWindow = ::ClassicGPUPreviewMaxWindow;
  // A new time: the floating dialog's rollouts show their animated values at it.
  class TCC : public TimeChangeCallback {
   public:
    explicit TCC(RendComponentMaxGUI* component) : component(component) {}
    void TimeChanged(TimeValue t) override;
    RendComponentMaxGUI* component;
  };

  static constexpr int kMaxRollouts = 7;
  // State-word bits 0 and 1: new frame data for the classic and for the Nitrous preview.
  static constexpr DWORD kStateNewFrameData = 0x3;
  // Preview-change flags.
  static constexpr int kPreviewChangeVoxels = 1;
  static constexpr int kPreviewChangeParticles = 2;
  static constexpr int kPreviewChangeForces = 4;
  // Cache kind of the path the preview reads.
  static constexpr int kPreviewCacheKind = 100;

  explicit RendComponentMaxGUI(BaseObjMax* owner);
  ~RendComponentMaxGUI() override;

  // 0 "Rend PB", 1 "preview PB".
  int NumParamBlocks() override { return 2; }
  IParamBlock2* GetParamBlock(int i) override { return i == 0 ? rendPB : i == 1 ? previewPB : nullptr; }
  const MCHAR* GetClassName() const { return u"ReferenceMaker"; }
  // The shader kind: the atmospheric effect's class, by which callers know a volumetric simulator's
  // component.
  Class_ID ClassID() override { return KestrixIds::kAtmosClassId; }

  // KestrixRendComponentInterface.
  KestrixParams* getParams() override { return this; }
  void* getRenderableInterface() override { return static_cast<KestrixRenderable3dsMaxInterface*>(this); }
  // The embedded particle object and the Particle Flow placeholders (0 system, 1 group, 2 action list).
  void* getParticleObject() override;
  BaseInterface* getParticleObjectExt() override;
  BaseInterface* getDummyPF(int which) override;
  DWORD& state() override { return stateWord; }
  void setContainerGrid(int nx, int ny, int nz, float cellSize) override;
  void syncAtmosSettings() override { takeAtmosSettings(); }
  // Loads the cache frame of t with the load type (0 normal, 1 never refused, 2 without the particle and
  // velocity warnings, 3 without the read-failure messages) and tells the preview and the mesher of new data.
  FrameLoadResult loadCacheFrame(TimeValue t, int type) override;
  KestrixFrameData* getCurrentFrame() override { return frame.currentFrame; }
  int getCacheFrameNumber(double time, bool flag) override;
  void releaseRenderData() override {}
  void releaseCurrentFrame() override;
  void deletePreviewData() override {}
  void redrawRollouts(bool onlyAnimated) override;
  void closeRollouts() override;
  void updateRendDlg(TimeValue) override {}
  // The debugging read-outs of every open rollout whose block picks a voxel and a particle.
  void updateDebugText(TimeValue t) override;

  // KestrixRendDataInterface.
  bool prepareShaderData(IVolumeShader3dsMax* shader, TimeValue t, bool updateTables, bool markGridMaps,
                         uint16_t options) override;
  BaseObjMax* ownerObject() override { return owner; }
  TimeValue loadedFrameAt() override { return loadedFrameTime; }
  void forgetLoadedFrame() override { loadedFrameTime = kNoTime; }
  ParamMap2UserDlgProc* makeRolloutPanel(int map) override;
  void showChannelMapping(HWND window) override;
  PresetManager::PresetTable& renderPresetTable() override { return presetTable; }
  TimeValue meshBuildTime() override { return meshTime; }
  TimeValue gizmoUpdateTime() override { return displacementTime; }
  bool isRenderingActive() override { return renderingActive != 0; }

  // KestrixParams: the first of "Rend PB" and "preview PB" that knows the name.
  ParamID findParam(const char* name, IParamBlock2*& block) override;
  // The host exposure control's physical scale at t; 1500 without a tone operator.
  float getLegacyCurveScale(double time) override { return getHostFrameValue(time); }
  float getHostFrameValue(double time);
  // The smoke's opacity per unit length: 1 when "alphaunitscale" is off, else the reciprocal of the mean cell
  // size of the loaded frame (or of the empty grid) times "basedensityscale".
  float getDensityScale(KestrixFrameData* frame) override { return (void)frame, getOpacityUnitScale(); }
  float getOpacityUnitScale();

  // The settings of the plug-in's atmospheric effect ("Atmos PB") copied into the render parameters; the
  // effect gets the gamma power and its probabilistic settings.
  void takeAtmosSettings();
  // A message that the user can mute per simulator by its number in "dontshow"; level 0 information,
  // 1 warning, 2 error. What the box answers (2 when nothing could be shown).
  int showMessage(const char* text, int number, int level, const char* helpText = nullptr,
                  const char* secondText = nullptr, int countdown = -1);
  // Shows message `number` again; nothing for a negative number.
  void unmuteMessage(int number);
  // Whether a host render of the simulator that is not a material-editor render runs while the component
  // renders: the only case in which loads of other times are refused.
  bool inProductionRender() const;
  virtual bool isPresetParam(const char* name);
  // Block 0 ("Rend PB") or 2 ("preview PB") back to its defaults; filtered: only the parameters that take
  // part in presets. The render block then gets its default shading curves. Any other block number: nothing.
  void resetParamBlockDefaults(int block, int filtered) override;
  // The fire, smoke colour and smoke opacity rollouts back to their defaults, for all four sources.
  void resetRenderDefaults();
  // Flags of convertCurveToBezier besides the curve editor's axis styles (a logarithmic y with 0x10).
  static constexpr int kCurveMonotone = 4;
  static constexpr int kCurveFlatEnds = 0x20;
  static constexpr int kCurveSampledTangents = 0x40;
  // Rewrites a table of plain points (x, y, 0) as Bezier triples (in-handle, key, out-handle): the handles
  // follow a spline through the points, with kCurveMonotone one that never overshoots; kCurveFlatEnds levels
  // the outer handles; kCurveSampledTangents takes the slopes from samples around each point.
  void convertCurveToBezier(const char* name, int flags);
  // Render presets ("REND_PRESET" sections) of the owner's render parameters. The load is one undo step; the
  // load and the save answer their error text, empty on success (a failed load changes nothing).
  KYXUtils::KyxString loadRenderPreset(const char* path) override;
  KYXUtils::KyxString saveRenderPreset(const char* path) override;

  // The upgrade step of the render parameters for one version of an older scene.
  virtual void updateNodeVersion(int version, BaseObjMax* object);
  // The shortest sequence pattern of the cache files that begin with path (".ekv" first, then ".f3d", then
  // ".vdb"); "" for a path macro, a path that already names its extension, or no such file.
  static KYXUtils::KyxString completeCachePath(const char* path);

  // Variant settings.
  PlaybackSettings getPlaybackSettings(TimeValue t) override;
  virtual SmoothingSettings getSmoothingSettings();
  // Hands the smoothing settings and the blending mode to the frame holder; true when what is smoothed
  // changed (the current frame was then read again).
  bool updateFrameSmoothing(uint32_t blending);
  // The nine values of a preview load at t.
  void getFrameLoadSettings(TimeValue t, FrameLoadSettings& settings) override;
  bool hasGridPreviewChannel();

  // The rows "Liquid", "Splashes", "Mist", "Foam" of the particle-preview list, each added once.
  void initParticlePreviewDefaults();
  // A new light goes to the GPU preview's lights while lights are included.
  void addPreviewLight(INode* node);
  void removePreviewLight(INode* node);

  // The component's shading tables at a time, from its curves and gradients: fire colour (and fire opacity
  // under "fire_opacity_mode" 2), smoke colour, smoke opacity.
  void buildEmissionTablesAt(double time) override;
  void buildDiffuseColorTableAt(double time) override;
  void buildTransparencyTableAt(double time) override;

  // The render hooks.
  void onRenderBegin(bool hooksActive) override;
  void onPreRenderFrame(TimeValue t) override;
  void onRenderFrame(double time, bool motionBlurGiven, int motionBlurOn, int start, int end) override;
  void onRenderFrameEnd() override;
  void onRenderEnd() override;
  // The five render notifications with this component as their parameter; unregistering also gives back
  // what a render in progress took (hidden ocean instances, the effect's entries, the shaders).
  void registerRenderNotifications();
  void unregisterRenderNotifications();
  // Called at the end of render begin; true. The variants adjust their render settings here.
  virtual bool adjustRenderBegin() { return true; }
  // The simulation a render paused goes on.
  void resumeSimulationAfterRender();
  // Whether standard lights stand in for the fire of the simulator seen through a node.
  bool shouldGenerateFireLights(INode* node);

  // The render half's reaction to a change of its blocks; always success.
  RefResult notifyRefChanged(RefTargetHandle target, RefMessage message);
  // The viewport preview: the particle systems of the frame as coloured points ("prv_particles", one row of
  // "prv_prt_name" per system), thinned by the preview stride cubed; false when it stopped for lack of memory
  // or raised "prv_dwnsmp" because a system took too long.
  virtual bool gatherPreviewParticles(INode* node, TimeValue t, GraphicsWindow* gw, bool interactive,
                                      const PreviewCursorRay& ray);
  virtual bool gatherPreviewVoxels(TimeValue t, GraphicsWindow* gw, PreviewDataReader* reader,
                                   const Matrix3& objectTM, bool noCache, bool interactive,
                                   const PreviewCursorRay& ray);
  // The preview row of the frame's particle system systemIndex among names (the rows' names, in row order);
  // a system not among them gets a new row, red with colour scale 100, its name appended to names, and the
  // particle object's tables are emptied. -1 for a system without a name.
  int previewEntryOfSystem(int systemIndex, KestrixParticleBaseMax& particleObject,
                           KestrixFrameData* frameData, std::vector<std::string>& names);
  // Writes back at t what the automatic ranges of a gathering changed: for each channel shown in the new
  // record, both thresholds when either differs from the old record (temperature with "prv_plank_t"); the
  // downsampling when it changed; with streamlines on in the new record, their thresholds likewise.
  void storePreviewAutoRanges(TimeValue t, int newDownsample, int oldDownsample,
                              const PreviewChannelParams& newRanges, const PreviewChannelParams& oldRanges,
                              const StreamlineParams& newStreamlineRange,
                              const StreamlineParams& oldStreamlineRange);
  // Whether the particle preview must be gathered again: the stamps of its settings, of the displacement
  // settings and of the systems' rows against the stored ones (and, with displacement on, another time); the
  // new stamps are stored. count gets the points the shown systems need for the downsample.
  bool particlePreviewChanged(KestrixFrameData* frameData, TimeValue t, int downsample, int sectionAxis,
                              int64_t& count);
  // The voxel preview's three records at the display time, per simulator kind: channels, general settings,
  // then fuel and black-body colours.
  virtual void readPreviewParams(TimeValue t, PreviewGeneralParams& general, PreviewChannelParams& channel,
                                 StreamlineParams& streamline);
  // "prv_dwnsmp" clamped to 0 .. 100, plus one.
  int getPreviewStride(TimeValue t);
  // The section's grid axis and level for a frame transform (3 x 4 rows): -1 and 0 without "prv_sect"; an
  // axis outside 0 .. 2 as read.
  void getPreviewSection(const float* frameTransform, int& axis, int& level);
  // The boxes of the channels of the frame at t.
  virtual void drawChannelBoxes(TimeValue t, ViewportDrawDelegator& drawer, int gridCells);
  // The Nitrous GPU preview of a display time, while "gpu_viewport" is on: makes the render item on a device
  // of feature level 30 or 50 (false on any other, with no item), loads the frame (false without one, the
  // item emptied) and, while the Nitrous data is stale (state bit 1), stages the preview grid, the gathered
  // values, the tables and the settings in the item for its next Realize. True otherwise.
  virtual bool prepareGPUViewport(TimeValue t);
  // Not while `prv_avonly` is on and the viewport is not the active one, nor while `show_only_sel` is on and
  // the node is not selected.
  bool isShownInView(ViewExp* vpt, INode* node) override;
  // Takes a reference to the item and gives back the one held.
  void setGpuPreviewItem(KestrixViewportRenderer* item);
  // The component's viewport items (the Nitrous GPU preview item and the streamline item) are given back to
  // the host: all of them, or with onlyLost those whose device lost its resources. The GPU preview item is
  // made again by the next preparation.
  void releaseViewportItems(bool onlyLost);
  // The classic GPU preview of the node at t: loads the frame, sets the current volume visualisation's world
  // matrix, settings and lights, and uploads the volume when the frame is new or the classic preview's data
  // is stale (state bit 0). False when there is nothing to draw (no visualisation, node or frame). When the
  // upload's arrays cannot be had, the previous volume stays and the next preparation tries again.
  bool prepareClassicGPUPreview(INode* node, TimeValue t);
  // The preview lights of a renderer: every light of "gpu_lightnodes" that is on, as colour times intensity
  // and its direction in cell coordinates; one white light far at (100000, -100000, 100000) when none is.
  // Without a loaded frame there are no lights.
  void setupPreviewLighting(INode* node, TimeValue t, KestrixPreviewRendererBase* renderer);
  void setupPreviewLighting(INode* node, TimeValue t, KestrixPreviewRendererBase& renderer) override {
    setupPreviewLighting(node, t, &renderer);
  }
  // The classic preview's images of count frames from startTime, named by the simulator's GPU-preview path
  // (path kind 102, as PNG, with the frame number); nothing without the preview's device, for a count below
  // 1, or for an owner that is no simulator.
  void saveGPUPreviewFrames(TimeValue startTime, int count, bool showProgress) override;
  // The streamline item, made on first need; the component holds a reference.
  StreamlinesRenderItem* getStreamlinesItem();

  // The index of the particle system selected in the Preview rollout's list; -1 none.
  int selectedPreviewParticleSystem = -1;
  // Set while the component fills the particle preview's face parameters itself.
  bool fillingParticleFaces = false;

  // Mode 5 renders an infinite ocean: each node of the simulator is offered static default geometry unless
  // its user property "Lumo_Mesh_Geometry" already says 0.
  void askForStaticOceanGeometry();
  // Sets preview-change flags (what a parameter change asks the viewport preview to gather again).
  void markPreviewChanged(int changeFlags) { previewChangeFlags |= changeFlags; }
  // The next display prepares everything anew: both GPU previews get new frame data, the mesh is built again,
  // the particle preview gathers again, and "gpu_viewport" and "showmesh", when on, are switched off and on
  // so that the host rebuilds what hangs on them. On each new simulated frame and when a simulation stops.
  void invalidatePreview() override;
  void invalidateRenderData() override;
  void invalidateMesh() {
    if (mesh) meshTime = kNoTime;
  }
  // The empty grid's cell count of axis 0, 1, 2 at t, clamped to 1..10000; 0 for any other axis.
  int getEmptyGridSize(int axis, TimeValue t = 0) override;
  // ln of the smoke's transmittance per unit ("smoketransp", or 1 minus it under "transpmode"), at least
  // 1e-6, scaled by the opacity unit scale and the span of the smoke opacity's channel range.
  float smokeTransmittanceLog(TimeValue t);
  // The fire curves (emission power and colour), the smoke colour ramp and the smoke opacity curve of one
  // "based on" source (0 temperature, 1 smoke, 2 speed, 3 fuel) back to their defaults; -1: of all four, and
  // the parameters that go with them.
  void resetFireDefaults(int source);
  void resetSmokeColorDefaults(int source);
  void resetSmokeOpacityDefaults(int source);

  // The built-in render presets of this component's preset menu.
  PresetManager::PresetTable presetTable;

  IParamMap2* findRollout(MapID id);
  bool addRollout(IParamMap2* map);

  // The floating "Volumetric Render Settings" dialog with the fire, smoke colour and smoke opacity rollouts;
  // nothing when it is open already. The Rendering rollout's button that opens it is disabled while it is.
  void openRendDlg();
  // Closes it, remembering which rollouts were open and where it stood; nothing when it is not open. The
  // open flag is the caller's: the person's closing clears it, the command panel's closing keeps it.
  void closeRenderDialog();
  // The value ranges of the open dialog's curve controls from the loaded frame.
  virtual void refreshRolloutRanges();
  void frameChanged() override { refreshRolloutRanges(); }
  // The open dialog's rollouts show the block again after a change of parameter id; so does the Rendering
  // rollout's enabling.
  void updateRendDlgRollouts(ParamID id);
  // The rollout (fire, smoke colour, smoke opacity map) whose curve or gradient a parameter is a table of; -1
  // for any other parameter.
  static int curveRolloutOf(ParamID id);
  // Dialog items of the floating dialog and of the Rendering rollout.
  static constexpr int kRendDlgResource = 110;
  static constexpr int kRendDlgIcon = 140;
  static constexpr int kVolumetricOptionsButton = SimRolloutControls::IDC_REND_VOLUMETRIC_OPTIONS;

  IParamBlock2* rendPB = nullptr;
  IParamBlock2* previewPB = nullptr;
  IParamMap2* rollouts[kMaxRollouts] = {};
  ITabbedDialog* rendDlg = nullptr;
  FloatDlg* rendDlgProc = nullptr;
  // The dialog's fire, smoke colour and smoke opacity rollouts and whether each was open when it closed.
  IParamMap2* rendDlgMaps[3] = {};
  uint8_t rendDlgRolloutOpen[3] = {1, 0, 0};
  // Where the dialog stood when it closed (left, top); -1 before it first closed.
  int rendDlgPos[2] = {-1, -1};
  bool rendDlgOpen = false;
  // Per rollout kind (fire, smoke colour, smoke opacity): made when the rollout first closes.
  CurveEditorPlacement* editorPlacement[3] = {};
  void* clientValue = nullptr;
  bool previewReadsCache = false;
  // The effect's view of each shader of the list, in the same order; made and deleted with the shaders.
  KYXUtils::KyxArray<RenderInstanceMax*> renderInstances;
  bool motionBlurOn = false;
  // Set while a render holds the owner's running simulation paused.
  bool simulationPausedForRender = false;
  // How many velocity warnings the component gave (muted or not).
  int velocityWarnings = 0;
  int previewChangeFlags = 0;
  KestrixViewportRenderer* gpuPreviewItem = nullptr;
  StreamlinesRenderItem* streamlinesItem = nullptr;
  // The voxel preview and its gathering job, made on first need.
  ViewportPreviewData* previewData = nullptr;
  MTGatherPreviewVoxels* voxelJob = nullptr;
  TCC timeChangeCallback{this};
  // Tells the host's merging of spline items this component's streamlines apart.
  int streamlineKey = 0;
  // The render-time container view's grid.
  int containerGrid[3] = {1, 1, 1};
  float containerCellSize = 1.0f;
  // The particle object, its Particle Flow placeholders and the particle preview; made with the component.
  RendComponentParticles* particles = nullptr;

  // The simulator's mesh (the liquid surface, an iso-surface of a grid channel or an ocean) in the owner's
  // host mesh, for the viewports and the renderers.
  class MeshCache;
  class MTVoxelizeTextureMax;
  // Builds the mesh for t unless a build is under way already (a nested request returns at once); 0.
  int updateMeshGuarded(INode* node, TimeValue t, bool releaseFrame);
  // Builds or updates the host mesh for t when it is needed and not current; always 0.
  int buildMesh(INode* node, TimeValue t, bool releaseFrame);
  // This component's mesher settings for a frame: the render parameters (floats at the frame time, switches
  // at time 0) and the grid of the frame or of the empty container.
  void readMesherSettings(INode* node, TimeValue frameTime, bool rendering, bool fullDetail,
                          KestrixFrameData* frameData, MesherParamsMax& settings) override;
  // The camera of the view-dependent ocean detail; null without a production renderer.
  MesherCamera* createMesherCamera(TimeValue t, bool fullDetail, MesherParamsMax& settings) override;
  // The grid the mesher extracts the surface from; false when it cannot be had. motion is set when the
  // source moves and the mesh is rendered.
  bool prepareMesherGrid(MesherParamsMax& settings, KYXUtils::KyxArray<float, int64_t>& grid, INode* node,
                         TimeValue t, float motionBlurTime, bool rendering, bool sameFrame, bool& motion);
  // The velocity of the liquid at a grid point, in grid units per second, including the grid's own motion.
  LmUtils::Vector getVelocityAt(const LmUtils::Vector& p);
  // Grid to world at t: the last build's grid in its node (the given one, else the first instance) at the
  // node's transform of t; the identity before any build.
  LmUtils::Transform gridToWorldAt(TimeValue t, INode* node = nullptr);
  // The host mesh without faces and vertices.
  void clearMesh();
  // Frees the mesher, the mesh cache, the voxelisation job and the settings of the last build.
  void releaseMeshBuilding();
  // Evaluates "stex" at every cell of the settings' grid into grid; true also without a texture (the grid
  // stays empty then).
  bool voxelizeSurfaceTexture(MesherParamsMax& settings, KYXUtils::KyxArray<float, int64_t>& grid, INode* node,
                              TimeValue t);
  // State bit 6: a mesh build is under way.
  static constexpr DWORD kStateMeshBuild = 0x40;
  Mesher* mesher = nullptr;
  MeshCache* meshCache = nullptr;
  MTVoxelizeTextureMax* voxelizeJob = nullptr;
  // The settings of the last build (owned).
  MesherParamsMax* meshSettings = nullptr;
  DisplacementFade* displacementFade = nullptr;
  // Remembers which fade object's mesh the fade record's measurer holds.
  KYXUtils::DistanceMeasurerHelperMax fadeObjectHelper;
  // Brings the fade record's measurer to the "fadeobj" node at t, or releases it (no record: nothing).
  void updateFadeObjects(TimeValue t) override;
  MeshTreeMaxNode* gizmoTree = nullptr;
  // Set when the renderer asks for a sub-frame of the frame that is loaded without browsing the cache.
  uint8_t skipBrowse = 0;
  float motionBlurMultiplier = 1.0f;
  float meshMotionBlurTime = 0.0f;
  // Threads of the mesher and the mesh cache; -1 the default.
  int meshThreads = -1;

 private:
  // Upgrade steps 6 (the emission curve of the "based on" source as 20 even keys), 15 (emission curves in
  // physical units) and 24 (curves into their current tables).
  void resampleEmissionCurve();
  void upgradeEmissionUnits();
  void upgradeTableLayout();
};

// The floating dialog's page procedure: the person's closing of the dialog closes it for good.
class RendComponentMaxGUI::FloatDlg : public ITabDialogProc {
 public:
  explicit FloatDlg(RendComponentMaxGUI* component) : component(component) {}
  INT_PTR dialogProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
  RendComponentMaxGUI* component;
};

// Accepts a simulator node (its object has a render component) or a particle-system node; refuses an empty
// value, anything that is not a scene node and a node of any other object.
class RendComponentMaxGUI::ValidatorRend : public PBValidator {
 public:
  BOOL Validate(PB2Value& v) override;
};

// Keeps the channel mapping and the input pattern in step with the input paths.
class RendComponentMaxGUI::ParamChangeAccessor : public PBAccessor {
 public:
  void Set(PB2Value& v, ReferenceMaker* owner, ParamID id, int tabIndex, TimeValue t) override;
};

// Brings a shader of the component to time t: loads the frame, reads the render settings into the shader,
// rebuilds missing tables when asked, sets the grid and node transforms. False when there is no shader, it
// was prepared for t already, or the render settings could not be read (the render is then stopped once).
bool prepareRenderData(RendComponentMaxGUI* component, IVolumeShader3dsMax* shader, TimeValue t,
                       bool updateTables, bool markGridMaps, uint16_t options);

// The process-wide list of the ocean simulators of a render (every visible, renderable instance of a
// simulator in "rendMode" 5), made when the render starts and emptied when it ends.
struct OceanMergeEntry {
  RendComponentMaxGUI* component;
  INode* node;
  int priority;
};
KYXUtils::KyxArray<OceanMergeEntry>& oceanMergeList();
// Every component's render start makes the list again; an instance that an earlier start took out of the
// render (an ocean's instances beyond its first) still counts, so the list is the same whatever the order of
// the starts.
void collectOceanMergeList();
void clearOceanMergeList();
// Whether a render start took the node out of the render as one of its ocean's further instances.
bool isOceanInstanceTakenOut(const INode* node);

// The render component of a node's simulator, or null.
RendComponentMaxGUI* getRendComponent(INode* node);
RendComponentMaxGUI* getRendComponent(ReferenceMaker* object);
