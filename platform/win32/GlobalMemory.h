// GlobalAlloc and its kin, as the clipboard needs them. A movable block is a handle that GlobalLock turns
// into a pointer (the block never really moves; the lock count is kept); a fixed block is its own pointer.
// Every call checks that the handle is a live block and fails with ERROR_INVALID_HANDLE otherwise, where
// Windows might corrupt memory. GlobalReAlloc, GlobalFlags, GlobalHandle and discardable memory are not
// provided; flags other than the ones below fail with ERROR_INVALID_PARAMETER.
#pragma once

#include "platform/win32/WinTypes.h"

#define GMEM_FIXED 0x0000
#define GMEM_MOVEABLE 0x0002
#define GMEM_ZEROINIT 0x0040
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)

// Null with ERROR_NOT_ENOUGH_MEMORY when the memory cannot be had.
HGLOBAL WINAPI GlobalAlloc(UINT uFlags, SIZE_T dwBytes);
// Adds one lock to a movable block; a fixed block's pointer is the handle itself.
LPVOID WINAPI GlobalLock(HGLOBAL hMem);
// Nonzero while the block stays locked; 0 with NO_ERROR when the last lock went, 0 with ERROR_NOT_LOCKED when
// it was not locked.
BOOL WINAPI GlobalUnlock(HGLOBAL hMem);
// The size asked for at allocation; 0 for a handle that is not a block.
SIZE_T WINAPI GlobalSize(HGLOBAL hMem);
// Null on success (locks notwithstanding, as on Windows) and for a null handle; the handle itself on failure.
HGLOBAL WINAPI GlobalFree(HGLOBAL hMem);
