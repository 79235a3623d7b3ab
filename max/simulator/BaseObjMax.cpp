/*
 * Connects a simulator object, made of a render component and a simulation component, to the host
 * application. Interface requests, rendering, time changes and rollout updates are passed to the
 * component concerned, and a missing component gives zero, null or no action. The constructor
 * registers static callbacks for scene events with the object as their parameter, and the
 * destructor removes them before the components go. Save writes version and build stamp ahead of
 * the base class data, and Load reads them in that order. The time kept in validity by
 * ObjectValidity later decides which cache frame is loaded for frame data requests.
 */
#include "max/simulator/BaseObjMax.h"

#include <cstdint>
#include <ctime>

#include "kyxutils/Log.h"
#include "max/simulator/CachePaths.h"
#include "max/simulator/KestrixIds.h"
#include "max/simulator/ParamServices.h"
#include "max/simulator/RolloutSlots.h"
#include "max/simulator/SceneNodeServices.h"
#include "max/simulator/SimNodeFunctions.h"
#include "platform/host/Hold.h"
#include "platform/host/INode.h"
#include "platform/host/NodeCloning.h"
#include "platform/host/ParticleInterfaceIds.h"
#include "shading/KestrixParams.h"

using KYXUtils::KyxString;

namespace {

// Shared by all simulators. Each one sets it to the same value on the same event, so repeated
// calls do no harm.
bool mergeFlag = false;

// Keeps a cell count within 1 to 10000, so 0 becomes 1.
int clampCells(int n) {
  return n < 1 ? 1 : n > 10000 ? 10000 : n;
}

// Goes through FindBaseObject, so a simulator is still found when modifiers sit on top of it. Null
// for a node without an object or with another kind of object.
BaseObjMax* simulatorOf(INode* node) {
  Object* obj = node ? node->GetObjectRef() : nullptr;
  return obj ? dynamic_cast<BaseObjMax*>(obj->FindBaseObject()) : nullptr;
}

}  // namespace

// The constructor and the destructor both walk this table, which keeps registering and
// unregistering in step. An event added here needs no other change.
const BaseObjMax::Registration BaseObjMax::kRegistrations[10] = {
    {NOTIFY_NODE_CLONED, &BaseObjMax::onNodeCachePath},
    {NOTIFY_NODE_CREATED, &BaseObjMax::onNodeCachePath},
    {NOTIFY_SCENE_ADDED_NODE, &BaseObjMax::onNodeCachePath},
    {NOTIFY_POST_NODES_CLONED, &BaseObjMax::onNodesCloned},
    {NOTIFY_SCENE_PRE_DELETED_NODE, &BaseObjMax::onNodePreDelete},
    {NOTIFY_NODE_HIDE, &BaseObjMax::onNodeHide},
    {NOTIFY_POST_MERGE_PROCESS, &BaseObjMax::onXRefMerge},
    {NOTIFY_POST_XREF_MERGE, &BaseObjMax::onXRefMerge},
    {NOTIFY_FILE_PRE_MERGE, &BaseObjMax::onMergeStart},
    {NOTIFY_FILE_POST_MERGE, &BaseObjMax::onMergeEnd},
};

BaseObjMax::BaseObjMax() : timeChangeCallback(this), redodarEV(this) {
  buildStamp = kBuildStamp;
  // Remembered so that Save can tell when the scene is being stored under another path.
  scenePath = GetCOREInterface()->GetCurFilePath().c_str();
  // The host hands this pointer back as the callback's first argument, which is how a static
  // function finds its object.
  for (const Registration& r : kRegistrations) RegisterNotification(r.proc, this, r.code);
  // A new object is up to date. Load sets the version back before it reads a file.
  version = kVersion;
}

BaseObjMax::~BaseObjMax() {
  // Comes first, so that no scene event can reach the object while its components are being
  // deleted. Code and parameter must be the same as at registration.
  for (const Registration& r : kRegistrations) UnRegisterNotification(r.proc, this, r.code);
  delete rendComponent;
  // Cleared at once because the other methods test this pointer, and deleting the simulation
  // component could still lead back to them.
  rendComponent = nullptr;
  delete simComponent;
  simComponent = nullptr;
}

// These four readers return 0 when the component or its parameters are missing, so callers cannot
// tell that from a stored 0.
int BaseObjMax::rendInt(const char* name, TimeValue t) {
  KestrixParams* p = rendComponent ? rendComponent->getParams() : nullptr;
  return p ? p->getInt(name, t, 0) : 0;
}

