/*
 * Connects a volume shading core to the host: it forwards progress, evaluates texture maps at grid
 * points, reads velocities from a cached frame and drives omni lights in the scene. Both texture
 * hooks end in sampleSlot, which works from the textures and transforms held in renderData. The
 * lights take two steps: createFireLights makes the nodes from the parameters at time 0, and
 * updateFireLights later pairs node i with computed light i and switches off the nodes left over.
 */
#include "max/render/VolumeShaderScanline.h"

#include <cmath>
#include <new>

#include "max/render/RendGlobalMax.h"
#include "max/render/TextureSampler.h"
#include "max/simulator/KestrixIds.h"
#include "platform/host/INode.h"
#include "platform/host/Interface.h"
#include "platform/host/Lights.h"
#include "platform/host/Renderer.h"
#include "platform/host/Texmap.h"
#include "shading/KestrixParams.h"
#include "shading/Transform12.h"
#include "sim/core/frame/KestrixFrameData.h"

namespace {

// The first of the three velocity channels of a frame.
constexpr int kVssVelocityChannel = 4;

// The conversion to the interface base may change the address, but a null from a failed allocation
// stays null.
IVolumeShader3dsMax* makeScanlineVolumeShader(INode* node, Object* object) {
  return VolumeShaderScanline::create(node, object);
}

// Installed as the program starts: the run's volume bodies make their shaders through it.
[[maybe_unused]] const bool scanlineMakerInstalled =
    (setScanlineVolumeShaderMaker(makeScanlineVolumeShader), true);

}  // namespace

// The lighting state points back into this object, as its shader, its face and its render data. A
// member-wise copy would still point at the original, so the object has to stay where it was
// built.
VolumeShaderScanline::VolumeShaderScanline(INode* node, Object* object) {
  lightState.shader = this;
  lightState.face = this;
  lightState.node = node;
  lightState.object = object;
  lightState.renderData = &renderData;
  renderData.node = node;
}

VolumeShaderScanline* VolumeShaderScanline::create(INode* node, Object* object) {
  return new (std::nothrow) VolumeShaderScanline(node, object);
}

VolumeShaderScanline::~VolumeShaderScanline() = default;

LmUtils::ProgressCallback* VolumeShaderScanline::progressBegin() {
  return progress.begin();
}

void VolumeShaderScanline::progressMessage(const char* text) {
  progress.message(text);
}

bool VolumeShaderScanline::progressUpdate(int done, int total) {
  return progress.update(done, total);
}

void VolumeShaderScanline::progressEnd() {
  progress.end();
}

// An out-of-range slot, an empty slot or null uvw gives four zeros. A sampled map gives its colour
// with 1 in the last place, so out[3] tells the two cases apart.
void VolumeShaderScanline::sampleSlot(float out[4], int slot, const float* uvw, const float* position) {
  Texmap* map = slot >= 0 && slot < kTextureSlots ? renderData.textures[slot] : nullptr;
  if (!map || !uvw) {
    out[0] = out[1] = out[2] = out[3] = 0.0f;
    return;
  }
  // No mesh is set on the sampler, so a map that asks for UVW gets these uvw values unchanged on
  // every channel.
  TextureSampler sampler;
  // The box spans the whole grid in cells, which is what box-relative coordinates are measured
  // against: with an extent of 100 and no rotation, a point at 25 gives 2 * 25 / 100 - 1 = -0.5.
  const Box3 box(Point3(0.0f, 0.0f, 0.0f),
                 Point3(float(gridExtent(0)), float(gridExtent(1)), float(gridExtent(2))));
  const Point3 point =
      position ? Point3(position[0], position[1], position[2]) : Point3(uvw[0], uvw[1], uvw[2]);
  sampler.setSamplePoint(Point3(uvw[0], uvw[1], uvw[2]), point, renderData.sampleTime, renderData.cellToWorld,
                         renderData.gridToObject, &box);
  sampler.node = lightState.node;
  const AColor c = map->EvalColor(sampler);
  out[0] = c.r;
  out[1] = c.g;
  out[2] = c.b;
  out[3] = 1.0f;
}

