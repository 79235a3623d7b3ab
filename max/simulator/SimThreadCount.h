// How many simulation threads a run gets: "maxthreads" (0: the machine's default) limited to the processors
// of the NUMA nodes the user selected.
#pragma once

#include "kyxutils/KyxArray.h"

class NumaNodeInfo;
class SimComponentMax;

// Reads the topology on first use and sizes the selection to its nodes (new nodes unselected). With no
// selected processor at all, every node that has processors is selected again and the machine's usable
// processors are the limit.
int getSimThreadCount(SimComponentMax& sim, NumaNodeInfo& topology, KYXUtils::KyxArray<bool>& selected);
// Selects every node with processors (a new simulator's selection).
void selectNodesWithProcessors(const NumaNodeInfo& topology, KYXUtils::KyxArray<bool>& selected);
