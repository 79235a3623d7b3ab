// Floating-point control as the Microsoft run time offers it on x64, mapped to the SSE control register
// (MXCSR) of the calling thread: exception masks (_MCW_EM), rounding (_MCW_RC) and denormal handling
// (_MCW_DN: _DN_FLUSH sets both flush-to-zero and denormals-are-zero). The x87 unit is not touched;
// precision and infinity control (_MCW_PC, _MCW_IC) are not available on x64 and give EINVAL.
// _MM_SET_FLUSH_ZERO_MODE, _MM_SET_DENORMALS_ZERO_MODE and _mm_getcsr/_mm_setcsr come from the compiler's
// own intrinsic headers.
#pragma once

#include <pmmintrin.h>
#include <xmmintrin.h>

#include "platform/win32/WinTypes.h"

#define _MCW_EM 0x0008001f
#define _MCW_IC 0x00040000
#define _MCW_RC 0x00000300
#define _MCW_PC 0x00030000
#define _MCW_DN 0x03000000

#define _EM_INEXACT 0x00000001
#define _EM_UNDERFLOW 0x00000002
#define _EM_OVERFLOW 0x00000004
#define _EM_ZERODIVIDE 0x00000008
#define _EM_INVALID 0x00000010
#define _EM_DENORMAL 0x00080000

#define _RC_NEAR 0x00000000
#define _RC_DOWN 0x00000100
#define _RC_UP 0x00000200
#define _RC_CHOP 0x00000300

#define _DN_SAVE 0x00000000
#define _DN_FLUSH 0x01000000
#define _DN_FLUSH_OPERANDS_SAVE_RESULTS 0x02000000
#define _DN_SAVE_OPERANDS_FLUSH_RESULTS 0x03000000

#define _SW_INEXACT 0x00000001
#define _SW_UNDERFLOW 0x00000002
#define _SW_OVERFLOW 0x00000004
#define _SW_ZERODIVIDE 0x00000008
#define _SW_INVALID 0x00000010
#define _SW_DENORMAL 0x00080000

// Returns 0, or EINVAL (nothing changed) for a mask with bits outside _MCW_EM, _MCW_RC and _MCW_DN.
errno_t _controlfp_s(unsigned int* currentControl, unsigned int newControl, unsigned int mask);
unsigned int _controlfp(unsigned int newControl, unsigned int mask);
// The status flags (_SW_*); _clearfp also clears them.
unsigned int _statusfp();
unsigned int _clearfp();
