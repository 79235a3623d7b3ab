// The render component during a host render: its notifications, the shaders made per instance node and
// registered with the plug-in's atmospheric effect, the preparation of their render data per frame, the
// shading tables, and the instances the ocean mode takes out of the render.
#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cache/CachePathText.h"
#include "gui/win32/GuiThreadRegistry.h"
#include "kyxutils/Log.h"
#include "max/render/Atmos.h"
#include "max/render/RendGlobalMax.h"
#include "max/render/RendererBridge.h"
#include "max/render/VolumeShaderScanline.h"
#include "max/runcontrol/scene/MeshTreeMaxNode.h"
#include "max/runcontrol/ui/RendererServices.h"
#include "max/simulator/BaseObjMax.h"
#include "max/simulator/BaseSimObjMax.h"
#include "max/simulator/ObjectRoutines.h"
#include "max/simulator/ParamServices.h"
#include "max/simulator/SceneNodeServices.h"
#include "max/simulator/SceneQueries.h"
#include "max/simulator/SimNodeFunctions.h"
#include "max/viewport/RendComponentMaxGUI.h"
#include "max/viewport/RenderSamplersMax.h"
#include "platform/host/INode.h"
#include "platform/host/IParamBlock2.h"
#include "platform/host/Interface.h"
#include "platform/host/Notify.h"
#include "platform/host/Renderer.h"
#include "platform/host/ShadeContext.h"
#include "platform/host/WideFormat.h"
#include "platform/win32/Threads.h"
#include "shading/Transform12.h"
#include "shading/VolumeShaderSetup.h"
#include "sim/core/frame/KestrixFrameData.h"

namespace {

// What the atmospheric effect sees of one shader of the component.
class RendComponentRenderInstance : public RenderInstanceMax {
 public:
  RendComponentRenderInstance(RendComponentMaxGUI* component, IVolumeShader3dsMax* shader)
      : component(component), shader(shader) {}
  INode* renderNode() override { return shader->getLightState() ? shader->getLightState()->node : nullptr; }
  VolumeShader* renderShader() override { return shader->getVolumeShader(); }
  bool worldBox(float box[6]) override { return shader->getGridCorners(box, box + 3); }
  void prepareRenderData(TimeValue t, int a, int b, int options) override {
    ::prepareRenderData(component, shader, t, a != 0, b != 0, static_cast<uint16_t>(options));
  }

