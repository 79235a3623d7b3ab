/*
 * Checks the text forms of arrays, plain hex and zlib-compressed, in both directions. Encoders
 * write into a CharString; bufferOf copies such text into a heap buffer, and the decoders replace
 * the text in that buffer with the decoded bytes, which are compared with the input. A null head
 * in the returned ErrorCode means success. The compressed style is state shared by the whole
 * process: the first compression fixes it from an environment variable, and it holds until it is
 * reset, so a test that depends on it must set the variable and reset before it encodes.
 */
#include "lmutils/scenefile/BufferCodecs.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "lmutils/base/Base64.h"

namespace LmUtils {
namespace {

// Gives the whole chain of errors as one text. The pointer is checked because a std::string must
// not be built from null.
std::string codecText(const ErrorCode& error) {
  CharString s = error.toString();
  return s.ptr() != nullptr ? s.ptr() : "";
}

std::string str(const CharString& s) {
  return s.ptr() != nullptr ? s.ptr() : "";
}

// Builds a buffer that owns heap memory, since a decoder replaces its contents. Data and owner
// come from malloc to match the free stored in the owner. The terminating zero is copied too but
// not counted in count.
PtrArray<char> bufferOf(const std::string& s) {
  PtrArray<char> buffer;
  auto* owner = static_cast<PtrArrayHeapOwner*>(malloc(sizeof(PtrArrayHeapOwner)));
  *owner = PtrArrayHeapOwner{malloc, free, 1};
  buffer.data = static_cast<char*>(malloc(s.size() + 1));
  memcpy(buffer.data, s.c_str(), s.size() + 1);
  buffer.owner = owner;
  buffer.count = static_cast<int32_t>(s.size());
  buffer.ownership = PtrArray<char>::kHeapOwner;
  return buffer;
}

// Takes the length explicitly, as decoded bytes may contain zeros that would end a C string early.
std::string bytesOf(const PtrArray<char>& buffer, int n) {
  return std::string(buffer.data, static_cast<size_t>(n));
}

std::string hex32(uint32_t v) {
  // writeHex32 fills eight digits; the ninth byte stays zero and ends the string.
  char digits[9] = {};
  writeHex32(v, digits);
  return digits;
}

// A "ZIPC" text made by hand from zlib, with the decoded size field given separately.
std::string zipc(const std::string& data, uint32_t decodedField, const char* magic = "ZIPC") {
  // compressBound gives the worst-case size for the allocation. compress2 then lowers coded to the
  // bytes really written, and just those are encoded below.
  uLongf coded = compressBound(data.size());
  std::vector<uint8_t> z(coded);
  EXPECT_EQ(compress2(z.data(), &coded, reinterpret_cast<const Bytef*>(data.data()), data.size(), 1), Z_OK);
  std::string payload(static_cast<size_t>(base64EncodedLength(static_cast<int>(coded))), '?');
  base64Encode(z.data(), static_cast<int>(coded), payload.data(), payload.size(), '+', '/', '=');
  // The layout is four letters, eight digits of decoded size, eight digits of coded size, then the
  // payload from position 20. The error cases rely on these positions when they patch a text.
  return std::string(magic) + hex32(decodedField) + hex32(static_cast<uint32_t>(coded)) + payload;
}

// Clears the variable and the remembered style before and after each test, so the result depends
// neither on the caller's environment nor on which test compressed first.
class ZipStyle : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("LUMO_WRITE_OLD_STYLE_BUFFERS");
    detail::resetZipStyleForTests();
  }
  void TearDown() override {
    unsetenv("LUMO_WRITE_OLD_STYLE_BUFFERS");
    detail::resetZipStyleForTests();
  }
};

