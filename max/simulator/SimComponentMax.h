// The simulator's simulation half: the block "Sim PB" (reference 1 of the simulator), name-keyed access to
// it, the grid it describes (cell counts, box, expansion limits, box sizes, channel mask, memory) and the
// command-panel rollouts that show it. The run itself (solver, simulation threads) is driven by the run
// control; until a run exists the component answers as a simulator that is not simulating.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "cache/KestrixFrame.h"
#include "kyxutils/DistanceMeasurerHelperMax.h"
#include "kyxutils/KyxArray.h"
#include "kyxutils/KyxString.h"
#include "max/simulator/CBaseComponent.h"
#include "max/simulator/DizavErudodevuDiz.h"
#include "max/simulator/KestrixComponentInterfaces.h"
#include "max/simulator/KestrixParamsMax.h"
#include "max/simulator/MAXScriptEditor.h"
#include "max/simulator/NumaNodeInfo.h"
#include "max/simulator/PresetTable.h"
#include "max/simulator/ViewportDrawDelegator.h"
#include "platform/host/IParamMap2.h"
#include "platform/host/ParamBlockDesc2.h"
#include "sim/core/bodies/ActiveBodySolverInterface.h"
#include "sim/core/solver/ResimSettings.h"

namespace LmUtils {
class ProcessorNodeTable;
}

class ActiveBodiesObject;
class BaseObjMax;
class FluidCoreBase;
class INode;
class MeshDistanceMeasurer;
class Object;
class Texmap;
class KestrixRendDataInterface;
class SceneRigidBody3dsMax;
class SimThreadSynchronizer;

class SimComponentMax : public KestrixSimComponentInterface, public KestrixParamsMax {
 public:
  // Keeps the cell counts and expansion limits in step with the box sizes (see the accessor's Set).
  class ParamChangeAccessor : public PBAccessor {
   public:
    void Set(PB2Value& v, ReferenceMaker* owner, ParamID id, int tabIndex, TimeValue t) override;
  };

  // The link from a run back to the object that owns the component.
  class SimOwnerCommunicator {
   public:
    virtual ~SimOwnerCommunicator() = default;
    // kind 0 with a time: progress of the run at that time.
    virtual void update(int kind, TimeValue t) = 0;
  };

  // Bit 0 of flags: the cell-size change is rewriting the counts and limits.
  static constexpr int kUpdateGuard = 0x1;
  static constexpr int kMaxRollouts = 10;

  explicit SimComponentMax(BaseObjMax* owner);
  ~SimComponentMax() override;

  // The component's one block: the simulation parameters.
  IParamBlock2* GetParamBlock(int i) { return i == 0 ? simPB : nullptr; }

  // KestrixSimComponentInterface.
  KestrixParams* getParams() override { return this; }
  bool isRunning() override;
  void stopSim() override;
  // The host side of a stop: nothing while nothing runs.
  void onStopSim();
  void redrawRollouts(bool onlyAnimated) override;
  void closeRollouts() override;

  // KestrixParams: the parameter in "Sim PB"; (null, 0) when the block does not know the name.
  ParamID findParam(const char* name, IParamBlock2*& block) override;
  // kind 1 only: selective 0 resets the whole block; otherwise every parameter that takes part in presets.
  void resetParams(int kind, int selective);
  void resetParamBlockDefaults(int block, int filtered) override { resetParams(block, filtered); }
  // False for a name excluded from simulation presets.
  virtual bool isPresetParam(const char* name);
  // Simulation presets ("SIM_PRESET" sections) of a simulator object; "$(dir)" in the path is the scene's
  // folder. The load is one undo step; the load and the save answer their error text, empty on success (a
  // failed load changes nothing).
  static KYXUtils::KyxString loadSimPreset(Animatable* simulator, const char* path);
  static KYXUtils::KyxString saveSimPreset(Animatable* simulator, KYXUtils::KyxString& error, const char* path);

  // The dialog procedure of one of the component's own rollouts (kMapSimulation, kMapDynamics,
  // kMapSceneInteraction, kMapGrid of SimBlocks.h); null for another map. The panels live with the run
  // control (SimRollouts.cpp); node is what the Simulation rollout's run buttons act on.
  static ParamMap2UserDlgProc* createPanel(SimComponentMax* sim, int map, INode* node, bool fireSmoke);

  // The simulator's script at a moment of the run (ScriptHooks: 0 begin, 1 end, 2 step, 3 new frame); begin
  // calls OnSimulationBegin only for a fresh start. Nothing without a node or while "use_script" is off.
  void runScriptHook(INode* node, int kind, bool begin);