float BaseObjMax::rendFloat(const char* name, TimeValue t) {
  KestrixParams* p = rendComponent ? rendComponent->getParams() : nullptr;
  return p ? p->getFloat(name, t, 0) : 0.0f;
}

int BaseObjMax::simInt(const char* name, TimeValue t) {
  KestrixParams* p = simComponent ? simComponent->getParams() : nullptr;
  return p ? p->getInt(name, t, 0) : 0;
}

float BaseObjMax::simFloat(const char* name, TimeValue t) {
  KestrixParams* p = simComponent ? simComponent->getParams() : nullptr;
  return p ? p->getFloat(name, t, 0) : 0.0f;
}

// True for every instance node of this object, since they share the same base object.
bool BaseObjMax::holds(INode* node) {
  return simulatorOf(node) == this;
}

// Valid for no more than t to t + 1, so the host has to ask again when the time changes. The start
// is also read elsewhere as the time last asked for.
Interval BaseObjMax::ObjectValidity(TimeValue t) {
  validity.Set(t, t + 1);
  return validity;
}

void* BaseObjMax::GetInterface(ULONG id) {
  TimeValue now = GetCOREInterface()->GetTime();
  // The parts of the parameter interface are tried first and take precedence over the ids below.
  if (void* part = kestrixParamsPart(this, id)) return part;
  switch (id) {
    case KestrixIds::kVolumeShaderInterface:
      // The result is an untyped pointer, and each base class may lie at its own address within
      // the object. The cast to the exact interface is therefore needed, and callers must cast
      // back to the same type.
      return static_cast<KestrixVolumeShaderInterface*>(this);
    case KestrixIds::kVolumeShaderInterface2:
      return static_cast<KestrixVolumeShaderInterface2*>(this);
    case KestrixIds::kFrameDataInterface:
      return static_cast<KestrixFrameDataInterface*>(this);
    case KestrixIds::kRedodarEV:
      return static_cast<IRedodarEV*>(&redodarEV);
    case KestrixIds::kRenderComponent:
      // getParams(int) casts this and the simulation's pointer straight back to KestrixParams, so
      // the type returned here must agree with it.
      return rendComponent ? rendComponent->getParams() : nullptr;
    case KestrixIds::kSimComponent:
      return simComponent ? simComponent->getParams() : nullptr;
    case KestrixIds::kRenderable3dsMax:
      return rendComponent ? rendComponent->getRenderableInterface() : nullptr;
    case KestrixIds::kHostParticleObject:
      // The particle object is withheld when "exportas" is 2.
      return rendComponent && rendInt("exportas", now) != 2 ? rendComponent->getParticleObject() : nullptr;
    default:
      // The maker renderer's volume and geometry data come from its bridge, which answers only while that
      // renderer is the current one; the host renders with its own renderer here.
      return Versionable<CBaseComponent>::GetInterface(id);
  }
}

BaseInterface* BaseObjMax::GetInterface(Interface_ID id) {
  if (id == PARTICLEOBJECTEXT_INTERFACE && rendComponent) return rendComponent->getParticleObjectExt();
  if (rendComponent && rendInt("exportas", GetCOREInterface()->GetTime()) == 1) {
    if (id == PFSYSTEM_INTERFACE) return rendComponent->getDummyPF(0);
    if (id == PARTICLEGROUP_INTERFACE) return rendComponent->getDummyPF(1);
    if (id == PFACTIONLIST_INTERFACE) return rendComponent->getDummyPF(2);
  }
  if (id == MaxSDK::Graphics::IOBJECT_DISPLAY2_INTERFACE_ID)
    return static_cast<MaxSDK::Graphics::IObjectDisplay2*>(this);
  return Versionable<CBaseComponent>::GetInterface(id);
}