void VolumeShaderScanline::sampleTexture(float out[4], int textureIndex, const float* uvw,
                                         const float* position) {
  sampleSlot(out, textureIndex, uvw, position);
}

bool VolumeShaderScanline::hasTexture(int textureIndex) {
  // The range is tested before the array is read, so any index may be asked about.
  return textureIndex >= 0 && textureIndex < kTextureSlots && renderData.textures[textureIndex];
}

void VolumeShaderScanline::sampleAbsorptionTexture(float out[4], const float* uvw, const float* position) {
  sampleSlot(out, kSpecialTextureSlot, uvw, position);
}

bool VolumeShaderScanline::hasAbsorptionTexture() {
  return renderData.textures[kSpecialTextureSlot] != nullptr;
}

// Falls back to the core's own velocity when there is no frame, no point or no velocity channel,
// or when the lookup finds nothing. Only values from the frame are scaled here.
LmUtils::Vector VolumeShaderScanline::velocityAt(const float* point) {
  KestrixFrameData* frame = velocityFrame;
  if (!frame || !point || !frame->hasChannel(kVssVelocityChannel)) return VolumeShader::velocityAt(point);
  float v[3] = {0.0f, 0.0f, 0.0f};
  bool found;
  // Whole coordinates such as (3, 4, 5) name a cell and are read from it directly; (3.5, 4, 5)
  // goes through the lookup by position.
  if (point[0] == std::floor(point[0]) && point[1] == std::floor(point[1]) &&
      point[2] == std::floor(point[2])) {
    const int32_t cell[3] = {int32_t(point[0]), int32_t(point[1]), int32_t(point[2])};
    found = frame->getVoxelValuesAtCell(cell, kVssVelocityChannel, 3, v);
  } else {
    found = frame->getVoxelValues(point, kVssVelocityChannel, 3, v);
  }
  if (!found) return VolumeShader::velocityAt(point);
  // With playSpeed 2 and frameDuration 0.04, a stored velocity of 10 is returned as 0.8.
  const float scale = settings.playSpeed * settings.frameDuration;
  return {v[0] * scale, v[1] * scale, v[2] * scale};
}

// The pointer loses its type here, so the caller must cast it back to exactly Object* for index 1
// and INode* otherwise.
void* VolumeShaderScanline::hostObject(int index) {
  return index == 1 ? static_cast<void*>(lightState.object) : static_cast<void*>(lightState.node);
}

// Without a grid box both outputs stay untouched. The two corners are transformed one by one and
// not sorted afterwards, so under a rotation a component of minCorner can exceed that of
// maxCorner.
bool VolumeShaderScanline::getGridCorners(float minCorner[3], float maxCorner[3]) {
  if (!(flags & kGridBoxSet)) return false;
  float gridToWorld[12];
  getInverseTransformAtTime(0.0f, gridToWorld);
  Transform12::point(gridToWorld, gridBoxF, minCorner);
  Transform12::point(gridToWorld, gridBoxF + 3, maxCorner);
  return true;
}

void VolumeShaderScanline::createFireLights(KestrixParams* params) {
  // When this returns early no nodes exist, and updateFireLights then stops at its first test.
  if (renderGlobalsVersion2OrLater() || !params) return;
  if (!lightState.fireLightsWanted(params, 0)) return;
  Interface* ip = GetCOREInterface();
  // The count at time 0 fixes how many nodes there are: if a later frame wants five lights and
  // three were made, only three are driven.
  const int count = params->getInt("lights", 0, 0);
  for (int i = 0; i < count; ++i) {
    auto* light = static_cast<GenLight*>(ip->CreateInstance(LIGHT_CLASS_ID, OMNI_LIGHT_CLASS_ID));
    if (!light) return;
    // The light owns its chunk and frees it with itself: the byte comes from the host's allocator.
    auto* zero = static_cast<unsigned char*>(MAX_malloc(1));
    if (!zero) return;
    *zero = 0;
    light->RemoveAppDataChunk(KestrixIds::kFireLightObjectLumoMaxClassId, LIGHT_CLASS_ID, 0);
    light->AddAppDataChunk(KestrixIds::kFireLightObjectLumoMaxClassId, LIGHT_CLASS_ID, 0, 1, zero);
    light->SetUseLight(1);
    Renderer* renderer = ip->GetCurrentRenderer();
    if (renderer && renderer->ClassID() == kShadowGeneratorRendererClassId) {
      auto* generator =
          static_cast<ShadowType*>(ip->CreateInstance(SHADOW_TYPE_CLASS_ID, RENDERER_SHADOW_CLASS_ID));
      if (generator) {
        if (generator->pblock) generator->pblock->SetValue(shadow_mode, 0, 0);
        light->SetShadowGenerator(generator);
      }
    } else {
      light->SetShadowType(1);
    }
    light->SetShadow(1);
    INode* node = ip->CreateObjectNode(light);
    if (!node) return;
    // A placeholder position; updateFireLights moves the node to its computed light.
    node->SetNodeTM(0, Matrix3());
    lightState.lightNodes.append(node);
  }
}

