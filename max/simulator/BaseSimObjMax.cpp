/*
 * Connects the host's object callbacks to the two components that do the work, one for the
 * simulation and one for the rendering and preview. The construct method hands both over and
 * creates the parameter blocks; later calls fetch the components again and usually do nothing
 * without them. A parameter change arrives through NotifyRefChanged, which may warn, apply
 * defaults or offer particle shaders. A running simulation reports through the owner communicator
 * to updateProgress, which fills the open rollout. Drawing takes the container size and the cache
 * frame of the asked time from the components. Notifications are registered with the object's own
 * pointer, so the constructor and destructor must stay in step.
 */
#include "max/simulator/BaseSimObjMax.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "gui/win32/MessageBox.h"
#include "kyxutils/Log.h"
#include "max/simulator/CachePaths.h"
#include "max/simulator/IVolumeShader3dsMax.h"
#include "max/simulator/KestrixDefaultsMax.h"
#include "max/simulator/KestrixIds.h"
#include "max/simulator/ObjectRoutines.h"
#include "max/simulator/PathPanel.h"
#include "max/simulator/RenderParamBuilders.h"
#include "max/simulator/SceneNodeServices.h"
#include "max/simulator/SimBlocks.h"
#include "max/simulator/SimNodeFunctions.h"
#include "max/simulator/SimParamBuilders.h"
#include "max/simulator/SimParamIds.h"
#include "max/simulator/SimRolloutControls.h"
#include "max/simulator/StatisticsText.h"
#include "platform/host/Hold.h"
#include "platform/host/INode.h"
#include "platform/host/ViewExp.h"
#include "platform/host/WSMObject.h"
#include "platform/win32/DialogControls.h"
#include "sim/core/frame/KestrixFrameData.h"
#include "sim/core/solver/FluidCoreBase.h"

namespace {

// The state of the box drawing, one set for the whole program.
struct BoxDrawing {
  // 0 before the first corner, 1 while the base is dragged, 2 while the height is dragged.
  int count = 0;
  // The first corner, the opposite corner under the mouse, and the centre of the base between
  // them.
  Point3 p0, p1, c;
  // The last mouse position of the base drag, from which the height is measured.
  IPoint2 secondMouse;
};
BoxDrawing boxDrawing;

// The provider node of a particle-system node's block.
constexpr ParamID kProviderNodeParam = 0;

enum class Rollout { sim, rend, preview };

// One rollout: its block, the map to look up in that block's descriptor, and its title. A row
// whose block does not describe the map is passed over.
struct RolloutRow {
  Rollout block;
  MapID map;
  const MCHAR* title;
  // Shown while the object is created as well.
  bool always;
};

// In their order in the command panel.
constexpr RolloutRow kRollouts[] = {
    {Rollout::sim, 6, u"Simulation", false},
    {Rollout::sim, 7, u"Resimulation", false},
    {Rollout::sim, 9, u"Grid", true},
    {Rollout::sim, 8, u"Dynamics", false},
    {Rollout::sim, 11, u"Fuel", false},
    {Rollout::sim, 13, u"Liquid", false},
    {Rollout::sim, 14, u"Foam", false},
    {Rollout::sim, 15, u"Splashes and Mist", false},
    {Rollout::sim, 12, u"Scene Interaction", false},
    {Rollout::sim, 16, u"Output", false},
    {Rollout::rend, 4, u"Input", false},
    {Rollout::preview, 5, u"Preview", false},
    {Rollout::rend, 0, u"Rendering", false},
    {Rollout::preview, 19, u"Export", false},
};

// The dialog procedure of a rollout; the map deletes it.
ParamMap2UserDlgProc* rolloutProc(const RolloutRow& row, BaseSimObjMax* object) {
  // Of the preview rows only the preview map has a procedure of its own; the export row gets the
  // host's default.
  if (row.block == Rollout::preview)
    return row.map == kMapPreview ? object->rendComp()->makeRolloutPanel(kMapPreview) : nullptr;
  switch (row.map) {
    case kMapRendering:
      return object->rendComp()->makeRolloutPanel(kMapRendering);
    case PathPanel::kInputMap:
    case PathPanel::kOutputMap:
    case PathPanel::kResimMap:
      return new PathPanel(object->kind() != BaseSimObjMax::kLiquid);
    case kMapSimulation: {
      Interface* ip = GetCOREInterface();
      return SimComponentMax::createPanel(object->simComp(), row.map,
                                          ip->GetSelNodeCount() > 0 ? ip->GetSelNode(0) : nullptr,
                                          object->kind() != BaseSimObjMax::kLiquid);
    }
    case kMapDynamics:
    case kMapSceneInteraction:
    case kMapGrid:
      return SimComponentMax::createPanel(object->simComp(), row.map, nullptr, false);
    default:
      // The other rollouts' procedures come with the viewport preview; the host's default serves them.
      return nullptr;
  }
}

// Seconds since the previous mark, which moves to now.
double lap(std::chrono::steady_clock::time_point& mark) {
  // The steady clock cannot jump when the system time is set, so the seconds are never negative.
  const auto now = std::chrono::steady_clock::now();
  const double seconds = std::chrono::duration<double>(now - mark).count();
  mark = now;
  return seconds;
}

}  // namespace

// Rounds down to the start of the frame, below zero too. The remainder takes the sign of t, so a
// negative time needs one more frame taken off: with 160 ticks to a frame, 250 gives 160, and -50
// has the remainder -50 and gives -50 + 50 - 160 = -160.
TimeValue frameTime(TimeValue t) {
  const TimeValue f = GetTicksPerFrame();
  const TimeValue r = t % f;
  if (r == 0) return t;
  return t >= 0 ? t - r : t - r - f;
}

// Looks beneath any modifiers to the base object, so a modified simulator is still found. Null for
// a null node, a node without an object and an object of another class.
BaseSimObjMax* getSimObject(INode* node) {
  Object* obj = node ? node->GetObjectRef() : nullptr;
  return obj ? dynamic_cast<BaseSimObjMax*>(obj->FindBaseObject()) : nullptr;
}

