// The common shape of the force objects: a scene object that carries its solver operator as a further base
// and draws an icon. The concrete force builds its icon from its block and hands its operator out through
// the operator interface.
#pragma once

#include "max/simulator/CBaseComponent.h"
#include "max/simulator/ObjectIcon.h"

class FluidCoreOperator;

// The helpers' icon colour (0x00BBGGRR).
constexpr DWORD kHelperIconColour = 0x2E9F33;

class BaseForceObject : public CBaseComponent {
 public:
  // Rebuilds the icon at the object's current icon size.
  virtual void loadIcon() = 0;

  ObjectIcon icon;
};

// A force object's affect text split into the operator's grid channels, particle kinds and particle names.
// With keepChannels off the channel part is dropped (an operator that writes one chosen channel).
void parseOperatorAffect(FluidCoreOperator& op, const MCHAR* text, bool keepChannels = true);
// The viewport side of the helpers' icons: the first billboarded icons face the viewer as the view says, the
// rest keep the node's transform.
void drawHelperIcons(TimeValue t, INode* node, ViewExp* vpt, ObjectIcon* const* icons, int count,
                     int billboarded, DWORD colour = kHelperIconColour);
int hitTestHelperIcons(TimeValue t, INode* node, int type, int crossing, IPoint2* p, ViewExp* vpt,
                       ObjectIcon* const* icons, int count, int billboarded);
Box3 helperIconsBox(ViewExp* vpt, ObjectIcon* const* icons, int count, int billboarded);
// A step time in ticks rounded to the nearest whole tick, as the objects read their animated parameters.
TimeValue wholeTick(double t);
