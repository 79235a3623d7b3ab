// What the upgrade of an older simulator's simulation parameters (SimComponentMax::upgradeParams) works out
// besides the parameters themselves.
#pragma once

#include "kyxutils/KyxString.h"

// The buildup time of a mapper made from an old initial-state map of the given strength: -2 / ln(strength),
// kept inside the mapper's range (0 to 1000000) where that is infinite (strength 1), not a number (a negative
// strength) or negative (a strength above 1).
float mapperInfluence(float strength);

// An old cache path without frame placeholder and extension, completed with those of the cache files found
// for it (".ekv" first, then ".f3d", then ".vdb"); empty for a path with path macros or when none is found.
KYXUtils::KyxString completeOldCachePath(const KYXUtils::KyxString& path);