// The three ways a node can enter the scene share one handler. Every registration made here needs
// its twin in the destructor, with the same procedure, pointer and code.
BaseSimObjMax::BaseSimObjMax(const Traits& traits) : traits(traits) {
  RegisterNotification(&BaseSimObjMax::onSpaceWarp, this, NOTIFY_NODE_CLONED);
  RegisterNotification(&BaseSimObjMax::onSpaceWarp, this, NOTIFY_NODE_CREATED);
  RegisterNotification(&BaseSimObjMax::onSpaceWarp, this, NOTIFY_SCENE_ADDED_NODE);
  RegisterNotification(&BaseSimObjMax::onSelectedPreDelete, this, NOTIFY_SEL_NODES_PRE_DELETE);
}

BaseSimObjMax::~BaseSimObjMax() {
  // A registration left behind would call its handler with a pointer to a destroyed object.
  UnRegisterNotification(&BaseSimObjMax::onSpaceWarp, this, NOTIFY_NODE_CLONED);
  UnRegisterNotification(&BaseSimObjMax::onSpaceWarp, this, NOTIFY_NODE_CREATED);
  UnRegisterNotification(&BaseSimObjMax::onSpaceWarp, this, NOTIFY_SCENE_ADDED_NODE);
  UnRegisterNotification(&BaseSimObjMax::onSelectedPreDelete, this, NOTIFY_SEL_NODES_PRE_DELETE);
  // The components go with BaseObjMax; the run no longer reports to this object.
  if (simComp()) simComp()->ownerCommunicator = nullptr;
  // Deleted only after the simulation component has let go of its copy of the pointer.
  delete ownerCommunicator;
  ownerCommunicator = nullptr;
}

void BaseSimObjMax::construct(RendComponentMaxGUI* rend, SimComponentMax* sim, bool loading) {
  // The component pointers come first: creating the blocks below ends in SetReference, which drops
  // a block whose component is not there yet.
  rendComponent = rend;
  simComponent = sim;
  rend->mesh = &mesh;
  ownerCommunicator = new KyxObjMaxSOC(this);
  sim->ownerCommunicator = ownerCommunicator;
  sim->rendComponent = rend;
  if (ClassDesc2* cd = getClassDesc()) cd->MakeAutoParamBlocks(this);
  // The blocks hold no ramp points of their own: without the default ramps a new fire would emit nothing.
  if (traits.kind != kLiquid) rend->resetRenderDefaults();
  rend->initParticlePreviewDefaults();
  sim->updateBoxSize();
  // For an object being loaded postLoadFixup makes this call instead, once the file's data is in.
  if (!loading) getOrCreateAtmos();
  // Covers the nodes already in the scene; those that come later arrive through nodeAdded.
  if (traits.kind != kLiquid)
    for (INode* node : GetCOREInterface()->sceneNodes()) rend->addPreviewLight(node);
}

// The blocks are kept by the components, and this object only presents them to the host as its
// references. A slot reads as null while its component is absent.
RefTargetHandle BaseSimObjMax::GetReference(int i) {
  RendComponentMaxGUI* rend = rendComp();
  SimComponentMax* sim = simComp();
  switch (i) {
    case kRendBlockRef:
      return rend ? rend->rendPB : nullptr;
    case kSimBlockRef:
      return sim ? sim->simPB : nullptr;
    case kPreviewBlockRef:
      return rend ? rend->previewPB : nullptr;
    default:
      return nullptr;
  }
}

void BaseSimObjMax::SetReference(int i, RefTargetHandle rtarg) {
  auto* block = static_cast<IParamBlock2*>(rtarg);
  RendComponentMaxGUI* rend = rendComp();
  SimComponentMax* sim = simComp();
  if (i == kRendBlockRef && rend) rend->rendPB = block;
  if (i == kSimBlockRef && sim) {
    // The editor's rollout goes while the block is still in place, before the pointer to it is
    // cleared.
    if (!block) sim->scriptEditor.destroyRollout();
    sim->simPB = block;
  }
  if (i == kPreviewBlockRef && rend) rend->previewPB = block;
}

IParamBlock2* BaseSimObjMax::GetParamBlock(int i) {
  // Block indices and reference numbers are the same here, 0 to 2; any other index gives null.
  return i >= 0 && i < 3 ? static_cast<IParamBlock2*>(GetReference(i)) : nullptr;
}

IParamBlock2* BaseSimObjMax::GetParamBlockByID(BlockID id) {
  // The block IDs run on from the render block's, so the difference is the index. An ID below it
  // turns negative and GetParamBlock answers null.
  return GetParamBlock(static_cast<int>(id) - static_cast<int>(kRendBlockId));
}

// Called for any node, not only those of this object, since any of them may be a light for the
// preview. nodeDeleting is the counterpart that takes the light out again.
void BaseSimObjMax::nodeAdded(INode* node) {
  if (RendComponentMaxGUI* rend = rendComp()) rend->addPreviewLight(node);
  pinInstanceCachePaths(this, node);
  BaseObjMax::nodeAdded(node);
}

void BaseSimObjMax::nodeDeleting(INode* node) {
  if (RendComponentMaxGUI* rend = rendComp()) rend->removePreviewLight(node);
}

// The shader face's own operation takes none of the client's three values.
void* BaseSimObjMax::getVolumeShader(void*, void*, void*) {
  RendComponentMaxGUI* rend = rendComp();
  // The first shader answers whatever node it was made for; getVolumeShaderForOwner is the one
  // that chooses by node.
  if (!rend || rend->volumeShaders.count == 0 || !rend->volumeShaders[0]) return nullptr;
  return rend->volumeShaders[0]->getVolumeShader();
}

// Each source's ramp alone: the parameters that go with the ramps stay as the user set them.
void BaseSimObjMax::resetFireDefaults() {
  if (RendComponentMaxGUI* rend = rendComp())
    for (int source = 0; source < 4; ++source) rend->resetFireDefaults(source);
}

void BaseSimObjMax::resetSmokeColorDefaults() {
  if (RendComponentMaxGUI* rend = rendComp())
    for (int source = 0; source < 4; ++source) rend->resetSmokeColorDefaults(source);
}

