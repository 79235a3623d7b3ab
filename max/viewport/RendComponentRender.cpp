// The render component during a host render: its notifications, the shaders made per instance node and
// registered with the plug-in's atmospheric effect, the preparation of their render data per frame, the
// shading tables, and the instances the ocean mode takes out of the render.
#include <string>
#include <vector>

#include "kyxutils/Log.h"
#include "max/render/Atmos.h"
#include "max/render/RendGlobalMax.h"
#include "max/render/RendererBridge.h"
#include "max/render/VolumeShaderScanline.h"
#include "max/runcontrol/ui/RendererServices.h"
#include "max/simulator/BaseObjMax.h"
#include "max/simulator/ObjectRoutines.h"
#include "max/simulator/SceneNodeServices.h"
#include "max/simulator/SimNodeFunctions.h"
#include "max/viewport/RendComponentMaxGUI.h"
#include "max/viewport/RenderSamplersMax.h"
#include "platform/host/INode.h"
#include "platform/host/Interface.h"
#include "platform/host/Notify.h"
#include "platform/host/Renderer.h"
#include "platform/host/ShadeContext.h"
#include "platform/host/WideFormat.h"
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

// The grid velocity channels that motion blur inside the container reads.
constexpr int kRenderVelocityChannels[3] = {4, 5, 6};

}  // namespace

bool RendComponentMaxGUI::prepareShaderFrame(IVolumeShader3dsMax* shader, TimeValue t,
                                             const MotionBlurWindow* window) {
  VolumeShader* volume = shader ? shader->getVolumeShader() : nullptr;
  ScanlineLightState* state = shader ? shader->getLightState() : nullptr;
  if (!volume || !state) return false;
  volume->settings.motionBlurOn = false;
  TimeValue start = t, length = 0;
  bool velocityNeeded = false;
  if (state->node) {
    PreparedMotionBlur prepared;
    if (window) prepared = {window->enabled, window->start, window->end - window->start};
    if (shader->motionBlurInterval(t, state->node, window ? &prepared : nullptr, &start, &length,
                                   &velocityNeeded))
      volume->settings.motionBlurOn = true;
  }
  const bool blurOn = volume->settings.motionBlurOn;
  KestrixFrameData* loaded = getCurrentFrame();
  if (loaded && (velocityNeeded || blurOn)) {
    if (velocityNeeded)
      for (int channel : kRenderVelocityChannels) loaded->getGridChannel(channel);
    const float ticks = static_cast<float>(GetTicksPerFrame());
    const TimeValue end = start + length;
    volume->settings.motionBlurCenter =
        (static_cast<float>(start + end) * 0.5f - static_cast<float>(t)) / ticks;
    volume->settings.motionBlurDuration = static_cast<float>(end - start) / ticks;
  }
  if (blurOn) checkVelocityChannels(shader, false);
  return blurOn;
}

void RendComponentMaxGUI::checkVelocityChannels(IVolumeShader3dsMax* shader, bool quiet) {
  KestrixFrameData* loaded = getCurrentFrame();
  INode* node = shader && shader->getLightState() ? shader->getLightState()->node : nullptr;
  if (!loaded || !node || quiet) return;
  bool complete = true;
  for (int channel : kRenderVelocityChannels)
    complete = complete && (loaded->channelMask & (1u << channel)) != 0;
  if (complete) return;
  const std::string text = HostText::toUtf8(node->GetName()) +
                           ": the cache has no grid velocity channel, so motion blur inside the container is "
                           "disabled for this frame. Enable the grid velocity in the Output rollout and "
                           "simulate again.";
  ++velocityWarnings;
  showMessage(text.c_str(), 3, 1);
}

void RendComponentMaxGUI::registerRenderNotifications() {
  for (const RendComponentNotification& n : kRendComponentNotifications)
    RegisterNotification(n.proc, this, n.code);
}

void RendComponentMaxGUI::unregisterRenderNotifications() {
  for (const RendComponentNotification& n : kRendComponentNotifications)
    UnRegisterNotification(n.proc, this, n.code);
  // A component that goes during a render gives back what it took from the scene and the effect.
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
  renderBeginFlag = hooksActive ? 1 : 0;
  freeTables();
  if (!owner) return;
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
    if (shader && shader->getLightState()) shader->getLightState()->motionBlur = window;
    prepareShaderFrame(shader, static_cast<TimeValue>(time), motionBlurGiven ? &window : nullptr);
    if (rendererProgressAborted()) return;
  }
  setVolumeInstanceTreeMaxTransp(this);
}

void RendComponentMaxGUI::onRenderFrameEnd() {
  if (!renderHooksWanted(*this)) return;
  for (IVolumeShader3dsMax* shader : volumeShaders)
    if (shader && shader->getLightState()) shader->getLightState()->lights.count = 0;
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
  }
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
  restoreHiddenOceanInstances(this);
  meshTime = TIME_NegInfinity;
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
  buildTransparencyTable(power, kRendTablesNormalised, getOpacityUnitScale(), getInt("transpmode", 0, 0) != 0);
}

bool prepareRenderData(RendComponentMaxGUI* c, IVolumeShader3dsMax* shader, TimeValue t, bool updateTables,
                       bool markGridMaps, uint16_t options) {
  (void)markGridMaps;
  VolumeShader* volume = shader ? shader->getVolumeShader() : nullptr;
  ScanlineLightState* state = shader ? shader->getLightState() : nullptr;
  if (!c || !volume || !state) return false;
  const bool rendering =
      c->renderingActive != 0 && (c->stateWord & KestrixRendComponentInterface::kStateMaterialEditor) == 0;
  auto option = [&](int k) {
    return ((options >> (2 * k + 1)) & 1) != 0 || (((options >> (2 * k)) & 1) != 0 && !rendering);
  };
  if ((volume->flags & VolumeShader::kGridBoxSet) != 0 && state->preparedTime == t) {
    KYXUtils::logMessage(0, "skip prepareRenderData() preparedTime:%d t:%d\n", state->preparedTime, t);
    return false;
  }
  INode* node = state->node;
  const std::string name = node ? HostText::toUtf8(node->GetName()) : std::string();
  KYXUtils::logMessage(0, "prepareRenderData() of %s %d\n", name.c_str(), t);
  state->preparedTime = t;
  if (RendGlobalMax* globals = getRendGlobals())
    globals->renderParamLog.logParamBlocks(c->owner, 0, t, name.c_str(), node ? node->GetHandle() : 0, nullptr);
  c->loadCacheFrame(t, option(3) ? 2 : 1);
  KestrixFrameData* frame = c->getCurrentFrame();
  if (updateTables) {
    for (int part = 0; part < 3; ++part) c->updateLutRange(part, *c, frame, false);
    if (!c->emissionColorTable) c->buildEmissionTablesAt(t);
    if (!c->diffuseColorTable) c->buildDiffuseColorTableAt(t);
    if (!c->transparencyTable) c->buildTransparencyTableAt(t);
  }
  float nodeRows[12];
  matrixToRows(shader->nodeTransform(node, t), nodeRows);
  if (setupVolumeShader(*c, *c, *volume, frame, nodeRows, t, option(0), option(5), updateTables) != 0) {
    // Stopping is no success: the caller must not shade a shader whose settings were not read. The render
    // is stopped once however many shaders fail.
    reportRenderError(nullptr);
    return false;
  }
  // The settings read fills every other value; these two belong to the host's time.
  volume->settings.motionBlurMultiplier = c->getFloat("mbmult", t, 0);
  volume->settings.frameDuration = static_cast<float>(GetTicksPerFrame()) / 4800.0f;
  return true;
}
