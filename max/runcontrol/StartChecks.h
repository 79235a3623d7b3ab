// What each simulator kind checks before a run starts, over the sources that affect it: warnings about
// sources that the solver does not treat as the user may expect, and the conversion of an old combined
// simulator whose liquid is no longer the temperature channel.
#pragma once

#include "kyxutils/KyxString.h"

class BaseSimObjMax;
class INode;

// 0 refuses the start, 1 lets it go on. The warning lines shown to the user are also appended to warnings
// when it is given.
int checkSimulatorBeforeStart(BaseSimObjMax* simulator, INode* simNode,
                              KYXUtils::KyxString* warnings = nullptr);