void BaseSimObjMax::resetSmokeOpacityDefaults() {
  if (RendComponentMaxGUI* rend = rendComp())
    for (int source = 0; source < 4; ++source) rend->resetSmokeOpacityDefaults(source);
}

// The owner key is the node a shader was made for.
void* BaseSimObjMax::getVolumeShaderForOwner(void* ownerKey) {
  RendComponentMaxGUI* rend = rendComp();
  if (!rend) return nullptr;
  for (int i = 0; i < rend->volumeShaders.count; ++i) {
    IVolumeShader3dsMax* shader = rend->volumeShaders[i];
    ScanlineLightState* state = shader ? shader->getLightState() : nullptr;
    // The key is only compared, never followed, so a stale or foreign key simply finds nothing.
    // Shaders without a light state cannot match and are skipped.
    if (state && static_cast<void*>(state->node) == ownerKey) return shader->getVolumeShader();
  }
  return nullptr;
}

void BaseSimObjMax::setClientValue(void* value) {
  if (RendComponentMaxGUI* rend = rendComp()) rend->clientValue = value;
}

void* BaseSimObjMax::getClientValue() {
  RendComponentMaxGUI* rend = rendComp();
  return rend ? rend->clientValue : nullptr;
}

KYXUtils::KyxString BaseSimObjMax::getCachePath(int kind) {
  // An object shared by several nodes answers with the path of its first node. Without a node
  // there is no name to expand, and the path is empty.
  INode* node = getFirstNodeOf(this);
  SimComponentMax* sim = simComp();
  if (!node || !sim) return KYXUtils::KyxString();
  ResimSettings resim;
  sim->getResimSettings(resim, GetCOREInterface()->GetTime());
  // With advection method 4, the FLIP method, resimulation does not count as active even when its
  // switches are on. The message in NotifyRefChanged follows the same rule.
  const bool resimActive = resim.resimulating && sim->getInt("advtype", 0, 0) != 4;
  const KYXUtils::KyxString name(node->GetName());
  auto expand = [&](bool isInput, bool isResim, bool env = true) {
    return expandCachePath(node, name.c_str(), isInput, isResim, nullptr, env);
  };
  // In kinds 0 to 3, bit 0 means input and bit 1 resimulation. The others depend on the current
  // state: 100 is the cache to show, the resimulation's output if one is active and the plain
  // input otherwise, and 103 is the same with the last argument of the expansion off. 101 and 102
  // keep to input or output and follow only the resimulation state.
  switch (kind) {
    case 0:
      return expand(false, false);
    case 1:
      return expand(true, false);
    case 2:
      return expand(false, true);
    case 3:
      return expand(true, true);
    case 100:
      return resimActive ? expand(false, true) : expand(true, false);
    case 103:
      return resimActive ? expand(false, true, false) : expand(true, false, false);
    case 101:
      return expand(true, resimActive);
    case 4:
    case 102:
      return expand(false, resimActive);
    default:
      return KYXUtils::KyxString();
  }
}

int BaseSimObjMax::canUseCacheKind(int kind) {
  SimComponentMax* sim = simComp();
  ResimSettings resim{};
  if (sim) sim->getResimSettings(resim, GetCOREInterface()->GetTime());
  // Kind 3 is usable only with a time bend, and kinds 100 and 103 only without one. A running
  // simulation also blocks these two, unless the render component is working for the material
  // editor.
  switch (kind) {
    case 1:
      return 1;
    case 3:
      return resim.timeBend ? 1 : 0;
    case 100:
    case 103: {
      const bool materialEditor =
          rendComp() && (rendComp()->stateWord & KestrixRendComponentInterface::kStateMaterialEditor);
      if ((isSimulating() && !materialEditor) || resim.timeBend) return 0;
      return 1;
    }
    default:
      return 0;
  }
}

bool BaseSimObjMax::resetCachePath(int kind) {
  // Kinds above 3 are chosen from the state and have no parameter of their own to reset. They are
  // accepted without effect, and the answer is true here as well.
  if (kind < 0 || kind > 3) return true;
  const bool isInput = kind & 1, isResim = kind & 2;
  // Only the plain input path belongs to the render parameters; the other three are simulation
  // parameters. Kind 1 therefore goes to the render component, kind 3, the resimulation input, to
  // the simulation component.
  KestrixParams* params = isInput && !isResim ? (rendComp() ? rendComp()->getParams() : nullptr)
                                              : (simComp() ? simComp()->getParams() : nullptr);
  if (params) params->reset(cachePathParam(isInput, isResim), -1);
  return true;
}

void* BaseSimObjMax::GetInterface(ULONG id) {
  // The cast must come before the conversion to void*: with several base classes the interface
  // part may lie at another address than the object itself.
  if (id == KestrixIds::kSimulatorInterface) return static_cast<KestrixSimulatorInterface*>(this);
  return BaseObjMax::GetInterface(id);
}

BaseInterface* BaseSimObjMax::GetInterface(Interface_ID id) {
  if (id == KYX_SCRIPTING_INTERFACE) {
    KyxScriptingIfaceMax* mixin = scriptingInterface();
    // Set at every request, so that the scripts work on the node that is first at that moment.
    mixin->node = getFirstNodeOf(this);
    return mixin;
  }
  return BaseObjMax::GetInterface(id);
}

void BaseSimObjMax::BuildMesh(TimeValue t) {
  SimComponentMax* sim = simComp();
  RendComponentMaxGUI* rend = rendComp();
  if (!sim || !rend) return;
  const float cell = sim->getFloat("cellsz", t, 0);
  const int nz = sim->getInt("zc", t, 0), ny = sim->getInt("yc", t, 0), nx = sim->getInt("xc", t, 0);
  // The container grid must be current before the mesh update that follows.
  rend->setContainerGrid(nx, ny, nz, cell);
  const int readCache = rend->getInt("prv_read_cache", 0, 0);
  // True for read mode 2 outside a render and for read mode 1 during a simulation; mode 0 never
  // asks for it. During a simulation shouldReadPreviewCache refuses the cache in mode 1 as well.
  const bool releaseFrame = (readCache == 2 && rend->renderingActive == 0) || (readCache == 1 && isSimulating());
  rend->updateMeshGuarded(nullptr, t, releaseFrame);
  // The mesh follows the cache frame of every time; the mesh building itself skips a time it built already.
  ivalid.Set(t, t);
}

