// The registry in memory; see Registry.h for what it does and leaves out.
#include "platform/win32/Registry.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/Internal.h"
#include "platform/win32/TestHooks.h"
#include "platform/win32/WinError.h"

namespace {

// The registry is a tree of keys under three fixed roots, with one lock over the tree and the
// table of open handles. The W and A entry points turn their names into UTF-16 and meet in
// openKey, findValue and setValue, each of which takes the lock itself, so a caller must not
// already hold it. Opening or creating walks the path and hands out a handle that later calls turn
// back into a key through keyOf. Queries copy the value out under the lock and then let copyOut
// apply the size rules to the caller's buffer.
struct Value {
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

// Parents own their sub-keys through pointers, so a key's address stays the same while others are
// added. Open handles rely on that, as they hold the bare address.
struct Key {
  std::map<std::u16string, std::unique_ptr<Key>> subKeys;
  std::map<std::u16string, Value> values;
};

struct Registry {
  std::mutex lock;
  Key roots[3];
  // Several handles may stand for the same key; closing one removes its entry here and leaves the
  // key and the other handles alone.
  std::map<HKEY, Key*> open;
  // Starts at 1 so that the first handle is 16 and not null.
  uintptr_t nextHandle = 1;
};

Registry& registry() {
  static Registry* instance = new Registry;  // handles may still be closed by static destructors
  return *instance;
}

// Folds ASCII letters only: "Run" and "RUN" both become "run", while letters such as Ä and ä stay
// different names.
std::u16string folded(std::u16string_view name) {
  std::u16string key(name);
  for (char16_t& c : key)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  return key;
}

// Empty parts are dropped, so "\Software\\App\" gives "software" and "app". An empty path gives no
// parts, which makes openKey answer the starting key itself.
std::vector<std::u16string> pathParts(const std::u16string& path) {
  std::vector<std::u16string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(u'\\', start);
    if (end == std::u16string::npos) end = path.size();
    if (end > start) parts.push_back(folded(std::u16string_view(path).substr(start, end - start)));
    start = end + 1;
  }
  return parts;
}

// The key a handle stands for; called with the lock held.
Key* keyOf(Registry& r, HKEY hKey) {
  if (hKey == HKEY_CLASSES_ROOT) return &r.roots[0];
  if (hKey == HKEY_CURRENT_USER) return &r.roots[1];
  if (hKey == HKEY_LOCAL_MACHINE) return &r.roots[2];
  auto found = r.open.find(hKey);
  return found == r.open.end() ? nullptr : found->second;
}

// Call with the lock held. Numbers are not handed out again after a close or a reset, so an old
// handle is unknown instead of meeting a newer key.
HKEY openHandle(Registry& r, Key* key) {
  HKEY handle = reinterpret_cast<HKEY>(r.nextHandle++ << 4);
  r.open[handle] = key;
  return handle;
}

// Opens the key at the end of the path, or makes the missing parts when create is set. The result
// is null on failures after the first check, and the disposition is written on success only.
LSTATUS openKey(HKEY hKey, const std::u16string& subKey, bool create, PHKEY result, LPDWORD disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  Key* key = keyOf(r, hKey);
  if (!key) return ERROR_INVALID_HANDLE;
  bool created = false;
  for (const std::u16string& part : pathParts(subKey)) {
    // operator[] adds an empty entry when the part is missing; it is either filled below or taken
    // out again.
    std::unique_ptr<Key>& next = key->subKeys[part];
    if (!next) {
      if (!create) {
        // Without this a failed open would leave a null sub-key in the tree.
        key->subKeys.erase(part);
        return ERROR_FILE_NOT_FOUND;
      }
      next = std::make_unique<Key>();
      // A new key has no sub-keys, so once one part is missing the later ones are made too; the
      // flag therefore also tells whether the last key is new.
      created = true;
    }
    key = next.get();
  }
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *result = openHandle(r, key);
  return ERROR_SUCCESS;
}

// A null name becomes the empty one: the key itself as a path, the unnamed value as a value name.
std::u16string wide(LPCWSTR text) {
  return text ? std::u16string(text) : std::u16string();
}

std::u16string narrow(LPCSTR text) {
  return text ? Win32Platform::toUtf16(text) : std::u16string();
}

// Stores the full size even when the copy fails. With 10 bytes of data and room for 4, the caller
// gets size 10, ERROR_MORE_DATA and an untouched buffer; with a null buffer it gets the size and
// success.
LSTATUS copyOut(const std::vector<BYTE>& data, DWORD type, LPDWORD lpType, BYTE* lpData, LPDWORD lpcbData) {
  if (lpType) *lpType = type;
  if (!lpcbData) return lpData ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
  DWORD size = static_cast<DWORD>(data.size());
  // Must be worked out before the caller's capacity is overwritten with the data's size.
  bool fits = *lpcbData >= size;
  *lpcbData = size;
  if (!lpData) return ERROR_SUCCESS;
  if (!fits) return ERROR_MORE_DATA;
  if (size) std::memcpy(lpData, data.data(), size);
  return ERROR_SUCCESS;
}

// Copies the value so that callers can convert it after the lock is released. The status is set
// only when the answer is false.
bool findValue(HKEY hKey, const std::u16string& name, Value* out, LSTATUS* status) {
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  Key* key = keyOf(r, hKey);
  if (!key) {
    *status = ERROR_INVALID_HANDLE;
    return false;
  }
  auto found = key->values.find(folded(name));
  if (found == key->values.end()) {
    *status = ERROR_FILE_NOT_FOUND;
    return false;
  }
  *out = found->second;
  return true;
}

// A stored text as UTF-16 units up to its terminator.
std::u16string storedText(const Value& value) {
  // An odd last byte is dropped: 5 bytes give 2 units.
  std::u16string text(value.data.size() / 2, u'\0');
  if (!text.empty()) std::memcpy(text.data(), value.data.data(), text.size() * 2);
  size_t end = text.find(u'\0');
  if (end != std::u16string::npos) text.resize(end);
  return text;
}

// Adds a two-byte terminator, so "ab" takes 6 bytes.
std::vector<BYTE> textBytes(const std::u16string& text) {
  std::vector<BYTE> bytes((text.size() + 1) * 2, 0);
  std::memcpy(bytes.data(), text.data(), text.size() * 2);
  return bytes;
}

LSTATUS setValue(HKEY hKey, const std::u16string& name, DWORD type, std::vector<BYTE> bytes) {
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  Key* key = keyOf(r, hKey);
  if (!key) return ERROR_INVALID_HANDLE;
  key->values[folded(name)] = Value{type, std::move(bytes)};
  return ERROR_SUCCESS;
}

}  // namespace

