// The simulation the A_* script functions work on while no simulator is named: the run control makes a
// simulator the active one when its start succeeds and before each of its script hooks, and clears it when
// the simulation stops or ends (the node of the running simulation is SimComponentMax::runningNode). Main
// thread only.
#pragma once

class SimComponentMax;

// Null clears it.
void setActiveSimComponent(SimComponentMax* component);
SimComponentMax* getActiveSimComponent();
