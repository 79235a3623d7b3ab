/*
 * Builds a byte stream of nested chunks and walks it back. When saving, a chunk starts with a zero
 * length and its header offset goes on a stack; closing pops the offset and fills in the length,
 * so the bytes are complete only once every chunk is closed, innermost first. When loading, a
 * single read position moves under a stack of frames, and the innermost frame's end bounds the
 * reads. Closing a chunk jumps to that end, whatever was left unread.
 */
#include "platform/host/SaveLoad.h"

#include <algorithm>
#include <cstring>

// Overwrites n bytes that must exist already, lowest first: 0x1234 with n = 2 gives 34 12.
static void putLE(std::vector<uint8_t>& b, size_t at, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

void ISave::BeginChunk(USHORT id) {
  size_t at = bytes.size();
  bytes.resize(at + kChunkHeaderSize);
  putLE(bytes, at, id, 2);
  putLE(bytes, at + 2, 0, 4);
  // An offset, not a pointer, because later writes may reallocate the buffer.
  open.push_back(at);
}

IOResult ISave::EndChunk() {
  if (open.empty()) return IO_ERROR;
  size_t at = open.back();
  open.pop_back();
  // The payload includes nested chunks with their headers. A header at 0 and a buffer of 10 bytes
  // give 10 - 0 - 6 = 4.
  size_t len = bytes.size() - at - kChunkHeaderSize;
  if (len > 0xffffffffu) return IO_ERROR;
  putLE(bytes, at + 2, len, 4);
  return IO_OK;
}

IOResult ISave::Write(const void* buf, ULONG nbytes, ULONG* nwrit) {
  if (nwrit) *nwrit = 0;
  if (nbytes && !buf) return IO_ERROR;
  const uint8_t* p = static_cast<const uint8_t*>(buf);
  bytes.insert(bytes.end(), p, p + nbytes);
  if (nwrit) *nwrit = nbytes;
  return IO_OK;
}

IOResult ISave::WriteWString(const MCHAR* str) {
  std::u16string s = str ? str : u"";
  for (char16_t c : s) {
    uint8_t two[2] = {static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8)};
    bytes.insert(bytes.end(), two, two + 2);
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return IO_OK;
}

IOResult ISave::WriteCString(const char* str) {
  ULONG n = str ? static_cast<ULONG>(std::strlen(str)) : 0;
  // A null string arrives here as null with length 0, which Write accepts, so only the terminator
  // is stored.
  Write(str, n, nullptr);
  bytes.push_back(0);
  return IO_OK;
}

ILoad::ILoad(std::vector<uint8_t> data) : bytes(std::move(data)) {}

// The read position never passes this end: frames are opened only if they fit in their parent, and
// reads stop at it. That keeps the subtractions of the position from wrapping.
size_t ILoad::levelEnd() const {
  return frames.empty() ? bytes.size() : frames.back().end;
}

IOResult ILoad::OpenChunk() {
  size_t end = levelEnd();
  if (pos >= end) return IO_END;
  // This must come before the length check, whose subtraction of the header size would otherwise
  // wrap. Failing leaves position and frames untouched.
  if (end - pos < kChunkHeaderSize) return IO_ERROR;
  USHORT id = static_cast<USHORT>(bytes[pos] | (bytes[pos + 1] << 8));
  uint32_t len = 0;
  for (int i = 0; i < 4; ++i) len |= static_cast<uint32_t>(bytes[pos + 2 + i]) << (8 * i);
  // The stored length must fit within the enclosing chunk before it bounds any read.
  if (len > end - pos - kChunkHeaderSize) return IO_ERROR;
  size_t start = pos + kChunkHeaderSize;
  frames.push_back({id, start, start + len});
  pos = start;
  return IO_OK;
}

USHORT ILoad::CurChunkID() const {
  return frames.empty() ? 0 : frames.back().id;
}

ULONG ILoad::CurChunkLength() const {
  return frames.empty() ? 0 : static_cast<ULONG>(frames.back().end - frames.back().start);
}

IOResult ILoad::CloseChunk() {
  if (frames.empty()) return IO_ERROR;
  pos = frames.back().end;
  frames.pop_back();
  return IO_OK;
}

IOResult ILoad::Read(void* buf, ULONG nbytes, ULONG* nread) {
  if (nread) *nread = 0;
  size_t avail = levelEnd() - pos;
  // Asking for 8 bytes with 3 left copies 3, advances by 3, reports 3 and answers IO_ERROR.
  size_t n = std::min<size_t>(nbytes, avail);
  if (n && !buf) return IO_ERROR;
  if (n) std::memcpy(buf, bytes.data() + pos, n);
  pos += n;
  if (nread) *nread = static_cast<ULONG>(n);
  return n == nbytes ? IO_OK : IO_ERROR;
}

IOResult ILoad::ReadWStringChunk(const MCHAR*& str) {
  auto s = std::make_unique<std::u16string>();
  size_t end = levelEnd();
  // Without a terminator the string ends with the chunk; a single odd byte at the end stays
  // unread.
  while (end - pos >= 2) {
    char16_t c = static_cast<char16_t>(bytes[pos] | (bytes[pos + 1] << 8));
    pos += 2;
    if (c == 0) break;
    s->push_back(c);
  }
  str = s->c_str();
  // Each string has its own heap allocation, so the pointer handed out survives growth of this
  // vector.
  wstrings.push_back(std::move(s));
  return IO_OK;
}

IOResult ILoad::ReadCStringChunk(const char*& str) {
  auto s = std::make_unique<std::string>();
  size_t end = levelEnd();
  while (pos < end) {
    char c = static_cast<char>(bytes[pos++]);
    if (c == 0) break;
    s->push_back(c);
  }
  str = s->c_str();
  cstrings.push_back(std::move(s));
  return IO_OK;
}

void ILoad::RegisterPostLoadCallback(PostLoadCallback* cb) {
  if (cb) callbacks.push_back(cb);
}

void ILoad::RunPostLoadCallbacks() {
  std::vector<PostLoadCallback*> run;
  // The list is emptied before anything runs, so a callback that registers another does not
  // disturb the loop; the new one waits for the next run.
  run.swap(callbacks);
  std::stable_sort(run.begin(), run.end(),
                   [](PostLoadCallback* a, PostLoadCallback* b) { return a->Priority() < b->Priority(); });
  for (PostLoadCallback* cb : run) cb->proc(this);
}