TEST(BufferCodecs, HexFormsByteForByte) {
  const uint8_t bytes[] = {0x1F, 0xA0};
  CharString out;
  ASSERT_EQ(getStringHex(bytes, 2, out, -1).head, nullptr);
  EXPECT_EQ(str(out), "1FA0");
  // A count of -1 writes the bytes alone. Any count given is put in front as a colon and eight
  // digits, here 1 as 01000000.
  ASSERT_EQ(getStringHex(bytes, 2, out, 1).head, nullptr);
  EXPECT_EQ(str(out), ":010000001FA0");

  char field[9] = {};
  // Numbers are written lowest byte first: 256 is 0x00000100, so its bytes come out as 00, 01, 00,
  // 00.
  writeHex32(256, field);
  EXPECT_STREQ(field, "00010000");
  int value = 0;
  EXPECT_EQ(parseHex32("00010000", &value), 1);
  EXPECT_EQ(value, 256);
  // Lower-case digits are refused, so a text changed to lower case no longer parses.
  EXPECT_EQ(parseHex32("0001000a", &value), 0);

  // No count is written for ints, as their number follows from the length. -2 is 0xFFFFFFFE, which
  // becomes FEFFFFFF with the lowest byte first.
  const int ints[] = {1, -2};
  ASSERT_EQ(getStringList(ints, 2, out, 0).head, nullptr);
  EXPECT_EQ(str(out), "01000000FEFFFFFF");

  // Strings vary in length, so the list does carry a count. After it comes the length of the first
  // string, 02000000, and then its characters, 6162.
  const CharString strings[] = {CharString("ab"), CharString("")};
  ASSERT_EQ(getStringList(strings, 2, out, 0).head, nullptr);
  EXPECT_EQ(str(out), ":020000000200000061620000000000000000");

  TraceTransform identity{};
  identity.matrix.col[0].x = identity.matrix.col[1].y = identity.matrix.col[2].z = 1.0f;
  identity.offset[0] = 1.0;
  identity.offset[1] = 2.0;
  identity.offset[2] = 3.0;
  // The stored form takes 64 bytes: nine floats in 36, four zero bytes of padding, and three
  // doubles in 24. The float 1 reads 0000803F and the double 1 ends in F03F.
  ASSERT_EQ(getStringTransformHex(identity, out).head, nullptr);
  EXPECT_EQ(str(out),
            "0000803F0000000000000000000000000000803F0000000000000000000000000000803F00000000000000000000F03F"
            "00000000000000400000000000000840");
  std::vector<TraceTransform> one{identity};
  CharString listed;
  ASSERT_EQ(getStringList(one.data(), 1, listed, 0).head, nullptr);
  EXPECT_EQ(str(listed), str(out));
}

// With no elements the encoders must accept a null pointer, succeed, and still overwrite what the
// string held before, here the x.
TEST(BufferCodecs, EmptyListsAndEmptyCounts) {
  CharString out("x");
  ASSERT_EQ(getStringList(static_cast<const int*>(nullptr), 0, out, 0).head, nullptr);
  EXPECT_EQ(str(out), "");
  ASSERT_EQ(getStringHex(nullptr, 0, out, 3).head, nullptr);
  EXPECT_EQ(str(out), "");

  PtrArray<char> empty = bufferOf("");
  EXPECT_EQ(decodeHexBuffer(empty, nullptr).head, nullptr);

  // A count of zero with no data after it is valid, and the count must be stored as 0 instead of
  // being left at -1.
  PtrArray<char> noData = bufferOf(":00000000");
  int count = -1;
  ASSERT_EQ(decodeHexBuffer(noData, &count).head, nullptr);
  EXPECT_EQ(count, 0);
}

// Plain text has two digits per byte and so an even length. The counted form has a colon in front,
// which makes its length odd. These length checks come before the digits are looked at. The count
// keeps its -7 in each failing case, so callers can rely on it being written on success alone.
TEST(BufferCodecs, HexDecodingErrors) {
  struct Case {
    const char* text;
    bool withCount;
    const char* error;
  };
  const Case cases[] = {
      {"1fa0", false, "[LmUtils::decodeHexBuffer] -5: Cannot parse hex value"},
      {"1FA", false, "[LmUtils::decodeHexBuffer] -1: Expecting the size to be even, but it is odd 3"},
      {":010000001", true, "[LmUtils::decodeHexBuffer] -1: Expecting the size to be odd, but it is even 10"},
      {":010000", true,
       "[LmUtils::decodeHexBuffer] -2: Expecting the size of the data to be more than 9, but got 7"},
      {"x010000001F", true, "[LmUtils::decodeHexBuffer] -3: Expecting a ':', but found 'x'"},
      {":0100G0001F", true, "[LmUtils::decodeHexBuffer] -4: Cannot parse the number of elements"},
      // Two elements cannot lie in 4 bytes: each takes at least 4.
      {":0200000001000000", true,
       "[LmUtils::decodeHexBuffer] -6: The number of elements 2 does not fit in 4 bytes"},
      {":FFFFFFFF01000000", true,
       "[LmUtils::decodeHexBuffer] -6: The number of elements 4294967295 does not fit in 4 bytes"},
  };
  for (const Case& c : cases) {
    PtrArray<char> buffer = bufferOf(c.text);
    int count = -7;
    EXPECT_EQ(codecText(decodeHexBuffer(buffer, c.withCount ? &count : nullptr)), c.error) << c.text;
    EXPECT_EQ(count, -7) << c.text;
  }
}

