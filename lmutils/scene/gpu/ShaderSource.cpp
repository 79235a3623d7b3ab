#include "lmutils/scene/gpu/ShaderSource.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "lmutils/base/ProgressCallback.h"
#include "lmutils/scene/params/LumoHost.h"

namespace LmUtils {

namespace {

constexpr char kBlendMarker[] = "source_blend_coeff_";
constexpr char kBitmapWord[] = "bitmap ";
constexpr int kEdgesTexture = -929;
constexpr int kUncountedInstruction = -959;

// Whether the word after a blend marker is "begin". The word is compared where it stands, so a word of any
// length is read without a copy; leading blanks are skipped as a scanned word would skip them.
bool isBeginWord(const char* p) {
  while (*p != 0 && isspace(static_cast<unsigned char>(*p))) ++p;
  return strncmp(p, "begin", 5) == 0 && (p[5] == 0 || isspace(static_cast<unsigned char>(p[5])));
}

// The operand of a "bitmap " instruction in decimal, hexadecimal or octal with an optional sign; -1 when
// none can be read. Values beyond the int range are clamped.
int readOperand(const char* p) {
  char* end = nullptr;
  const long long v = strtoll(p, &end, 0);
  if (end == p) return -1;
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

}  // namespace

ShaderSource::ShaderSource() : buffer(1024, 1.5f) {}

ShaderSource::~ShaderSource() = default;

void ShaderSource::append(const char* text) {
  if (indentation > 0) buffer.appendChars(' ', 2u * static_cast<unsigned>(indentation));
  buffer.append(text);
}

void ShaderSource::append(const CharString& text) {
  buffer.append(text);
}

void ShaderSource::append(const ShaderSource& other) {
  buffer.append(other.buffer);
}

void ShaderSource::printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  printfv(format, args);
  va_end(args);
}

void ShaderSource::printfv(const char* format, va_list args) {
  buffer.appendfv(format, args);
}

void ShaderSource::printReference(const char* prefix, const void* pointer, const char* suffix) {
  printf("%s %lld %s\n", prefix != nullptr ? prefix : "",
         static_cast<long long>(reinterpret_cast<intptr_t>(pointer)), suffix != nullptr ? suffix : "");
}

int ShaderSource::isFlatColor() const {
  const char* text = c_str();
  if (text == nullptr) return 1;
  return strstr(text, "subtex") == nullptr && strstr(text, kBitmapWord) == nullptr ? 1 : 0;
}

void ShaderSource::getOCLTexSourceUsedInstructions(Table<int, 100>& out) const {
  const char* text = c_str();
  if (text == nullptr) return;

  // Outermost bump-blending sections as (begin, end) offsets of their markers. A section left open runs to
  // the end of the text; an end marker with no section open is ignored.
  Table<int64_t, 100> sections;
  int depth = 0;
  const size_t markerLength = strlen(kBlendMarker);
  for (const char* p = strstr(text, kBlendMarker); p != nullptr; p = strstr(p + markerLength, kBlendMarker)) {
    const int64_t at = p - text;
    if (isBeginWord(p + markerLength)) {
      if (depth++ == 0) {
        if (!sections.setCount(sections.count + 1, false)) return;
        sections[sections.count - 1] = at;
      }
    } else if (depth > 0 && --depth == 0) {
      if (!sections.setCount(sections.count + 1, false)) return;
      sections[sections.count - 1] = at;
    }
  }
  if (depth > 0) {
    if (!sections.setCount(sections.count + 1, false)) return;
    sections[sections.count - 1] = sizeUsed();
  }

  const size_t wordLength = strlen(kBitmapWord);
  for (const char* p = strstr(text, kBitmapWord); p != nullptr; p = strstr(p + wordLength, kBitmapWord)) {
    const int64_t at = p - text;
    bool inSection = false;
    for (int i = 0; i + 1 < sections.count && !inSection; i += 2)
      inSection = at >= sections[i] && at <= sections[i + 1];
    if (inSection) continue;
    if (!out.setCount(out.count + 1, false)) return;
    out[out.count - 1] = readOperand(p + wordLength);
  }
}

void ShaderSource::oclCheckBumpTextureSupport(LumoRenderer* renderer, const char* a, const char* b,
                                              int unused) const {
  (void)unused;
  if (renderer == nullptr || a == nullptr || b == nullptr || c_str() == nullptr) return;
  ProgressCallback* callback = renderer->getProgressCallback();
  if (callback == nullptr) return;
  Table<int, 100> used;
  getOCLTexSourceUsedInstructions(used);
  bool first = true;
  for (int i = 0; i < used.count; ++i) {
    const int op = used[i];
    if (op == kUncountedInstruction) continue;
    if (op == kEdgesTexture && !first) {
      callback->warning("EdgesTex/RoundedCorners is not supported through procedural texture");
      return;
    }
    first = false;
  }
}

}  // namespace LmUtils
