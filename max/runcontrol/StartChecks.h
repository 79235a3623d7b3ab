// What each simulator kind checks before a run starts, over the sources that affect it: warnings about
// sources that the solver does not treat as the user may expect, and the conversion of an old combined
// simulator whose liquid is no longer the temperature channel. Beside them, what refuses any run at all.
#pragma once

#include "kyxutils/KyxString.h"

class BaseSimObjMax;
class INode;
class SimComponentMax;

// 0 refuses the start, 1 lets it go on. The warning lines shown to the user are also appended to warnings
// when it is given.
int checkSimulatorBeforeStart(BaseSimObjMax* simulator, INode* simNode,
                              KYXUtils::KyxString* warnings = nullptr);

// Why a run of the simulator cannot start at all, as the message to the user: a stop frame before the start
// frame, or a node of the run (the simulator's own, or one it includes) whose transform at the start is not
// finite. Empty when the run can start.
KYXUtils::KyxString unsoundStartReason(SimComponentMax& sim, INode* simNode);