  RendComponentMaxGUI* component;
  IVolumeShader3dsMax* shader;
};

// An instance that the ocean mode took out of the render, to be put back at its end.
struct HiddenOceanInstance {
  RendComponentMaxGUI* component;
  INode* node;
  int priority;
  bool restore;
};

std::vector<HiddenOceanInstance>& hiddenOceanInstances() {
  static std::vector<HiddenOceanInstance> list;
  return list;
}

// Puts back the instances a component took out and forgets its entries.
void restoreHiddenOceanInstances(RendComponentMaxGUI* component) {
  std::vector<HiddenOceanInstance>& list = hiddenOceanInstances();
  for (auto it = list.begin(); it != list.end();) {
    if (it->component != component) {
      ++it;
      continue;
    }
    if (it->restore && it->node) {
      it->node->Hide(FALSE);
      it->node->SetRenderable(TRUE);
    }
    it = list.erase(it);
  }
}

// Takes the component's entries out of the effect's list, keeping the order of the others.
void dropEffectEntriesOf(Atmos* atmos, RendComponentMaxGUI* component) {
  KYXUtils::KyxArray<RendComponentInstance>& list = atmos->renderInstances;
  int kept = 0;
  for (int i = 0; i < list.count; ++i)
    if (list[i].params != static_cast<KestrixParams*>(component)) list[kept++] = list[i];
  list.count = kept;
}

Atmos* findKestrixAtmos() {
  return dynamic_cast<Atmos*>(findAtmos());
}

bool renderHooksWanted(const RendComponentMaxGUI& component) {
  return component.renderBeginFlag != 0 && needsRenderGlobalHooks();
}

void rendComponentOnPreRender(void* param, NotifyInfo* info) {
  auto* component = static_cast<RendComponentMaxGUI*>(param);
  const auto* params = info ? static_cast<const RendParams*>(info->callParam) : nullptr;
  const bool begin = !params || !(params->width == 0 && params->height == 0 && params->frameDur == 0.0f);
  component->onRenderBegin(begin);
}

void rendComponentOnRenderPreEval(void* param, NotifyInfo* info) {
  const auto* t = info ? static_cast<const TimeValue*>(info->callParam) : nullptr;
  static_cast<RendComponentMaxGUI*>(param)->onPreRenderFrame(t ? *t : 0);
}

void rendComponentOnPreRenderFrame(void* param, NotifyInfo* info) {
  auto* context = info ? static_cast<RenderGlobalContext*>(info->callParam) : nullptr;
  const double time = context ? static_cast<double>(context->time) : 0.0;
  const int* blur =
      context ? reinterpret_cast<const int*>(context->Execute(RENDER_MOTION_BLUR_QUERY)) : nullptr;
  if (blur)
    static_cast<RendComponentMaxGUI*>(param)->onRenderFrame(time, true, blur[0], blur[1], blur[2]);
  else
    static_cast<RendComponentMaxGUI*>(param)->onRenderFrame(time, false, 0, 0, 0);
}

void rendComponentOnPostRenderFrame(void* param, NotifyInfo*) {
  static_cast<RendComponentMaxGUI*>(param)->onRenderFrameEnd();
}

void rendComponentOnPostRender(void* param, NotifyInfo*) {
  static_cast<RendComponentMaxGUI*>(param)->onRenderEnd();
}

struct RendComponentNotification {
  NOTIFYPROC proc;
  int code;
};

constexpr RendComponentNotification kRendComponentNotifications[] = {
    {rendComponentOnPreRender, NOTIFY_PRE_RENDER},
    {rendComponentOnPostRender, NOTIFY_POST_RENDER},
    {rendComponentOnRenderPreEval, NOTIFY_RENDER_PREEVAL},
    {rendComponentOnPreRenderFrame, NOTIFY_PRE_RENDERFRAME},
    {rendComponentOnPostRenderFrame, NOTIFY_POST_RENDERFRAME},
};

void matrixToRows(const Matrix3& m, float rows[12]) {
  for (int r = 0; r < 4; ++r) {
    const Point3 p = m.GetRow(r);
    rows[3 * r] = p.x;
    rows[3 * r + 1] = p.y;
    rows[3 * r + 2] = p.z;
  }
}

// The tables span the part's channel range (entry i stands for min + span * i / 8000), as the shader looks
// them up; over 0..1 instead, a temperature curve in kelvin would be read below its first key everywhere.
constexpr bool kRendTablesNormalised = false;

// The number by which the user mutes the warning of a local cache under distributed rendering.
constexpr int kDistributedRenderMessage = 41;
// The large-volume warning's number.
constexpr int kLargeVolumeMessage = 5;

// A production renderer of the maker that renders on many machines needs the cache where all of them reach
// it.
void warnOfLocalCacheForDistributedRender(RendComponentMaxGUI& c) {
  Renderer* renderer = GetCOREInterface()->GetCurrentRenderer();
  if (!renderer ||
      (renderer->ClassID() != kMakerRendererClassId && renderer->ClassID() != kMakerRenderer2ClassId))
    return;
  IParamBlock2* block = nullptr;
  ParamID id = -1;
  if (!lookupParamByName("system_distributedRender", renderer, block, id) || !block->GetInt(id, 0)) return;
  const KYXUtils::KyxString path =
      c.owner ? c.owner->getCachePath(RendComponentMaxGUI::kPreviewCacheKind) : KYXUtils::KyxString();
  if (path.length() == 0 || isUniversalNetworkPath(path.c_str())) return;
  c.showMessage(
      "A local input path is used for distributed rendering: the render machines cannot read the cache. "
      "Share the cache on a network location and set the input path to it.",
      kDistributedRenderMessage, 1,
      "See the help on distributed rendering: every render machine must reach the cache files by the same "
      "network path.");
}

// The grid velocity channels that motion blur inside the container reads.
constexpr int kRenderVelocityChannels[3] = {4, 5, 6};
// The shader's channel binding that holds the frame's velocity while motion blur or velocity is wanted.
constexpr int kVelocityBinding = 7;

// The maps of the texture slots, read at time 0; the slots of no parameter stay empty.
struct RenderTextureSlot {
  int slot;
  const char* name;
};
constexpr RenderTextureSlot kRenderTextureSlots[] = {{0, "etxt"}, {1, "dtxt"},   {2, "ttxt"},
                                                     {3, "stex"}, {11, "ettxt"}, {15, "absorption_tex"}};
constexpr int kRenderDisplacementSlot = 6;

void fillRenderTextureSlots(RendComponentMaxGUI& c, VolumeShaderRenderData& data, TimeValue t) {
  for (int slot = 0; slot < VolumeShaderRenderData::kTextureSlots - 1; ++slot) data.textures[slot] = nullptr;
  for (const RenderTextureSlot& s : kRenderTextureSlots) data.textures[s.slot] = c.getTexmap(s.name, 0, 0);
  if (c.getInt("displacement", t, 0) != 0)
    data.textures[kRenderDisplacementSlot] = c.getTexmap("displ2", 0, 0);
}

// Only the maps the shading reads are evaluated: a map a channel takes its source from or is modulated by,
// every map of the slots no option governs, the absorption map when the absorption follows it.
void bringUsedMapsToTime(RendComponentMaxGUI& c, VolumeShaderRenderData& data, TimeValue t,
                         bool markGridMaps) {
  for (int slot = 0; slot < VolumeShaderRenderData::kTextureSlots; ++slot) {
    Texmap* map = data.textures[slot];
    if (!map) continue;
    bool used = true;
    switch (slot) {
      case 0:
        used = c.getInt("earg", 0, 0) == 4 || c.getInt("mod_e", 0, 0) != 0;
        break;
      case 1:
        used = c.getInt("darg", 0, 0) == 4 || c.getInt("mod_d", 0, 0) != 0;
        break;
      case 2:
        used = c.getInt("targ", 0, 0) == 4 || c.getInt("mod_t", 0, 0) != 0;
        break;
      case 3:
        used = c.getInt("sarg", 0, 0) == 0;
        break;
      case 11: {
        const int mode = c.getInt("mod_et", 0, 0);
        used = mode == 1 || mode == 2;
        break;
      }
      case 15:
        used = c.getInt("absorption_arg", 0, 0) == 1;
        break;
      default:
        break;
    }
    if (used) getTexmapTreeValidity(map, t, markGridMaps);
  }
}

// Whether the user muted message `number` of the component.
bool renderMessageMuted(RendComponentMaxGUI& c, int number) {
  const int word = number / 32;
  return c.getCount("dontshow") > word && ((c.getInt("dontshow", 0, word) >> (number % 32)) & 1) != 0;
}

// Whether a mesh has an edge that only one face uses.
bool meshHasOpenEdges(const Mesh& mesh) {
  std::map<std::pair<DWORD, DWORD>, int> uses;
  for (int f = 0; f < mesh.numFaces; ++f)
    for (int e = 0; e < 3; ++e) {
      const DWORD a = mesh.faces[f].v[e], b = mesh.faces[f].v[(e + 1) % 3];
      ++uses[{std::min(a, b), std::max(a, b)}];
    }
  for (const auto& edge : uses)
    if (edge.second == 1) return true;
  return false;
}

// The gizmo node's mesh tree (key 0) becomes the component's reference 0, which hands it to its shaders;
// no gizmo node removes the cutter.
void setUpRenderCutter(RendComponentMaxGUI& c, VolumeShader& volume, TimeValue t) {
  INode* gizmo = c.getNode("gizmo", 0, 0);
  MeshTreeMaxNode* tree = gizmo ? findMeshTree(gizmo, true, 0) : nullptr;
  c.ReplaceReference(0, tree);
  if (!tree) return;
  tree->Update(t);
  tree->getMesh().buildNormals();
  if (!renderMessageMuted(c, 10) && meshHasOpenEdges(tree->getMesh()))
    c.showMessage(
        "The render cutter geometry has open edges, which can cause render artefacts. Edit Geometry, Select "
        "Open Edges shows them.",
        10, 1);
  // The cutter stands still over the motion interval.
  float gizmoRows[12];
  matrixToRows(gizmo->GetObjectTM(t), gizmoRows);
  volume.setCutTransforms(gizmoRows, gizmoRows);
}

}  // namespace

