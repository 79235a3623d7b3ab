// The shared list of cache frames through which the Particle Flow operators read simulation frames: a few
// frames kept loaded, each remembering the file it came from and that file's modification time, so that
// asking again for an unchanged file costs nothing and a file rewritten on disk is read again.
//
// The list is built at load with two empty entries and never holds fewer; its length is the number of frames
// kept (the PFLOW/NumberCachedFrames setting). Every listed frame holds one reference of the process-wide
// frame list. Used on the host's main thread only.
#pragma once

#include "kyxutils/KyxArray.h"

class KestrixFrameData;

// The fewest entries the list keeps.
constexpr int kMinSharedCacheFrames = 2;

KYXUtils::KyxArray<KestrixFrameData*>& getSharedCacheFrames();

// The frame of that frame number of the pattern's sequence: the listed frame when one was loaded from the
// same file with the same modification time, else the file loaded into an empty entry (or the entry of that
// file, or else the entry holding the latest simulation time). Null when the frame has no file or cannot be
// read (the entry it was to go into is then left empty).
KestrixFrameData* getSharedCacheFrame(const char* pattern, int frame);
// Releases the frames from index first on and empties their entries.
void releaseSharedCacheFrames(int first);
// Makes the list max(count, 2) entries long, releasing the frames beyond; when it cannot grow it keeps 2.
void trimSharedCacheFrames(int count);
