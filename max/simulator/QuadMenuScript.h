// The script text that puts a macroScript's action into the viewport's right-click quad menu.
#pragma once

#include "kyxutils/KyxString.h"

// A MAXScript text that appends an action item for the macroScript (its name and category) to the first menu
// of the viewport's right-click quad menu (#nonePressed), unless that menu already has an item whose title,
// with its "&" accelerators removed, equals menuTitle (whose own "&" are removed as well). Run after the
// macroScript is defined.
KYXUtils::KyxString makeQuadMenuItemScript(const char* macroName, const char* menuTitle,
                                           const char* category);