bool isOceanInstanceTakenOut(const INode* node) {
  for (const HiddenOceanInstance& h : hiddenOceanInstances())
    if (h.restore && h.node == node) return true;
  return false;
}

bool ScanlineLightState::prepareFrame(RendComponentMaxGUI* component, TimeValue t,
                                      const MotionBlurWindow* record) {
  VolumeShader* volume = face ? face->getVolumeShader() : nullptr;
  if (!component || !volume) return false;
  volume->settings.motionBlurOn = false;
  TimeValue start = t, length = 0;
  bool velocityNeeded = false;
  if (node) {
    PreparedMotionBlur prepared;
    if (record) prepared = {record->enabled, record->start, record->end - record->start};
    if (face->motionBlurInterval(t, node, record ? &prepared : nullptr, &start, &length, &velocityNeeded))
      volume->settings.motionBlurOn = true;
  }
  const bool blurOn = volume->settings.motionBlurOn;
  KestrixFrameData* loaded = component->getCurrentFrame();
  if (loaded && (velocityNeeded || blurOn)) {
    if (velocityNeeded)
      for (int channel : kRenderVelocityChannels) loaded->getGridChannel(channel);
    const float ticks = static_cast<float>(GetTicksPerFrame());
    const TimeValue end = start + length;
    volume->settings.motionBlurCenter =
        (static_cast<float>(start + end) * 0.5f - static_cast<float>(t)) / ticks;
    volume->settings.motionBlurDuration = static_cast<float>(end - start) / ticks;
  }
  if (blurOn) {
    // The grid moves with its node over the shutter: the shader interpolates between its transforms at the
    // interval's start and end, which replace the still ones of the frame's preparation.
    const float* gridTransform = loaded ? loaded->gridTransform : component->gridTransform;
    const Matrix3 nodeStart = face->nodeTransform(node, start);
    const Matrix3 nodeEnd = face->nodeTransform(node, start + length);
    float gridToObject[12], nodeRows[12], cellToWorld[12], worldToCellStart[12], worldToCellEnd[12];
    Transform12::invert(gridTransform, gridToObject);
    matrixToRows(nodeStart, nodeRows);
    Transform12::multiply(gridToObject, nodeRows, cellToWorld);
    Transform12::invert(cellToWorld, worldToCellStart);
    matrixToRows(nodeEnd, nodeRows);
    Transform12::multiply(gridToObject, nodeRows, cellToWorld);
    Transform12::invert(cellToWorld, worldToCellEnd);
    volume->setTransforms(worldToCellStart, worldToCellEnd, gridTransform);
    face->setNodeTransforms(nodeStart, nodeEnd);
    checkVelocityChannels(component, false);
  }
  // The velocity channel goes with the shader for the frame; an absent channel leaves the binding empty.
  if (loaded && (velocityNeeded || blurOn)) {
    const GridChannelProxy<float>* velocity = loaded->getGridChannel(kRenderVelocityChannels[0]);
    if (velocity && volume->channels[kVelocityBinding].data != velocity->data) {
      // A new binding drops the bricks judged over the former channels; those the preparation made are
      // made again.
      const bool quiet = volume->quietBricks != nullptr, bricks = volume->channelBricks != nullptr;
      volume->bindChannel(loaded, kVelocityBinding, *velocity);
      if (quiet) volume->buildQuietBricks();
      if (bricks) volume->buildChannelBricks(-1);
    }
  }
  return blurOn;
}

