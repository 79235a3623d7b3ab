// Values whose text stays in the source: typed lists, hex transforms and long strings, read back under the
// source stack's lock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ExpressionFixture.h"
#include "lmutils/base/PBufStream.h"
#include "lmutils/scenefile/BufferCodecs.h"
#include "lmutils/scenefile/SourceStack.h"

namespace LmUtils {
namespace testing {
namespace {

// A null pointer stands for the empty string here, since building a std::string from null is
// undefined behaviour.
std::string keptTextOf(const CharString& s) {
  return s.ptr() != nullptr ? s.ptr() : "";
}

// A memory source over a text that holds the kept values; positions are found by searching the text.
class KeptValuesTest : public ExpressionTest {
 protected:
  // The stream gets a pointer into text_, so text_ must not change while a test reads. The single
  // getChar() leaves the stack just behind the first character, and tests that go on reading count
  // on that. A failing ASSERT returns from this function only; the calling test goes on.
  void open(const std::string& text) {
    text_ = text;
    auto* stream = new PBufStream();
    stream->setBuffer(text_.data(), static_cast<int32_t>(text_.size()));
    ASSERT_EQ(stack_.pushStream(stream), 1);
    stream_ = stream;
    ASSERT_EQ(stack_.getChar(), text_[0]);
  }
  // Gives the place of the first occurrence, so a part that also appears earlier in the text would
  // point there. The const_cast is needed because this method is const while a SourcePosition
  // takes a plain pointer to the stack.
  SourcePosition positionOf(const std::string& part) const {
    const size_t at = text_.find(part);
    EXPECT_NE(at, std::string::npos) << part;
    return SourcePosition{const_cast<SourceStack*>(&stack_), stream_, static_cast<int64_t>(at)};
  }
  template <typename T>
  ListTypeExpressionAST<T>* kept(const std::string& part) {
    // The node is given only a position and a length, not the characters, so its value has to come
    // from the source. The directory is set so that a test can see it come back on the value.
    auto* node = new ListTypeExpressionAST<T>;
    node->position = positionOf(part);
    node->length = static_cast<int32_t>(part.size());
    node->directory = "C:\\scenes";
    return node;
  }

