/*
 * Maps the C run time's floating-point control and status words onto MXCSR, the SSE control
 * register of the calling thread. One table pairs the exception bits of both layouts and serves
 * both directions. Changes read the register, replace just the fields chosen by the mask and write
 * it back; the x87 control word is not touched.
 */
#include <cerrno>

#include "platform/win32/FloatControl.h"

namespace {

constexpr unsigned kMxcsrFlags = 0x003F;
constexpr unsigned kMxcsrDaz = 0x0040;
constexpr unsigned kMxcsrFz = 0x8000;
constexpr unsigned kMxcsrRoundingShift = 13;

// One exception in both layouts: its mask bits and its sticky status bits.
struct ExceptionBit {
  unsigned control;  // _EM_* (set: masked)
  unsigned mxcsrMask;
  unsigned status;  // _SW_*
  unsigned mxcsrFlag;
};

constexpr ExceptionBit kExceptions[] = {
    {_EM_INVALID, 0x0080, _SW_INVALID, 0x01},       {_EM_DENORMAL, 0x0100, _SW_DENORMAL, 0x02},
    {_EM_ZERODIVIDE, 0x0200, _SW_ZERODIVIDE, 0x04}, {_EM_OVERFLOW, 0x0400, _SW_OVERFLOW, 0x08},
    {_EM_UNDERFLOW, 0x0800, _SW_UNDERFLOW, 0x10},   {_EM_INEXACT, 0x1000, _SW_INEXACT, 0x20},
};

// Rounding: MXCSR 00 nearest, 01 down, 10 up, 11 toward zero; the run time's _RC_* values in that order.
constexpr unsigned kRounding[] = {_RC_NEAR, _RC_DOWN, _RC_UP, _RC_CHOP};

// For example, 0x1F80 gives all six _EM_* bits with _RC_NEAR, and 0x7F80 differs only in rounding,
// where bits 13 and 14 read 3, hence _RC_CHOP.
unsigned controlFromMxcsr(unsigned mxcsr) {
  unsigned control = 0;
  for (const ExceptionBit& bit : kExceptions) {
    if (mxcsr & bit.mxcsrMask) control |= bit.control;
  }
  control |= kRounding[(mxcsr >> kMxcsrRoundingShift) & 3];
  bool daz = mxcsr & kMxcsrDaz, fz = mxcsr & kMxcsrFz;
  control |= daz && fz ? _DN_FLUSH
             : daz     ? _DN_FLUSH_OPERANDS_SAVE_RESULTS
             : fz      ? _DN_SAVE_OPERANDS_FLUSH_RESULTS
                       : 0;
  return control;
}

// Fields outside the mask, and the sticky exception flags, keep their value from the mxcsr passed
// in.
unsigned mxcsrFromControl(unsigned mxcsr, unsigned control, unsigned mask) {
  for (const ExceptionBit& bit : kExceptions) {
    if (!(mask & bit.control)) continue;
    mxcsr = (control & bit.control) ? mxcsr | bit.mxcsrMask : mxcsr & ~bit.mxcsrMask;
  }
  if (mask & _MCW_RC) {
    unsigned rounding = 0;
    for (unsigned i = 0; i < 4; ++i) {
      // The index in the table is the MXCSR encoding: _RC_UP is found at 2 and stored as 0x4000.
      if ((control & _MCW_RC) == kRounding[i]) rounding = i;
    }
    mxcsr = (mxcsr & ~(3u << kMxcsrRoundingShift)) | (rounding << kMxcsrRoundingShift);
  }
  if (mask & _MCW_DN) {
    unsigned dn = control & _MCW_DN;
    // Both bits are cleared first, so a control value with no _DN_* bits turns flushing off.
    mxcsr &= ~(kMxcsrDaz | kMxcsrFz);
    if (dn == _DN_FLUSH || dn == _DN_FLUSH_OPERANDS_SAVE_RESULTS) mxcsr |= kMxcsrDaz;
    if (dn == _DN_FLUSH || dn == _DN_SAVE_OPERANDS_FLUSH_RESULTS) mxcsr |= kMxcsrFz;
  }
  return mxcsr;
}

unsigned statusFromMxcsr(unsigned mxcsr) {
  unsigned status = 0;
  for (const ExceptionBit& bit : kExceptions) {
    if (mxcsr & bit.mxcsrFlag) status |= bit.status;
  }
  return status;
}

}  // namespace

errno_t _controlfp_s(unsigned int* currentControl, unsigned int newControl, unsigned int mask) {
  unsigned mxcsr = _mm_getcsr();
  // An unsupported mask bit rejects the whole change; the register stays as it was and its current
  // state is still reported.
  if (mask & ~static_cast<unsigned>(_MCW_EM | _MCW_RC | _MCW_DN)) {
    if (currentControl) *currentControl = controlFromMxcsr(mxcsr);
    return EINVAL;
  }
  if (mask) {
    mxcsr = mxcsrFromControl(mxcsr, newControl, mask);
    _mm_setcsr(mxcsr);
  }
  if (currentControl) *currentControl = controlFromMxcsr(mxcsr);
  return 0;
}

unsigned int _controlfp(unsigned int newControl, unsigned int mask) {
  unsigned current = 0;
  // Unsupported mask bits are dropped first, so the EINVAL path cannot be taken.
  _controlfp_s(&current, newControl, mask & (_MCW_EM | _MCW_RC | _MCW_DN));
  return current;
}

unsigned int _statusfp() {
  return statusFromMxcsr(_mm_getcsr());
}

unsigned int _clearfp() {
  unsigned mxcsr = _mm_getcsr();
  _mm_setcsr(mxcsr & ~kMxcsrFlags);
  // Computed from the value read before clearing, so the caller gets the flags that were just
  // removed.
  return statusFromMxcsr(mxcsr);
}
