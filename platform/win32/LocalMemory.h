// LocalAlloc/LocalFree over malloc/free: the texts the system allocates (FormatMessage with
// FORMAT_MESSAGE_ALLOCATE_BUFFER, GetThreadDescription) are freed with LocalFree. Movable memory is not
// provided.
#pragma once

#include "platform/win32/WinTypes.h"

#define LMEM_FIXED 0x0000
#define LMEM_ZEROINIT 0x0040
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)

HLOCAL WINAPI LocalAlloc(UINT uFlags, SIZE_T uBytes);
// Returns null on success, as on Windows.
HLOCAL WINAPI LocalFree(HLOCAL hMem);