TEST(BufferCodecs, PayloadLengthFromTheHeader) {
  // Five coded bytes need 9 characters in the older form, which packs two bytes into three
  // characters, and 8 in base64, which packs three bytes into four. In both cases an incomplete
  // last group is rounded up.
  const std::string header = "ZIPB00000000" + hex32(5);
  int length = 0;
  ASSERT_NE(getZipPayloadLength(header.c_str(), zip_b, &length), 0);
  EXPECT_EQ(length, 9);
  ASSERT_NE(getZipPayloadLength(header.c_str(), zip_c, &length), 0);
  EXPECT_EQ(length, 8);
  EXPECT_EQ(getZipPayloadLength("ZIPC0000000005x00000", zip_c, &length), 0);
  // A coded size whose payload length does not fit an int is refused, not wrapped.
  const std::string huge = "ZIPC00000000" + hex32(0xFFFFFFFFu);
  EXPECT_EQ(getZipPayloadLength(huge.c_str(), zip_c, &length), 0);
}

TEST_F(ZipStyle, CompressedHeaderOfThreeInts) {
  const int ints[] = {1, 2, 3};
  CharString out;
  ASSERT_EQ(getStringList(ints, 3, out, 1).head, nullptr);
  const std::string s = str(out);
  // Three ints are 12 bytes, 0x0C, and this decoded size follows the letters with its lowest byte
  // first.
  EXPECT_EQ(s.substr(0, 12), "ZIPC0C000000");
  int coded = 0;
  ASSERT_EQ(parseHex32(s.c_str() + 12, &coded), 1);
  // The header takes 20 characters. Base64 then uses four for every three coded bytes, rounded up,
  // so 13 coded bytes would need 20 more.
  EXPECT_EQ(s.size(), static_cast<size_t>(20 + 4 * ((coded + 2) / 3)));
}

// Encodes, decodes and compares the raw bytes, which is exact for floats too. A null magic selects
// the plain hex form. Types with padding do not fit here, because their unused bytes need not be
// equal.
template <typename T>
void expectRoundTrip(const std::vector<T>& values, int compress, const char* magic) {
  CharString out;
  ASSERT_EQ(getStringList(values.data(), static_cast<int>(values.size()), out, compress).head, nullptr);
  const std::string s = str(out);
  PtrArray<char> buffer = bufferOf(s);
  if (magic == nullptr) {
    ASSERT_EQ(decodeHexBuffer(buffer, nullptr).head, nullptr);
  } else {
    ASSERT_EQ(s.substr(0, 4), magic);
    // The variant number comes from the fourth letter: 'C' - 'A' is 2. This holds as long as the
    // variants stay numbered in the order of their letters.
    ASSERT_EQ(decodeZipBuffer(buffer, s[3] - 'A', nullptr).head, nullptr) << s;
    ASSERT_EQ(buffer.count, static_cast<int>(values.size() * sizeof(T)));
  }
  EXPECT_EQ(memcmp(buffer.data, values.data(), values.size() * sizeof(T)), 0) << s;
}

// The plain form is the same in either style, so just the compressed one is given the expected
// letters.
template <typename T>
void roundTripAllForms(const std::vector<T>& values, const char* compressedMagic) {
  expectRoundTrip(values, 0, nullptr);
  expectRoundTrip(values, 1, compressedMagic);
}