  // The upgrade step of the simulation parameters to one version (run control ui, SimParamUpgrade.cpp): the
  // parameters whose meaning or unit changed at that version are converted; most versions need nothing.
  virtual void upgradeParams(int version, BaseObjMax* object, KestrixRendComponentInterface* rend);

  // Variant questions.
  virtual bool isLiquid() { return false; }
  virtual bool isLiquidGridResim() { return false; }
  virtual bool isLiquidSolver() { return false; }
  virtual bool isExcludedNode(INode* simNode, ReferenceTarget* object) {
    (void)simNode, (void)object;
    return false;
  }

  // Grid geometry. Cell count of axis 0, 1, 2 at t: clamped to 1..10000, and even for a FLIP liquid.
  int getGridCells(int axis, TimeValue t);
  // Counts scaled by scale (at least 1 cell each), the cell size divided by it (at least 1e-6).
  void getScaledGridCells(TimeValue t, int* counts, float& cellSize, float scale);
  // x-, y-, z-, x+, y+, z+ in cells; zeros unless the grid is adaptive with a maximum expansion.
  void getExpansionLimits(TimeValue t, int* limits);
  // The expansion limits, cut to what the camera of "grid_fit_camera" sees when "usegridfitcamera" is on;
  // nodeTm places the grid (the simulator node's transform at t).
  void getAdaptiveLimits(const Matrix3& nodeTm, TimeValue t, float cellSize, int* limits);
  // Minimum x, y, z, maximum x, y, z in object space, widened by limits when given; answers the maximum z.
  float getGridBox(TimeValue t, float* box, const int* limits);
  // "boxsz", "boxszlimneg", "boxszlimpos" from the counts, limits and cell size.
  void updateBoxSize();
  // Object space to cells for a fresh run (3 x 4).
  void computeDefaultGridTransform(float* transform);
  // At a run's start and before every step: the world-to-grid transform from the node's object transform (the
  // identity without a node) and, with a running core, its wall conditions per axis.
  void updateGridFromNode(INode* node, TimeValue t);
  // Channels the grid keeps.
  unsigned getGridChannelMask(unsigned& mask);
  // The grid's storage: the running core's cells, else the cell counts at t, times the bytes a cell of this
  // grid takes; twice that for an adaptive grid that does not reserve its storage up front.
  void getVoxelMemory(TimeValue t, int64_t& bytes, int64_t& voxels);
  // Draws the grid box, the expansion box and the preview section through the viewport's delegator; mode is
  // the display's `gridcells` switch (the box's cell marks).
  void drawGrid(TimeValue t, ViewportDrawDelegator& drawer, int mode);
  // The output path follows the scene file's name or folder.
  bool isOutputPathSceneRelative();
  void getResimSettings(ResimSettings& settings, TimeValue t);
  // The time being simulated: the frame's time, and within it the core's progress through the frame.
  TimeValue getSimTime();
  // The start and stop times of a run in ticks.
  void getStartStopTimes(TimeValue& start, TimeValue& stop);

  // Run control, on the host's main thread. startSim starts a run of this simulator on node: fresh (empty
  // cachePath, no restoreFrame), from a given cache file (cachePath) or from the backup frame at or before
  // restoreFrame (a frame number; 0x80000000 for none). Failures are shown to the user; those a script caller
  // should raise are also written to error. True when the run is going.
  bool startSim(INode* node, const KYXUtils::KyxString& cachePath, int restoreFrame, KYXUtils::KyxString& error);
  // Counted: every pause needs its resume before the simulation threads go on.
  void pauseSim();
  void resumeSim();
  // False refuses the start (error holds why); each kind adds its own checks after these.
  virtual bool checkBeforeStart(INode* node, bool restore, bool load, const ResimSettings& settings,
                                KYXUtils::KyxString& error);
  // Destroys the open rollouts' parameter maps.
  void destroyRollouts();
  // How many simulation threads a run gets ("maxthreads" within the selected NUMA nodes' processors).
  int getSimThreadCount();
  // The thread object stops the threads and deletes the core; the component forgets it.
  void releaseCore();
  // A start that fails once the core exists: the message (none when null), the core released and, when the
  // start had taken it, the single-run lock given back.
  void failStart(const char* text, bool heldLock);

