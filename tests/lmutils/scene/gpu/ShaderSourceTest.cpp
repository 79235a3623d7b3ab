/*
 * Checks the buffer in which kernel text is assembled and the questions asked of that text:
 * whether it is a flat color, which bitmap numbers it uses, and whether an edges texture stands
 * where it is supported. The last two leave out what lies between source_blend_coeff_begin and
 * source_blend_coeff_end. The tests append text and then compare the text itself, a table of
 * numbers, or the warnings that reached the renderer's callback.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lmutils/scene/gpu/ShaderSource.h"
#include "tests/lmutils/scene/gpu/GpuDoubles.h"

using namespace LmUtils;
using namespace GpuDoubles;

namespace {

std::string sourceText(const ShaderSource& s) {
  return s.c_str() != nullptr ? s.c_str() : "";
}

// Gives the numbers in the order in which the scan appended them, so that a case can state them as
// a plain list.
std::vector<int> usedInstructions(const std::string& source) {
  ShaderSource s;
  s.append(source.c_str());
  Table<int, 100> out;
  s.getOCLTexSourceUsedInstructions(out);
  return std::vector<int>(out.data, out.data + out.count);
}

TEST(ShaderSource, IndentationAppliesToTheCStringAppendOnly) {
  ShaderSource s;
  EXPECT_EQ(s.c_str(), nullptr);
  s.indent(3);
  s.append("a\nb\n");
  s.printf("%d\n", 7);
  s.append(CharString("c\n"));
  ShaderSource other;
  other.append("d\n");
  s.append(other);
  // Three levels are six spaces, put once before the appended string: the b on its second line
  // gets none.
  EXPECT_EQ(sourceText(s), "      a\nb\n7\nc\nd\n");
  // The six spaces and the ten characters of the five short lines; the closing zero is not
  // counted.
  EXPECT_EQ(s.sizeUsed(), 16);

  // Taking back more levels than are set stops at 0.
  s.deindent(5);
  EXPECT_EQ(s.indentation, 0);
  s.clear();
  s.indent(1);
  s.append("x");
  EXPECT_EQ(sourceText(s), "  x");
}

TEST(ShaderSource, PrintfHasNoLengthLimitAndIgnoresAnEmptyFormat) {
  ShaderSource s;
  const std::string big(10000, 'q');
  s.printf("<%s>", big.c_str());
  s.printf("%s", "");
  EXPECT_EQ(sourceText(s), "<" + big + ">");
}

TEST(ShaderSource, PrintReferenceWritesThePointerInDecimal) {
  ShaderSource s;
  // The address is made up from a number, so it may be printed but not read through.
  s.printReference("tex", reinterpret_cast<const void*>(uintptr_t(123456789)), "end");
  EXPECT_EQ(sourceText(s), "tex 123456789 end\n");
}

TEST(ShaderSource, FlatColor) {
  const struct {
    const char* source;
    int flat;
  } cases[] = {
      {nullptr, 1},
      {"color 1.000000 0.500000 0.000000 1.000000\n", 1},
      {"color 1 1 1 1\nbitmap 3\n", 0},
      {"subtex 2\n", 0},
      {"bitmap\n", 1},
  };
  // Empty text counts as flat, and so does the word bitmap with no number behind it. One
  // instruction with a number is enough to make the text not flat, even after a color line.
  for (const auto& c : cases) {
    ShaderSource s;
    if (c.source != nullptr) s.append(c.source);
    EXPECT_EQ(s.isFlatColor(), c.flat) << (c.source ? c.source : "(empty)");
  }
}

TEST(ShaderSource, UsedInstructions) {
  const std::string nested =
      "bitmap 1\n"
      "source_blend_coeff_begin\n"
      "bitmap 2\n"
      "source_blend_coeff_begin\n"
      "bitmap 3\n"
      "source_blend_coeff_end\n"
      "bitmap 4\n"
      "source_blend_coeff_end\n"
      "bitmap 5\n";
  const struct {
    std::string source;
    std::vector<int> used;
  } cases[] = {
      {nested, {1, 5}},
      {"bitmap 0x10\nbitmap -7\nbitmap 010\nbitmap x\n", {16, -7, 8, -1}},
      {"bitmap 99999999999\n", {2147483647}},
      // An end with no section open is passed over; a section left open runs to the end.
      {"source_blend_coeff_end\nbitmap 1\nsource_blend_coeff_begin\nbitmap 2\n", {1}},
      // The begin word must stand alone.
      {"source_blend_coeff_beginning\nbitmap 1\n", {1}},
  };
  // Sections nest: the first end in nested closes the inner section, so 4 is still left out and 5
  // is counted. Numbers follow the C prefixes, 0x10 being 16 and 010 being 8; a word that is no
  // number gives -1, and one too large stops at 2147483647.
  for (const auto& c : cases) EXPECT_EQ(usedInstructions(c.source), c.used) << c.source;

  // The output table is appended to, not cleared.
  ShaderSource s;
  s.append("bitmap 4\n");
  Table<int, 100> out;
  out.setCount(1, false);
  out[0] = 9;
  s.getOCLTexSourceUsedInstructions(out);
  ASSERT_EQ(out.count, 2);
  EXPECT_EQ(out[1], 4);
}

TEST(ShaderSource, ALongWordAfterTheBlendMarkerIsReadInPlace) {
  // 10 KB after the marker: an end marker closing the section opened before it.
  const std::string source =
      "source_blend_coeff_begin\nbitmap 1\nsource_blend_coeff_" + std::string(10240, 'w') + "\nbitmap 2\n";
  EXPECT_EQ(usedInstructions(source), std::vector<int>{2});
  // The begin word runs on into more letters, so it opens no section and 3 is counted.
  const std::string begins = "source_blend_coeff_begin" + std::string(10240, 'n') + "\nbitmap 3\n";
  EXPECT_EQ(usedInstructions(begins), std::vector<int>{3});
}

TEST(ShaderSource, EdgesTextureOnlyAsTheFirstCountedInstruction) {
  const char* warning = "EdgesTex/RoundedCorners is not supported through procedural texture";
  const struct {
    const char* source;
    int warnings;
  } cases[] = {
      {"bitmap -929\nbitmap 4\n", 0},
      {"bitmap -959\nbitmap -959\nbitmap -929\nbitmap 4\n", 0},
      {"bitmap -929\nbitmap -929\n", 1},
      {"bitmap 4\nbitmap -929\nbitmap -929\n", 1},
      {"bitmap 4\nsource_blend_coeff_begin\nbitmap -929\nsource_blend_coeff_end\n", 0},
  };
  // Instruction -959 is passed over, so a -929 behind two of them still comes first. The fourth
  // row has two misplaced -929 and yet one warning, and a -929 inside a blend section is not
  // looked at.
  for (const auto& c : cases) {
    MessageRenderer renderer;
    ShaderSource s;
    s.append(c.source);
    s.oclCheckBumpTextureSupport(&renderer, "a", "b", 0);
    EXPECT_EQ(renderer.callback.count(warning), c.warnings) << c.source;
    EXPECT_EQ(int(renderer.callback.messages.size()), c.warnings) << c.source;
    if (c.warnings > 0) {
      EXPECT_TRUE(renderer.callback.has(ProgressCallback::kLevelWarning, warning));
    }
  }

  // Missing pieces: nothing is checked.
  MessageRenderer renderer;
  ShaderSource s;
  s.append("bitmap 4\nbitmap -929\n");
  s.oclCheckBumpTextureSupport(&renderer, nullptr, "b", 0);
  s.oclCheckBumpTextureSupport(&renderer, "a", nullptr, 0);
  s.oclCheckBumpTextureSupport(nullptr, "a", "b", 0);
  renderer.withCallback = false;
  s.oclCheckBumpTextureSupport(&renderer, "a", "b", 0);
  EXPECT_TRUE(renderer.callback.messages.empty());
}

}  // namespace
