/*
 * Moves data between callers and an inner stream through one block of memory. Read and Write have
 * a short path for requests the loaded block can serve; otherwise they loop over prepareBuffer,
 * which loads the next aligned block in read mode, or flushes a full block and starts an empty one
 * in write mode. The stream's own position is bufferStart + bufPos, and bufLen says how much of
 * the block holds data. When the block is dropped these fields stay behind, and the next
 * prepareBuffer works out from them where to go on.
 */
#include "lmutils/base/PBufferedStream.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace LmUtils {

namespace {

ErrorCode notInitialized(const char* where) {
  return ErrorCode(where, -1, "Not initialized");
}

// The result of two inner operations: the later one's errors in front of the earlier one's.
ErrorCode combine(ErrorCode earlier, const ErrorCode& later) {
  earlier.addErrors(later);
  return earlier;
}

}  // namespace

PBufferedStream::PBufferedStream(int32_t modeArg, PStream* innerArg, uint32_t size)
    : inner(innerArg), mode(modeArg) {
  allocateBuffer(size);
}

PBufferedStream::~PBufferedStream() {
  // The last bytes are handed over here, so in write mode the inner stream must outlive this one.
  if (mode == kModeWrite && inner != nullptr) flushBuffer();
  delete[] buffer;
}

void PBufferedStream::allocateBuffer(uint32_t size) {
  // A refused size or a failed allocation leaves a null buffer and size 0, which Read and Write
  // report as "Not initialized".
  delete[] buffer;
  buffer = nullptr;
  bufferSize = 0;
  // Reads and writes of the inner stream count in signed 32 bits.
  if (size == 0 || size > static_cast<uint32_t>(INT32_MAX)) return;
  buffer = new (std::nothrow) uint8_t[size];
  if (buffer != nullptr) bufferSize = size;
}

void PBufferedStream::resetPosition() {
  bufferStart = 0;
  bufPos = 0;
  bufLen = 0;
  loaded = false;
  atEnd = false;
  dirty = false;
}

void PBufferedStream::init(int32_t modeArg, PStream* innerArg, uint32_t size) {
  inner = innerArg;
  mode = modeArg;
  // A buffer that already has the right size is kept, so reusing the stream needs no new
  // allocation.
  if (buffer == nullptr || size != bufferSize) allocateBuffer(size);
  resetPosition();
}

// Writes the block at the inner stream's current position, without a seek of its own. The block is
// given up even when the write fails, so the same bytes are not sent twice. bufPos and bufLen are
// kept because prepareBuffer needs them to continue after a flush.
ErrorCode PBufferedStream::flushBuffer() {
  if (!dirty || !loaded) return ErrorCode();
  ErrorCode error = inner->WriteBuffer(buffer, static_cast<int32_t>(bufLen));
  dirty = false;
  loaded = false;
  return error;
}

ErrorCode PBufferedStream::prepareBuffer() {
  if (loaded && bufPos < bufLen) return ErrorCode();
  if (mode == kModeRead) {
    // The block that ended the inner stream has been used up: there is nothing more to load.
    if (loaded && atEnd) return ErrorCode();
    // With a bufferSize of 4096, position 5000 gives aligned 4096 and bufPos 904.
    const uint64_t position = static_cast<uint64_t>(bufferStart) + bufPos;
    const uint64_t aligned = position - position % bufferSize;
    ErrorCode error = inner->Seek(static_cast<int64_t>(aligned));
    if (error.head != nullptr) return error;
    int32_t got = 0;
    error = inner->Read(buffer, static_cast<int32_t>(bufferSize), got);
    if (got < 0) got = 0;
    bufLen = static_cast<uint32_t>(got);
    bufferStart = static_cast<int64_t>(aligned);
    // A position beyond the bytes that arrived is pulled back to the end of the block: if only 100
    // bytes came for position 5000, bufPos becomes 100. This keeps bufPos <= bufLen, without which
    // the unsigned bufLen - bufPos in Read would wrap.
    bufPos = static_cast<uint32_t>(std::min<uint64_t>(position - aligned, bufLen));
    atEnd = inner->IsEOF() != 0;
    loaded = true;
    return error;
  }
  ErrorCode error;
  if (loaded) {
    // The block still has room, so writing goes on behind the bytes already collected.
    if (bufLen < bufferSize) return ErrorCode();
    error = flushBuffer();
    if (error.head != nullptr) return error;
    bufferStart += bufLen;
  } else {
    // After a flush the inner stream stands behind the bufLen bytes just written. If the caller
    // had moved back inside the block, say to bufPos 40 of 100, the inner stream must return to
    // 40, or the next block would land 60 bytes too late.
    bufferStart += bufPos;
    if (bufLen != bufPos) error = inner->Seek(bufferStart);
  }
  bufPos = 0;
  bufLen = 0;
  // In write mode this tells whether the block reaches the inner stream's end; IsEOF uses it to
  // answer early for blocks further forward.
  atEnd = bufferStart + static_cast<int64_t>(bufferSize) >= inner->GetSize();
  loaded = true;
  return error;
}