bool VolumeShaderScanline::updateFireLights(TimeValue t, KestrixParams* params) {
  if (lightState.lightNodes.count == 0 || !params) return true;
  const float r = params->getFloat("radmult", t, 0);
  const float lightsMult = params->getFloat("lightsmult", t, 0);
  const float lightsMultSelf = params->getFloat("lightsmultself", t, 0);
  const int decay = params->getInt("al_decay", t, 0);
  // Offsets the decay radius, which grows with r: radmult 2 doubles the radius and scales the
  // colour by 0.25. A zero radmult gives black lights rather than a division by zero.
  const float g = r != 0.0f ? 1.0f / (r * r) : 0.0f;
  const int wanted = params->getInt("lights", t, 0);
  // Without this flag the lights already in lightState are used again as they are.
  if (flags & kAdditionalLights) {
    bool failed = false;
    const bool rendersNode = lightState.node && lightState.node->Renderable() && !lightState.node->IsHidden();
    if (settings.lightCacheSelfShadow && rendersNode && params->getInt("darg", t, 0))
      failed = buildSelfIllumMap(settings.gridReductionScale, lightsMultSelf * g, decay, -1);
    bool built = true;
    // Failure shows either in the return value or in built, and both count. A failed
    // self-illumination map skips this step. Emptying the list afterwards makes the loop below
    // switch off every node it visits.
    if (!failed) failed = buildAdditionalLights(wanted, lightState.lights, -1, &built) || !built;
    if (failed) {
      reportRenderError(nullptr);
      lightState.lights.setSize(0);
    }
  }
  const int selfShadow = params->getInt("selfshadow", t, 0);
  // With five nodes, three wanted and two computed lights, nodes 0 and 1 are set up, node 2 is
  // switched off here, and nodes 3 and 4 by the last loop. A negative wanted count is taken as 0.
  for (int i = 0; i < lightState.lightNodes.count && i < std::max(wanted, 0); ++i) {
    INode* node = lightState.lightNodes[i];
    auto* light = node ? static_cast<GenLight*>(node->GetObjectRef()) : nullptr;
    if (!light) continue;
    if (i >= lightState.lights.count) {
      light->SetUseLight(0);
      continue;
    }
    const FireLightProps& p = lightState.lights[i];
    light->SetUseLight(1);
    light->SetRGBColor(t, Point3(lightsMult * g * p.r, lightsMult * g * p.g, lightsMult * g * p.b));
    light->SetDecayRadius(t, r * p.radius);
    light->SetDecayType(decay);
    // Replaces the shadow setting that was switched on when the light was created.
    light->SetShadow(selfShadow);
    Matrix3 tm;
    tm.SetTrans(Point3(p.x, p.y, p.z));
    node->SetNodeTM(t, tm);
    // A negative radius marks a light as off. This has to follow the SetUseLight(1) above, which
    // would otherwise turn it on again.
    if (p.radius < 0.0f) light->SetUseLight(0);
  }
  for (int i = std::max(wanted, 0); i < lightState.lightNodes.count; ++i) {
    INode* node = lightState.lightNodes[i];
    if (auto* light = node ? static_cast<GenLight*>(node->GetObjectRef()) : nullptr) light->SetUseLight(0);
  }
  return true;
}
