/*
 * Drives the plug-in's part in a host render from three notifications; each handler fetches the
 * one RendGlobalMax and does nothing without it. Pre-render has to come first, since it clears the
 * error flag and sets renderActive, which preEvaluate and postRender test before they do any work.
 * In between, preEvaluate runs per frame: it configures the atmosphere's instance tree, then has
 * the chosen render instances prepare their data, and stops early on a failed light cache or an
 * abort. Errors travel through reportRenderError to a progress helper kept in a file-level atomic
 * pointer.
 */
#include "max/render/RendGlobalMax.h"

#include <atomic>
#include <string>

#include "kyxutils/Log.h"
#include "lmutils/base/ProcessorNodeTable.h"
#include "lmutils/base/RenderProgressHelper.h"
#include "max/render/Atmos.h"
#include "max/render/RendererBridge.h"
#include "max/simulator/IniSettings.h"
#include "max/simulator/ObjectRoutines.h"
#include "max/simulator/SimNodeFunctions.h"
#include "platform/host/INode.h"
#include "platform/host/Interface.h"
#include "platform/host/Renderer.h"
#include "shading/KestrixParams.h"
#include "shading/VolumeShader.h"

namespace {

RendGlobalMax* theRendGlobals = nullptr;
std::atomic<LmUtils::RenderProgressHelper*> theRenderProgressHelper{nullptr};

// Writes one to three bytes per UTF-16 unit; null gives an empty string. U+00E9, for example,
// takes the two-byte branch: 0xc0 | 3 is 0xc3 and 0x80 | 0x29 is 0xa9.
std::string rgmUtf8(const MCHAR* text) {
  std::string out;
  for (const MCHAR* p = text; p && *p; ++p) {
    const char32_t c = *p;
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xc0 | (c >> 6));
      out += char(0x80 | (c & 0x3f));
    } else {
      out += char(0xe0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3f));
      out += char(0x80 | (c & 0x3f));
    }
  }
  return out;
}

}  // namespace

void RendGlobalMax::beginRenderState() {
  RendererVersionInfo::detect(&versionInfo);
  renderErrorRaised.store(0);
  if (!theRenderProgressHelper.load()) theRenderProgressHelper.store(getLumoProgressHelper());
}

bool RendGlobalMax::reportRenderError(const char* text) {
  int expected = 0;
  // The exchange from 0 to 1 succeeds for one caller only, even when several render threads fail
  // at once. Later reports return false until beginRenderState clears the flag.
  if (!renderErrorRaised.compare_exchange_strong(expected, 1)) return false;
  LmUtils::RenderProgressHelper* helper = getRenderProgressHelper();
  if (!helper) return true;
  if (text) helper->reportError(text);
  helper->abort(true);
  return true;
}

void RendGlobalMax::preRender(bool renderSwitch) {
  beginRenderState();
  inRender = 1;
  renderActive = renderSwitch ? 1 : 0;
  if (!needsRenderGlobalHooks() || !renderActive) return;
  KYXUtils::logMessage(0, "Pre render\n");
  if (getIniSettingInt(kLoggingSection, kWriteLogPresetsKey, kWriteLogPresetsDefault) != 0 && findAtmos()) {
    Interface* ip = GetCOREInterface();
    std::string folder = ip ? rgmUtf8(ip->GetCurFilePath().c_str()) : std::string();
    if (folder.empty()) folder = rgmUtf8(ip ? ip->GetDir(APP_SCENE_DIR) : nullptr);
    // The suffix joins the path without a separator, so the scene C:\a\shot.max logs under
    // C:\a\shot.max_Kestrix_frames/rendering. With no scene path the host's scene folder takes its
    // place.
    folder += "_Kestrix_frames/rendering";
    renderParamLog.setLogPath(folder.c_str(), "rlog");
  }
}

