// Render effects of the scene: SpecialFX (a named effect, active or not, brought up to a time) and the
// atmospheric effect, which the renderer asks for the colour and transparency along a segment in camera
// space: from the eye to a surface point or, for the background (isBG), to the far distance, in shading
// mode SCMODE_NORMAL; and, for a light with shadows, from a shaded point to the light in SCMODE_SHADOW with
// the context's atmosSkipLight set to that light. On entry `color` is the light leaving p1 towards p0 and
// `trans` the transparency so far; the effect writes the colour arriving at p0 and multiplies `trans` by its
// own transparency. Shade is called from every render thread at once. The scene keeps its list
// (Interface::AddAtmosphere; the script function `addAtmospheric <effect>`); GetSceneAtmosphere answers that
// list as one effect: Update brings each up to t, Shade walks them in the list's order (an entry that is no
// Atmospheric, or inactive at the context's time, is passed over). An effect's panel gets the render
// dialog's services (IRendParams.h). Left out: gizmos, effect saving.
#pragma once

#include "platform/host/ReferenceTarget.h"
#include "platform/host/ShadeContext.h"

class IRendParams;

// The parameter panel of an effect in the environment dialog.
class SFXParamDlg {
 public:
  virtual ~SFXParamDlg() = default;
  virtual Class_ID ClassID() = 0;
  virtual void SetThing(ReferenceTarget* m) = 0;
  virtual ReferenceTarget* GetThing() = 0;
  virtual void SetTime(TimeValue t) = 0;
  virtual void DeleteThis() = 0;
};
typedef SFXParamDlg AtmosParamDlg;

class SpecialFX : public ReferenceTarget {
 public:
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) override {
    return REF_SUCCEED;
  }
  virtual MSTR GetName() { return MSTR(); }
  virtual BOOL Active(TimeValue t) {
    (void)t;
    return TRUE;
  }
  // Brings the effect to t and narrows valid to the times it stays as it is.
  virtual void Update(TimeValue t, Interval& valid) { (void)t, (void)valid; }
};

class Atmospheric : public SpecialFX {
 public:
  SClass_ID SuperClassID() override { return ATMOSPHERIC_CLASS_ID; }
  // The panel the environment dialog shows (the caller deletes it through DeleteThis); null: none.
  virtual AtmosParamDlg* CreateParamDialog(IRendParams* ip) {
    (void)ip;
    return nullptr;
  }
  virtual void Shade(ShadeContext& sc, const Point3& p0, const Point3& p1, Color& color, Color& trans,
                     BOOL isBG = FALSE) = 0;
};

Atmospheric* GetSceneAtmosphere();