void ScanlineLightState::checkVelocityChannels(RendComponentMaxGUI* component, bool quiet) {
  KestrixFrameData* loaded = component ? component->getCurrentFrame() : nullptr;
  if (!loaded || !node || quiet) return;
  bool complete = true;
  for (int channel : kRenderVelocityChannels)
    complete = complete && (loaded->channelMask & (1u << channel)) != 0;
  if (complete) return;
  const std::string text = HostText::toUtf8(node->GetName()) +
                           ": the cache has no grid velocity channel, so motion blur inside the container is "
                           "disabled for this frame. Enable the grid velocity in the Output rollout and "
                           "simulate again.";
  ++component->velocityWarnings;
  component->showMessage(text.c_str(), 3, 1);
}

void ScanlineLightState::checkLargeVolume(RendComponentMaxGUI* component) {
  if (!component || !face || !(face->largeVolumeFlags() & IVolumeShader3dsMax::kLargeVolumeWanted)) return;
  const int mode = component->getInt("rendMode", 0, 0);
  Renderer* renderer = GetCOREInterface()->GetCurrentRenderer();
  const bool makersRenderer = renderer && (renderer->ClassID() == kMakerRendererClassId ||
                                           renderer->ClassID() == kMakerRenderer2ClassId);
  const bool asked =
      isParticleSysNode(node) || (face->largeVolumeFlags() & IVolumeShader3dsMax::kLargeVolumeRequest) != 0;
  KestrixFrameData* loaded = component->getCurrentFrame();
  if (mode < 0 || mode > 3 || makersRenderer || !asked || !loaded) return;
  const int result = face->largeVolumeResult(component);
  if (result == 2 && node) {
    // A layer one cell thick has no inside that could be empty; the warning would only be noise.
    for (int axis = 0; axis < 3; ++axis)
      if (loaded->gridBox[3 + axis] - loaded->gridBox[axis] <= 1) return;
    const std::string text =
        HostText::toUtf8(node->GetName()) +
        ": the large-volume optimisation will not be used: the volume has no fully transparent voxels, which "
        "may slow rendering down considerably. Please check the transparency curve.";
    component->showMessage(text.c_str(), kLargeVolumeMessage, 1);
  } else if (result == 3) {
    reportRenderError(nullptr);
  }
}

