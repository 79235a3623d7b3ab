/*
 * Moves CF_TEXT between a KyxString and global memory blocks while the clipboard is open. The two
 * guard classes close the clipboard and unlock a block in their destructors, so the early returns
 * do neither by hand. A copy gives its block away to the system; a paste borrows the clipboard's
 * block and must finish reading before the clipboard closes.
 */
#include "kyxutils/ClipboardText.h"

#include <cstdint>
#include <cstring>

#include "platform/win32/Windows.h"

namespace KYXUtils {

namespace {

// Closes the clipboard on every way out, also when copying the text throws.
class OpenedClipboard {
 public:
  OpenedClipboard() : opened(OpenClipboard(nullptr) != FALSE) {}
  ~OpenedClipboard() {
    if (opened) CloseClipboard();
  }
  OpenedClipboard(const OpenedClipboard&) = delete;
  OpenedClipboard& operator=(const OpenedClipboard&) = delete;

  const bool opened;
};

class LockedBlock {
 public:
  explicit LockedBlock(HGLOBAL block) : block(block), data(GlobalLock(block)) {}
  ~LockedBlock() {
    if (data) GlobalUnlock(block);
  }
  LockedBlock(const LockedBlock&) = delete;
  LockedBlock& operator=(const LockedBlock&) = delete;

  const HGLOBAL block;
  void* const data;
};

}  // namespace

int copyTextToClipboard(const KyxString& text) {
  OpenedClipboard clipboard;
  if (!clipboard.opened || !EmptyClipboard()) return -1;
  const SIZE_T size = SIZE_T(text.length()) + 1;
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size);
  if (!memory) return -1;
  bool copied = false;
  {
    // The inner scope ends the lock before SetClipboardData, which wants an unlocked block.
    LockedBlock locked(memory);
    if (locked.data) {
      std::memcpy(locked.data, text.c_str(), size);
      copied = true;
    }
  }
  // After a successful hand-over the system owns the block; it is freed here just when that did
  // not happen.
  if (!copied || !SetClipboardData(CF_TEXT, memory)) {
    GlobalFree(memory);
    return -1;
  }
  return 0;
}

KyxString getClipboardText() {
  KyxString result;
  OpenedClipboard clipboard;
  if (!clipboard.opened) return result;
  HANDLE data = GetClipboardData(CF_TEXT);
  if (!data) return result;
  // Declared after the clipboard guard, so it is destroyed first and unlocks while the clipboard
  // is still open.
  LockedBlock locked(data);
  if (!locked.data) return result;
  // Another program's block need not hold a terminator; never read past its end.
  const size_t size = GlobalSize(data);
  const size_t length = strnlen(static_cast<const char*>(locked.data), size);
  if (length >= size_t(INT32_MAX - 32)) return result;
  result.reserve(int(length) + 1);
  std::memcpy(result.c_str(), locked.data, length);
  result.setLength(int(length));
  return result;
}

}  // namespace KYXUtils