  // The running core's settings from the parameters (run control); only while a core exists. initial: the
  // set-up at a run's start, which alone fixes the cell size, the frame duration and preallocation.
  void setSolverParams(bool initial);
  void setSolverParamsCommon(bool initial, TimeValue t, bool liquid);
  void setSolverParamsFireSmoke(TimeValue t);
  void setSolverParamsLiquid(TimeValue t);
  void setSolverParamsResimAdaptGrid(bool initial, TimeValue t);
  // The resimulation's frame-duration factor at a time; -1 without a core.
  float timeBendFactor(TimeValue t);

  // The main thread's side of a step and of a frame; each handler releases the simulation thread that posted
  // its event unless the run stopped. Before a step: the grid follows the node.
  void notifyPreNewStep();
  // At a step: the scene at the step's time (grid, parameters, bodies, sources, forces, texture maps).
  void onNewStep();
  // The Active Bodies clones the step's body update asked for.
  void processActiveBodyClones(TimeValue t);
  // A body's simulation settings onto its clone.
  void copyBodyToClone(INode* node, SceneRigidBody3dsMax* original, SceneRigidBody3dsMax* clone, TimeValue t);
  // Active Bodies of a run (ActiveBodiesRun.cpp). The object the simulator names at t, when it uses one.
  ActiveBodiesObject* lookUpActiveBodies(TimeValue t);
  // At the start, once the core exists: the clone layer cleared (fresh or load start) or the pairs read again
  // (restore), the originals given back, the core handed the run's Active Bodies.
  void prepareActiveBodies(bool restore);
  // At the start, once the scene is converted: the solver that "ab_solver" chooses, with the settings.
  void startActiveBodySolver();
  // Each step: the settings of the step's time, or, when the object is gone, the run goes on without it.
  void updateActiveBodiesForStep(TimeValue t);
  // The object's settings as the run's solvers take them.
  void takeActiveBodyParams();
  // The run's solver finished and deleted; the core no longer reaches it.
  void releaseActiveBodySolver();
  // A frame is complete: write it, move the host's time, run the frame's hook, go on or stop.
  void onNewFrame();
  // simTime to the next frame; past the stop time the run stops, else the simulation thread goes on.
  void advanceFrame(TimeValue frameTime);
  // The grid gizmo (and for liquids the confinement geometry) for the running core at t; by kind, as
  // setSolverParams.
  void setSolverGeometry(TimeValue t);
  void setSolverGridGizmo(TimeValue t);
  // The core's particle export settings from "prt_expmask" (liquid and mixed kinds; fire/smoke has none).
  void setSolverExportMask();

  // Scene membership, built with the run control's scene bodies. A node takes part unless the kind excludes
  // its object, it is hidden while hidden nodes are excluded (an Active Bodies body stays), or the include /
  // exclude list says otherwise.
  bool isNodeIncluded(INode* simNode, INode* node);
  // Every node of the object takes part (also when it has none).
  bool areAllInstancesIncluded(INode* simNode, ReferenceTarget* object);
  // The source of a node when one of its included emitters meets the simulator's world box at time 0.
  ReferenceTarget* getSourceAffectingSim(INode* simNode, INode* node);

  // Shows a message with a "do not show again" box kept in bit messageBit of the "dontshow" table.
  int messageBoxDontShow(const char* text, int messageBit, int kind, const char* helpText = nullptr,
                         const char* helpLink = nullptr, int countdownSeconds = -1, int countdownResult = 0);

  // Rollout refreshes; nothing when the rollout is not open.
  void updateAdaptiveGridControls();
  void updateSimButtons();
  // The Simulation rollout's map given, as while it opens.
  void updateSimButtons(IParamMap2* map);
  void updateDynamicsControls();
  // The open rollout of a map id, or null.
  IParamMap2* findRollout(MapID id);
  // Keeps a rollout the simulator opened; false when all slots are taken.
  bool addRollout(IParamMap2* map);

