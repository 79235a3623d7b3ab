// Small routines the plug-in's scene objects share: the plug-in's atmospheric effect in the scene, a node's
// motion-blur interval, the first node that shows an object, and two window routines of the rollouts.
#pragma once

#include "platform/host/MaxTypes.h"
#include "platform/win32/Gdi.h"

class INode;
class ReferenceTarget;

// The first of the scene's atmospheric effects of the plug-in's class (KestrixIds::kAtmosClassId), or null.
ReferenceTarget* findAtmos();
// That effect; when the scene has none, a new one made through the host's class directory and added to the
// scene's effects. Null when the class makes no object.
ReferenceTarget* getOrCreateAtmos();

// A caller's own motion-blur interval for a node, in place of the renderer's.
struct MotionBlurOverride {
  int enabled;
  TimeValue start;
  TimeValue end;
};

// With an override: its interval, fromRenderer false, and whether it is enabled. Without one the renderer's
// bridge would answer; it is not part of this build, so the answer is off, the interval t to t and
// fromRenderer false.
bool getNodeMotionBlurInterval(TimeValue t, INode* node, const MotionBlurOverride* override, TimeValue* start,
                               TimeValue* end, bool* fromRenderer);

// The first node that shows the object (its instances included), or null.
INode* getFirstNodeOf(ReferenceTarget* object);

// A pop-up menu without the check-mark column.
HMENU createNoCheckPopupMenu();
// Shows the menu just below a button (from the button's left edge, or its right edge with fromRightEdge),
// destroys it and answers the chosen command, 0 when none was chosen.
UINT chooseFromMenuBelow(HMENU menu, HWND button, HWND owner, bool fromRightEdge = false);
// The width a list box needs for its widest item (with the tab stops when useTabs), its vertical scroll bar
// and a blank on each side; 0 when it has no item with text.
int getListBoxTextWidth(HWND listBox, bool useTabs, int tabCount, const int* tabStops);