void RendComponentMaxGUI::resumeSimulationAfterRender() {
  if (!simulationPausedForRender) return;
  simulationPausedForRender = false;
  if (auto* simulator = dynamic_cast<KestrixSimulatorInterface*>(owner)) simulator->resumeSimulation();
}

void RendComponentMaxGUI::registerRenderNotifications() {
  for (const RendComponentNotification& n : kRendComponentNotifications)
    RegisterNotification(n.proc, this, n.code);
}

void RendComponentMaxGUI::unregisterRenderNotifications() {
  for (const RendComponentNotification& n : kRendComponentNotifications)
    UnRegisterNotification(n.proc, this, n.code);
  // A component that goes during a render gives back what it took from the scene and the effect.
  resumeSimulationAfterRender();
  restoreHiddenOceanInstances(this);
  if (Atmos* atmos = findKestrixAtmos()) dropEffectEntriesOf(atmos, this);
  for (RenderInstanceMax* instance : renderInstances) delete instance;
  renderInstances.count = 0;
  for (IVolumeShader3dsMax* shader : volumeShaders)
    if (shader) deleteVolumeShader3dsMax(shader);
  volumeShaders.count = 0;
}

void RendComponentMaxGUI::onRenderBegin(bool hooksActive) {
  renderingActive = 1;
  collectOceanMergeList();
  renderBeginFlag = hooksActive ? 1 : 0;
  freeTables();
  if (!owner) return;
  // The simulation waits while its frames render; render end lets it go on.
  if (auto* simulator = dynamic_cast<KestrixSimulatorInterface*>(owner);
      simulator && simulator->isSimulating() && !simulationPausedForRender) {
    simulator->pauseSimulation();
    simulationPausedForRender = true;
  }
  // The scanline renderer's notifications may come on a thread of their own; the component's messages must
  // reach the user from it.
  if (!renderGlobalsVersion2OrLater()) registerUIThread(GetCurrentThreadId());
  for (IVolumeShader3dsMax* shader : volumeShaders)
    if (shader && shader->getLightState()) shader->getLightState()->preparedTime = TIME_NegInfinity;
  INodeTab nodes;
  getObjectInstanceNodes(nodes, owner);
  if (getInt("rendMode", 0, 0) == 5) {
    const int priority = getInt("oceanpriority", 0, 0);
    bool first = true;
    for (INode* node : nodes) {
      if (!isNodeRenderableAndVisible(node)) continue;
      // One ocean is enough: the others of this simulator would render the same surface again.
      hiddenOceanInstances().push_back({this, node, priority, !first});
      if (!first) {
        node->Hide(TRUE);
        node->SetRenderable(FALSE);
      }
      first = false;
    }
  }
  if (!hooksActive) return;
  renderDataTime = TIME_NegInfinity;
  displacementTime = TIME_NegInfinity;
  if (needsRenderGlobalHooks()) {
    const int mode = getInt("rendMode", 0, 0);
    if (mode >= 0 && mode <= 3) {
      for (INode* node : nodes) {
        IVolumeShader3dsMax* shader = createVolumeShader3dsMax(node, owner);
        if (!shader) continue;
        volumeShaders.append(shader);
        auto* instance = new RendComponentRenderInstance(this, shader);
        renderInstances.append(instance);
        Atmos* atmos = dynamic_cast<Atmos*>(getOrCreateAtmos());
        if (!atmos) continue;
        bool listed = false;
        for (const RendComponentInstance& entry : atmos->renderInstances)
          listed =
              listed || (entry.params == static_cast<KestrixParams*>(this) && entry.instance == instance);
        if (!listed) atmos->renderInstances.append({static_cast<KestrixParams*>(this), instance});
      }
    }
  }
  // Only the maker's renderer renders distributed, and it leaves the render globals out of the render: the
  // check cannot wait for their hooks.
  warnOfLocalCacheForDistributedRender(*this);
  for (IVolumeShader3dsMax* shader : volumeShaders)
    if (shader) shader->renderBegin(this);
  // The fire's lights are host lights: made here, before the renderer gathers the scene's lights, and placed
  // and coloured once the frame's grid is prepared (onRenderFrame); render end deletes them.
  for (IVolumeShader3dsMax* shader : volumeShaders) {
    ScanlineLightState* state = shader ? shader->getLightState() : nullptr;
    if (state && state->lightNodes.count == 0 && shouldGenerateFireLights(state->node))
      shader->createFireLights(this);
  }
  adjustRenderBegin();
}

