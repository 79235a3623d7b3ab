// The cache layer's side of the core's frame loading and saving: fills the core's FrameFileServices table
// with the header check, the backup-frame search, channel mappings, the frame holder and the frame list.
#pragma once

#include "lmutils/base/CriticalSection.h"

// Fills the table. Runs by itself when this file's object is part of the program; the plug-in's start-up and
// programs that use the core's frame loading call it as well, which costs nothing.
void installCoreFrameServices();

// The global frame-loading lock: the simulation start holds it around the core's loads from frames.
LmUtils::CriticalSection& getFrameLoadingLock();