void roundTripEveryType(const char* magic) {
  std::vector<int> ints;
  std::vector<float> floats;
  std::vector<double> doubles;
  std::vector<Color> colors;
  std::vector<Vector> vectors;
  for (int i = 0; i < 300; ++i) {
    // Runs from -1000000 to 1367781, so both signs and all kinds of byte patterns in between are
    // covered.
    ints.push_back(i * 7919 - 1000000);
    floats.push_back(static_cast<float>(i) * 0.25f - 3.0f);
    doubles.push_back(i * 1e-3 - 7.5);
    colors.push_back({i * 0.5f, 1.0f, -2.0f});
    vectors.push_back({1.0f, static_cast<float>(i), 3.0f});
  }
  roundTripAllForms(ints, magic);
  roundTripAllForms(floats, magic);
  roundTripAllForms(doubles, magic);
  roundTripAllForms(colors, magic);
  roundTripAllForms(vectors, magic);
  // Transforms keep their padding as zero, so compare the stored form rather than the records.
  TraceTransform t{};
  t.matrix.col[0] = {1, 2, 3};
  t.matrix.col[2] = {7, 8, 9};
  t.offset[0] = 1e9;
  t.offset[2] = -0.5;
  for (int compress : {0, 1}) {
    const std::vector<TraceTransform> list{t, t};
    CharString out;
    ASSERT_EQ(getStringList(list.data(), 2, out, compress).head, nullptr);
    PtrArray<char> buffer = bufferOf(str(out));
    if (compress == 0)
      ASSERT_EQ(decodeHexBuffer(buffer, nullptr).head, nullptr);
    else
      ASSERT_EQ(decodeZipBuffer(buffer, str(out)[3] - 'A', nullptr).head, nullptr);
    for (int i = 0; i < 2; ++i) {
      TraceTransform back{};
      // Each record is 64 bytes apart: the matrix lies at 0 to 35 and the offset starts at 40.
      // Copying the two parts separately leaves the padding out of the comparison.
      memcpy(&back.matrix, buffer.data + 64 * i, 36);
      memcpy(back.offset, buffer.data + 64 * i + 40, 24);
      EXPECT_EQ(memcmp(&back.matrix, &t.matrix, 36), 0);
      EXPECT_EQ(back.offset[0], 1e9);
      EXPECT_EQ(back.offset[2], -0.5);
      // Takes the bytes up to the offset and keeps the last four, 36 to 39 of the record, which
      // must be zero so that equal transforms give equal text.
      EXPECT_EQ(bytesOf(buffer, 64 * i + 40).substr(64 * i + 36, 4), std::string(4, '\0'));
    }
  }
}

TEST_F(ZipStyle, EveryListTypeRoundTripsNewStyle) {
  roundTripEveryType("ZIPC");
}

TEST_F(ZipStyle, EveryListTypeRoundTripsOldStyle) {
  // Must come before the first compression of the test. SetUp has cleared the remembered style, so
  // that compression reads the variable.
  setenv("LUMO_WRITE_OLD_STYLE_BUFFERS", "", 1);
  roundTripEveryType("ZIPB");
}

TEST_F(ZipStyle, StringListsRoundTripWithTheirCount) {
  // Includes a string that was never given a value, characters with a meaning in scene text, and
  // one long enough to compress well.
  const std::vector<CharString> strings{CharString("first"), CharString(), CharString("a;b \"c\""),
                                        CharString(std::string(3000, 'z').c_str())};
  for (int compress : {0, 1}) {
    CharString out;
    ASSERT_EQ(getStringList(strings.data(), 4, out, compress).head, nullptr);
    const std::string s = str(out);
    PtrArray<char> buffer = bufferOf(s);
    int count = -1;
    if (compress == 0) {
      ASSERT_EQ(decodeHexBuffer(buffer, &count).head, nullptr);
    } else {
      // Lists of strings use the letter D in the new style, whose header has a count of elements
      // after the two sizes.
      ASSERT_EQ(s.substr(0, 4), "ZIPD");
      ASSERT_EQ(decodeZipBuffer(buffer, zip_d, &count).head, nullptr);
    }
    ASSERT_EQ(count, 4);
    const char* p = buffer.data;
    for (const CharString& expected : strings) {
      int32_t length = 0;
      // Copied instead of read through an int pointer, since a record may start at any address:
      // after "first" the next one begins at byte 4 + 5 = 9.
      memcpy(&length, p, 4);
      EXPECT_EQ(std::string(p + 4, static_cast<size_t>(length)), str(expected));
      p += 4 + length;
    }
  }
}