// Prepares the render component in a fixed order: container grid, atmosphere settings, state
// flags, and then the cache frame for the time t.
int BaseObjMax::RenderBegin(TimeValue t, ULONG flags) {
  // Grid sizes are chosen in three stages: these defaults, then the limited sizes from the render
  // parameters, then the simulation's real grid, which replaces both when there is one.
  int nx = 100, ny = 100, nz = 100;
  float cellSize = 1.0f;
  if (rendComponent && rendComponent->getParams()) {
    nx = clampCells(rendInt("empszx", t));
    ny = clampCells(rendInt("empszy", t));
    nz = clampCells(rendInt("empszz", t));
    cellSize = rendFloat("empcell_size", t);
  }
  if (simComponent && simComponent->getParams()) {
    nx = simInt("xc", t);
    ny = simInt("yc", t);
    nz = simInt("zc", t);
    cellSize = simFloat("cellsz", t);
  }
  if (!rendComponent) return 1;
  rendComponent->setContainerGrid(nx, ny, nz, cellSize);
  rendComponent->syncAtmosSettings();
  DWORD& state = rendComponent->state();
  state |= KestrixRendComponentInterface::kStateRendering;
  // The material editor flag is also cleared explicitly, so that one left from an earlier preview
  // cannot affect a normal render.
  if (flags & RENDERBEGIN_IN_MEDIT)
    state |= KestrixRendComponentInterface::kStateMaterialEditor;
  else
    state &= ~KestrixRendComponentInterface::kStateMaterialEditor;
  // A material editor preview needs the flags but no cache frame.
  if (flags & RENDERBEGIN_IN_MEDIT) return 1;
  INodeTab nodes;
  getObjectInstanceNodes(nodes, this);
  for (INode* node : nodes) {
    // The frame belongs to the shared object, so one visible, renderable instance is reason enough
    // to load it, and once is enough. If no instance qualifies, nothing is loaded.
    if (node->Renderable() && !node->IsHidden()) {
      rendComponent->loadCacheFrame(t, 1);
      break;
    }
  }
  return 1;
}

int BaseObjMax::RenderEnd(TimeValue t) {
  (void)t;
  if (rendComponent) {
    // Takes back both flags RenderBegin may have set, before the data loaded for rendering is
    // released.
    rendComponent->state() &= ~(KestrixRendComponentInterface::kStateRendering |
                                KestrixRendComponentInterface::kStateMaterialEditor);
    rendComponent->releaseRenderData();
  }
  return 1;
}

IOResult BaseObjMax::Save(ISave* isave) {
  saveVersionChunk(isave);
  isave->BeginChunk(kBuildStampChunk);
  isave->WriteCString(kBuildStamp);
  isave->EndChunk();
  if (simComponent) {
    KyxString current(GetCOREInterface()->GetCurFilePath().c_str());
    // When the scene path has changed since it was remembered, the cache files are moved to go
    // with the new one. This is done before the base class saves its part.
    if (!(scenePath == current.c_str())) moveCacheFiles(scenePath, current);
  }
  return CBaseComponent::Save(isave);
}

IOResult BaseObjMax::Load(ILoad* iload) {
  // A file without a version chunk thus counts as version 0 and not as the current version the
  // constructor has set.
  version = 0;
  while (iload->OpenChunk() == IO_OK) {
    switch (iload->CurChunkID()) {
      case kVersionChunk:
        readVersion(iload);
        break;
      case kBuildNumberChunk: {
        uint8_t b[4] = {};
        ULONG got = 0;
        // The number is put together from bytes, lowest first, so the result does not depend on
        // the machine's byte order: 10 27 00 00 in hexadecimal gives 10000. An incomplete read
        // leaves the stamp as it was.
        if (iload->Read(b, 4, &got) == IO_OK && got == 4) {
          auto number =
              static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                                   static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
          buildStamp.format("%d", number);
        }
        break;
      }
      case kBuildStampChunk: {
        char text[256] = {};
        ULONG got = 0;
        iload->Read(text, sizeof(text), &got);
        // The buffer starts zeroed and its last byte is forced to zero, so text that fills it is
        // cut to 255 characters and a failed read gives an empty stamp.
        text[sizeof(text) - 1] = 0;
        buildStamp = text;
        break;
      }
      default:
        break;
    }
    // Each opened chunk is closed, including those with an unknown id, whose content is skipped
    // this way.
    iload->CloseChunk();
  }
  registerPostLoad(iload);
  CBaseComponent::Load(iload);
  return IO_OK;
}

// Deleting any instance stops the simulation. The loaded frame and the preview are shared by the
// instances, so they are released with the last one.
void BaseObjMax::onNodeDeleting(bool lastInstance) {
  if (simComponent) simComponent->stopSim();
  if (!lastInstance || !rendComponent) return;
  rendComponent->releaseCurrentFrame();
  rendComponent->deletePreviewData();
}

// While one instance is still visible it needs the shared frame, so nothing is released before
// then.
void BaseObjMax::onNodeHidden(bool allInstancesHidden) {
  if (!allInstancesHidden || !rendComponent) return;
  rendComponent->releaseCurrentFrame();
  rendComponent->deletePreviewData();
}