int BaseSimObjMax::RenderBegin(TimeValue t, ULONG flags) {
  const int result = BaseObjMax::RenderBegin(t, flags);
  // Only after the base has begun the render, so that the next mesh is built in the render's state
  // and not taken over from the viewport. RenderEnd drops the render's mesh in the same way.
  InvalidateMesh();
  return result;
}

int BaseSimObjMax::RenderEnd(TimeValue t) {
  const int result = BaseObjMax::RenderEnd(t);
  InvalidateMesh();
  return result;
}

BOOL BaseSimObjMax::IsParticleSystem() {
  RendComponentMaxGUI* rend = rendComp();
  // Export mode 1 alone makes the object a particle system to the host; without a render component
  // it is none.
  return rend && rend->getInt("exportas", 0, 0) == 1 ? TRUE : FALSE;
}

CreateMouseCallBack* BaseSimObjMax::GetCreateMouseCallBack() {
  BoxCMCB& cb = boxCallback();
  // The drawing writes its cell counts into the object set here, so it must be set before the
  // callback is handed out.
  cb.object = this;
  return &cb;
}

// Draws the box in three points: the first sets a corner, moves then size the base, the second
// fixes the base, moves then size the height, and the third ends the creation. The state outlives
// a drawing, so both the end and an abort put the count back to 0.
int BaseSimObjMax::BoxCMCB::proc(ViewExp* vpt, int msg, int point, int flags, IPoint2 m, Matrix3& mat) {
  (void)point, (void)flags;
  BoxDrawing& d = boxDrawing;
  SimComponentMax* sim = object ? object->simComp() : nullptr;
  switch (msg) {
    case MOUSE_ABORT:
      d.count = 0;
      return CREATE_ABORT;
    case MOUSE_POINT:
      if (d.count == 0) {
        IPoint2 snapped = m;
        d.p0 = vpt->SnapPoint(m, snapped);
        mat.SetTrans(d.p0);
        d.count = 1;
        return CREATE_CONTINUE;
      }
      if (d.count == 1) {
        d.count = 2;
        return CREATE_CONTINUE;
      }
      d.count = 0;
      return CREATE_STOP;
    case MOUSE_MOVE:
      if (d.count == 1) {
        // Overwritten at every move, so after the second point it holds where the base drag ended
        // and the height starts from zero.
        d.secondMouse = m;
        d.p1 = vpt->GetPointOnCP(m);
        // The height comes from the first corner, which keeps the centre on the plane where the
        // drawing began.
        d.c = Point3((d.p0.x + d.p1.x) / 2, (d.p0.y + d.p1.y) / 2, d.p0.z);
        if (sim) {
          const float cell = sim->getFloat("cellsz", 0, 0);
          // Rounds to the nearest whole cell: a side of 10.3 with cells of 0.5 gives 20.6 + 0.5 =
          // 21.1, so 21 cells. The absolute value lets the user drag in any direction from the
          // corner.
          sim->setInt("xc", 0, static_cast<int>(std::floor(std::fabs(d.p1.x - d.p0.x) / cell + 0.5f)), 0);
          sim->setInt("yc", 0, static_cast<int>(std::floor(std::fabs(d.p1.y - d.p0.y) / cell + 0.5f)), 0);
        }
        // The node stands at the centre of the base, not at the first corner, so it moves along
        // while the base is drawn.
        mat.SetTrans(d.c);
      } else if (d.count == 2 && sim) {
        // Measured along the z axis from the base's centre. The sign is dropped below, so dragging
        // down gives as many cells as dragging up.
        const float h = vpt->GetCPDisp(d.c, Point3(0.0f, 0.0f, 1.0f), d.secondMouse, m);
        const float cell = sim->getFloat("cellsz", 0, 0);
        sim->setInt("zc", 0, static_cast<int>(std::floor(std::fabs(h) / cell + 0.5f)), 0);
      }
      return CREATE_CONTINUE;
    case MOUSE_FREEMOVE:
      if (d.count == 0) {
        IPoint2 snapped = m;
        vpt->SnapPreview(m, snapped);
      }
      return CREATE_CONTINUE;
    default:
      return CREATE_CONTINUE;
  }
}

void BaseSimObjMax::createRollouts(IObjParam* ip, bool editing) {
  SimRolloutControls::registerLayouts();
  // The figures join the layouts once their own controls are there.
  registerStatisticsControls();
  RendComponentMaxGUI* rend = rendComp();
  SimComponentMax* sim = simComp();
  auto mark = std::chrono::steady_clock::now();
  for (size_t i = 0; i < std::size(kRollouts); ++i) {
    const RolloutRow& row = kRollouts[i];
    IParamBlock2* block = row.block == Rollout::sim    ? sim->simPB
                          : row.block == Rollout::rend ? rend->rendPB
                                                       : rend->previewPB;
    // Null when the block is absent or does not describe this map; the row is then skipped.
    const ParamMapDesc* desc = block ? block->GetDesc()->GetMap(row.map) : nullptr;
    if (desc && (editing || row.always)) {
      // Many rollouts open together when editing, so they come rolled up; during creation the one
      // marked to show always comes open.
      const DWORD closed = editing ? APPENDROLL_CLOSED : 0;
      IParamMap2* map = CreateCPParamMap2(
          row.map, block, ip, getClassDesc() ? getClassDesc()->HInstance() : nullptr,
          MAKEINTRESOURCEW(desc->dialog_template), row.title, closed, rolloutProc(row, this), nullptr, 4000);
      // The map is entered with the component that later looks it up by its number, as
      // updateProgress does. Preview rollouts belong to the render component.
      if (row.block == Rollout::sim)
        sim->addRollout(map);
      else
        rend->addRollout(map);
    }
    // These marks go by position in the table: after Resimulation, Grid and Output. A row inserted
    // earlier shifts what each figure measures. They are logged even when the row itself was
    // skipped.
    if (i == 1) KYXUtils::logMessage(0, "Begin Edit Params 2: %.3f.\n", lap(mark));
    if (i == 2 && editing) KYXUtils::logMessage(0, "Begin Edit Params 3: %.3f.\n", lap(mark));
    if (i == 9) KYXUtils::logMessage(0, "Begin Edit Params 4: %.3f.\n", lap(mark));
  }
  KYXUtils::logMessage(0, "Begin Edit Params 5: %.3f.\n", lap(mark));
  KYXUtils::logMessage(0, "Begin Edit Params 6: %.3f.\n", lap(mark));
}