TEST_F(ZipStyle, TheStyleIsFixedByTheFirstCompression) {
  const int ints[] = {5, 6};
  CharString out;
  ASSERT_EQ(getStringList(ints, 2, out, 1).head, nullptr);
  EXPECT_EQ(str(out).substr(0, 4), "ZIPC");
  // Setting the variable now changes nothing, as the first compression has fixed the style.
  // Otherwise one output could mix both forms.
  setenv("LUMO_WRITE_OLD_STYLE_BUFFERS", "1", 1);
  ASSERT_EQ(getStringList(ints, 2, out, 1).head, nullptr);
  EXPECT_EQ(str(out).substr(0, 4), "ZIPC");

  detail::resetZipStyleForTests();
  // After the reset this is the first compression again, so it reads the variable and picks the
  // old style, which then outlasts the unsetenv below.
  ASSERT_EQ(getStringList(ints, 2, out, 1).head, nullptr);
  EXPECT_EQ(str(out).substr(0, 4), "ZIPB");
  unsetenv("LUMO_WRITE_OLD_STYLE_BUFFERS");
  ASSERT_EQ(getStringList(ints, 2, out, 1).head, nullptr);
  EXPECT_EQ(str(out).substr(0, 4), "ZIPB");
  // The old style writes no count.
  const CharString strings[] = {CharString("ab")};
  ASSERT_EQ(getStringList(strings, 1, out, 1).head, nullptr);
  EXPECT_EQ(str(out).substr(0, 4), "ZIPB");
}

TEST_F(ZipStyle, EightThreadsEncodeAsOne) {
  std::vector<int> ints(5000);
  // The largest square is 4999 * 4999 = 24990001, which fits an int.
  for (int i = 0; i < 5000; ++i) ints[i] = i * i;
  const CharString strings[] = {CharString("x"), CharString("yz")};
  auto encodeAll = [&] {
    std::vector<std::string> texts;
    for (int compress : {0, 1}) {
      CharString a, b;
      EXPECT_EQ(getStringList(ints.data(), 5000, a, compress).head, nullptr);
      EXPECT_EQ(getStringList(strings, 2, b, compress).head, nullptr);
      texts.push_back(str(a));
      texts.push_back(str(b));
    }
    return texts;
  };
  const std::vector<std::string> expected = encodeAll();
  // The expected texts were made by one thread, which also fixed the style. Forgetting it makes
  // the eight threads compete to choose it again.
  detail::resetZipStyleForTests();
  std::vector<std::vector<std::string>> results(8);
  std::vector<std::thread> threads;
  // Each thread writes its own element of a vector sized beforehand, so no lock is needed. The
  // index is captured by value because the loop goes on changing it, and the results are read
  // after all threads are joined.
  for (int t = 0; t < 8; ++t) threads.emplace_back([&, t] { results[t] = encodeAll(); });
  for (std::thread& thread : threads) thread.join();
  for (const auto& r : results) EXPECT_EQ(r, expected);
}