void RendComponentMaxGUI::onPreRenderFrame(TimeValue t) {
  if (!renderHooksWanted(*this)) return;
  const int mode = getInt("rendMode", 0, 0);
  if (mode < 4 || mode > 6 || !owner) return;
  INodeTab nodes;
  getObjectInstanceNodes(nodes, owner);
  for (INode* node : nodes) {
    if (isNodeRenderableAndVisible(node)) {
      loadCacheFrame(t, 1);
      return;
    }
  }
}

void RendComponentMaxGUI::onRenderFrame(double time, bool motionBlurGiven, int blurOn, int start, int end) {
  if (!renderHooksWanted(*this)) return;
  MotionBlurWindow window;
  if (motionBlurGiven) {
    window.enabled = blurOn;
    window.start = start;
    window.end = end;
  }
  motionBlurOn = motionBlurGiven && blurOn != 0;
  for (IVolumeShader3dsMax* shader : volumeShaders) {
    if (ScanlineLightState* state = shader ? shader->getLightState() : nullptr) {
      state->motionBlur = window;
      state->prepareFrame(this, static_cast<TimeValue>(time), motionBlurGiven ? &window : nullptr);
    }
    if (rendererProgressAborted()) return;
  }
  for (IVolumeShader3dsMax* shader : volumeShaders) {
    if (ScanlineLightState* state = shader ? shader->getLightState() : nullptr) state->checkLargeVolume(this);
    if (rendererProgressAborted()) return;
  }
  // The render globals prepared each shader's grid for this frame before the frame began: the fire's lights
  // are gathered from it now, before the renderer reads the scene's lights.
  for (IVolumeShader3dsMax* shader : volumeShaders) {
    ScanlineLightState* state = shader ? shader->getLightState() : nullptr;
    if (state && state->lightNodes.count > 0 && shouldGenerateFireLights(state->node))
      shader->updateFireLights(static_cast<TimeValue>(time), this);
    if (rendererProgressAborted()) return;
  }
  for (IVolumeShader3dsMax* shader : volumeShaders)
    if (shader) shader->frameFinished();
  setVolumeInstanceTreeMaxTransp(this);
}

void RendComponentMaxGUI::onRenderFrameEnd() {
  if (!renderHooksWanted(*this)) return;
  ReplaceReference(0, nullptr);
  for (IVolumeShader3dsMax* shader : volumeShaders) {
    if (!shader) continue;
    shader->releaseFrameData();
    if (shader->getLightState()) shader->getLightState()->lights.count = 0;
  }
  freeTables();
}

