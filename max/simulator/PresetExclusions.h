// The parameters that presets leave alone: a simulator's paths, playback and frame range, grid box and cell
// size, include/exclude list and its message-muting and version parameters. One comma-separated list for the
// render parameters and one for the simulation parameters; the preset writer and reader take the text as
// their exclude list, and the components ask by name whether a parameter takes part in presets.
#pragma once

#include "kyxutils/KyxString.h"

// The render list: "rendinput,inpathraw,...,empszz".
const KYXUtils::KyxString& renderPresetExcludeList();
// The simulation list: "maxthreads,startframe,...,ielist_new".
const KYXUtils::KyxString& simPresetExcludeList();

// False for a name of the list, true for any other (also for null). Each list is split at its commas on its
// first query.
bool isRenderPresetParam(const char* name);
bool isSimPresetParam(const char* name);