TEST(BufferCodecs, CompressedDecodingErrors) {
  const std::string abc = "abcdefghijkl";  // 12 bytes
  const std::string good = zipc(abc, 12);
  {
    // Decodes the untouched text first, so that the failures below come from the changes made to
    // it.
    PtrArray<char> ok = bufferOf(good);
    ASSERT_EQ(decodeZipBuffer(ok, zip_c, nullptr).head, nullptr);
    EXPECT_EQ(bytesOf(ok, ok.count), abc);
  }
  std::string corrupt = good;
  // Position 22 is the third character of the payload. The header stays readable and the new
  // character is valid base64, so the damage is first noticed by zlib.
  corrupt[22] = corrupt[22] == 'A' ? 'B' : 'A';
  // Two coded bytes need three characters, so four pass the length check, but four is not a
  // multiple of 3 and the payload decoder refuses it.
  std::string truncatedBase41 = "ZIPB" + hex32(2) + hex32(2) + "AAAA";
  std::string emptyCompressed;
  {
    CharString out;
    detail::resetZipStyleForTests();
    // Compressing zero bytes succeeds and gives a complete header, yet decoding that text fails,
    // since a decoded size of 0 leaves nothing to allocate.
    ASSERT_EQ(getStringZip(nullptr, 0, out, -1).head, nullptr);
    emptyCompressed = str(out);
  }
  std::string tooBig = good;
  // Overwrites the decoded size, which follows the four letters. With the lowest byte first this
  // reads 0x7FFFFFFF, or 2147483647.
  tooBig.replace(4, 8, "FFFFFF7F");
  std::string beyondRatio = good;
  // Deflate cannot expand data by more than about 1032 to 1, so fewer than 100 coded bytes can
  // never give 103200. The size can therefore be refused before memory is set aside for it.
  beyondRatio.replace(4, 8, hex32(1032 * 100));                          // the coded size is below 100 bytes
  const std::string shortCoded = "ZIPC" + hex32(1) + hex32(4) + "AAAA";  // 4 characters decode to 3 bytes

  struct Case {
    std::string text;
    int variant;
    bool withCount;
    const char* error;
  };
  // The short texts show the header lengths: 20 characters, or 28 for ZIPD with its count. Sizes
  // that disagree with the data fail in different ways: 11 for 12 real bytes runs out of room in
  // zlib, while 13 decompresses and then fails the final size check. Four elements of at least 4
  // bytes each cannot lie in 12.
  const std::vector<Case> cases = {
      {good.substr(0, 19), zip_c, false,
       "[LmUtils::decodeZipBuffer] -1: Not enough data in the buffer expecting 20 got 19"},
      {"ZIPD" + std::string(23, '0'), zip_d, true,
       "[LmUtils::decodeZipBuffer] -1: Not enough data in the buffer expecting 28 got 27"},
      {good, zip_c, true, "[LmUtils::decodeZipBuffer] -1: Expecting ZIPD format, but found ZIPC!"},
      {"ZIPB" + good.substr(4), zip_b, true,
       "[LmUtils::decodeZipBuffer] -1: Expecting ZIPD format, but found ZIPB!"},
      {emptyCompressed, zip_c, false,
       "[LmUtils::decodeZipBuffer] -1: Uncompressed buffer allocation failure. Cannot allocate: 0 bytes."},
      {tooBig, zip_c, false, "[LmUtils::decodeZipBuffer] 1: Decoded uncompressed size is too big 2147483647"},
      {beyondRatio, zip_c, false,
       "[LmUtils::decodeZipBuffer] 1: Decoded uncompressed size is too big 103200"},
      {shortCoded, zip_c, false,
       "[LmUtils::decodeZipBuffer] -1: Specified coded length is larger than given string buffer"},
      {"ZIPC" + hex32(1) + hex32(9) + "AAAA", zip_c, false,
       "[LmUtils::decodeZipBuffer] -1: Specified coded length is larger than given string buffer"},
      {"ZIPC" + hex32(1) + hex32(2) + "AAA", zip_c, false,
       "[LmUtils::decodeZipBuffer] -1: Buffer decoding error"},
      {truncatedBase41, zip_b, false,
       "[LmUtils::decodeZipBuffer] -1: Failed to dehex input buffer | [LmUtils::str2hex] -2: String length "
       "must be "
       "a multiple of 3"},
      {"ZIPC0000x000" + hex32(0), zip_c, false, "[LmUtils::decodeZipBuffer] -1: Cannot parse decoded length"},
      {"ZIPC" + hex32(0) + "0000x000", zip_c, false,
       "[LmUtils::decodeZipBuffer] -1: Cannot parse coded length"},
      {good, 4, false, "[LmUtils::decodeZipBuffer] -1: Unsupported buffer format"},
      {corrupt, zip_c, false, "[LmUtils::decodeZipBuffer] -4: Zlib error: data is corrupted"},
      {zipc(abc, 11), zip_c, false,
       "[LmUtils::decodeZipBuffer] -3: Zlib error: not enough room in output buffer"},
      {zipc(abc, 13), zip_c, false,
       "[LmUtils::decodeZipBuffer] -5: Incorrect number of bytes uncompressed (12, expected 13)"},
      {zipc(abc, 12, "ZIPD").insert(20, hex32(4)), zip_d, true,
       "[LmUtils::decodeZipBuffer] -6: The number of elements 4 does not fit in 12 bytes"},
  };
  for (const Case& c : cases) {
    PtrArray<char> buffer = bufferOf(c.text);
    int count = -7;
    EXPECT_EQ(codecText(decodeZipBuffer(buffer, c.variant, c.withCount ? &count : nullptr)), c.error)
        << c.text;
    EXPECT_EQ(count, -7) << c.text;
    // A failed decode must leave the text in place with its old length, so the caller can still
    // report it or release it.
    EXPECT_EQ(buffer.count, static_cast<int>(c.text.size())) << "the text buffer stays the caller's";
  }
}

TEST(BufferCodecs, CountedCompressedTextByHand) {
  // The count goes in at position 20, between the coded size and the payload, and the coded size
  // stays the same. Three elements of at least 4 bytes just fit into the 12 decoded bytes, which
  // is the largest count accepted.
  std::string text = zipc("abcdefghijkl", 12, "ZIPD").insert(20, hex32(3));
  PtrArray<char> buffer = bufferOf(text);
  int count = 0;
  ASSERT_EQ(decodeZipBuffer(buffer, zip_d, &count).head, nullptr);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(bytesOf(buffer, buffer.count), "abcdefghijkl");
}

}  // namespace
}  // namespace LmUtils
