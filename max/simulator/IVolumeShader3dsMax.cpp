/*
 * Holds the light state's queries, the default behaviour of the volume shader face, and the hook
 * through which scanline shaders are made. The defaults that store a node or time do nothing for a
 * shader without render data. A maker must be installed before createScanlineVolumeShader can
 * return anything but null.
 */
#include "max/simulator/IVolumeShader3dsMax.h"

#include <atomic>

#include "max/simulator/SceneQueries.h"
#include "max/simulator/SimNodeFunctions.h"
#include "platform/host/INode.h"
#include "shading/KestrixParams.h"

bool ScanlineLightState::fireLightsWanted(KestrixParams* params, TimeValue t) const {
  if (!params) return false;
  const bool renders = node && isNodeRenderableAndVisible(node);
  // A hidden or missing node can still have lights when persistlights is on, but the three
  // settings below are required either way.
  if (!renders && !params->getInt("persistlights", t, 0)) return false;
  return params->getInt("earg", t, 0) != 0 && params->getInt("rendMode", t, 0) < 2 &&
         params->getInt("al_enable", t, 0) != 0;
}

bool ScanlineLightState::hasLight(INode* light) const {
  for (INode* made : lightNodes)
    if (made == light) return true;
  return false;
}

void ScanlineLightState::prepareShader(KestrixParams* component, bool flag) {
  if (face) face->updateRenderDataForFrame(component, flag);
}

bool IVolumeShader3dsMax::motionBlurInterval(TimeValue t, INode* node, const PreparedMotionBlur* prepared,
                                             TimeValue* start, TimeValue* length, bool* flag) {
  // A prepared record replaces the host's answer entirely: even with blur off, its interval is
  // written out and false returned.
  if (prepared) {
    *start = prepared->start;
    *length = prepared->length;
    *flag = false;
    return prepared->on != 0;
  }
  return getRenderMotionBlurInterval(t, node, start, length, flag);
}

Matrix3 IVolumeShader3dsMax::nodeTransform(INode* node, TimeValue t) {
  return getNodeTMWithXFormGizmos(node, t);
}

void IVolumeShader3dsMax::updateRenderDataForNode(INode* node) {
  if (VolumeShaderRenderData* data = getRenderData()) data->node = node;
}

void IVolumeShader3dsMax::handOver(KestrixParams* component, TimeValue t) {
  (void)component;
  // The maps are sampled at the time the shader was prepared for.
  if (VolumeShaderRenderData* data = getRenderData()) data->sampleTime = t;
}

namespace {

std::atomic<ScanlineVolumeShaderMaker> scanlineShaderMaker{nullptr};

}  // namespace

void setScanlineVolumeShaderMaker(ScanlineVolumeShaderMaker maker) {
  scanlineShaderMaker.store(maker);
}

IVolumeShader3dsMax* createScanlineVolumeShader(INode* node, Object* object) {
  // Loading the pointer once ensures that the maker tested is the one called, even if another is
  // installed meanwhile.
  const ScanlineVolumeShaderMaker maker = scanlineShaderMaker.load();
  return maker ? maker(node, object) : nullptr;
}