void BaseSimObjMax::BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) {
  (void)prev;
  RendComponentMaxGUI* rend = rendComp();
  SimComponentMax* sim = simComp();
  // createRollouts uses both components without checking them, so this test must stay ahead of it.
  if (!rend || !sim) return;
  editFlags |= kEditRolloutsOpen;
  sim->rolloutsShown = true;
  const bool editing = !(flags & BEGIN_EDIT_CREATE);
  auto mark = std::chrono::steady_clock::now();
  createRollouts(ip, editing);
  // Throws away the time spent on the rollouts, which createRollouts has logged itself; figure 7
  // then covers only what follows.
  lap(mark);
  // During creation the rollouts do not follow the time. EndEditParams unregisters the callback in
  // both cases.
  if (editing) GetCOREInterface()->RegisterTimeChangeCallback(&timeChangeCallback);
  KYXUtils::logMessage(0, "Begin Edit Params 7: %.3f.\n", lap(mark));
  // EndEditParams recorded whether the dialog was open when the rollouts last closed.
  if (traits.kind != kLiquid && rend->rendDlgOpen) rend->openRendDlg();
  // The statistics text comes with the simulator's rollouts.
  KYXUtils::logMessage(0, "Begin Edit Params 8: %.3f.\n\n", lap(mark));
}

void BaseSimObjMax::EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) {
  (void)ip, (void)flags, (void)next;
  editFlags &= ~kEditRolloutsOpen;
  if (SimComponentMax* sim = simComp()) sim->rolloutsShown = false;
  GetCOREInterface()->UnRegisterTimeChangeCallback(&timeChangeCallback);
  if (traits.kind != kLiquid && rendComp()) {
    RendComponentMaxGUI* rend = rendComp();
    // Remembered, so that the dialog opens again with the rollouts.
    rend->rendDlgOpen = rend->rendDlg != nullptr;
    rend->closeRenderDialog();
  }
  closeAllRollouts();
  if (SimComponentMax* sim = simComp()) sim->scriptEditor.storeScript();
}

void BaseSimObjMax::GetLocalBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box) {
  (void)vpt;
  // The box starts empty and grows by the grid at its expansion limits, then by the current frame.
  // Adding two opposite corners is enough to take in a whole box. Without either component it
  // stays empty.
  box.Init();
  SimComponentMax* sim = getSimComponent(inode);
  if (sim) {
    int limits[6];
    sim->getExpansionLimits(t, limits);
    float b[6];
    sim->getGridBox(t, b, limits);
    box += Point3(b[0], b[1], b[2]);
    box += Point3(b[3], b[4], b[5]);
  }
  RendComponentMaxGUI* rend = getRendComponent(inode);
  if (!rend) return;
  // The time is brought to the frame's start before the load. If the cache may not be read, the
  // frame already held is measured instead.
  if (shouldReadPreviewCache()) rend->loadCacheFrame(frameTime(t), 3);
  if (KestrixFrameData* frame = rend->getCurrentFrame()) {
    float b[6];
    frame->getBoundingBox(b, true);
    box += Point3(b[0], b[1], b[2]);
    box += Point3(b[3], b[4], b[5]);
  }
}

void BaseSimObjMax::GetWorldBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box) {
  Box3 local;
  GetLocalBoundBox(t, inode, vpt, local);
  RendComponentMaxGUI* rend = getRendComponent(inode);
  // Velocity display widens the box by 4 units on each side. An empty box is left alone, because
  // padding has no meaning for it.
  if (rend && rend->getInt("prv_velocity", t, 0) && !local.IsEmpty()) {
    local.pmin = local.pmin - Point3(4.0f, 4.0f, 4.0f);
    local.pmax = local.pmax + Point3(4.0f, 4.0f, 4.0f);
  }
  box.Init();
  // An empty box holds reversed extremes; transforming its corners would turn it into a huge real
  // one.
  if (local.IsEmpty() || !inode) return;
  const Matrix3 tm = inode->GetObjectTM(t);
  for (int corner = 0; corner < 8; ++corner) {
    // Bits 0, 1 and 2 of the corner pick the maximum in x, y and z: corner 5 is maximum x, minimum
    // y, maximum z. All eight are needed, since under a rotation the two extreme corners no longer
    // bound the box.
    const Point3 p((corner & 1) ? local.pmax.x : local.pmin.x, (corner & 2) ? local.pmax.y : local.pmin.y,
                   (corner & 4) ? local.pmax.z : local.pmin.z);
    box += tm.PointTransform(p);
  }
}

bool BaseSimObjMax::shouldReadPreviewCache() {
  RendComponentMaxGUI* rend = rendComp();
  if (!rend) return false;
  // Mode 0 reads the cache at any time, mode 1 only while no simulation runs, and mode 2 as the
  // render component's own switch says. Any other value reads nothing.
  switch (rend->getInt("prv_read_cache", 0, 0)) {
    case 0:
      return true;
    case 1:
      return !isSimulating();
    case 2:
      return rend->previewReadsCache;
    default:
      return false;
  }
}

