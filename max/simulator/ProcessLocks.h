// The process-wide locks that other parts of the plug-in enter, made when the library is loaded and
// destroyed when it is unloaded. The fourth, the frame-loading lock, is the cache layer's
// (getFrameLoadingLock in cache/CoreFrameServices.h): the simulation start and resimulation hold it while
// they load a start or restore frame.
#pragma once

#include <cstdint>

#include "lmutils/base/CriticalSection.h"
#include "lmutils/base/HashMap.h"

// Held by the particle shader for the whole of its particle collection and of its render-data preparation.
LmUtils::CriticalSection& particleShaderLock();
// Held by every read and write of the settings file "redodarev.ini".
LmUtils::CriticalSection& settingsFileLock();

// The frame-data code's global table with its lock: made for 10 entries at loads 0.8 and 0.25 (16 free
// buckets). What it holds comes with the frame-data code that fills it.
struct FrameDataTable {
  FrameDataTable() : entries(10, 0.8f, 0.25f) {}
  LmUtils::CriticalSection lock;
  LmUtils::HashMap<uint32_t, void*> entries;
};
FrameDataTable& frameDataTable();