void RendGlobalMax::preEvaluate(TimeValue t) {
  if (!needsRenderGlobalHooks() || !renderActive) return;
  Atmos* atmos = static_cast<Atmos*>(findAtmos());
  if (!atmos) return;
  // The tree gets its slots before any instance is prepared: one per processor for the maker's
  // renderer, a fixed number for others.
  if (isMakersRendererCurrent())
    atmos->tree.configure(LmUtils::getNumProcessors(), true);
  else
    atmos->tree.configure(VolumeInstancesTree::kHostSlots, false);
  atmos->clearFrameState();
  // From version 2 of the renderer on, frames are prepared with the effect-inactive options even
  // when the effect is active at t.
  const bool inactive = !atmos->Active(t) || RendererVersionInfo::isVersion2OrLater(&versionInfo);
  const int options =
      inactive ? RenderDataPreparer::kPrepareEffectInactive : RenderDataPreparer::kPrepareFrame;
  for (int i = 0; i < atmos->renderInstances.count; ++i) {
    RendComponentInstance& entry = atmos->renderInstances[i];
    if (!entry.params || !entry.instance) continue;
    if (entry.params->getInt("rendMode", t, 0) != 0) continue;
    INode* node = entry.instance->renderNode();
    const bool renders = node && isNodeRenderableAndVisible(node);
    // Lights that persist keep a hidden or non-renderable simulator in the pass; both switches
    // must be on at t.
    const bool persistentLights =
        entry.params->getInt("al_enable", t, 0) != 0 && entry.params->getInt("persistlights", t, 0) != 0;
    if (renders || persistentLights) {
      entry.instance->prepareRenderData(t, 1, 1, options);
      VolumeShader* shader = entry.instance->renderShader();
      // A failed light cache ends the whole pass, not just this instance: the report asks for the
      // render to stop, so the remaining instances are left unprepared.
      if (shader && shader->lightCacheFailed) {
        reportVolumeInitOutOfMemory();
        return;
      }
    }
    if (rendererProgressAborted()) return;
  }
}

void RendGlobalMax::postRender() {
  if (!renderActive) return;
  KYXUtils::logMessage(0, "Post render\n");
  if (Atmos* atmos = static_cast<Atmos*>(findAtmos())) atmos->renderInstances.freeMem();
  inRender = 0;
  renderActive = 0;
}

RendGlobalMax* getRendGlobals() {
  return theRendGlobals;
}

void setRendGlobals(RendGlobalMax* globals) {
  theRendGlobals = globals;
}

LmUtils::RenderProgressHelper* getRenderProgressHelper() {
  return theRenderProgressHelper.load();
}

bool reportRenderError(const char* text) {
  RendGlobalMax* globals = getRendGlobals();
  return globals && globals->reportRenderError(text);
}

bool renderGlobalsVersion2OrLater() {
  RendGlobalMax* globals = getRendGlobals();
  return globals && RendererVersionInfo::isVersion2OrLater(&globals->versionInfo);
}

bool renderGlobalsActive() {
  RendGlobalMax* globals = getRendGlobals();
  return globals && globals->renderActive;
}

void reportVolumeInitOutOfMemory() {
  reportRenderError(
      "Volume rendering ran out of memory while it was being initialised. Switch off the volume light cache "
      "and grid-based self-shadowing, then render again.");
}

void onPreRender(void*, NotifyInfo* info) {
  RendGlobalMax* globals = getRendGlobals();
  if (!globals) return;
  auto* params = info ? static_cast<RendParams*>(info->callParam) : nullptr;
  // Missing parameters count as a real render, and so does a 0 x 0 size with a frame duration of
  // 1; all three values must be zero to switch the plug-in off.
  const bool renderSwitch =
      !params || !(params->frameDur == 0.0f && params->width == 0 && params->height == 0);
  globals->preRender(renderSwitch);
}

void onPostRender(void*, NotifyInfo*) {
  if (RendGlobalMax* globals = getRendGlobals()) globals->postRender();
}

void onRenderPreEval(void*, NotifyInfo* info) {
  RendGlobalMax* globals = getRendGlobals();
  auto* t = info ? static_cast<TimeValue*>(info->callParam) : nullptr;
  if (globals && t) globals->preEvaluate(*t);
}
