// Bounded C-string copies shared by the renderer-SDK base and the product layer.
#pragma once

namespace LmUtils {

// Copies at most size - 1 characters of src (stopping at its terminator) and always terminates dst.
// Returns the number of characters copied + 1; with size <= 0 nothing is written and 0 is returned.
// A null src copies nothing (dst becomes empty).
int safeStrCopy(char* dst, const char* src, int size);

// Appends s to the NUL-terminated text in buffer, whose total size is size bytes. Returns the number of
// characters copied + 1, or 0 (nothing written) when the buffer holds no terminator within size bytes.
int strcatSafe(char* buffer, const char* s, int size);

}  // namespace LmUtils