void BaseSimObjMax::onSpaceWarp(void* param, NotifyInfo* info) {
  auto* self = static_cast<BaseSimObjMax*>(param);
  auto* node = info ? static_cast<INode*>(info->callParam) : nullptr;
  Object* obj = node ? node->GetObjectRef() : nullptr;
  Object* base = obj ? obj->FindBaseObject() : nullptr;
  if (!self || !base || base->SuperClassID() != WSM_OBJECT_CLASS_ID) return;
  // Only a space warp that exerts a force on the node counts; its field is only looked at.
  auto* warp = dynamic_cast<WSMObject*>(base);
  ForceField* field = warp ? warp->GetForceField(node) : nullptr;
  if (!field) return;
  // The warp made this field for the caller, who must release it.
  field->DeleteThis();
  // A new space warp may be used as a force again: its warning is shown again.
  RendComponentMaxGUI* rend = self->rendComp();
  // The parameter is a list that may still be empty, so its first element is checked before use.
  if (!rend || rend->getCount("dontshow") < 1) return;
  // Clears bit 28 alone; the other bits stand for other messages and keep the user's choice. Each
  // simulator has its own registration, so every one of them does this for itself.
  rend->setInt("dontshow", 0, rend->getInt("dontshow", 0, 0) & ~(1 << 28), 0);
}

// Particle-system nodes fed by a simulator node that is about to go are deleted along with it.
// They are gathered first and deleted afterwards, so that no deletion happens while the scene's
// nodes are being walked.
void BaseSimObjMax::onSelectedPreDelete(void* param, NotifyInfo* info) {
  auto* self = static_cast<BaseSimObjMax*>(param);
  auto* list = info ? static_cast<Tab<INode*>*>(info->callParam) : nullptr;
  if (!self || !list) return;
  std::vector<INode*> doomed;
  std::vector<INode*> scene = GetCOREInterface()->sceneNodes();
  for (int i = 0; i < list->Count(); ++i) {
    INode* simNode = (*list)[i];
    // Every simulator receives the notice for the whole selection and deals only with its own
    // nodes.
    if (!simNode || getSimObject(simNode) != self) continue;
    for (INode* n : scene) {
      Object* obj = n->GetObjectRef();
      Object* base = obj ? obj->FindBaseObject() : nullptr;
      if (!base || base->ClassID() != KestrixIds::kParticleSysNode3dsMaxClassId) continue;
      IParamBlock2* pb = base->GetParamBlock(0);
      if (pb && pb->GetINode(kProviderNodeParam) == simNode &&
          std::find(doomed.begin(), doomed.end(), n) == doomed.end())
        doomed.push_back(n);
    }
  }
  for (INode* n : doomed) {
    // Nodes already in the selection are deleted by the host; deleting them here too would remove
    // them twice.
    bool listed = false;
    for (int i = 0; i < list->Count(); ++i) listed = listed || (*list)[i] == n;
    if (!listed) GetCOREInterface()->DeleteNode(n, TRUE);
  }
}

void BaseSimObjMax::KyxObjMaxSOC::update(int kind, TimeValue t) {
  // Only reports of kind 0 move the progress display.
  if (kind == 0 && owner) owner->updateProgress(t);
}

// Scales the time spent so far by the share still to do: with total 0.25 after 60 seconds, 0.75 *
// 60 / 0.25 = 180 seconds remain. -1 stands for no estimate.
double remainingSimTime(double total, double elapsed) {
  // Nothing done yet gives no estimate rather than a division by zero.
  return total > 0.0 ? (1.0 - total) * elapsed / total : -1.0;
}

void BaseSimObjMax::cancelSimulation() {
  KYXUtils::logMessage(0, "cancelSimulation\n");
  SimComponentMax* sim = simComp();
  if (!sim) return;
  // The flag is set before any thread is woken, so a resumed thread finds it already there. Pauses
  // are counted, hence one resume may not be enough. The call only asks for the stop and does not
  // wait for the run to end.
  if (sim->solver) sim->solver->stopFlag.store(1);
  // Paused simulation threads must run on to see the stop.
  if (sim->synchronizer)
    while (sim->synchronizer->pauseCount.load() > 0) sim->synchronizer->resume();
}

void BaseSimObjMax::stopSimulation() {
  if (SimComponentMax* sim = simComp()) sim->onStopSim();
}

bool BaseSimObjMax::isSimulating() {
  SimComponentMax* sim = simComp();
  return sim && sim->isRunning();
}

int BaseSimObjMax::pauseSimulation() {
  // Answers 1 whether or not there was a run to pause, so the result does not tell; isPaused does.
  if (isSimulating() && simComp()->synchronizer) simComp()->synchronizer->pause();
  return 1;
}

int BaseSimObjMax::resumeSimulation() {
  if (isSimulating() && simComp()->synchronizer) simComp()->synchronizer->resume();
  return 1;
}

bool BaseSimObjMax::isPaused() {
  SimComponentMax* sim = simComp();
  return sim && sim->solver && sim->synchronizer && sim->synchronizer->pauseCount.load() > 0;
}

TimeValue BaseSimObjMax::getSimRange(TimeValue& start, TimeValue& end, int& step) {
  // The times are in ticks, and the step is fixed at 1. Without a simulation component the range
  // is 0 to 0.
  step = 1;
  start = end = 0;
  if (SimComponentMax* sim = simComp()) sim->getStartStopTimes(start, end);
  return end;
}

int BaseSimObjMax::getThreadCount() {
  SimComponentMax* sim = simComp();
  if (!sim) return 0;
  int n = sim->getInt("maxthreads", 0, 0);
  // 0 in the parameter means all processors.
  if (n == 0) n = getProcessorCount();
  // A run never asks for more threads than the processor groups it may use hold.
  const int groups = getSimProcessorCount(sim->simProcessorGroups);
  // Only lowers the number: 32 threads with groups holding 16 become 16, while 8 stay 8. A count
  // of 0 or less sets no limit.
  if (groups > 0 && groups < n) n = groups;
  return n;
}

