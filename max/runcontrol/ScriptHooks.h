// A simulator's own script, run at four moments of a simulation when "use_script" is on: its text defines
// OnSimulationBegin, OnSimulationStep, OnNewFrame and OnSimulationEnd, which are called by name after the
// globals this (the simulator node), t and dt (seconds) are set and the simulator is made the active one for
// the A_* functions. Main thread only; the simulation threads wait while a hook runs.
//
// Where the run control calls them:
//   begin  at the end of a successful start, after the timer exists; freshStart only for a fresh start (a
//   load
//          or restore defines the functions but does not call OnSimulationBegin);
//   step   in onNewStep after the scene set-up and the core's body update, before the simulation thread is
//          released;
//   frame  in onNewFrame after the host's time moved to the frame and the preview was refreshed, before the
//          optional render of the frame;
//   end    in stopSim after the core is deleted and the running flag, the timer and the active simulator are
//          cleared, only when a node was running.
// Each does nothing without a component or node, or while "use_script" is off.
#pragma once

#include <string>

class INode;
class SimComponentMax;

namespace ScriptHooks {

// The kinds of SimComponentMax::runScriptHook.
enum Kind { kBegin = 0, kEnd = 1, kStep = 2, kNewFrame = 3 };

// "this=$'<name>'" with ' and \ in the name escaped, so that any node name is read back as that node.
std::u16string thisAssignment(const char16_t* nodeName);

void runBeginHook(SimComponentMax* component, INode* node, bool freshStart);
void runStepHook(SimComponentMax* component, INode* node);
void runFrameHook(SimComponentMax* component, INode* node);
void runEndHook(SimComponentMax* component, INode* node);

}  // namespace ScriptHooks