LSTATUS WINAPI RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM, PHKEY phkResult) {
  return openKey(hKey, wide(lpSubKey), false, phkResult, nullptr);
}

LSTATUS WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM, PHKEY phkResult) {
  return openKey(hKey, narrow(lpSubKey), false, phkResult, nullptr);
}

LSTATUS WINAPI RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD, REGSAM, const SECURITY_ATTRIBUTES*,
                               PHKEY phkResult, LPDWORD lpdwDisposition) {
  return openKey(hKey, wide(lpSubKey), true, phkResult, lpdwDisposition);
}

LSTATUS WINAPI RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, LPSTR, DWORD, REGSAM, const SECURITY_ATTRIBUTES*,
                               PHKEY phkResult, LPDWORD lpdwDisposition) {
  return openKey(hKey, narrow(lpSubKey), true, phkResult, lpdwDisposition);
}

LSTATUS WINAPI RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD, LPDWORD lpType, BYTE* lpData,
                                LPDWORD lpcbData) {
  Value value;
  LSTATUS status;
  if (!findValue(hKey, wide(lpValueName), &value, &status)) return status;
  return copyOut(value.data, value.type, lpType, lpData, lpcbData);
}

LSTATUS WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD, LPDWORD lpType, BYTE* lpData,
                                LPDWORD lpcbData) {
  Value value;
  LSTATUS status;
  if (!findValue(hKey, narrow(lpValueName), &value, &status)) return status;
  // Only REG_SZ is converted, and its size is then that of the UTF-8 text: "é" is stored in 4
  // bytes but answers 3, terminators included.
  if (value.type != REG_SZ) return copyOut(value.data, value.type, lpType, lpData, lpcbData);
  std::string text = Win32Platform::toUtf8(storedText(value));
  std::vector<BYTE> bytes(text.begin(), text.end());
  bytes.push_back(0);
  return copyOut(bytes, value.type, lpType, lpData, lpcbData);
}

