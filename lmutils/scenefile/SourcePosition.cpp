/*
 * Re-reads source text out of turn by seeking to the saved offset and back again while the source
 * stack's lock is held.
 */
#include "lmutils/scenefile/SourcePosition.h"

#include "lmutils/base/PStream.h"
#include "lmutils/scenefile/SourceStack.h"

namespace LmUtils {

int SourcePosition::read(char* buffer, int n) const {
  if (sources == nullptr || stream == nullptr || buffer == nullptr || n < 0) return 0;
  if (n == 0) return 1;
  sources->lock.enter();
  const int64_t resume = stream->GetPosition();
  bool ok = resume >= 0 && stream->Seek(offset).head == nullptr && stream->ReadBuffer(buffer, n).head == nullptr;
  // The way back is tried even after a failed read.
  if (resume >= 0 && stream->Seek(resume).head != nullptr) ok = false;
  sources->lock.leave();
  return ok ? 1 : 0;
}

}  // namespace LmUtils