ErrorCode PBufferedStream::Open() {
  if (inner == nullptr) return notInitialized("PBufferedStream::Open");
  return inner->Open();
}

ErrorCode PBufferedStream::Close() {
  if (inner == nullptr) return notInitialized("PBufferedStream::Close");
  ErrorCode flushError = flushBuffer();
  // The inner stream is closed even when the flush failed, and both results are reported.
  return combine(std::move(flushError), inner->Close());
}

ErrorCode PBufferedStream::Flush() {
  if (inner == nullptr) return notInitialized("PBufferedStream::Flush");
  ErrorCode flushError = flushBuffer();
  // flushBuffer returns early for a block without unwritten bytes, so the block is dropped here as
  // well; a later read then fetches it again from the inner stream.
  loaded = false;
  return combine(std::move(flushError), inner->Flush());
}

ErrorCode PBufferedStream::Write(const void* data, int32_t count, int32_t& written) {
  // Small writes that fit the loaded buffer are the common case of text writers.
  if (loaded && count >= 0 && static_cast<uint32_t>(count) <= bufferSize - bufPos && mode == kModeWrite &&
      buffer != nullptr && (bufPos < bufLen || bufLen < bufferSize)) {
    // Within this class only prepareBuffer sets loaded, after it has used the inner stream, so
    // this path does without the null check below.
    memcpy(buffer + bufPos, data, static_cast<size_t>(count));
    bufPos += static_cast<uint32_t>(count);
    // Overwriting inside the block after a seek back must not shorten it, so bufLen only grows
    // here.
    if (bufPos > bufLen) bufLen = bufPos;
    dirty = dirty || count > 0;
    written = count;
    return ErrorCode();
  }
  if (inner == nullptr || buffer == nullptr) return notInitialized("PBufferedStream::Write");
  if (count < 0) {
    written = 0;
    return ErrorCode("PBufferedStream::Write", -1, "Invalid write size (%d)", count);
  }
  const uint8_t* from = static_cast<const uint8_t*>(data);
  int32_t total = 0;
  // With a 4096-byte buffer holding 4000 bytes, a write of 5000 copies 96, flushes, copies 4096,
  // flushes, and leaves 808 waiting in the block.
  while (count > 0) {
    ErrorCode error = prepareBuffer();
    if (error.head != nullptr) return error;
    const uint32_t n = std::min(static_cast<uint32_t>(count), bufferSize - bufPos);
    if (n == 0) break;
    memcpy(buffer + bufPos, from, n);
    bufPos += n;
    bufLen = std::max(bufLen, bufPos);
    dirty = true;
    total += static_cast<int32_t>(n);
    from += n;
    count -= static_cast<int32_t>(n);
  }
  written = total;
  return ErrorCode();
}

ErrorCode PBufferedStream::WriteBuffer(const char* text) {
  return WriteBuffer(text, text != nullptr ? static_cast<int32_t>(strlen(text)) : 0);
}