void BaseSimObjMax::getSimStats(SimStats& stats) {
  // Cleared first, so that without a solver the caller gets empty figures and not those of an
  // earlier call.
  stats = SimStats{};
  SimComponentMax* sim = simComp();
  if (!sim || !sim->solver) return;
  const FluidCoreBase::Stats& s = sim->solver->stats;
  stats.stepsPerFrame = s.frameRatio;
  // The solver's count runs one ahead of the finished steps; at 0 or 1 nothing is done yet.
  stats.stepsDone = s.stepCount - 1 > 0 ? s.stepCount - 1 : 0;
  stats.elapsed = s.simTime;
  // Widened before multiplying, because a grid of 2000 cells a side has 8 billion voxels, more
  // than 32 bits hold.
  stats.voxels =
      static_cast<int64_t>(sim->getGridCells(0, 0)) * sim->getGridCells(1, 0) * sim->getGridCells(2, 0);
}

void BaseSimObjMax::getProgress(SimStats& stats, int frame, double& frameFraction, double& total,
                                int& frameCount) {
  getSimStats(stats);
  TimeValue start = 0, end = 0;
  int step = 1;
  getSimRange(start, end, step);
  const int tpf = GetTicksPerFrame();
  const int s = start / tpf, e = end / tpf;
  const int spf = static_cast<int>(stats.stepsPerFrame < 1.0 ? 1.0 : stats.stepsPerFrame);
  // Places the last finished step within its frame, counted from 1. With 4 steps per frame, 6
  // steps done give 5 % 4 = 1, so step 2 and a fraction of 0.5; 4 steps give step 4 and a full 1.0
  // instead of falling back to 0. With no step done the remainder is -1, which is raised to 0 and
  // counts as step 1.
  const int r = (stats.stepsDone - 1) % spf;
  int i = (r < 0 ? 0 : r > spf ? spf : r) + 1;
  i = i > spf ? spf : i < 1 ? 1 : i;
  frameFraction = static_cast<double>(i) / spf;
  frameFraction = frameFraction < 0 ? 0 : frameFraction > 1 ? 1 : frameFraction;
  // A stop frame before the start frame still makes one frame, so that nothing divides by zero.
  frameCount = e - s + 1 < 1 ? 1 : e - s + 1;
  int k = frame - s;
  k = k < 0 ? 0 : k > frameCount ? frameCount : k;
  // Whole frames done plus the part of the current one: with frames 0 to 9, frame 3 and half a
  // frame give (3 + 0.5) / 10 = 0.35. A frame outside the range is held to its ends, and so is the
  // result.
  total = (k + frameFraction) / frameCount;
  total = total < 0 ? 0 : total > 1 ? 1 : total;
}

void BaseSimObjMax::updateProgress(TimeValue t) {
  SimComponentMax* sim = simComp();
  // The figures are worked out only for a running simulation whose rollout is open. The running
  // check also stands before the use of the solver below.
  if (!sim || !isSimulating() || !sim->findRollout(6)) return;
  SimStats stats;
  double frameFraction = 0, total = 0;
  int frameCount = 1;
  getProgress(stats, t / GetTicksPerFrame(), frameFraction, total, frameCount);
  lastRemainingTime = remainingSimTime(total, stats.elapsed);
  // The progress bars take whole percents, rounded to the nearest.
  lastFrameProgress = static_cast<int>(std::lround(frameFraction * 100.0));
  lastTotalProgress = static_cast<int>(std::lround(total * 100.0));
  HWND window = sim->findRollout(kMapSimulation)->GetHWnd();
  showSimulationTimes(window, sim->solver->stats, lastRemainingTime);
  SendDlgItemMessageW(window, SimRolloutControls::IDC_SIM_FRAME_PROGRESS, PBM_SETPOS,
                      WPARAM(lastFrameProgress), 0);
  SendDlgItemMessageW(window, SimRolloutControls::IDC_SIM_TOTAL_PROGRESS, PBM_SETPOS,
                      WPARAM(lastTotalProgress), 0);
  updateStatisticsText(this, SimComponentMax::runningNode);
}

RefResult BaseSimObjMax::NotifyRefChanged(const Interval& changeInt, RefTargetHandle hTarget, PartID& partID,
                                          RefMessage message, BOOL propagate) {
  (void)changeInt, (void)partID, (void)propagate;
  RendComponentMaxGUI* rend = rendComp();
  SimComponentMax* sim = simComp();
  if (rend) {
    // The render component sees every message first, and any answer other than success ends the
    // handling here.
    const RefResult r = rend->notifyRefChanged(hTarget, message);
    if (r != REF_SUCCEED) return r;
  }
  if (message != REFMSG_CHANGE || !rend || !sim || !hTarget) return REF_SUCCEED;
  if (hTarget != sim->simPB && hTarget != rend->rendPB && hTarget != rend->previewPB) return REF_SUCCEED;
  // The host names only the block; the block itself knows which parameter changed last.
  const ParamID id = static_cast<IParamBlock2*>(hTarget)->LastNotifyParamID();
  // True during undo and redo, when values return without the user having chosen them anew.
  const bool restoring = theHold.RestoreOrRedoing() != 0;
  if (hTarget != sim->simPB) return REF_SUCCEED;
  switch (id) {
    case SimPB::advtype:
      if (traits.kind != kLiquid && sim->getInt("advtype", 0, 0) == 4 && !sim->getInt("liquid", 0, 0))
        showMessageBox("The FLIP advection method works only with liquids.", MB_OK | MB_ICONEXCLAMATION);
      break;
    case SimPB::liquid:
      // Only the mixed kind can switch between fire and liquid, so only there does turning the
      // option on replace the render and simulation settings. Turning it off changes nothing here.
      if (traits.kind == kMixed && sim->getInt("liquid", 0, 0)) {
        KestrixDefaultsMax renderDefaults;
        setLiquidRenderDefaults(renderDefaults);
        renderDefaults.applyTo(*rend);
        KestrixDefaultsMax simDefaults;
        setLiquidSimDefaults(simDefaults);
        simDefaults.applyTo(*sim);
        for (IParamMap2* map :
             {rend->findRollout(5), rend->findRollout(0), sim->findRollout(8), sim->findRollout(6)})
          if (map) map->Invalidate();
      }
      break;
    case SimPB::foam:
    case SimPB::splashes:
      // Without the restoring test, an undo or redo that turns the option on would ask the
      // question again and could create further nodes.
      if (traits.kind != kFireSmoke && !restoring &&
          sim->getInt(id == SimPB::foam ? "foam" : "splashes", 0, 0))
        offerParticleShaders(id == SimPB::foam ? 0 : 2, id == SimPB::foam ? "Foam" : "Splashes");
      break;
    case SimPB::resim_resimulate_particles:
    case SimPB::resim_resimulate_grid: {
      if (traits.kind == kLiquid) break;
      const int particles = sim->getInt("resim_resimulate_particles", 0, 0);
      const int grid = sim->getInt("resim_resimulate_grid", 0, 0);
      // The message comes when one of the two options goes on while the other is off, as that is
      // when the shown cache changes. Grid on with particles off shows it; particles on after that
      // makes both equal and stays silent. With advection method 4 getCachePath does not switch,
      // so there is nothing to tell.
      const int changed = id == SimPB::resim_resimulate_grid ? grid : particles;
      if (changed && particles != grid && sim->getInt("advtype", 0, 0) != 4)
        sim->messageBoxDontShow(
            "Preview and rendering now show the resimulated cache from the resimulation output path instead "
            "of the "
            "cache at the input path.",
            8, 0);
      break;
    }
    default:
      break;
  }
  return REF_SUCCEED;
}

