/*
 * Cleans, disambiguates and extends the names used in an lmscene export. The functions share no
 * state. Cleaning can turn two different names into the same text, so uniqueness has to be tested
 * after it, not before.
 */
#include "lmutils/scene/writer/LmsceneNames.h"

#include <cstring>

namespace LmUtils {

namespace {
constexpr size_t kMaxNamePath = 255;
}

int convertToValidLmscenePluginName(const char* name) {
  if (name == nullptr) return 0;
  auto* s = const_cast<unsigned char*>(reinterpret_cast<const unsigned char*>(name));
  int changed = 0;
  // "3d light" becomes "dd_light": "3" is 51, and 51 + 49 is 100, "d". An empty name passes both
  // steps unchanged.
  if (*s >= '0' && *s <= '9') {
    *s = static_cast<unsigned char>(*s + 49);
    changed = 1;
  }
  for (; *s != 0; ++s) {
    const unsigned char c = *s;
    if (c >= 128) continue;
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '@' || c == '_' || c == '|';
    if (!keep) {
      *s = '_';
      changed = 1;
    }
  }
  return changed;
}

bool makeUniqueLmsceneName(std::string& name, const std::unordered_set<std::string>& taken) {
  if (taken.count(name) == 0) return false;
  for (unsigned long n = 1;; ++n) {
    // Numbers go on the original name: with "a" and "a_1" taken, "a" becomes "a_2", not "a_1_1".
    std::string candidate = name + "_" + std::to_string(n);
    if (taken.count(candidate) == 0) {
      name = std::move(candidate);
      return true;
    }
  }
}

const char* fileNameOnly(const char* path) {
  const char* name = path;
  for (const char* c = path; *c != 0; ++c) {
    if (*c == '/' || *c == '\\') name = c + 1;
  }
  return name;
}

std::string insertFileNameSuffix(const char* path, const char* suffix) {
  const char* name = fileNameOnly(path);
  // Searching only the file name keeps dots in directories out: "v.2/img" with "x" gives
  // "v.2/img_x".
  const char* dot = std::strrchr(name, '.');
  std::string result(path, dot != nullptr ? static_cast<size_t>(dot - path) : std::strlen(path));
  result += '_';
  result += suffix;
  if (dot != nullptr) result += dot;
  if (result.size() > kMaxNamePath) result.resize(kMaxNamePath);
  return result;
}

}  // namespace LmUtils