ErrorCode PBufferedStream::Read(void* data, int32_t count, int32_t& read) {
  // Small reads inside the loaded block are the common case of record readers.
  if (loaded && count >= 0 && static_cast<uint32_t>(count) <= bufLen - bufPos && buffer != nullptr) {
    memcpy(data, buffer + bufPos, static_cast<size_t>(count));
    bufPos += static_cast<uint32_t>(count);
    read = count;
    return ErrorCode();
  }
  if (inner == nullptr || buffer == nullptr) return notInitialized("PBufferedStream::Read");
  if (count < 0) {
    read = 0;
    return ErrorCode("PBufferedStream::Read", -1, "Invalid read size (%d)", count);
  }
  uint8_t* to = static_cast<uint8_t*>(data);
  int32_t total = 0;
  while (count > 0) {
    ErrorCode error = prepareBuffer();
    if (error.head != nullptr) return error;
    const uint32_t n = std::min(static_cast<uint32_t>(count), bufLen - bufPos);
    // prepareBuffer leaves a used-up last block in place, so n becomes 0 and the read ends short
    // without an error. Reading 6000 bytes from a 5000-byte inner stream gives 4096, then 904,
    // then stops here.
    if (n == 0) break;
    memcpy(to, buffer + bufPos, n);
    bufPos += n;
    total += static_cast<int32_t>(n);
    to += n;
    count -= static_cast<int32_t>(n);
  }
  read = total;
  return ErrorCode();
}

ErrorCode PBufferedStream::Seek(int64_t position) {
  if (inner == nullptr) return notInitialized("PBufferedStream::Seek");
  // The position just behind the last valid byte counts as outside, so seeking there in write mode
  // flushes the block.
  if (loaded && bufferStart <= position && position < bufferStart + static_cast<int64_t>(bufLen)) {
    bufPos = static_cast<uint32_t>(position - bufferStart);
    return ErrorCode();
  }
  if (mode == kModeWrite) {
    // The flush must come before the inner seek, since it writes wherever the inner stream stands.
    ErrorCode flushError = flushBuffer();
    ErrorCode seekError = inner->Seek(position);
    loaded = false;
    bufferStart = position;
    bufPos = 0;
    bufLen = 0;
    return combine(std::move(flushError), seekError);
  }
  loaded = false;
  bufferStart = position;
  bufPos = 0;
  // prepareBuffer will seek again to the aligned start. This seek reports a bad position at once
  // and lets IsEOF, which asks the inner stream while no block is loaded, answer for the new
  // position.
  return inner->Seek(position);
}

ErrorCode PBufferedStream::SeekOff(int64_t offset) {
  if (inner == nullptr) return notInitialized("PBufferedStream::Seek");
  // Counts from this stream's own position; the inner stream usually stands elsewhere, at the far
  // end of the loaded block.
  return Seek(GetPosition() + offset);
}

ErrorCode PBufferedStream::SeekEnd(int64_t offset) {
  if (inner == nullptr) return notInitialized("PBufferedStream::SeekEnd");
  if (mode == kModeWrite) {
    // Flushed first, so that the end includes the bytes still waiting here.
    ErrorCode flushError = flushBuffer();
    ErrorCode seekError = inner->SeekEnd(offset);
    loaded = false;
    // The result is asked for, not computed, because inner streams differ in the sign of the
    // offset: PBufStream counts back from the end, PFileStream adds to the size.
    bufferStart = inner->GetPosition();
    bufPos = 0;
    bufLen = 0;
    return combine(std::move(flushError), seekError);
  }
  loaded = false;
  ErrorCode seekError = inner->SeekEnd(offset);
  bufferStart = inner->GetPosition();
  bufPos = 0;
  return seekError;
}

int64_t PBufferedStream::GetSize() {
  if (inner == nullptr) return 0;
  // Waiting bytes may lengthen the inner stream, so they are written before its size is taken.
  flushBuffer();
  return inner->GetSize();
}

int64_t PBufferedStream::GetPosition() {
  return bufferStart + bufPos;
}

int PBufferedStream::IsEOF() {
  if (inner == nullptr) return 1;
  if (!loaded) return inner->IsEOF();
  if (!atEnd) return 0;
  if (mode == kModeRead) return bufPos >= bufLen ? 1 : 0;
  // In write mode the inner stream stands at the start of the block. If that is its end, only the
  // collected bytes count; otherwise the block lies over existing data, and the position is
  // compared with the inner size.
  if (inner->IsEOF()) return bufPos >= bufLen ? 1 : 0;
  return bufferStart + static_cast<int64_t>(bufPos) >= inner->GetSize() ? 1 : 0;
}

int32_t PBufferedStream::IsOpened() {
  return inner != nullptr ? inner->IsOpened() : 0;
}

}  // namespace LmUtils
