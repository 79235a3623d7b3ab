/*
 * Presents the fire light to the host as an ordinary light object. Eval hands out the object
 * itself, EvalLightState fills in fixed values that hold at any time, and CreateLightDesc gets the
 * rendering description through the renderer bridge.
 */
#include "max/render/FireLightObjectLumoMax.h"

#include <new>

#include "max/render/RendererBridge.h"
#include "platform/host/Lights.h"

void FireLightObjectLumoMax::GetClassName(MSTR& s) {
  s = Descriptor::identity.className;
}

ObjectState FireLightObjectLumoMax::Eval(TimeValue) {
  return ObjectState(this);
}

RefResult FireLightObjectLumoMax::EvalLightState(TimeValue, Interval& valid, LightState* ls) {
  valid = Interval(TIME_NegInfinity, TIME_PosInfinity);
  *ls = LightState();
  ls->hotsize = ls->fallsize = ls->decayRadius = 0.0f;
  ls->type = OMNI_LIGHT;
  ls->tm = Matrix3();
  ls->color = Color(1.0f, 1.0f, 1.0f);
  ls->intens = 1.0f;
  ls->shape = CIRCLE_LIGHT;
  ls->shadow = TRUE;
  ls->on = TRUE;
  ls->affectDiffuse = TRUE;
  ls->affectSpecular = TRUE;
  return REF_SUCCEED;
}

ObjLightDesc* FireLightObjectLumoMax::CreateLightDesc(INode* n, BOOL) {
  // The stored pointer marks the request as served, whichever node asks next. A failed creation
  // stores null, so a later call tries again.
  if (lightDesc) return nullptr;
  lightDesc = createFireLightsBaseLumoMax(n, lightSetting);
  return lightDesc;
}

void* FireLightObjectLumoMax::Descriptor::Create(BOOL) {
  return new (std::nothrow) FireLightObjectLumoMax;
}

ClassDesc2* getFireLightObjectLumoMaxDesc() {
  return descriptorInstance<FireLightObjectLumoMax::Descriptor>();
}
