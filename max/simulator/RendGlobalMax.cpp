/*
 * Keeps one process-wide pointer to the render globals and forwards the host's render
 * notifications to that object, doing nothing while the pointer is null.
 */
#include "max/simulator/RendGlobalMax.h"

#include "platform/host/Renderer.h"

namespace {

RendGlobalMax* theRendGlobals = nullptr;

}  // namespace

void RendGlobalMax::preRender(bool flag) {
  rendering = true;
  materialEditorRender = flag;
}

void RendGlobalMax::postRender() {
  rendering = false;
  materialEditorRender = false;
}

void RendGlobalMax::preEvaluate(TimeValue t) {
  renderTime = t;
}

RendGlobalMax* getRendGlobals() {
  return theRendGlobals;
}

// Replaces the pointer without deleting the old object, which stays its owner's task.
void setRendGlobals(RendGlobalMax* globals) {
  theRendGlobals = globals;
}

void onPreRender(void*, NotifyInfo* info) {
  RendGlobalMax* globals = getRendGlobals();
  if (!globals) return;
  auto* params = info ? static_cast<RendParams*>(info->callParam) : nullptr;
  // Without render parameters the render counts as one outside the material editor.
  globals->preRender(params && params->inMtlEdit);
}

void onPostRender(void*, NotifyInfo*) {
  if (RendGlobalMax* globals = getRendGlobals()) globals->postRender();
}

void onRenderPreEval(void*, NotifyInfo* info) {
  RendGlobalMax* globals = getRendGlobals();
  auto* t = info ? static_cast<TimeValue*>(info->callParam) : nullptr;
  if (globals && t) globals->preEvaluate(*t);
}