  std::string text_;
  SourceStack stack_;
  PStream* stream_ = nullptr;
};

// With compress 0 the result is plain hex; with 1 it starts with ZIPC, as the tests below check.
std::string encodeInts(std::vector<int> values, int compress) {
  CharString out;
  EXPECT_EQ(getStringList(values.data(), static_cast<int>(values.size()), out, compress).head, nullptr);
  return keptTextOf(out);
}

TEST_F(KeptValuesTest, AHexIntListCountsBeforeAndDecodesOnEvaluation) {
  // Eight digits make one int, low byte first: 01000000 is 1, and 24 digits give 3 ints.
  const std::string hex = "010000000200000003000000";
  ASSERT_EQ(encodeInts({1, 2, 3}, 0), hex);
  open("x = ListIntHex(\"" + hex + "\");");
  auto* node = kept<int>(hex);
  EXPECT_EQ(node->getCount(0), 3);
  const PropertyValue value = eval(node);
  ASSERT_EQ(value.getType(), pv_int_list);
  const PtrArray<int> ints = value.getList<int>();
  ASSERT_EQ(ints.count, 3);
  EXPECT_EQ(ints.data[0], 1);
  EXPECT_EQ(ints.data[2], 3);
}

TEST_F(KeptValuesTest, TenDigitsAtTheEndOfTheSourceGiveOneInt) {
  // Nothing follows the text: its count is told from its own characters only.
  open("x = \"0700000009");
  // Ten digits hold one whole group of eight, 07000000 or 7. The two left over, 09, are dropped
  // and not read as a second value.
  auto* node = kept<int>("0700000009");
  EXPECT_EQ(node->getCount(0), 1);
  const PtrArray<int> ints = eval(node).getList<int>();
  ASSERT_EQ(ints.count, 1);
  EXPECT_EQ(ints.data[0], 7);
}

TEST_F(KeptValuesTest, CompressedListsAreCountedFromTheirHeader) {
  std::vector<int> values(100);
  // Squares, so the last value is 99 * 99 = 9801.
  for (int i = 0; i < 100; ++i) values[i] = i * i;
  const std::string zip = encodeInts(values, 1);
  ASSERT_EQ(zip.substr(0, 4), "ZIPC");
  open("x = ListIntHex(\"" + zip + "\");");
  auto* node = kept<int>(zip);
  EXPECT_EQ(node->getCount(0), 100);
  const PtrArray<int> ints = eval(node).getList<int>();
  ASSERT_EQ(ints.count, 100);
  EXPECT_EQ(ints.data[99], 9801);
}

// getCount() answers with a number where the text carries one (2 for ZIPD, 3 for the hex with a
// colon) and with -1 for ZIPC and ZIPB, which do not tell how many strings they hold.
TEST_F(KeptValuesTest, StringListsByForm) {
  CharString strings[2] = {CharString("ab"), CharString("xyz")};
  CharString zipd;
  ASSERT_EQ(getStringList(strings, 2, zipd, 1).head, nullptr);
  ASSERT_EQ(keptTextOf(zipd).substr(0, 4), "ZIPD");
  // The bytes of the two strings, compressed without a count.
  const char bytes[] = {2, 0, 0, 0, 'a', 'b', 3, 0, 0, 0, 'x', 'y', 'z'};
  CharString zipc;
  ASSERT_EQ(getStringBuffer(bytes, sizeof bytes, zipc, 1, -1).head, nullptr);
  // The variable switches the writer to ZIPB. The style is reset after each change of the variable
  // so that the next encoding follows it; the second reset keeps later tests from writing ZIPB.
  setenv("LUMO_WRITE_OLD_STYLE_BUFFERS", "1", 1);
  detail::resetZipStyleForTests();
  CharString zipb;
  ASSERT_EQ(getStringBuffer(bytes, sizeof bytes, zipb, 1, -1).head, nullptr);
  unsetenv("LUMO_WRITE_OLD_STYLE_BUFFERS");
  detail::resetZipStyleForTests();
  ASSERT_EQ(keptTextOf(zipb).substr(0, 4), "ZIPB");
  // Hex with a count of 3 over the bytes of 2 strings.
  const std::string claims3 = ":030000000200000061620300000078797A";
  open("a \"" + keptTextOf(zipd) + "\" b \"" + keptTextOf(zipc) + "\" c \"" + keptTextOf(zipb) + "\" d \"" +
       claims3 + "\"");

  auto* d = kept<CharString>(keptTextOf(zipd));
  EXPECT_EQ(d->getCount(0), 2);
  const PropertyValue dv = eval(d);
  ASSERT_EQ(dv.getType(), pv_string_list);
  const PtrArray<CharString> got = dv.getList<CharString>();
  ASSERT_EQ(got.count, 2);
  EXPECT_EQ(keptTextOf(got.data[0]), "ab");
  EXPECT_EQ(keptTextOf(got.data[1]), "xyz");
  EXPECT_EQ(keptTextOf(dv.getDirectory()), "C:\\scenes");

  // An unknown count is no error: evaluation still gives a value, but its list is empty.
  for (const CharString* form : {&zipc, &zipb}) {
    auto* node = kept<CharString>(keptTextOf(*form));
    EXPECT_EQ(node->getCount(0), -1) << keptTextOf(*form).substr(0, 4);
    EXPECT_EQ(eval(node).getList<CharString>().count, 0);
  }
  // After the colon, 03000000 is the claimed count; then come length 2 with 6162 and length 3 with
  // 78797A. getCount() repeats the claim unchecked, while evaluation runs out of bytes at the
  // third string and gives no strings at all, not the two that are there.
  auto* wrong = kept<CharString>(claims3);
  EXPECT_EQ(wrong->getCount(0), 3);
  EXPECT_EQ(eval(wrong).getList<CharString>().count, 0);
}

TEST_F(KeptValuesTest, HexTransformsShortOfSixtyFourBytesAreTheIdentity) {
  TraceTransform t{};
  t.matrix.col[0] = {2, 0, 0};
  t.matrix.col[1] = {0, 3, 0};
  t.matrix.col[2] = {0, 0, 4};
  t.offset[0] = 1;
  t.offset[1] = 2;
  t.offset[2] = 3;
  CharString full;
  ASSERT_EQ(getStringTransformHex(t, full).head, nullptr);
  const std::string text = keptTextOf(full);
  ASSERT_EQ(text.size(), 128u);
  // Two digits make a byte, so 126 digits are 63 bytes, one short. The result is then the whole
  // identity, not a partly filled transform.
  const std::string cut = text.substr(0, 126);
  open("t \"" + text + "\" u \"" + cut + "\"");

  TransformHexExpressionAST* whole = pools.newTransformHex(positionOf(text), 128);
  const TraceTransform got = eval(whole).getTransform();
  EXPECT_EQ(got.matrix.col[1].y, 3.0f);
  EXPECT_EQ(got.offset[2], 3.0);

  // The cut text is a prefix of the full one, so positionOf() would find it inside the first
  // string. Searching from the end gives the second.
  const int64_t cutAt = static_cast<int64_t>(text_.rfind(cut));
  TransformHexExpressionAST* shorter = pools.newTransformHex(SourcePosition{&stack_, stream_, cutAt}, 126);
  const TraceTransform identity = eval(shorter).getTransform();
  EXPECT_EQ(identity.matrix.col[0].x, 1.0f);
  EXPECT_EQ(identity.matrix.col[1].y, 1.0f);
  EXPECT_EQ(identity.offset[0], 0.0);
}

TEST_F(KeptValuesTest, AReadPastTheSourceIsAnEmptyValue) {
  open("x = 1;");
  auto* node = new ListTypeExpressionAST<int>;
  // Six characters, read from offset 4, leave two where 16 are wanted.
  node->position = SourcePosition{&stack_, stream_, 4};
  node->length = 16;  // runs past the end of the text
  EXPECT_EQ(node->getCount(0), 0);
  EXPECT_EQ(eval(node).getList<int>().count, 0);
}

TEST_F(KeptValuesTest, ReadingKeptValuesLeavesTheParserWhereItWas) {
  const std::string hex = encodeInts({5, 6, 7, 8}, 0);
  open("a " + hex + " tail of the text");
  auto* node = kept<int>(hex);
  std::string read;
  // open() has already taken the "a", so these three reads stop two digits into the kept hex. The
  // evaluation below must go back to the start of that hex and then restore this place.
  for (int i = 0; i < 3; ++i) read.push_back(static_cast<char>(stack_.getChar()));
  ASSERT_EQ(read, " " + hex.substr(0, 2));
  const PtrArray<int> during = eval(node).getList<int>();
  ASSERT_EQ(during.count, 4);
  EXPECT_EQ(during.data[3], 8);
  for (int c = stack_.getChar(); c != -1; c = stack_.getChar()) read.push_back(static_cast<char>(c));
  EXPECT_EQ("a" + read, text_);

  // Eight threads evaluating the same list at once all see the same values.
  std::vector<std::thread> threads;
  std::vector<int> sums(8, 0);
  for (int t = 0; t < 8; ++t) {
    // The index is captured by value because the loop changes it. Each thread has its own visitor
    // and its own element of sums, so the node and the source behind it are what the threads
    // share.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        CalculationVisitor visitor;
        node->accept(visitor);
        PropertyValue value;
        visitor.getResult(value);
        const PtrArray<int> ints = value.getList<int>();
        for (int k = 0; k < ints.count; ++k) sums[t] += ints.data[k];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // One evaluation adds up 5 + 6 + 7 + 8 = 26, and each thread does 50.
  for (int t = 0; t < 8; ++t) EXPECT_EQ(sums[t], 50 * 26);
}

TEST_F(KeptValuesTest, KeptStringsAreLoadedOnceAndUnescaped) {
  const std::string source = R"(s1 'it\'s' s2 'c:\\dir' s3 'a\b' s4 '\#x' s5 'plain')";
  open(source);
  // escape is the index of the first backslash in raw, or -1 without one: 2 in it\'s, 0 in \#x. A
  // backslash goes away before a quote, a backslash or a #, but stays in a\b.
  struct Case {
    std::string raw;
    int escape;
    std::string text;
  };
  const std::vector<Case> cases = {
      {R"(it\'s)", 2, "it's"}, {R"(c:\\dir)", 2, R"(c:\dir)"}, {R"(a\b)", 1, R"(a\b)"},
      {R"(\#x)", 0, "#x"},     {"plain", -1, "plain"},
  };
  for (const Case& c : cases) {
    StringExpressionAST* node =
        pools.newString(positionOf(c.raw), static_cast<int>(c.raw.size()), CharString("C:\\d"), c.escape);
    EXPECT_EQ(node->loaded, 0);
    const PropertyValue value = eval(node);
    ASSERT_EQ(value.getType(), pv_string);
    EXPECT_EQ(keptTextOf(value.getString()), c.text) << c.raw;
    EXPECT_EQ(keptTextOf(value.getDirectory()), "C:\\d");
    EXPECT_EQ(node->loaded, 1);
  }

  // Eight threads evaluating a kept string for the first time at once.
  StringExpressionAST* shared = pools.newString(positionOf("c:"), 7, CharString(), 2);
  std::vector<std::thread> threads;
  std::vector<std::string> seen(8);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] { seen[t] = keptTextOf(shared->getText()); });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::string& s : seen) EXPECT_EQ(s, R"(c:\dir)");
}

}  // namespace
}  // namespace testing
}  // namespace LmUtils