// The simulators answer these through their render component and their cache paths (BaseSimObjMax); an object
// without them holds and finds nothing.
void* BaseObjMax::getVolumeShader(void*, void*, void*) {
  return nullptr;
}
void BaseObjMax::resetFireDefaults() {}
void BaseObjMax::resetSmokeColorDefaults() {}
void BaseObjMax::resetSmokeOpacityDefaults() {}
void BaseObjMax::setClientValue(void*) {}
void* BaseObjMax::getVolumeShaderForOwner(void*) {
  return nullptr;
}
void* BaseObjMax::getClientValue() {
  return nullptr;
}
KyxString BaseObjMax::getCachePath(int) {
  return KyxString();
}
int BaseObjMax::canUseCacheKind(int) {
  return 0;
}
bool BaseObjMax::browseCachePath(int, int) {
  return false;
}
bool BaseObjMax::resetCachePath(int) {
  return false;
}

// 0 selects the render parameters and 1 those of the simulation. Any other number gives null.
KestrixParams* BaseObjMax::getParams(int which) {
  ULONG id = which == 0 ? KestrixIds::kRenderComponent : which == 1 ? KestrixIds::kSimComponent : 0;
  return id ? static_cast<KestrixParams*>(GetInterface(id)) : nullptr;
}

int BaseObjMax::getCacheFrame(double time, bool flag) {
  return rendComponent ? rendComponent->getCacheFrameNumber(time, flag) : 0;
}

// The frame comes from the simulator in the given node, which need not be this one, but the time
// is the start of this object's own validity.
KestrixFrameData* BaseObjMax::getFrameDataForNode(INode* node) {
  BaseObjMax* sim = simulatorOf(node);
  if (!sim || !sim->rendComponent) return nullptr;
  sim->rendComponent->loadCacheFrame(validity.Start(), 1);
  return sim->rendComponent->getCurrentFrame();
}

void BaseObjMax::closeAllRollouts() {
  DestroyCPParamMap2(mainRollout[0]);
  // Cleared because TimeChanged and onUnitsChanged test this pointer before they redraw the
  // rollout.
  mainRollout[0] = nullptr;
  if (rendComponent) rendComponent->closeRollouts();
  if (simComponent) simComponent->closeRollouts();
}

void BaseObjMax::TCC::TimeChanged(TimeValue t) {
  IParamMap2* main = object->mainRollout[0];
  // The main rollout is redrawn only if it has animated parameters, since other values do not
  // depend on the time.
  if (main && hasAnimatedParams(main->GetParamBlock())) main->Invalidate();
  if (object->rendComponent) object->rendComponent->redrawRollouts(true);
  if (object->simComponent) object->simComponent->redrawRollouts(true);
  if (object->rendComponent) object->rendComponent->updateRendDlg(t);
  if (object->rendComponent) object->rendComponent->updateDebugText(t);
}

// It is not in the registration table and ignores its parameter. It finds the simulators through
// the selected nodes instead, and redraws whether or not parameters are animated, since a change
// of units alters how values are shown.
void BaseObjMax::onUnitsChanged(void*, NotifyInfo*) {
  Interface* ip = GetCOREInterface();
  for (int i = 0; i < ip->GetSelNodeCount(); ++i) {
    BaseObjMax* sim = simulatorOf(ip->GetSelNode(i));
    if (!sim) continue;
    if (sim->mainRollout[0]) sim->mainRollout[0]->Invalidate();
    if (sim->rendComponent) sim->rendComponent->redrawRollouts(false);
    if (sim->simComponent) sim->simComponent->redrawRollouts(false);
  }
}

void BaseObjMax::logHostShutdown(void*, NotifyInfo*) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm_year counts from 1900 and tm_mon from 0, hence the additions. The other fields are padded
  // to two digits.
  KYXUtils::logMessage(0, "Max close %d.%.2d.%.2d %.2d:%.2d\n", local.tm_year + 1900, local.tm_mon + 1,
                       local.tm_mday, local.tm_hour, local.tm_min);
}

bool BaseObjMax::mergeInProgress() {
  return mergeFlag;
}

void BaseObjMax::nodeAdded(INode* node) {
  // Every simulator receives the event for every node, so each one reacts to its own nodes alone.
  if (holds(node)) setDefaultWireColor(node);
}

// Cache paths of new, added and cloned nodes are pinned by the cache-path services.
void BaseObjMax::onNodeCachePath(void* param, NotifyInfo* info) {
  auto* node = info ? static_cast<INode*>(info->callParam) : nullptr;
  if (param && node) static_cast<BaseObjMax*>(param)->nodeAdded(node);
}