void BaseSimObjMax::offerParticleShaders(int mode, const char* systemName) {
  INodeTab nodes;
  getObjectInstanceNodes(nodes, this);
  for (INode* node : nodes) {
    // The particle system is found or created before the question, so it stays even if the user
    // declines the shader. One that a shader already uses is not offered again.
    INode* system = findOrCreateParticleSysNode(node, systemName, true);
    if (system && !isUsedByParticleShader(system)) offerParticleShader(node, mode, systemName, true, 0);
  }
}

ReferenceTarget* BaseSimObjMax::offerParticleShader(INode* simNode, int mode, const char* systemName,
                                                    bool ask, float offset) {
  SimComponentMax* sim = simComp();
  // Parameters read into a new simulator are no choice of the user's.
  if (!simNode || !sim || sim->paramLoading || sim->muteParticleShaderCreation) return nullptr;
  const KYXUtils::KyxString nodeName(simNode->GetName());
  if (ask) {
    const KYXUtils::KyxString question =
        KYXUtils::KyxString("Would you like to create a Particle Shader for the ") + systemName + " of " +
        nodeName.c_str() + "?";
    if (showMessageBox(question.c_str(), MB_YESNO | MB_ICONQUESTION) != IDYES) return nullptr;
  }
  // The system that offerParticleShaders found is found again here; a direct caller may get a new
  // one.
  INode* system = findOrCreateParticleSysNode(simNode, systemName, true);
  Interface* ip = GetCOREInterface();
  auto* shader =
      static_cast<Object*>(ip->CreateInstance(GEOMOBJECT_CLASS_ID, KestrixIds::kParticleShaderMaxGUIClassId));
  if (!shader) return nullptr;
  KYXUtils::KyxString shaderName = nodeName + "_" + systemName + "Shader";
  INode* shaderNode = ip->CreateObjectNode(shader, shaderName.getWide());
  // The container's width in x at time 0, used both as the icon size and as the unit of the
  // placement below.
  const float width = static_cast<float>(sim->getInt("xc", 0, 0)) * sim->getFloat("cellsz", 0, 0);
  for (int b = 0; b < shader->NumParamBlocks(); ++b) {
    IParamBlock2* pb = shader->GetParamBlock(b);
    ParamID id = -1;
    // Parameters are looked up by name in each block, and a block that lacks the name answers -1
    // and is left alone. Nothing here depends on which block holds which parameter.
    if ((id = getParamIdByName(pb, "useliquid")) != -1) pb->SetValue(id, 0, 1);
    if ((id = getParamIdByName(pb, "liquid")) != -1) pb->SetValue(id, 0, simNode);
    if ((id = getParamIdByName(pb, "mode")) != -1) pb->SetValue(id, 0, mode);
    if ((id = getParamIdByName(pb, "part_systems")) != -1) {
      // Emptied first, so that the shader holds this one system and no default entries.
      pb->SetCount(id, 0);
      pb->Append(id, 1, &system);
    }
    if ((id = getParamIdByName(pb, "iconsize")) != -1) pb->SetValue(id, 0, width);
  }
  Matrix3 tm = simNode->GetNodeTM(0);
  const Point3 x = tm.GetRow(0), y = tm.GetRow(1);
  // Sets the shader beside the simulator along the node's own axes, so that icons of different
  // modes do not cover each other. With offset 0, mode 0 moves 2 widths along x; mode 2 moves the
  // same and 4 widths along y.
  tm.SetTrans(tm.GetTrans() +
              (y * (2.0f * static_cast<float>(mode)) + x * (2.0f * (offset + 1.0f))) * width);
  shaderNode->SetNodeTM(0, tm);
  return shader;
}

// Does for a loaded object what construct could not: the preview defaults are set once more over
// the loaded blocks, and the atmosphere call skipped during loading is made.
void BaseSimObjMax::postLoadFixup() {
  if (RendComponentMaxGUI* rend = rendComp()) rend->initParticlePreviewDefaults();
  getOrCreateAtmos();
}

void BaseSimObjMax::updateNodeVersion() {
  // The ramps keep their blocks' defaults until the render component resets them itself.
  KYXUtils::logMessage(0, "#BaseObjMax::updateNodeVersion() - file version %d created with buildID %s\n",
                       version, buildStamp.c_str());
  // Runs each version's step in order, the simulation component ahead of the render component: a
  // file of version 54 passes through 55 and 56. A file already at the current version runs none.
  for (int v = version + 1; v <= kVersion; ++v) {
    if (SimComponentMax* sim = simComp()) sim->upgradeParams(v, this, rendComp());
    if (RendComponentMaxGUI* rend = rendComp()) rend->updateNodeVersion(v, this);
  }
  // Raised once the steps are done, so a second call upgrades nothing again.
  version = kVersion;
  if (RendComponentMaxGUI* rend = rendComp()) rend->setInt("version", 0, kVersion, 0);
}
