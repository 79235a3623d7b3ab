// Where a character of an lmscene text lies: in which stream of which source stack, at which byte.
#pragma once

#include <cstdint>

namespace LmUtils {

class SourceStack;
class PStream;

// Only meaningful to the source stack that made it. All null and 0 when there was no source.
struct SourcePosition {
  // Copies n characters from the position into buffer, under the source stack's lock, and puts the stream
  // back where it was, so that reading the source goes on undisturbed. Non-zero on success.
  int read(char* buffer, int n) const;

  SourceStack* sources = nullptr;
  PStream* stream = nullptr;
  int64_t offset = 0;
};

}  // namespace LmUtils