// Merged external references and the particle-system nodes of cloned simulators are kept by the cache-path
// and particle-system services.
void BaseObjMax::onNodesCloned(void* param, NotifyInfo* info) {
  auto* self = static_cast<BaseObjMax*>(param);
  auto* cloned = info ? static_cast<NodesClonedInfo*>(info->callParam) : nullptr;
  // During undo or redo the scene is being put back to a recorded state, and creating nodes in the
  // middle of that would disturb it.
  if (!self || !cloned || !cloned->clonedNodes || theHold.RestoreOrRedoing()) return;
  KestrixParams* sim = self->simComponent ? self->simComponent->getParams() : nullptr;
  if (!sim) return;
  // A copied simulator shows its particle systems as the original does; a system node found is reused.
  for (INode* node : *cloned->clonedNodes) {
    // Clones that hold another simulator are left to that simulator's own callback.
    if (!self->holds(node)) continue;
    if (sim->getInt("foam", 0, 0)) findOrCreateParticleSysNode(node, "Foam", true);
    if (sim->getInt("splashes", 0, 0)) findOrCreateParticleSysNode(node, "Splashes", true);
  }
}
void BaseObjMax::onXRefMerge(void*, NotifyInfo*) {
  resolveXRefCachePaths();
}

void BaseObjMax::onNodePreDelete(void* param, NotifyInfo* info) {
  auto* self = static_cast<BaseObjMax*>(param);
  auto* node = info ? static_cast<INode*>(info->callParam) : nullptr;
  if (!node) return;
  // Called for any deleted node, before the test below, so that this object also hears of nodes
  // that are not its own.
  self->nodeDeleting(node);
  if (!self->holds(node)) return;
  INodeTab instances;
  IInstanceMgr::GetInstanceMgr()->GetInstances(*node, instances);
  bool other = false;
  // The instance list can contain the node being deleted, so only a different node proves that
  // another instance remains.
  for (INode* n : instances) other = other || n != node;
  self->onNodeDeleting(!other);
}

void BaseObjMax::onNodeHide(void* param, NotifyInfo* info) {
  auto* self = static_cast<BaseObjMax*>(param);
  auto* node = info ? static_cast<INode*>(info->callParam) : nullptr;
  if (!node || !self->holds(node)) return;
  INodeTab instances;
  IInstanceMgr::GetInstanceMgr()->GetInstances(*node, instances);
  bool allHidden = true;
  // The node the event is about counts as hidden whatever it reports itself, so the answer does
  // not depend on when the host updates its flag.
  for (INode* n : instances) allHidden = allHidden && (n == node || n->IsHidden());
  self->onNodeHidden(allHidden);
}

void BaseObjMax::onMergeStart(void*, NotifyInfo*) {
  mergeFlag = true;
}

void BaseObjMax::onMergeEnd(void*, NotifyInfo*) {
  mergeFlag = false;
}

// Loads the frame for the time ObjectValidity was last asked about, then returns it. Null without
// a render component.
KestrixFrameData* BaseObjMax::RedodarEVImpl::getFrameData() {
  KestrixRendComponentInterface* rend = object->rendComponent;
  if (!rend) return nullptr;
  rend->loadCacheFrame(object->validity.Start(), 1);
  return rend->getCurrentFrame();
}

KestrixRendComponentInterface* BaseObjMax::RedodarEVImpl::getRendComponent() {
  return object->rendComponent;
}

MSTR BaseObjMax::RedodarEVImpl::getCachePathW(int kind) {
  KyxString path;
  getCachePath(path, kind);
  return MSTR(path.getWide());
}

bool BaseObjMax::RedodarEVImpl::isSimulating() {
  return object->simComponent && object->simComponent->isRunning();
}

// The flag is passed on inverted, unlike in BaseObjMax::getCacheFrame, so the same argument means
// the opposite in the two methods.
int BaseObjMax::RedodarEVImpl::getCacheFrame(double time, bool flag) {
  return object->rendComponent ? object->rendComponent->getCacheFrameNumber(time, !flag) : 0;
}

// Asks through the interface id. An object that does not provide the interface gives an empty
// path, and so does the base version of getCachePath.
void BaseObjMax::RedodarEVImpl::getCachePath(KyxString& path, int kind) {
  auto* frames =
      static_cast<KestrixFrameDataInterface*>(object->GetInterface(KestrixIds::kFrameDataInterface));
  path = frames ? frames->getCachePath(kind) : KyxString();
}