void RendComponentMaxGUI::onRenderEnd() {
  Interface* ip = GetCOREInterface();
  for (IVolumeShader3dsMax* shader : volumeShaders) {
    ScanlineLightState* state = shader ? shader->getLightState() : nullptr;
    if (!state) continue;
    for (INode* light : state->lightNodes)
      if (light) ip->DeleteNode(light, FALSE, FALSE);
    state->lightNodes.count = 0;
    state->lights.count = 0;
    shader->renderEnd();
  }
  // The cutter goes with the shaders that keep it.
  ReplaceReference(0, nullptr);
  Atmos* atmos = findKestrixAtmos();
  if (atmos) dropEffectEntriesOf(atmos, this);
  for (RenderInstanceMax* instance : renderInstances) delete instance;
  renderInstances.count = 0;
  for (IVolumeShader3dsMax* shader : volumeShaders)
    if (shader) deleteVolumeShader3dsMax(shader);
  volumeShaders.count = 0;
  if (getInt("prv_read_cache", 0, 0) == 2) {
    releaseCurrentFrame();
    stateWord |= kStateNewFrameData;
    renderDataTime = TIME_NegInfinity;
  }
  resumeSimulationAfterRender();
  restoreHiddenOceanInstances(this);
  clearOceanMergeList();
  meshTime = TIME_NegInfinity;
  // The viewports show the mesh of the display time again, not the render's; a viewport that reads the cache
  // only for renders lets the frame go again.
  updateMeshGuarded(nullptr, ip->GetTime(), getInt("prv_read_cache", 0, 0) == 2);
  const bool hooksWere = renderHooksWanted(*this);
  renderingActive = 0;
  renderBeginFlag = 0;
  if (hooksWere && atmos) atmos->renderInstances.count = 0;
}

bool RendComponentMaxGUI::shouldGenerateFireLights(INode* node) {
  const bool shown = (node && isNodeRenderableAndVisible(node)) || getInt("persistlights", 0, 0) != 0;
  const int mode = getInt("rendMode", 0, 0);
  return shown && getInt("earg", 0, 0) != 0 && (mode == 0 || mode == 1) && getInt("al_enable", 0, 0) != 0;
}

void RendComponentMaxGUI::buildEmissionTablesAt(double time) {
  const int opacityMode = getInt("fire_opacity_mode", 0, 0);
  float blackbody = getFloat("blackbody", time, 0);
  blackbody = blackbody < 0.0f ? 0.0f : blackbody > 1.0f ? 1.0f : blackbody;
  const float physicalScale = getHostFrameValue(time);
  RenderDiagramSamplerMax power(time, 0, "earg", *this);
  RenderGradientSamplerMax colour(time, 0, "earg", *this);
  buildEmissionTables(power, colour, kRendTablesNormalised, opacityMode, blackbody, 1.0f / physicalScale,
                      getOpacityUnitScale(), getFloat("emult", time, 0), getFloat("etmult", time, 0));
}

void RendComponentMaxGUI::buildDiffuseColorTableAt(double time) {
  RenderGradientSamplerMax colour(time, 1, "darg", *this);
  buildDiffuseColorTable(colour, kRendTablesNormalised);
}

void RendComponentMaxGUI::buildTransparencyTableAt(double time) {
  RenderDiagramSamplerMax power(time, 2, "targ", *this);
  buildTransparencyTable(power, kRendTablesNormalised, getOpacityUnitScale(),
                         getInt("transpmode", 0, 0) != 0);
}

bool RendComponentMaxGUI::prepareShaderData(IVolumeShader3dsMax* shader, TimeValue t, bool updateTables,
                                            bool markGridMaps, uint16_t options) {
  return ::prepareRenderData(this, shader, t, updateTables, markGridMaps, options);
}

