// The step's scene set-up of a running simulator: every node of the scene, at the step's time, becomes (or
// stays, or stops being) a body, source or particle system of the run.
#pragma once

#include "kyxutils/KyxArray.h"
#include "platform/host/MaxTypes.h"

class INode;
class SimComponentMax;
class SimComponentScene;

// Every scene node below the root, parents before their children, in child order.
void collectSceneNodes(INode* root, KYXUtils::KyxArray<INode*>& nodes);
// The one scene of the component's runs, which the bodies it makes keep; its simulator node is the given one.
SimComponentScene& runScene(SimComponentMax& sim, INode* simNode);
// The per-node set-up of every scene node for the simulator's running core at t; nothing without a core.
void setUpSceneNodes(SimComponentMax& sim, INode* simNode, TimeValue t);
// A fresh start: the scene's plug-in force objects (objects with the operator interface) that the simulator
// includes go into the core prepared at t, so that the first step's start stage has them; every step's
// scene set-up puts them in again.
void addPluginForceOperators(SimComponentMax& sim, INode* simNode, TimeValue t);
// On a run's first step of an exclude-list simulator, tells the user which host forces (space warps) act on
// it, unless message 28 is muted.
void showForceNotice(SimComponentMax& sim, INode* simNode);