  BaseObjMax* owner;
  IParamBlock2* simPB = nullptr;
  KestrixRendDataInterface* rendComponent = nullptr;
  SimOwnerCommunicator* ownerCommunicator = nullptr;
  IParamMap2* rollouts[kMaxRollouts] = {};
  // The simulation-script editor, a modeless window made at the first Edit.
  MAXScriptEditor scriptEditor{this};
  bool rolloutsShown = false;
  bool paramLoading = false;
  // While on, switching a particle system on offers no particle shader: a quick setup makes the shaders it
  // wants itself.
  bool muteParticleShaderCreation = false;
  int flags = 0;
  FluidCoreBase* solver = nullptr;
  // The run's synchroniser: the simulation-thread object below.
  SimThreadSynchronizer* synchronizer = nullptr;
  // The processor topology (refreshed at construction) and the NUMA nodes selected for simulation (every node
  // with processors at first); the thread object places the simulation threads by them.
  NumaNodeInfo numaNodes;
  KYXUtils::KyxArray<bool> numaSelected;
  // The simulation threads and the core of a run, with the run's dispatch timer.
  DizavErudodevuDiz simThreads;
  // The last dispatch timer identifier taken; 1 at load, so the first timer is 2. Never reset.
  static int timerCounter;
  // Enabled flag of each processor group for simulation, by group number; empty while none are recorded.
  std::vector<uint8_t> simProcessorGroups;
  // World space to cells of the running grid (3 x 4).
  float worldToGrid[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

  // The run's state that the step and frame handlers read and move on; the start sets it.
  // Bits of runFlags.
  static constexpr uint32_t kRunRunning = 0x2;
  static constexpr uint32_t kRunEditing = 0x4;
  static constexpr uint32_t kRunTimeChange = 0x8;
  static constexpr uint32_t kRunStopInTimeChange = 0x10;
  // An Active Bodies body that the step's body update found without a clone yet.
  struct ActiveBodyCloningData {
    INode* node;
    Object* object;
    SceneRigidBody3dsMax* body;
  };
  uint32_t runFlags = 0;
  // Ticks: the frame being simulated and the run's start.
  TimeValue simTime = 0;
  TimeValue startTime = 0;
  // The confinement geometry of foam, splashes and mist, with their measurers (owned).
  KYXUtils::DistanceMeasurerHelperMax confineHelpers[3];
  MeshDistanceMeasurer* confineMeasurers[3] = {};
  // The texture maps the step's scene set-up collected, updated at the step's time.
  KYXUtils::KyxArray<Texmap*> stepTexmaps;
  // Frames of the resimulation's time bend.
  int timeBendFrame = 0;
  // The frame a resimulation loads its input through.
  KestrixFrame previewFrame;
  KYXUtils::KyxArray<ActiveBodyCloningData> pendingClones;
  // The Active Bodies object of the run ("use_activeBodySolverNode", "activeBodySolverNode"), looked up again
  // at every step; null without one. The run's solver (owned by the run) is kept here too, so that an object
  // deleted during the run leaves no solver behind.
  ActiveBodiesObject* activeBodies = nullptr;
  // What the core reads of Active Bodies during the run: the object's settings as of the last step and the
  // run's solver. The run owns it, so the core never reads a deleted object.
  ActiveBodySolver activeBodyRun;
  TimeValue lastStepTime = 0;
  // The run's parameter log while "LOGGING"/"WriteLogPresets" is on; it remembers what it wrote, so each step
  // adds only the changes.
  std::unique_ptr<CBaseComponent::ParamLogMax> runParamLog;
  // The built-in presets of the component's preset menu.
  PresetManager::PresetTable presetTable;
  // The node of the one simulator that runs in the process; null while none does.
  static INode* runningNode;
};

// The component the MAXScript run functions act on; null while none is active.
void setActiveSimComponent(SimComponentMax* component);
SimComponentMax* getActiveSimComponent();

// Marks the calling thread as inside a run's event handler or simulation script hook while it lives: there
// the simulation threads wait for the main thread, so the solver may be touched. Scopes nest.
class SimCallbackScope {
 public:
  SimCallbackScope();
  ~SimCallbackScope();
  SimCallbackScope(const SimCallbackScope&) = delete;
  SimCallbackScope& operator=(const SimCallbackScope&) = delete;
};
bool insideSimCallbacks();

// The machine's processor count.
int getProcessorCount();
// The usable processors of the table's entries whose group the flags enable; 0 without flags or table.
int getSimProcessorCount(const std::vector<uint8_t>& enabledGroups, const LmUtils::ProcessorNodeTable& table);
// The same over the machine's own topology, read once.
int getSimProcessorCount(const std::vector<uint8_t>& enabledGroups);

// Every open rollout of the map's block may enable its controls: the adaptive-grid ones of the Grid rollout.
void enableAdaptiveGridControls(IParamMap2* map);
// The Dynamics rollout's controls that depend on "velvort" and "refltype".
void enableDynamicsControls(IParamMap2* map);

// The simulation component of a node's simulator, or null.
SimComponentMax* getSimComponent(INode* node);
SimComponentMax* getSimComponent(ReferenceMaker* object);