LSTATUS WINAPI RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData,
                              DWORD cbData) {
  if (!lpData && cbData) return ERROR_INVALID_PARAMETER;
  if (dwType == REG_DWORD && cbData != 4) return ERROR_INVALID_PARAMETER;
  std::vector<BYTE> bytes(lpData, lpData + cbData);
  return setValue(hKey, wide(lpValueName), dwType, std::move(bytes));
}

LSTATUS WINAPI RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData,
                              DWORD cbData) {
  if (!lpData && cbData) return ERROR_INVALID_PARAMETER;
  if (dwType == REG_DWORD && cbData != 4) return ERROR_INVALID_PARAMETER;
  if (dwType != REG_SZ)
    return setValue(hKey, narrow(lpValueName), dwType, std::vector<BYTE>(lpData, lpData + cbData));
  // The byte count may or may not hold the terminator; the text ends at the first one either way.
  std::string text(reinterpret_cast<const char*>(lpData), cbData);
  // Both "ab" with 2 bytes and "ab" plus its terminator with 3 end up as the same text, to which
  // textBytes adds one terminator.
  text.resize(std::strlen(text.c_str()));
  return setValue(hKey, narrow(lpValueName), REG_SZ, textBytes(Win32Platform::toUtf16(text)));
}

LSTATUS WINAPI RegQueryValueA(HKEY hKey, LPCSTR lpSubKey, LPSTR lpData, PLONG lpcbData) {
  HKEY key;
  LSTATUS status = openKey(hKey, narrow(lpSubKey), false, &key, nullptr);
  if (status != ERROR_SUCCESS) return status;
  Value value;
  std::string text;
  // A missing or non-text value leaves the text empty; the status findValue may have set here is
  // replaced by copyOut's below.
  if (findValue(key, u"", &value, &status) && value.type == REG_SZ)
    text = Win32Platform::toUtf8(storedText(value));
  RegCloseKey(key);
  std::vector<BYTE> bytes(text.begin(), text.end());
  bytes.push_back(0);
  // A negative size counts as no room; cast directly, it would turn into a huge capacity.
  DWORD size = lpcbData ? static_cast<DWORD>(*lpcbData < 0 ? 0 : *lpcbData) : 0;
  status = copyOut(bytes, REG_SZ, nullptr, reinterpret_cast<BYTE*>(lpData), lpcbData ? &size : nullptr);
  if (lpcbData) *lpcbData = static_cast<LONG>(size);
  return status;
}

// The roots are not in the handle table, so closing them succeeds and changes nothing. Closing
// another handle twice fails the second time.
LSTATUS WINAPI RegCloseKey(HKEY hKey) {
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  if (hKey == HKEY_CLASSES_ROOT || hKey == HKEY_CURRENT_USER || hKey == HKEY_LOCAL_MACHINE) return ERROR_SUCCESS;
  return r.open.erase(hKey) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

namespace Win32Test {

// The handles must go together with the keys, or they would point at freed ones. The handle
// counter runs on.
void resetRegistry() {
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  for (Key& root : r.roots) {
    root.subKeys.clear();
    root.values.clear();
  }
  r.open.clear();
}

void preloadRegistryText(HKEY root, const std::string& subKey, const std::string& name, const std::string& text) {
  HKEY key;
  if (RegCreateKeyExA(root, subKey.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return;
  RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                 static_cast<DWORD>(text.size() + 1));
  RegCloseKey(key);
}

}  // namespace Win32Test