bool prepareRenderData(RendComponentMaxGUI* c, IVolumeShader3dsMax* shader, TimeValue t, bool updateTables,
                       bool markGridMaps, uint16_t options) {
  VolumeShader* volume = shader ? shader->getVolumeShader() : nullptr;
  ScanlineLightState* state = shader ? shader->getLightState() : nullptr;
  if (!c || !volume || !state) return false;
  const bool rendering =
      c->renderingActive != 0 && (c->stateWord & KestrixRendComponentInterface::kStateMaterialEditor) == 0;
  auto option = [&](int k) {
    return ((options >> (2 * k + 1)) & 1) != 0 || (((options >> (2 * k)) & 1) != 0 && !rendering);
  };
  VolumeShaderRenderData* data = shader->getRenderData();
  if ((volume->flags & VolumeShader::kGridBoxSet) != 0 && state->preparedTime == t) {
    KYXUtils::logMessage(0, "skip prepareRenderData() preparedTime:%d t:%d\n", state->preparedTime, t);
    return false;
  }
  INode* node = state->node;
  const std::string name = node ? HostText::toUtf8(node->GetName()) : std::string();
  KYXUtils::logMessage(0, "prepareRenderData() of %s %d\n", name.c_str(), t);
  state->preparedTime = t;
  if (RendGlobalMax* globals = getRendGlobals())
    globals->renderParamLog.logParamBlocks(c->owner, 0, t, name.c_str(), node ? node->GetHandle() : 0,
                                           nullptr);
  c->loadCacheFrame(t, option(3) ? 2 : 1);
  KestrixFrameData* frame = c->getCurrentFrame();
  shader->setRendering(rendering);
  if (updateTables) {
    for (int part = 0; part < 3; ++part) c->updateLutRange(part, *c, frame, false);
    if (!c->emissionColorTable) c->buildEmissionTablesAt(t);
    if (!c->diffuseColorTable) c->buildDiffuseColorTableAt(t);
    if (!c->transparencyTable) c->buildTransparencyTableAt(t);
  }
  if (data) fillRenderTextureSlots(*c, *data, t);
  const Matrix3 nodeTm = shader->nodeTransform(node, t);
  float nodeRows[12];
  matrixToRows(nodeTm, nodeRows);
  if (setupVolumeShader(*c, *c, *volume, frame, nodeRows, t, option(0), option(5), updateTables) != 0) {
    // Stopping is no success: the caller must not shade a shader whose settings were not read. The render
    // is stopped once however many shaders fail.
    reportRenderError(nullptr);
    return false;
  }
  // The settings read fills every other value; these belong to the host's time.
  volume->settings.motionBlurMultiplier = c->getFloat("mbmult", t, 0);
  if (data) bringUsedMapsToTime(*c, *data, t, markGridMaps);
  volume->settings.frameDuration = static_cast<float>(GetTicksPerFrame()) / 4800.0f;
  shader->updateRenderDataForNode(node);
  if (option(6) || !shader->setMotionBlurTransforms(c, t, &state->motionBlur)) {
    float gridToObject[12], cellToWorld[12], worldToCell[12];
    Transform12::invert(frame ? frame->gridTransform : c->gridTransform, gridToObject);
    Transform12::multiply(gridToObject, nodeRows, cellToWorld);
    Transform12::invert(cellToWorld, worldToCell);
    if (data) {
      std::copy(cellToWorld, cellToWorld + 12, data->cellToWorld);
      std::copy(gridToObject, gridToObject + 12, data->gridToObject);
    }
    volume->setTransforms(worldToCell, worldToCell, frame ? frame->gridTransform : c->gridTransform);
    shader->setNodeTransforms(nodeTm, nodeTm);
  }
  if (!option(1) && c->getInt("usegizmo", 0, 0) != 0 && node && isNodeRenderableAndVisible(node))
    setUpRenderCutter(*c, *volume, t);
  if (frame) state->prepareShader(c, option(4));
  // An unsized cache lights every lookup directly, and so drops the self-illumination its cells would carry.
  if ((volume->flags & VolumeShader::kLightCache) && !(volume->flags & VolumeShader::kIsosurface) &&
      volume->lightCache) {
    const int gridSize[3] = {volume->gridExtent(0), volume->gridExtent(1), volume->gridExtent(2)};
    if (!volume->lightCache->allocateGridLightCache(gridSize)) {
      volume->flags &= ~VolumeShader::kLightCache;
      c->freeTables();
      volume->lightCacheFailed = true;
      return false;
    }
  }
  if (!option(7) && shader->hasParticlePreparer()) {
    const int gridSize[3] = {volume->gridExtent(0), volume->gridExtent(1), volume->gridExtent(2)};
    if (!shader->prepareParticles(gridSize)) {
      // The render globals see the mark and tell the user once; the tables go to give the memory back.
      c->freeTables();
      volume->lightCacheFailed = true;
      return false;
    }
  }
  if (!option(2)) shader->handOver(c, t);
  return true;
}
