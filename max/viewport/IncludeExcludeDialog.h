// The modal dialog that edits a list of scene nodes of one super class (the lights a preview takes, for
// example): the person marks the nodes to include or those to exclude; the caller always gets the included
// nodes and the mode.
#pragma once

#include "platform/host/IInstanceMgr.h"
#include "platform/host/MaxTypes.h"
#include "platform/win32/WinTypes.h"

// Dialog controls.
constexpr int kIncludeRadio = 1099;
constexpr int kExcludeRadio = 1100;
constexpr int kIncludeExcludeList = 1223;

// parent null: the host's main window. Lists every scene node whose object is of superClass, selected where
// the mode says (in the list when including, not in it when excluding). 1 after OK, with nodes the included
// ones in list order (a listed node of another super class is dropped) and exclude the mode chosen; 0 after
// Cancel, both as they were; 2 at once in quiet mode.
int showIncludeExcludeDialog(HWND parent, const MCHAR* title, SClass_ID superClass, INodeTab& nodes,
                             bool& exclude);
