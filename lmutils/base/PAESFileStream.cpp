/*
 * Reads and writes an encrypted file through an inner stream: a header with a magic and the plain
 * length, then encrypted blocks, the last one filled up with zeros. Positions and sizes seen by
 * callers count plain bytes, while the inner stream's position also includes the header. Writing
 * is sequential: Write collects bytes in block, and Close stores the rest and the final length.
 * Reading can seek, because each block is decrypted independently. setKey must come before Write,
 * Read and Close. An ErrorCode with a null head means success.
 */
#include "lmutils/base/PAESFileStream.h"

#include <cstring>
#include <string>

namespace LmUtils {

namespace {

const uint8_t kMagic[4] = {'X', 'A', 'E', 'S'};

// The length is stored lowest byte first whatever the machine's byte order: 17 becomes 17, 0, 0,
// 0.
void putHeader(uint8_t* header, uint32_t length) {
  memcpy(header, kMagic, 4);
  for (int i = 0; i < 4; ++i) header[4 + i] = static_cast<uint8_t>(length >> (8 * i));
}

ErrorCode seekingRefused(const char* where) {
  return ErrorCode(where, -1, "Seeking is not supported in write mode");
}

}  // namespace

PAESFileStream::PAESFileStream() : inner(new PFileStream), ownsInner(true) {}

// Close comes first because it may still encrypt the last block and write through inner. Its
// result is lost here, so a caller who needs to know about a failed write calls Close itself.
PAESFileStream::~PAESFileStream() {
  Close();
  delete cipher;
  if (ownsInner) delete inner;
}

// The first key stays in force; later calls are ignored.
void PAESFileStream::setKey(const uint8_t* key) {
  if (keySet) return;
  keySet = true;
  const uint8_t zeroChain[kBlockSize] = {};
  cipher = new CRijndael;
  cipher->setupKey(key, zeroChain, kBlockSize, kBlockSize);
}

ErrorCode PAESFileStream::SetParams(const char* newName, uint32_t newAccess, uint32_t newShare,
                                    uint32_t newFlags) {
  // The copy remains valid if newName points at the stream's own name and the base call replaces
  // that.
  const std::string kept = newName != nullptr ? newName : "";
  ErrorCode error =
      PFileStream::SetParams(newName != nullptr ? kept.c_str() : nullptr, newAccess, newShare, newFlags);
  if (error.head != nullptr) return error;
  return inner->SetParams(newName != nullptr ? kept.c_str() : nullptr, newAccess, newShare, newFlags);
}

ErrorCode PAESFileStream::Create(const char* newName, uint32_t createFlags) {
  const std::string kept = newName != nullptr ? newName : (name != nullptr ? name : "");
  PFileStream::SetParams(kept.c_str(), kAccessWrite, share, createFlags);
  return inner->Create(kept.c_str(), createFlags);
}

ErrorCode PAESFileStream::Open() {
  if (readMode()) return openForReading();
  if (writeMode()) return inner->Open();
  return ErrorCode("PAESFileStream::Open", -1, "Read/write mode is not supported");
}

ErrorCode PAESFileStream::Open(const char* newName, uint32_t newAccess, uint32_t newShare,
                               uint32_t newFlags) {
  return inner->Open(newName, newAccess, newShare, newFlags);
}

// Accepts the file only if its size matches the length in the header exactly. With 16-byte blocks
// a length of 17 needs the header plus 32 bytes, and 16 needs the header plus 16. A file with data
// whose writer did not finish still has length 0 in its header and is refused. On success the
// inner stream stands just after the header, at plain position 0.
ErrorCode PAESFileStream::openForReading() {
  ErrorCode error = inner->Open();
  if (error.head != nullptr) return error;
  inner->Seek(0);
  const int64_t size = inner->GetSize();
  uint8_t header[kHeaderSize];
  error = inner->ReadBuffer(header, kHeaderSize);
  if (error.head != nullptr) return error;
  if (memcmp(header, kMagic, 4) != 0) return ErrorCode("PAESFileStream::Open", -1, "Incorrect magic header");
  uint32_t length = 0;
  for (int i = 0; i < 4; ++i) length |= static_cast<uint32_t>(header[4 + i]) << (8 * i);
  // The expected size is worked out in 64 bits: in 32 bits a length near 4 GiB wraps to a small size, and a
  // tiny file would then claim gigabytes of plain text.
  const int64_t expected =
      length == 0 ? kHeaderSize
                  : kHeaderSize + static_cast<int64_t>(((length - 1) & 0xFFFFFFF0u)) + kBlockSize;
  if (size != expected) {
    return ErrorCode("PAESFileStream::Open", -1, "Mismatched AES file size - expected %lli, got %lli",
                     static_cast<long long>(expected), static_cast<long long>(size));
  }
  // The plain length is a signed 32-bit count; the writer never stores more.
  if (length > 0x7FFFFFFFu)
    return ErrorCode("PAESFileStream::Open", -1, "Plain length %u is too large", length);
  plainLength = static_cast<int32_t>(length);
  return ErrorCode();
}

// Encrypts in place, so block no longer holds plain bytes afterwards. A failure is remembered in
// writeFailed, which makes Write refuse further data and Close leave the length unwritten.
ErrorCode PAESFileStream::writeBlock() {
  cipher->encrypt(block, block, kBlockSize, CRijndael::kECB);
  ErrorCode error = inner->WriteBuffer(block, kBlockSize);
  if (error.head != nullptr) writeFailed = true;
  return error;
}

ErrorCode PAESFileStream::Write(const void* data, int32_t count, int32_t& written) {
  written = 0;
  const char* where = "PAESFileStream::Write";
  if (seeked) return seekingRefused(where);
  if (!keySet) return ErrorCode(where, -1, "Key is not set");
  if (closed) return ErrorCode(where, -1, "File is closed");
  if (inner->IsOpened() == 0) return ErrorCode(where, -1, "File instance not opened");
  if (writeFailed) return ErrorCode(where, -1, "An earlier write failed");
  if (count < 0) return ErrorCode(where, -1, "Invalid write size (%d)", count);
  // Added in 64 bits because the sum of two 32-bit counts could overflow before the comparison.
  if (static_cast<int64_t>(total) + count > 0x7FFFFFFF)
    return ErrorCode(where, -1, "The plain length would pass %d bytes", 0x7FFFFFFF);
  if (headerPending) {
    headerPending = false;
    uint8_t header[kHeaderSize];
    // The final length is not known yet; the 0 holds its place until Close writes the header
    // again.
    putHeader(header, 0);
    ErrorCode error = inner->WriteBuffer(header, kHeaderSize);
    if (error.head != nullptr) {
      writeFailed = true;
      return error;
    }
  }
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  for (int32_t i = 0; i < count; ++i) {
    block[blockFill++] = bytes[i];
    // written also counts bytes that are still waiting in block. With 16-byte blocks, 20 bytes
    // send one block out and keep 4 for the next call.
    ++written;
    if (blockFill == kBlockSize) {
      ErrorCode error = writeBlock();
      if (error.head != nullptr) return error;
      blockFill = 0;
    }
  }
  total += count;
  return ErrorCode();
}

ErrorCode PAESFileStream::Read(void* data, int32_t count, int32_t& read) {
  read = 0;
  const char* where = "PAESFileStream::Read";
  if (inner->IsOpened() == 0) return ErrorCode(where, -1, "File instance not opened");
  if (!keySet) return ErrorCode(where, -1, "Key is not set");
  if (count < 0) return ErrorCode(where, -1, "Invalid read size (%d)", count);
  const int64_t position = inner->GetPosition() - kHeaderSize;
  // A seek can put the inner file inside the header; no block holds those bytes.
  if (position < 0)
    return ErrorCode(where, -1, "Position %lli is before the data", static_cast<long long>(position));
  const int64_t left = plainLength - position;
  const int64_t n = left < count ? left : count;
  // Reading at or past the end is not an error: it succeeds with read = 0.
  if (n <= 0) return ErrorCode();
  const int64_t offset = position % kBlockSize;
  // Decryption needs whole blocks, so the inner stream goes back to the block's start. Reading 10
  // bytes at position 20 with 16-byte blocks seeks to 16, takes bytes 4 to 13 of that block and
  // finally seeks to 30.
  if (offset != 0) inner->Seek(position - offset + kHeaderSize);
  uint8_t* out = static_cast<uint8_t*>(data);
  for (int64_t i = 0; i < n; ++i) {
    const int64_t at = (position + i) % kBlockSize;
    if (at == 0 || i == 0) {
      ErrorCode error = inner->ReadBuffer(block, kBlockSize);
      if (error.head != nullptr) return error;
      cipher->decrypt(block, block, kBlockSize, CRijndael::kECB);
    }
    out[i] = block[at];
    ++read;
  }
  // The last block was read whole, which leaves the inner stream beyond the bytes delivered.
  // Moving it back keeps GetPosition, SeekOff and the next Read right.
  if ((position + n) % kBlockSize != 0) inner->Seek(position + n + kHeaderSize);
  return ErrorCode();
}

ErrorCode PAESFileStream::Close() {
  if (!keySet) return ErrorCode("PAESFileStream::Close", -1, "Key is not set");
  if (closed) return ErrorCode();
  // Set before any work, so that a second call, such as the destructor's, does nothing even if
  // this one fails.
  closed = true;
  if (!writeMode()) return inner->IsOpened() != 0 ? inner->Close() : ErrorCode();
  if (inner->IsOpened() == 0) return ErrorCode();
  if (writeFailed) {
    // What reached the file is incomplete: neither a fill block nor a length is stored after it, and the
    // reader's size check turns the file away.
    inner->Close();
    return ErrorCode("PAESFileStream::Close", -1, "An earlier write failed: the file is incomplete");
  }
  ErrorCode error;
  if (blockFill != 0) {
    // The zeros only complete the block; the reader stops at the length in the header and does not
    // return them.
    memset(block + blockFill, 0, static_cast<size_t>(kBlockSize - blockFill));
    error = writeBlock();
    if (error.head == nullptr) blockFill = 0;
  }
  if (error.head == nullptr) {
    // The header is rewritten last, once every block is stored, so that the real length appears
    // only on a complete file. If no Write took place, this is the first header and the file
    // consists of it alone.
    inner->Seek(0);
    uint8_t header[kHeaderSize];
    putHeader(header, static_cast<uint32_t>(total));
    error = inner->WriteBuffer(header, kHeaderSize);
  }
  // The inner stream is closed even after an error, and the earlier error takes precedence in the
  // result.
  ErrorCode closing = inner->Close();
  return error.head != nullptr ? error : closing;
}

// Bytes still waiting in block are not sent, since a block can be filled up only at the end of the
// data; they go out with a later Write or with Close.
ErrorCode PAESFileStream::Flush() {
  if (inner->IsOpened() == 0) return ErrorCode();
  return inner->Flush();
}

ErrorCode PAESFileStream::Seek(int64_t position) {
  if (writeMode()) return seekingRefused("PAESFileStream::Seek");
  seeked = true;
  return inner->Seek(position + kHeaderSize);
}

ErrorCode PAESFileStream::SeekOff(int64_t offset) {
  if (writeMode()) return seekingRefused("PAESFileStream::SeekOff");
  seeked = true;
  // Plain and inner positions differ by a constant, so a relative offset needs no correction.
  return inner->SeekOff(offset);
}

ErrorCode PAESFileStream::SeekEnd(int64_t offset) {
  if (writeMode()) return seekingRefused("PAESFileStream::SeekEnd");
  seeked = true;
  // The inner end lies behind the fill bytes, which have to be skipped. With a plain length of 20
  // and 16-byte blocks, rest is 4 and the offset is lowered by 12.
  const int32_t rest = plainLength % kBlockSize;
  return inner->SeekEnd(rest != 0 ? offset - (kBlockSize - rest) : offset);
}

int64_t PAESFileStream::GetSize() {
  return inner->IsOpened() != 0 && readMode() ? plainLength : 0;
}

ErrorCode PAESFileStream::Truncate() {
  return ErrorCode("PAESFileStream::Truncate", -1, "Truncating is not supported");
}

int64_t PAESFileStream::GetPosition() {
  if (inner->IsOpened() == 0) return -1;
  // While writing, the position is the number of plain bytes accepted, including those still in
  // block.
  if (writeMode()) return total;
  return inner->GetPosition() - kHeaderSize;
}

int PAESFileStream::IsEOF() {
  // An open stream in write mode has size 0 and so answers 1; an unopened one has position -1 and
  // answers 0.
  return GetPosition() >= GetSize() ? 1 : 0;
}

int32_t PAESFileStream::IsOpened() {
  return inner->IsOpened();
}

}  // namespace LmUtils
