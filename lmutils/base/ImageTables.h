// Process-wide tables of the image readers, made while the library loads and released at program end.
#pragma once

#include "lmutils/base/CharString.h"
#include "lmutils/base/Table.h"
#include "platform/win32/Windows.h"

namespace LmUtils {

// 256 floats that turn a Radiance shared exponent e into its scale: entry 0 is 0, entry e is 2^(e - 136).
const float* getRgbeExponentTable();

// The EXR header attributes tried, in order, for an image digest: LUMO_EXR_HASH_ATTRIBUTES as read at load,
// split at ";" with empty parts dropped; empty when the variable is unset or empty.
const Table<CharString>& getExrDigestAttributes();

// Splits a LUMO_EXR_HASH_ATTRIBUTES value into out (emptied first): the non-empty parts between ";", in
// order and untrimmed. A null value gives an empty list.
void splitExrDigestAttributes(const char* value, Table<CharString>& out);

// The lock under which the one-time EXR library set-up runs (a critical section with a spin count of 2000).
CRITICAL_SECTION* getExrSetupLock();

}  // namespace LmUtils
