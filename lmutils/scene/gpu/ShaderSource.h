// The text program a texture writes for the renderer's GPU path: line-oriented, indentable, grown without
// a length limit.
//
// The library itself writes or looks for these forms: "color %f %f %f %f\n" (a flat colour), lines holding
// "bitmap " and an integer operand (a bitmap or a built-in texture code), the word "subtex" (a nested
// texture), and the markers "source_blend_coeff_begin\n" / "source_blend_coeff_end\n" around a
// bump-blending section.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "lmutils/base/CharString.h"
#include "lmutils/base/StringBuilder.h"
#include "lmutils/base/Table.h"

namespace LmUtils {

class LumoRenderer;

class ShaderSource {
 public:
  ShaderSource();
  ShaderSource(const ShaderSource&) = delete;
  ShaderSource& operator=(const ShaderSource&) = delete;
  ~ShaderSource();

  // Writes 2 x indentation spaces first (once per call, whatever newlines the text holds).
  void append(const char* text);
  // The forms below never indent.
  void append(const CharString& text);
  void append(const ShaderSource& other);
  // A null or empty format appends nothing.
  void printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void printfv(const char* format, va_list args);
  // The line "prefix pointer suffix\n", the pointer as a signed decimal 64-bit number.
  void printReference(const char* prefix, const void* pointer, const char* suffix);

  void indent(int n) { indentation += n; }
  void deindent(int n) { indentation = indentation - n > 0 ? indentation - n : 0; }
  // Keeps the storage and the indentation.
  void clear() { buffer.clear(); }
  // Null before anything was appended.
  const char* c_str() const { return buffer.text; }
  int64_t sizeUsed() const { return buffer.length; }

  // 1 when the source holds neither a nested texture ("subtex") nor a bitmap ("bitmap "), else 0.
  int isFlatColor() const;
  // Appends to out (not cleared) the operands of the "bitmap " instructions outside bump-blending sections;
  // an operand that cannot be read counts as -1.
  void getOCLTexSourceUsedInstructions(Table<int, 100>& out) const;
  // Warns through the renderer's progress callback when the edges texture (-929) is used anywhere but as
  // the first counted instruction (the -959 marks are not counted). The last argument is not read.
  void oclCheckBumpTextureSupport(LumoRenderer* renderer, const char* a, const char* b, int unused) const;

  StringBuilder buffer;
  int32_t indentation = 0;
};

}  // namespace LmUtils
