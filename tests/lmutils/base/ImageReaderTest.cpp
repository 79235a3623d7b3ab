/*
 * Feeds hand-built image files to the readers for BMP, TGA, HDR, SGI, PIC, DDS and PSD, and checks
 * the error text, the reported file information and the pixels that come out. One builder per
 * format turns a few parameters into file bytes, which the fixture writes to a temporary directory
 * of its own for each test. The reader then opens that path and delivers into a sink that records
 * what it receives. Builders do not check that the claimed sizes match the data, so the failure
 * tests can make them disagree. Two tests replace global hooks for opening, sleeping and ticking,
 * and must put them back before they check anything.
 */
#include "lmutils/base/image/ImageReader.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/lmutils/base/ErrorText.h"

namespace LmUtils {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

using LmUtilsTest::text;

// Appends the low 16 bits of v, low byte first; higher bits are dropped. A negative int cast to
// uint32_t keeps its two's complement pattern, which is how the builders store negative sizes.
void le16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void le32(Bytes& b, uint32_t v) {
  le16(b, v & 0xFFFF);
  le16(b, v >> 16);
}

// Keeps what a reader delivers, so that a test can look at it after the reader has returned.
// Pixels are keyed by position: a second delivery to the same place replaces the first, and the
// size of a map is the number of distinct pixels, not the number of calls.
class RecordingSink : public ImageSink {
 public:
  void setResolution(int w, int h) override {
    width = w;
    height = h;
  }
  // The result is set by the test: 1 by default, 0 to play a sink that cannot hold the image. The
  // count lets a test prove that a reader gave up before it asked for room.
  int allocate() override {
    ++allocations;
    return allocateResult;
  }
  void freeMem() override { ++frees; }
  void setPixel(int x, int y, uint32_t color) override { pixels[{x, y}] = color; }
  // Copies the four values out, so the record does not depend on how long the caller's buffer
  // lives.
  void setPixelFloat(int x, int y, const float* rgba) override {
    floats[{x, y}] = {rgba[0], rgba[1], rgba[2], rgba[3]};
  }

  // -1 is a size no test expects, so a reader that skips setResolution cannot pass a check for
  // width or height 0.
  int width = -1;
  int height = -1;
  int allocations = 0;
  int allocateResult = 1;
  int frees = 0;
  std::map<std::pair<int, int>, uint32_t> pixels;
  std::map<std::pair<int, int>, std::vector<float>> floats;
};

// A pixel that was not delivered reads as 0xDEADBEEF instead of 0. Some tests expect a delivered
// pixel to be exactly 0, and a default of 0 would let them pass with no delivery at all.
uint32_t px(const RecordingSink& sink, int x, int y) {
  const auto found = sink.pixels.find({x, y});
  return found != sink.pixels.end() ? found->second : 0xDEADBEEFu;
}

class ImageReader : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/kyx-imagereader-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }

  // Writes the bytes under the test's directory and returns the path. The stream is a temporary
  // that is destroyed, and so flushed and closed, at the end of its statement, before a reader
  // opens the file. A name used again replaces the earlier content, which the loops over failure
  // cases rely on.
  std::string put(const std::string& name, const Bytes& bytes) {
    const std::string path = root_ + "/" + name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  std::string root_;
};

TEST(ImgError, TextsAndErrors) {
  const char* texts[] = {"no error",           "cannot open file",       "error reading file",
                         "error in file format", "cannot allocate memory", "format is not supported",
                         "internal error",     "error writing file"};
  for (int code = 0; code < 8; ++code) EXPECT_STREQ(getImgErrorText(static_cast<ImgErrorCode>(code)), texts[code]);
  // One past the last code and one below the first both fall back to the same text, so the lookup
  // has to check both ends of its range.
  EXPECT_STREQ(getImgErrorText(static_cast<ImgErrorCode>(8)), "unknown error");
  EXPECT_STREQ(getImgErrorText(static_cast<ImgErrorCode>(-1)), "unknown error");
  // Success is an error list with no entries, so head is null; a failure has one entry, with the
  // code and its text but no function name in where.
  EXPECT_EQ(makeImgError(kImgNoError).head, nullptr);
  const ErrorCode error = makeImgError(kImgFormatError);
  ASSERT_NE(error.head, nullptr);
  EXPECT_EQ(error.head->where, nullptr);
  EXPECT_EQ(error.getErrorCode(0), 3);
  EXPECT_STREQ(error.head->message, "error in file format");
}

TEST(ImgError, DigestIsTheTextAfterTheLastMarker) {
  // The text after the marker is cut to 40 characters, the length of a SHA-1 digest in
  // hexadecimal. The buffer needs room for those and the terminator, so 64 is ample.
  char buffer[64];
  EXPECT_EQ(findSHA1InText(nullptr, buffer), 0);
  EXPECT_EQ(findSHA1InText("no digest here", buffer), 0);
  // With two markers the later one wins. A marker with nothing behind it still counts as found and
  // gives an empty string.
  EXPECT_EQ(findSHA1InText("SHA-1=first SHA-1=second", buffer), 1);
  EXPECT_STREQ(buffer, "second");
  EXPECT_EQ(findSHA1InText("x SHA-1=", buffer), 1);
  EXPECT_STREQ(buffer, "");
  const std::string fifty(50, 'a');
  EXPECT_EQ(findSHA1InText(("SHA-1=" + fifty).c_str(), buffer), 1);
  EXPECT_EQ(std::string(buffer), std::string(40, 'a'));
  EXPECT_EQ(findSHA1InText("SHA-1=", buffer), 1);
}

TEST(ImgError, FileTypeListOrder) {
  // Entries are checked by index, so inserting or reordering a file type breaks this test even
  // when each entry is still right.
  EXPECT_STREQ(imageFileTypes[0].extensions, "png");
  EXPECT_STREQ(imageFileTypes[8].extensions, "tif;tiff;tx;tex");
  EXPECT_STREQ(imageFileTypes[10].description, "Lumo image file (*.lmimg)");
}

TEST(ImgError, FormatTableByExtension) {
  struct Case {
    const char* name;
    int32_t type;
  };
  // The names also cover mixed case and a directory with a dot in it: "dir.x/e.Tiff" has to be
  // matched by what follows the last dot, without regard to case.
  const Case cases[] = {{"a.png", kImagePNG},   {"b.JPE", kImageJPEG},     {"c.jpeg", kImageJPEG},
                        {"d.rgba", kImageSGI},  {"dir.x/e.Tiff", kImageTIFF}, {"f.psd", kImagePSD},
                        {"g.dds", kImageDDS},   {"h.exr", kImageEXR}};
  for (const Case& c : cases) {
    const ImageFormatEntry* entry = findImageFormat(c.name);
    ASSERT_NE(entry, nullptr) << c.name;
    EXPECT_EQ(entry->type, c.type) << c.name;
  }
  // Part of an extension is not a match, although ".JPG" starts with ".JP". In "dir.png/file" the
  // dot belongs to the directory, so the file itself has no extension.
  EXPECT_EQ(findImageFormat("a.jp"), nullptr);
  EXPECT_EQ(findImageFormat("noextension"), nullptr);
  EXPECT_EQ(findImageFormat("dir.png/file"), nullptr);
  // PSD has a table entry but no file reader, so a caller must check fileReader before calling
  // through it, even after a successful lookup.
  EXPECT_EQ(findImageFormat("a.psd")->fileReader, nullptr);
  EXPECT_EQ(findImageFormat("a.tif")->digestReader, &LoadTIFComment);
  EXPECT_STREQ(imageFormats[2].extensions, ".JPG|.JPEG|.JPE");
}

TEST_F(ImageReader, MissingFileFailsAtOnceWithTheSystemError) {
  int sleeps = 0;
  // The replacement hook captures nothing, so it reaches the local counter through a static
  // pointer.
  static int* sleepCount = nullptr;
  sleepCount = &sleeps;
  auto saved = detail::imageSleep;
  detail::imageSleep = [](uint32_t) { ++*sleepCount; };
  RecordingSink sink;
  const ErrorCode error = LoadBMPFile((root_ + "/none.bmp").c_str(), &sink, nullptr);
  // The hook is global to the process. It is restored before the first check, so that neither a
  // failed check nor a later test meets the counting version.
  detail::imageSleep = saved;
  EXPECT_EQ(sleeps, 0);
  // errno ENOENT and the Win32 ERROR_FILE_NOT_FOUND, both 2.
  EXPECT_EQ(text(error), "[LoadBMPFile] 1: Failed to open file: 2 (2)");
  // The same failure from the header reader carries that function's name, so the prefix tells
  // which entry point was called.
  EXPECT_EQ(text(LoadTGAHeader((root_ + "/none.tga").c_str(), nullptr)),
            "[LoadTGAHeader] 1: Failed to open file: 2 (2)");
}

TEST_F(ImageReader, OpenRetriesTenTimesOnEINVALWithAClockChosenWait) {
  // Static because the hooks below capture nothing. Both are reset on entry, since statics keep
  // their values if the test is repeated in one process.
  static std::vector<uint32_t> waits;
  static uint32_t tick = 0;
  waits.clear();
  tick = 0;
  auto savedSleep = detail::imageSleep;
  auto savedTick = detail::imageTickCount;
  auto savedOpen = detail::imageOpen;
  detail::imageSleep = [](uint32_t ms) { waits.push_back(ms); };
  // The first reading of the clock is 0 and later ones are 999, so the first wait and the last
  // come from the two ends of the range.
  detail::imageTickCount = [] { return tick++ == 0 ? 0u : 999u; };
  // Fails with EINVAL without touching the disk. As the open does not succeed, the null sink and
  // null information pointers passed below are not needed.
  detail::imageOpen = [](const char*, const char*) -> FILE* {
    errno = EINVAL;
    return nullptr;
  };
  const ErrorCode error = LoadTGAFile("busy.tga", nullptr, nullptr);
  detail::imageSleep = savedSleep;
  detail::imageTickCount = savedTick;
  detail::imageOpen = savedOpen;
  ASSERT_EQ(waits.size(), 10u);
  // (5,000,000 - 0 * 4,700) / 1000 and (5,000,000 - 999 * 4,700) / 1000.
  EXPECT_EQ(waits[0], 5000u);
  // 999 * 4,700 is 4,695,300, which leaves 304,700; the division by 1000 truncates this to 304.
  EXPECT_EQ(waits[9], 304u);
  // 22 is EINVAL on Linux. The number in parentheses stays 0 here, unlike the 2 reported for a
  // missing file.
  EXPECT_EQ(text(error), "[LoadTGAFile] 1: Failed to open file: 22 (0)");
}

// BMP: 14-byte file header, 40-byte information header, palette, rows padded to 4 bytes.
Bytes bmp(int32_t width, int32_t height, int bits, const std::vector<uint32_t>& palette, const Bytes& rows,
          uint32_t coloursUsed = 0, uint32_t compression = 0) {
  // A negative height is written as its two's complement pattern and stands for rows stored from
  // the top down. coloursUsed is independent of the palette's real length, so a test can claim
  // more or fewer entries than it stores.
  Bytes b = {'B', 'M'};
  // 54 is the 14-byte file header plus the 40-byte information header. Pixels start after the
  // palette at 4 bytes an entry: three entries give 54 + 12 = 66.
  const uint32_t offset = 54 + static_cast<uint32_t>(palette.size()) * 4;
  le32(b, offset + static_cast<uint32_t>(rows.size()));
  le32(b, 0);
  le32(b, offset);
  le32(b, 40);
  le32(b, static_cast<uint32_t>(width));
  le32(b, static_cast<uint32_t>(height));
  le16(b, 1);
  le16(b, static_cast<uint32_t>(bits));
  le32(b, compression);
  le32(b, static_cast<uint32_t>(rows.size()));
  le32(b, 2835);
  le32(b, 2835);
  le32(b, coloursUsed);
  le32(b, 0);
  // An entry given as 0x00RRGGBB lands on disk as blue, green, red and a fourth byte, the order
  // that BMP palettes use.
  for (uint32_t c : palette) le32(b, c);
  b.insert(b.end(), rows.begin(), rows.end());
  return b;
}

TEST_F(ImageReader, BMPTrueColourBottomUpAndTopDown) {
  // Two 2x1 rows of 24 bits: 6 bytes plus 2 of padding each. Stored first: blue then green.
  const Bytes rows = {0xFF, 0, 0, 0, 0xFF, 0, 0, 0, /**/ 0, 0, 0xFF, 0x10, 0x20, 0x30, 0, 0};
  // The same bytes are loaded with both signs of the height; only the row in which each pixel
  // lands may change.
  for (int32_t h : {2, -2}) {
    RecordingSink sink;
    ImageFileInfo info;
    // Filled with a non-zero pattern so that the zeros expected in bytesPerPixel and extra must
    // have been written by the reader and were not there before.
    memset(&info, 0x55, sizeof info);
    ASSERT_EQ(text(LoadBMPFile(put("a.bmp", bmp(2, h, 24, {}, rows)).c_str(), &sink, &info)), "No error");
    EXPECT_EQ(sink.width, 2);
    EXPECT_EQ(sink.height, 2);
    // For height 2 the first stored row is the bottom one, y = 1; for height -2 it is the top one,
    // y = 0.
    const int first = h > 0 ? 1 : 0;
    const int second = 1 - first;
    EXPECT_EQ(px(sink, 0, first), 0xFF0000FFu);
    EXPECT_EQ(px(sink, 1, first), 0xFF00FF00u);
    EXPECT_EQ(px(sink, 0, second), 0xFFFF0000u);
    // The stored bytes 0x10, 0x20, 0x30 are blue, green, red. They become 0xFF302010, with alpha
    // filled in as opaque because 24-bit pixels have none.
    EXPECT_EQ(px(sink, 1, second), 0xFF302010u);
    EXPECT_EQ(info.width, 2);
    EXPECT_EQ(info.height, 2);
    EXPECT_EQ(info.bitsPerPixel, 24);
    EXPECT_EQ(info.channels, 3);
    EXPECT_EQ(info.bytesPerPixel, 0);
    EXPECT_EQ(info.extra, 0);
  }
}

TEST_F(ImageReader, BMPPaletteDepths) {
  // Width 33 at 1 bit: (33 + 31) / 32 * 4 = 8 bytes a row; top bit is the leftmost pixel.
  {
    RecordingSink sink;
    // Bytes 0 and 4 have only their top bit set, so pixels 0 and 32 use palette entry 1 and the
    // others entry 0. Pixel 32 is the first of the second 4-byte group and would be lost if the
    // row length were rounded down.
    Bytes rows = {0x80, 0, 0, 0, 0x80, 0, 0, 0};
    ASSERT_EQ(text(LoadBMPFile(put("1.bmp", bmp(33, 1, 1, {0x00112233, 0x00AABBCC}, rows)).c_str(), &sink,
                               nullptr)),
              "No error");
    // The colour is delivered as the palette stores it, with its fourth byte as alpha: 0 stays 0
    // and is not made opaque.
    EXPECT_EQ(px(sink, 0, 0), 0x00AABBCCu);
    EXPECT_EQ(px(sink, 1, 0), 0x00112233u);
    EXPECT_EQ(px(sink, 32, 0), 0x00AABBCCu);
  }
  {
    RecordingSink sink;
    std::vector<uint32_t> palette(16, 0);
    palette[1] = 0x01010101;
    palette[0xE] = 0xFF0E0E0E;
    // The high half of a byte is the left pixel: 0x1E gives indices 1 and 14, and 0x10 gives index
    // 1 for the third pixel. coloursUsed is 0 here, which stands for the full 16 entries of a
    // 4-bit palette.
    ASSERT_EQ(text(LoadBMPFile(put("4.bmp", bmp(3, 1, 4, palette, {0x1E, 0x10, 0, 0})).c_str(), &sink, nullptr)),
              "No error");
    EXPECT_EQ(px(sink, 0, 0), 0x01010101u);
    EXPECT_EQ(px(sink, 1, 0), 0xFF0E0E0Eu);
    EXPECT_EQ(px(sink, 2, 0), 0x01010101u);
  }
  {
    RecordingSink sink;
    ImageFileInfo info;
    // coloursUsed is 3, so only three entries are stored and the index byte 2 follows them
    // directly. Reading the full 256 entries of an 8-bit palette would run past the end of the
    // file.
    ASSERT_EQ(text(LoadBMPFile(put("8.bmp", bmp(1, 1, 8, {0, 0, 0x00FFEEDD}, {2, 0, 0, 0}, 3)).c_str(), &sink,
                               &info)),
              "No error");
    EXPECT_EQ(px(sink, 0, 0), 0x00FFEEDDu);
    EXPECT_EQ(info.channels, 1);
    // The header reader does not support 8 bits a pixel, although the file reader has just loaded
    // such an image; the two accept different sets of depths.
    EXPECT_EQ(text(LoadBMPHeader(put("8.bmp", bmp(1, 1, 8, {0, 0, 0}, {2, 0, 0, 0}, 3)).c_str(), &info)),
              "5: format is not supported");
  }
  {
    RecordingSink sink;
    ImageFileInfo info;
    ASSERT_EQ(text(LoadBMPFile(put("32.bmp", bmp(1, 1, 32, {}, {1, 2, 3, 4})).c_str(), &sink, &info)), "No error");
    // With 32 bits the fourth stored byte, 4, is kept as alpha and not replaced by 0xFF.
    EXPECT_EQ(px(sink, 0, 0), 0x04030201u);
    ASSERT_EQ(text(LoadBMPHeader(put("32.bmp", bmp(1, 1, 32, {}, {1, 2, 3, 4})).c_str(), &info)), "No error");
    EXPECT_EQ(info.bitsPerPixel, 32);
    EXPECT_EQ(info.channels, 4);
  }
}

TEST_F(ImageReader, BMPFailures) {
  struct Case {
    const char* name;
    Bytes file;
    const char* expected;
  };
  Bytes notBM = bmp(1, 1, 24, {}, {0, 0, 0, 0});
  notBM[0] = 'X';
  // Starts from the broken copy, so the first letter has to be restored before the file is cut. 30
  // bytes hold the 14-byte file header and only 16 of the 40 bytes of the information header.
  Bytes shortInfo = notBM;
  shortInfo[0] = 'B';
  shortInfo.resize(30);
  // Two of the short files by number: a 2x2 image at 24 bits needs 2 * 8 = 16 bytes of rows and
  // stores 8; a palette with coloursUsed 0 at 8 bits means 256 * 4 = 1024 bytes, and 8 are stored.
  // INT32_MIN has no positive counterpart in 32 bits, so it cannot be turned into a row count by
  // negation.
  const Case cases[] = {
      {"not BM", notBM, "3: error in file format"},
      {"short information header", shortInfo, "2: error reading file"},
      {"16 bits", bmp(1, 1, 16, {}, {0, 0, 0, 0}), "5: format is not supported"},
      {"compressed", bmp(1, 1, 8, std::vector<uint32_t>(256), {0, 0, 0, 0}, 0, 1), "5: format is not supported"},
      {"short row", bmp(2, 2, 24, {}, {0, 0, 0, 0, 0, 0, 0, 0}), "2: error reading file"},
      {"short palette", bmp(1, 1, 8, {0, 0}, {}, 0), "2: error reading file"},
      // More colours than a palette holds.
      {"300 colours", bmp(1, 1, 8, std::vector<uint32_t>(300), {0, 0, 0, 0}, 300), "3: error in file format"},
      {"negative width", bmp(-4, 1, 24, {}, {0, 0, 0, 0}), "3: error in file format"},
      {"height of no magnitude", bmp(1, INT32_MIN, 24, {}, {0, 0, 0, 0}), "3: error in file format"},
  };
  for (const Case& c : cases) {
    RecordingSink sink;
    EXPECT_EQ(text(LoadBMPFile(put("bad.bmp", c.file).c_str(), &sink, nullptr)), c.expected) << c.name;
  }
  // The file itself is valid, so the error can only come from the sink's refusal.
  RecordingSink refusing;
  refusing.allocateResult = 0;
  EXPECT_EQ(text(LoadBMPFile(put("a.bmp", bmp(1, 1, 24, {}, {0, 0, 0, 0})).c_str(), &refusing, nullptr)),
            "4: cannot allocate memory");
}

TEST_F(ImageReader, BMPRowsMustBeStored) {
  {
    // Two billion rows claimed, one stored: the sink is never asked to hold them.
    RecordingSink sink;
    // A row takes 4 bytes, so the claimed rows need 8,000,000,000 bytes, more than 32 bits can
    // count. The comparison with the file size has to be made in a wider type.
    EXPECT_EQ(text(LoadBMPFile(put("tall.bmp", bmp(1, 2000000000, 24, {}, {0, 0, 0, 0})).c_str(), &sink, nullptr)),
              "2: error reading file");
    EXPECT_EQ(sink.allocations, 0);
  }
  {
    // Rows of width 0 hold no bytes and no pixels: two billion of them end at once.
    RecordingSink sink;
    EXPECT_EQ(text(LoadBMPFile(put("empty.bmp", bmp(0, 2000000000, 24, {}, {})).c_str(), &sink, nullptr)),
              "No error");
    EXPECT_EQ(sink.width, 0);
    EXPECT_EQ(sink.height, 2000000000);
    EXPECT_TRUE(sink.pixels.empty());
  }
  {
    // Exactly the rows claimed, padding included, are enough.
    RecordingSink sink;
    // A 24-bit pixel padded to 4 bytes, three times, is 12 bytes. A check stricter by a single
    // byte would refuse this file.
    EXPECT_EQ(text(LoadBMPFile(put("full.bmp", bmp(1, 3, 24, {}, Bytes(12, 0))).c_str(), &sink, nullptr)), "No error");
    EXPECT_EQ(sink.pixels.size(), 3u);
  }
}

// TGA: 18-byte header, ID, colour map, pixels.
Bytes tga(int type, int width, int height, int depth, int descriptor, const Bytes& data, int mapType = 0,
          int mapLength = 0, int mapBits = 0, const Bytes& id = {}) {
  // There is no parameter for the colour map's entries: a caller that sets mapLength puts them at
  // the front of data, because in the file they sit between the ID and the pixels.
  Bytes b = {static_cast<uint8_t>(id.size()), static_cast<uint8_t>(mapType), static_cast<uint8_t>(type)};
  le16(b, 0);
  le16(b, static_cast<uint32_t>(mapLength));
  b.push_back(static_cast<uint8_t>(mapBits));
  le16(b, 0);
  le16(b, 0);
  le16(b, static_cast<uint32_t>(width));
  le16(b, static_cast<uint32_t>(height));
  b.push_back(static_cast<uint8_t>(depth));
  b.push_back(static_cast<uint8_t>(descriptor));
  b.insert(b.end(), id.begin(), id.end());
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

TEST_F(ImageReader, TGATrueColourGreyAndPlacement) {
  // 2x2 at 24 bits, bottom-up (descriptor 0): the first stored row is y = 1.
  const Bytes rgb = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  {
    RecordingSink sink;
    ImageFileInfo info;
    // The two ID bytes have to be skipped; if they were read as pixels, each colour below would be
    // off by two bytes.
    ASSERT_EQ(text(LoadTGAFile(put("a.tga", tga(2, 2, 2, 24, 0, rgb, 0, 0, 0, {'i', 'd'})).c_str(), &sink, &info)),
              "No error");
    EXPECT_EQ(px(sink, 0, 1), 0xFF030201u);
    EXPECT_EQ(px(sink, 1, 1), 0xFF060504u);
    EXPECT_EQ(px(sink, 0, 0), 0xFF090807u);
    EXPECT_EQ(info.bitsPerPixel, 24);
    EXPECT_EQ(info.channels, 3);
    EXPECT_EQ(info.bytesPerPixel, 3);
  }
  {
    RecordingSink sink;
    // Descriptor bit 0x20 stores the top row first, so the first pixel moves from y = 1 to y = 0.
    ASSERT_EQ(text(LoadTGAFile(put("b.tga", tga(2, 2, 2, 24, 0x20, rgb)).c_str(), &sink, nullptr)), "No error");
    EXPECT_EQ(px(sink, 0, 0), 0xFF030201u);
  }
  {
    RecordingSink sink;
    // Bit 0x10 added to 0x20 also stores each row from right to left, so the first pixel lands at
    // x = 1 of the top row.
    ASSERT_EQ(text(LoadTGAFile(put("c.tga", tga(2, 2, 2, 24, 0x30, rgb)).c_str(), &sink, nullptr)), "No error");
    EXPECT_EQ(px(sink, 1, 0), 0xFF030201u);
  }
  {
    RecordingSink sink;
    ASSERT_EQ(text(LoadTGAFile(put("g.tga", tga(3, 1, 1, 8, 0, {0x40})).c_str(), &sink, nullptr)), "No error");
    // One grey value is copied to the three colours and made opaque.
    EXPECT_EQ(px(sink, 0, 0), 0xFF404040u);
  }
  {
    RecordingSink sink;
    ASSERT_EQ(text(LoadTGAFile(put("16.tga", tga(2, 1, 1, 16, 0, {0xFF, 0x7F})).c_str(), &sink, nullptr)), "No error");
    // The pixel is delivered, with the value 0: a missing one would read as 0xDEADBEEF.
    EXPECT_EQ(px(sink, 0, 0), 0u);
  }
  {
    RecordingSink sink;
    ASSERT_EQ(text(LoadTGAFile(put("32.tga", tga(2, 1, 1, 32, 0, {1, 2, 3, 4})).c_str(), &sink, nullptr)), "No error");
    EXPECT_EQ(px(sink, 0, 0), 0x04030201u);
  }
}

TEST_F(ImageReader, TGARunLengthCrossesRowsAndColourMaps) {
  // 3x2 grey, top-down: a run of 4 then 2 raw values.
  RecordingSink sink;
  // 0x83 has the top bit set, so it is a run of 0x03 + 1 = 4 pixels; 0x01 announces 1 + 1 = 2 raw
  // ones. The run fills the three pixels of row 0 and goes on into the first of row 1, so a
  // decoder must not start a new packet at each row.
  ASSERT_EQ(text(LoadTGAFile(put("r.tga", tga(11, 3, 2, 8, 0x20, {0x83, 0x11, 0x01, 0x22, 0x33})).c_str(), &sink,
                             nullptr)),
            "No error");
  EXPECT_EQ(px(sink, 2, 0), 0xFF111111u);
  EXPECT_EQ(px(sink, 0, 1), 0xFF111111u);
  EXPECT_EQ(px(sink, 1, 1), 0xFF222222u);
  EXPECT_EQ(px(sink, 2, 1), 0xFF333333u);

  // Colour map of two 24-bit entries, 8-bit indices.
  RecordingSink mapped;
  ImageFileInfo info;
  // Six bytes of map, then the indices 1 and 0. Entry 1 is blue 40, green 50, red 60, which gives
  // 0xFF3C3228 for the left pixel.
  const Bytes data = {10, 20, 30, 40, 50, 60, 1, 0};
  ASSERT_EQ(text(LoadTGAFile(put("m.tga", tga(1, 2, 1, 8, 0x20, data, 1, 2, 24)).c_str(), &mapped, &info)),
            "No error");
  EXPECT_EQ(px(mapped, 0, 0), 0xFF3C3228u);
  EXPECT_EQ(px(mapped, 1, 0), 0xFF1E140Au);
  // The file reader reports the depth of the map's entries, 24, while the header reader below
  // reports the depth of the stored index, 8. The same file gives two answers.
  EXPECT_EQ(info.bitsPerPixel, 24);
  ASSERT_EQ(text(LoadTGAHeader(put("m.tga", tga(1, 2, 1, 8, 0x20, data, 1, 2, 24)).c_str(), &info)), "No error");
  EXPECT_EQ(info.bitsPerPixel, 8);
  EXPECT_EQ(info.channels, 1);
}

TEST_F(ImageReader, TGAWideSizesAndFailures) {
  // 40,000 pixels wide is past the signed 16-bit range and must stay positive.
  ImageFileInfo info;
  // 40,000 is stored as 0x9C40, which a signed 16-bit type would read as -25,536. No pixels follow
  // the header, and the header reader does not ask for them.
  ASSERT_EQ(text(LoadTGAHeader(put("w.tga", tga(2, 40000, 1, 24, 0, {})).c_str(), &info)), "No error");
  EXPECT_EQ(info.width, 40000);
  struct Case {
    const char* name;
    Bytes file;
    const char* expected;
  };
  // The short data in numbers: two 24-bit pixels need 6 bytes and 3 are stored; 0x81 is a run of 2
  // of the 4 pixels, after which the file ends; two map entries need 6 bytes and 3 are stored. In
  // the last case the map has one entry and the pixel asks for index 5.
  const Case cases[] = {
      {"short header", Bytes(10, 0), "3: error in file format"},
      {"type 4", tga(4, 1, 1, 8, 0, {0}), "3: error in file format"},
      {"short pixels", tga(2, 2, 1, 24, 0, {1, 2, 3}), "2: error reading file"},
      {"short run data", tga(10, 4, 1, 24, 0, {0x81, 1, 2, 3}), "2: error reading file"},
      {"short colour map", tga(1, 1, 1, 8, 0, {1, 2, 3}, 1, 2, 24), "2: error reading file"},
      {"index past the map", tga(1, 1, 1, 8, 0, {1, 2, 3, 5}, 1, 1, 24), "3: error in file format"},
  };
  for (const Case& c : cases) {
    RecordingSink sink;
    EXPECT_EQ(text(LoadTGAFile(put("bad.tga", c.file).c_str(), &sink, nullptr)), c.expected) << c.name;
  }
}

// Adds no terminator, and keeps zero bytes inside the string, which the numeric DDS format codes
// need.
Bytes textBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }
// The left side is taken by value and extended, so neither operand changes and several pieces can
// be chained in one expression.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The expected value of a pixel stored with a shared exponent: the scale is 2 to the power e -
// 136, so 136 gives 1 and 137 gives 2. Exponent 0 stands for black whatever the other three bytes
// are, and alpha is 1.
std::vector<float> rgbe(int r, int g, int b, int e) {
  const float t = e == 0 ? 0.0f : std::ldexp(1.0f, e - 136);
  return {r * t, g * t, b * t, 1.0f};
}

TEST_F(ImageReader, HDRFlatPixelsAndHeaderForms) {
  // Narrower than 8: flat pixels. Lines ending in CR LF, no "#?" line, X named first (height first).
  const Bytes file = textBytes("FORMAT=32-bit_rle_rgbe\r\nGAMMA=2.2\r\n\r\n-X 1 +Y 2\r\n") +
                     Bytes{128, 64, 32, 136, 1, 2, 3, 0};
  RecordingSink sink;
  ImageFileInfo info;
  ASSERT_EQ(text(LoadHDRFile(put("a.hdr", file).c_str(), &sink, &info)), "No error");
  EXPECT_EQ(sink.width, 2);
  // In "-X 1 +Y 2" the number that comes first is the height, so the image is two wide and one
  // high.
  EXPECT_EQ(sink.height, 1);
  // Exponent 136 has scale 1, so the bytes come through unchanged. The second pixel has exponent 0
  // and is black in spite of its bytes 1, 2, 3.
  EXPECT_EQ(sink.floats[std::make_pair(0, 0)], (std::vector<float>{128, 64, 32, 1}));
  EXPECT_EQ(sink.floats[std::make_pair(1, 0)], (std::vector<float>{0, 0, 0, 1}));
  EXPECT_EQ(info.bitsPerPixel, 32);
  EXPECT_EQ(info.channels, 4);
  // 16 is the size of the four floats delivered per pixel, while bitsPerPixel counts the 32 bits
  // stored in the file.
  EXPECT_EQ(info.bytesPerPixel, 16);
  ImageFileInfo header;
  ASSERT_EQ(text(LoadHDRHeader(put("a.hdr", file).c_str(), &header)), "No error");
  EXPECT_EQ(header.width, 2);
  EXPECT_EQ(header.height, 1);
}

TEST_F(ImageReader, HDRRunLengthScanlines) {
  // Width 8, two rows. Row 0 run-length: red a run of 8 x 10; green 8 verbatim 0..7; blue run 8 x 0;
  // exponent run 8 x 137 (scale 2). Row 1 starts with a flat pixel and is read flat from there.
  Bytes pixels = {2, 2, 0, 8, 136, 10, 8, 0, 1, 2, 3, 4, 5, 6, 7, 136, 0, 136, 137};
  // The first pixel of this row is 0, 0, 0, 136. It does not begin with the 2, 2 that marks a
  // run-length scanline, so the eight pixels are taken as plain groups of four bytes.
  for (int x = 0; x < 8; ++x) pixels = pixels + Bytes{static_cast<uint8_t>(x), 0, 0, 136};
  RecordingSink sink;
  ASSERT_EQ(text(LoadHDRFile(put("r.hdr", textBytes("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +X 8\n") + pixels)
                                 .c_str(),
                             &sink, nullptr)),
            "No error");
  // Red 10 with exponent 137 is 10 * 2 = 20. At x = 7 the verbatim green value 7 becomes 14.
  EXPECT_EQ(sink.floats[std::make_pair(0, 0)], rgbe(10, 0, 0, 137));
  EXPECT_EQ(sink.floats[std::make_pair(7, 0)], rgbe(10, 7, 0, 137));
  EXPECT_EQ(sink.floats[std::make_pair(0, 1)], rgbe(0, 0, 0, 136));
  EXPECT_EQ(sink.floats[std::make_pair(7, 1)], rgbe(7, 0, 0, 136));
}

TEST_F(ImageReader, HDRFailures) {
  // A valid header for one row of 8 pixels, the width used by the run-length cases.
  const Bytes head = textBytes("#?RADIANCE\n\n-Y 1 +X 8\n");
  struct Case {
    const char* name;
    Bytes file;
    const char* fileResult;
    const char* headerResult;
  };
  // Two results per case because the readers differ: with no size line the file reader gives code
  // 3 and the header reader code 2, and damage in the pixels goes unnoticed by the header reader.
  // In the case with count 137 the run is 137 - 128 = 9 pixels, one more than the row holds.
  const Case cases[] = {
      {"no size line", textBytes("#?RADIANCE\n\nsize\n"), "3: error in file format", "2: error reading file"},
      {"header ends early", textBytes("#?RADIANCE\nFORMAT"), "3: error in file format", "2: error reading file"},
      {"zero width", textBytes("\n-Y 4 +X 0\n"), "3: error in file format", "3: error in file format"},
      {"negative height", textBytes("\n-Y -4 +X 2\n"), "3: error in file format", "3: error in file format"},
      // Padded to the 12 bytes a run-length scanline of 8 takes at least, so that the scanline is decoded.
      {"wrong scanline width", head + Bytes{2, 2, 0, 9} + Bytes(8, 0), "2: error reading file", "No error"},
      {"run past the row", head + Bytes{2, 2, 0, 8, 137, 0} + Bytes(6, 0), "2: error reading file", "No error"},
      {"count 0", head + Bytes{2, 2, 0, 8, 0, 0} + Bytes(6, 0), "2: error reading file", "No error"},
      {"short pixels", head + Bytes{2, 2, 0, 8, 136}, "2: error reading file", "No error"},
  };
  for (const Case& c : cases) {
    RecordingSink sink;
    const std::string path = put("bad.hdr", c.file);
    EXPECT_EQ(text(LoadHDRFile(path.c_str(), &sink, nullptr)), c.fileResult) << c.name;
    ImageFileInfo info;
    EXPECT_EQ(text(LoadHDRHeader(path.c_str(), &info)), c.headerResult) << c.name;
  }
  const std::string missing = root_ + "/none.hdr";
  // The open fails before a sink is needed, so null is enough.
  const ErrorCode error = LoadHDRFile(missing.c_str(), nullptr, nullptr);
  EXPECT_EQ(error.getErrorCode(0), 1);
  EXPECT_STREQ(error.head->where, "LoadHDRFile");
  // The message contains the path, which changes with the temporary directory, so the expected
  // text is put together here.
  EXPECT_EQ(std::string(error.head->message), "Failed to open file " + missing);
}

// Appends the low 16 bits of v, high byte first, for the formats that store numbers that way: SGI,
// PIC and PSD.
void be16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}
void be32(Bytes& b, uint32_t v) {
  be16(b, v >> 16);
  be16(b, v & 0xFFFF);
}

// SGI: 512-byte header; verbatim data is channel after channel, each bottom row first.
Bytes sgi(int storage, int bpc, int x, int y, int z, const Bytes& data) {
  Bytes b;
  be16(b, 474);
  b.push_back(static_cast<uint8_t>(storage));
  b.push_back(static_cast<uint8_t>(bpc));
  be16(b, 3);
  be16(b, static_cast<uint32_t>(x));
  be16(b, static_cast<uint32_t>(y));
  be16(b, static_cast<uint32_t>(z));
  // Zeroes the rest of the header, so that the data starts at byte 512 exactly.
  b.resize(512, 0);
  return b + data;
}

TEST_F(ImageReader, SGIVerbatimRunLengthAndDepths) {
  {
    // 2x2, 3 channels: red rows (bottom first) 1 2 / 3 4, green 5 6 / 7 8, blue 9 10 / 11 12.
    RecordingSink sink;
    ImageFileInfo info;
    const Bytes data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    ASSERT_EQ(text(LoadSGIFile(put("a.sgi", sgi(0, 1, 2, 2, 3, data)).c_str(), &sink, &info)), "No error");
    // Each colour comes from its own plane: the bottom-left pixel takes the first byte of each, 1,
    // 5 and 9. The pixel at (1, 0) takes the last of each, 4, 8 and 12.
    EXPECT_EQ(px(sink, 0, 1), 0xFF010509u);
    EXPECT_EQ(px(sink, 1, 0), 0xFF04080Cu);
    EXPECT_EQ(info.bitsPerPixel, 24);
    EXPECT_EQ(info.channels, 3);
  }
  {
    // Two bytes a channel keep the high byte; one grey channel.
    RecordingSink sink;
    ASSERT_EQ(text(LoadSGIFile(put("b.sgi", sgi(0, 2, 1, 1, 1, {0xAB, 0xCD})).c_str(), &sink, nullptr)), "No error");
    EXPECT_EQ(px(sink, 0, 0), 0xFFABABABu);
  }
  {
    RecordingSink sink;
    ASSERT_EQ(text(LoadSGIFile(put("c.sgi", sgi(0, 1, 1, 1, 2, {7, 8})).c_str(), &sink, nullptr)), "No error");
    EXPECT_EQ(px(sink, 0, 0), 0u);
  }
  {
    // Run-length, 4x1 grey: table at 512 (start 520, length), then a run of 3 of 0x20 and 1 literal 0x30.
    Bytes data;
    // One row of one channel needs one start and one length, 4 bytes each, so the packets begin at
    // 512 + 8 = 520.
    be32(data, 520);
    be32(data, 5);
    // Here a set top bit means literal values, the reverse of TGA, and the count has no 1 added:
    // 0x03 repeats 0x20 three times, 0x81 copies one value and 0x00 ends the row.
    data = data + Bytes{0x03, 0x20, 0x81, 0x30, 0x00};
    RecordingSink sink;
    ASSERT_EQ(text(LoadSGIFile(put("r.sgi", sgi(1, 1, 4, 1, 1, data)).c_str(), &sink, nullptr)), "No error");
    EXPECT_EQ(px(sink, 2, 0), 0xFF202020u);
    EXPECT_EQ(px(sink, 3, 0), 0xFF303030u);
  }
  {
    // No columns: nothing to read or deliver.
    RecordingSink sink;
    ASSERT_EQ(text(LoadSGIFile(put("z.sgi", sgi(0, 1, 0, 2, 3, {})).c_str(), &sink, nullptr)), "No error");
    EXPECT_TRUE(sink.pixels.empty());
  }
  ImageFileInfo wide;
  ASSERT_EQ(text(LoadSGIHeader(put("w.sgi", sgi(0, 1, 40000, 1, 4, {})).c_str(), &wide)), "No error");
  EXPECT_EQ(wide.width, 40000);
  EXPECT_EQ(wide.bitsPerPixel, 32);
}

// With 2 bytes per channel the run-length packets are 16-bit words: a big-endian control word (count in its
// low 7 bits, bit 7 set for literal values) followed by 16-bit values, of which the image keeps the high
// byte.
TEST_F(ImageReader, SGIRunLengthWithTwoBytesPerChannel) {
  // 4x1 grey: the tables at 512 (start 520, length 14), then a run of 3 of 0x2040, 1 literal 0x3050, the end.
  Bytes data;
  be32(data, 520);
  be32(data, 14);
  be16(data, 0x0003);
  be16(data, 0x2040);
  be16(data, 0x0081);
  be16(data, 0x3050);
  be16(data, 0x0000);
  RecordingSink sink;
  ImageFileInfo info;
  ASSERT_EQ(text(LoadSGIFile(put("r16.sgi", sgi(1, 2, 4, 1, 1, data)).c_str(), &sink, &info)), "No error");
  // One channel of two bytes is reported as 16 bits, although only 8 of them reach the pixel.
  EXPECT_EQ(info.bitsPerPixel, 16);
  for (int x = 0; x < 3; ++x) EXPECT_EQ(px(sink, x, 0), 0xFF202020u) << x;
  EXPECT_EQ(px(sink, 3, 0), 0xFF303030u);
}

TEST_F(ImageReader, SGIFailures) {
  // A run of 5 for a row of 4 pixels. The start and length are valid, so the error has to be found
  // while the packets are decoded.
  Bytes runPastRow;
  be32(runPastRow, 520);
  be32(runPastRow, 2);
  runPastRow = runPastRow + Bytes{0x05, 0x20, 0x00};
  Bytes badMagic = sgi(0, 1, 1, 1, 1, {0});
  // The magic number 474 is 0x01DA with the high byte first, so this clears its low byte.
  badMagic[1] = 0;
  struct Case {
    const char* name;
    Bytes file;
    const char* expected;
  };
  const Case cases[] = {
      {"magic", badMagic, "3: error in file format"},
      {"short header", Bytes(100, 0), "3: error in file format"},
      {"run past the row", sgi(1, 1, 4, 1, 1, runPastRow), "2: error reading file"},
      {"short verbatim data", sgi(0, 1, 4, 1, 1, {1, 2}), "2: error reading file"},
  };
  for (const Case& c : cases) {
    RecordingSink sink;
    EXPECT_EQ(text(LoadSGIFile(put("bad.sgi", c.file).c_str(), &sink, nullptr)), c.expected) << c.name;
  }
}

// PIC: magic, "PICT" at 88, width and height at 92, 8 bytes, then packets and data.
Bytes pic(int width, int height, const std::vector<Bytes>& packets, const Bytes& data) {
  // The gaps between the known fields are filled with zeros by resizing to fixed offsets: "PICT"
  // at 88, the size at 92 and the first packet at 104. A packet is four bytes: whether another
  // follows, bits per value, compression type and channel mask.
  Bytes b;
  be32(b, 0x5380F634);
  b.resize(88, 0);
  b = b + textBytes("PICT");
  be16(b, static_cast<uint32_t>(width));
  be16(b, static_cast<uint32_t>(height));
  b.resize(104, 0);
  for (const Bytes& p : packets) b = b + p;
  return b + data;
}

TEST_F(ImageReader, PICPacketsAndRunLengths) {
  {
    // 1x1: a colour packet (chained) and an alpha packet, uncompressed.
    RecordingSink sink;
    ImageFileInfo info;
    // Mask 0xE0 selects red, green and blue, and 0x10 alpha. The first packet takes the bytes 1,
    // 2, 3 and the second takes 4, which gives 0x04010203.
    ASSERT_EQ(text(LoadPICFile(put("a.pic", pic(1, 1, {{1, 8, 0, 0xE0}, {0, 8, 0, 0x10}}, {1, 2, 3, 4})).c_str(),
                               &sink, &info)),
              "No error");
    EXPECT_EQ(px(sink, 0, 0), 0x04010203u);
    EXPECT_EQ(info.channels, 4);
    EXPECT_EQ(info.bitsPerPixel, 32);
    EXPECT_EQ(info.extra, 1);
  }
  {
    // Pure run-length, colour only: alpha stays 0.
    RecordingSink sink;
    // The count 3 is followed by one value for each selected channel, so a single run of 4 bytes
    // fills the row.
    ASSERT_EQ(text(LoadPICFile(put("b.pic", pic(3, 1, {{0, 8, 1, 0xE0}}, {3, 9, 8, 7})).c_str(), &sink, nullptr)),
              "No error");
    EXPECT_EQ(px(sink, 2, 0), 0x00090807u);
  }
  {
    // Mixed run-length, 303 wide: one literal pixel, a repeat of 2 (129 - 127), then the escape with 300.
    RecordingSink sink;
    // The count after the escape is two bytes, high byte first: 0x012C is 300. The row is complete
    // with 1 + 2 + 300 = 303 pixels, so the last run covers x = 3 to 302.
    const Bytes data = {0, 0x11, 129, 0x22, 128, 0x01, 0x2C, 0x33};
    ASSERT_EQ(text(LoadPICFile(put("c.pic", pic(303, 1, {{0, 8, 2, 0x80}}, data)).c_str(), &sink, nullptr)),
              "No error");
    EXPECT_EQ(px(sink, 0, 0), 0x00110000u);
    EXPECT_EQ(px(sink, 1, 0), 0x00220000u);
    EXPECT_EQ(px(sink, 2, 0), 0x00220000u);
    EXPECT_EQ(px(sink, 3, 0), 0x00330000u);
    EXPECT_EQ(px(sink, 302, 0), 0x00330000u);
  }
}

TEST_F(ImageReader, PICFailures) {
  Bytes badMagic = pic(1, 1, {{0, 8, 0, 0x80}}, {1});
  badMagic[0] = 0;
  struct Case {
    const char* name;
    Bytes file;
    const char* expected;
    int frees;
  };
  // frees shows how far a reader got. Only the run past the row fails after the sink has made
  // room, because its two bytes could have filled the row and the count 3 is seen too large only
  // on decoding. In that case the room must be given back exactly once; in the others there is
  // nothing to free.
  const Case cases[] = {
      {"magic", badMagic, "3: error in file format", 0},
      {"size 16", pic(1, 1, {{0, 16, 0, 0x80}}, {1}), "5: format is not supported", 0},
      {"high type bits", pic(1, 1, {{0, 8, 0x10, 0x80}}, {1}), "5: format is not supported", 0},
      {"unknown channel bit", pic(1, 1, {{0, 8, 0, 0x81}}, {1}), "5: format is not supported", 0},
      // Known before the sink makes room: an unknown packet type, and rows the file does not store.
      {"type 3", pic(1, 1, {{0, 8, 3, 0x80}}, {1}), "5: format is not supported", 0},
      {"data ends early", pic(2, 1, {{0, 8, 0, 0x80}}, {1}), "2: error reading file", 0},
      {"run past the row", pic(2, 1, {{0, 8, 1, 0x80}}, {3, 1}), "2: error reading file", 1},
      {"header ends early", pic(1, 1, {}, {}), "2: error reading file", 0},
  };
  for (const Case& c : cases) {
    RecordingSink sink;
    EXPECT_EQ(text(LoadPICFile(put("bad.pic", c.file).c_str(), &sink, nullptr)), c.expected) << c.name;
    EXPECT_EQ(sink.frees, c.frees) << c.name;
  }
}

// DDS: 128-byte start; pixel format at 72.
Bytes dds(uint32_t width, uint32_t height, uint32_t formatFlags, const char* fourCC, uint32_t bits,
          std::vector<uint32_t> masks, const Bytes& data) {
  // Height comes before width in the file, the reverse of the parameters. The pixel format starts
  // at byte 76, which is 72 counted from after the 4-byte magic.
  Bytes b = textBytes("DDS ");
  le32(b, 124);
  le32(b, 0x1007);
  le32(b, height);
  le32(b, width);
  b.resize(76, 0);
  le32(b, 32);
  le32(b, formatFlags);
  // Takes exactly four characters whatever they are, so a numeric code such as "q\0\0\0" keeps its
  // zero bytes. Reading it as an ordinary C string would stop at the first of them.
  b = b + textBytes(std::string(fourCC, 4));
  le32(b, bits);
  // Masks are in the order red, green, blue, alpha; those left out become 0. The vector is a copy,
  // so the caller's list is untouched.
  masks.resize(4, 0);
  for (uint32_t m : masks) le32(b, m);
  b.resize(128, 0);
  return b + data;
}

// The sink is not const because operator[] adds an empty vector for a pixel that was not
// delivered. Such an entry is unequal to any list of four values.
std::vector<float> at(RecordingSink& sink, int x, int y) { return sink.floats[std::make_pair(x, y)]; }

TEST_F(ImageReader, DDSBlockFormats) {
  // DXT1, c0 = white (0xFFFF) > c1 = black: index 3 is (1/3 white), opaque. Pixel 0 index 0, pixel 1 index 3.
  {
    RecordingSink sink;
    Bytes block;
    le16(block, 0xFFFF);
    le16(block, 0x0000);
    // Two bits per pixel, lowest first: 0xC is binary 1100, so pixel 0 has index 0 and pixel 1
    // index 3. Index 3 is (c0 + 2 * c1) / 3, one third of white.
    le32(block, 0x0000000C);
    ASSERT_EQ(text(LoadDDSFile(put("a.dds", dds(2, 1, 4, "DXT1", 0, {}, block)).c_str(), &sink, nullptr)), "No error");
    EXPECT_EQ(at(sink, 0, 0), (std::vector<float>{1, 1, 1, 1}));
    EXPECT_FLOAT_EQ(at(sink, 1, 0)[0], 1.0f / 3.0f);
    EXPECT_EQ(at(sink, 1, 0)[3], 1.0f);
    // The block holds 4x4 pixels, but only the two inside the image may be delivered.
    EXPECT_EQ(sink.floats.size(), 2u);
  }
  {
    // c0 <= c1: index 3 is transparent black.
    RecordingSink sink;
    Bytes block;
    le16(block, 0x0000);
    le16(block, 0xFFFF);
    le32(block, 0x00000003);
    ASSERT_EQ(text(LoadDDSFile(put("b.dds", dds(1, 1, 4, "DXT1", 0, {}, block)).c_str(), &sink, nullptr)), "No error");
    EXPECT_EQ(at(sink, 0, 0), (std::vector<float>{0, 0, 0, 0}));
  }
  {
    // 10x10 from 9 blocks, all colour 0 (black).
    RecordingSink sink;
    // 10 pixels need 3 blocks each way, so 9 blocks of 8 bytes make 72. The outer blocks reach
    // past the image, and their surplus pixels must be dropped to leave 100.
    ASSERT_EQ(text(LoadDDSFile(put("c.dds", dds(10, 10, 4, "DXT1", 0, {}, Bytes(72, 0))).c_str(), &sink, nullptr)),
              "No error");
    EXPECT_EQ(sink.floats.size(), 100u);
  }
  {
    // DXT5: a0 = 255, a1 = 0; pixel 0 index 0 (alpha 1), pixel 1 index 1 (alpha 0), pixel 2 index 2 (6/7).
    RecordingSink sink;
    // Alpha indices take 3 bits each, lowest first. Index 1 for pixel 1 sets bit 3, which is 0x08,
    // and index 2 for pixel 2 sets bit 7, which is 0x80. As a0 > a1, index 2 is (6 * 255 + 1 * 0)
    // / 7.
    Bytes block = {255, 0, 0x08 | 0x80, 0, 0, 0, 0, 0};
    le16(block, 0xFFFF);
    le16(block, 0);
    le32(block, 0);
    ASSERT_EQ(text(LoadDDSFile(put("d.dds", dds(3, 1, 4, "DXT5", 0, {}, block)).c_str(), &sink, nullptr)), "No error");
    EXPECT_EQ(at(sink, 0, 0)[3], 1.0f);
    EXPECT_EQ(at(sink, 1, 0)[3], 0.0f);
    EXPECT_FLOAT_EQ(at(sink, 2, 0)[3], 6.0f / 7.0f);
  }
  {
    // DXT5 with a0 = 0 < a1 = 255: index 6 is 0 and index 7 is 1 (pixels 0 and 1: bits 110 and 111).
    RecordingSink sink;
    // 0x3E is binary 00111110: the lowest three bits are 110, index 6, and the next three are 111,
    // index 7.
    Bytes block = {0, 255, 0x3E, 0, 0, 0, 0, 0};
    le16(block, 0);
    le16(block, 0);
    le32(block, 0);
    ASSERT_EQ(text(LoadDDSFile(put("e.dds", dds(2, 1, 4, "DXT5", 0, {}, block)).c_str(), &sink, nullptr)), "No error");
    EXPECT_EQ(at(sink, 0, 0)[3], 0.0f);
    EXPECT_EQ(at(sink, 1, 0)[3], 1.0f);
  }
  {
    // DXT2, premultiplied: red 8/31 under alpha 5/15 is delivered as 24/31; under alpha 0 as stored.
    RecordingSink sink;
    // Alpha is four bits a pixel, low half first, so pixel 0 has 5 and pixel 1 has 0. The colour
    // word 0x4000 has 8 in its top five bits, which are red.
    Bytes block = {0x05, 0, 0, 0, 0, 0, 0, 0};
    le16(block, 0x4000);
    le16(block, 0);
    le32(block, 0);
    ASSERT_EQ(text(LoadDDSFile(put("f.dds", dds(2, 1, 4, "DXT2", 0, {}, block)).c_str(), &sink, nullptr)), "No error");
    // The premultiplied colour is divided by its alpha: (8/31) / (5/15) = 24/31. Where alpha is 0
    // no division is possible, so the second pixel keeps 8/31.
    EXPECT_NEAR(at(sink, 0, 0)[0], 24.0f / 31.0f, 1e-6);
    EXPECT_FLOAT_EQ(at(sink, 0, 0)[3], 1.0f / 3.0f);
    EXPECT_FLOAT_EQ(at(sink, 1, 0)[0], 8.0f / 31.0f);
    EXPECT_EQ(at(sink, 1, 0)[3], 0.0f);
  }
}

TEST_F(ImageReader, DDSMaskedAndWideFormats) {
  {
    // Luminance 8-bit, mask 0xFF.
    RecordingSink sink;
    ImageFileInfo info;
    ASSERT_EQ(text(LoadDDSFile(put("l.dds", dds(1, 1, 0x20000, "\0\0\0\0", 8, {0xFF}, {51})).c_str(), &sink, &info)),
              "No error");
    for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(at(sink, 0, 0)[c], 51.0f / 255.0f);
    EXPECT_EQ(at(sink, 0, 0)[3], 1.0f);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.bitsPerPixel, 8);
  }
  {
    // 32-bit with 10-bit channels and 2-bit alpha on top: red and blue masks exchanged.
    RecordingSink sink;
    Bytes pixel;
    // Flags 0x41 announce both colour and alpha masks.
    le32(pixel, 0xC00003FFu);  // alpha all set, low 10 bits set
    ASSERT_EQ(text(LoadDDSFile(put("m.dds", dds(1, 1, 0x41, "\0\0\0\0", 32,
                                                 {0x000003FF, 0x000FFC00, 0x3FF00000, 0xC0000000}, pixel))
                                   .c_str(),
                               &sink, nullptr)),
              "No error");
    // The low ten bits are under the first mask, the one for red, yet the full value arrives in
    // blue.
    EXPECT_EQ(at(sink, 0, 0), (std::vector<float>{0, 0, 1, 1}));
  }
  {
    // Half-float RGBA: 1.0 (0x3C00), -2.0 (0xC000), exponent 0 (signed zero), infinity.
    RecordingSink sink;
    Bytes pixel;
    // 0x8001 has exponent 0 and a non-zero fraction. It is delivered as zero with its sign kept,
    // and since -0.0 equals 0.0 the sign needs the signbit check below.
    for (uint32_t h : {0x3C00u, 0xC000u, 0x8001u, 0x7C00u}) le16(pixel, h);
    // The four-character field can also hold a number: 'q' is 113, the code of this half-float
    // format, just as '$' is 36 for the integer one below.
    ASSERT_EQ(text(LoadDDSFile(put("h.dds", dds(1, 1, 4, "q\0\0\0", 0, {}, pixel)).c_str(), &sink, nullptr)),
              "No error");
    const std::vector<float> v = at(sink, 0, 0);
    EXPECT_EQ(v[0], 1.0f);
    EXPECT_EQ(v[1], -2.0f);
    EXPECT_EQ(v[2], 0.0f);
    EXPECT_TRUE(std::signbit(v[2]));
    EXPECT_TRUE(std::isinf(v[3]));
  }
  {
    // 16-bit integer RGBA (36).
    RecordingSink sink;
    Bytes pixel;
    for (uint32_t h : {65535u, 0u, 65535u, 0u}) le16(pixel, h);
    ASSERT_EQ(text(LoadDDSFile(put("i.dds", dds(1, 1, 4, "$\0\0\0", 0, {}, pixel)).c_str(), &sink, nullptr)),
              "No error");
    // 65535 is the largest 16-bit value and is scaled to 1.
    EXPECT_EQ(at(sink, 0, 0), (std::vector<float>{1, 0, 1, 0}));
  }
  ImageFileInfo info;
  // No blocks follow the header, which the header reader accepts; the file reader would refuse the
  // same bytes as too short.
  ASSERT_EQ(text(LoadDDSHeader(put("x.dds", dds(8, 4, 4, "DXT1", 0, {}, {})).c_str(), &info)), "No error");
  EXPECT_EQ(info.width, 8);
  EXPECT_EQ(info.height, 4);
  EXPECT_EQ(info.bitsPerPixel, 0);
  EXPECT_EQ(info.bytesPerPixel, 0);
}

TEST_F(ImageReader, DDSFailures) {
  Bytes badMagic = dds(1, 1, 4, "DXT1", 0, {}, Bytes(8, 0));
  badMagic[0] = 'X';
  struct Case {
    const char* name;
    Bytes file;
    const char* expected;
  };
  // 8x4 pixels are two DXT1 blocks, 16 bytes, of which 8 are stored; here missing data gives code
  // 3, where the TGA and SGI readers give 2. A height of 0x80000000 is negative as a signed 32-bit
  // number. A mask announced by the flags but equal to 0 leaves no bits to scale by, so it is
  // refused.
  const Case cases[] = {
      {"magic", badMagic, "3: error in file format"},
      {"short header", Bytes(60, 0), "3: error in file format"},
      {"short blocks", dds(8, 4, 4, "DXT1", 0, {}, Bytes(8, 0)), "3: error in file format"},
      {"zero width", dds(0, 4, 4, "DXT1", 0, {}, {}), "3: error in file format"},
      {"negative height", dds(4, 0x80000000u, 4, "DXT1", 0, {}, {}), "3: error in file format"},
      {"zero green mask", dds(1, 1, 0x40, "\0\0\0\0", 32, {0xFF, 0, 0xFF0000}, Bytes(4, 0)),
       "3: error in file format"},
      {"zero alpha mask", dds(1, 1, 0x1, "\0\0\0\0", 8, {}, Bytes(1, 0)), "3: error in file format"},
      {"12-bit pixels", dds(1, 1, 0x40, "\0\0\0\0", 12, {1, 2, 4}, Bytes(4, 0)), "5: format is not supported"},
      {"DX10", dds(1, 1, 4, "DX10", 0, {}, Bytes(40, 0)), "5: format is not supported"},
  };
  for (const Case& c : cases) {
    RecordingSink sink;
    EXPECT_EQ(text(LoadDDSFile(put("bad.dds", c.file).c_str(), &sink, nullptr)), c.expected) << c.name;
  }
  // The same refusal by the sink gives code 6 here, while the BMP reader gives 4.
  RecordingSink refusing;
  refusing.allocateResult = 0;
  EXPECT_EQ(text(LoadDDSFile(put("a.dds", dds(1, 1, 4, "DXT1", 0, {}, Bytes(8, 0))).c_str(), &refusing, nullptr)),
            "6: internal error");
}

Bytes psd(int version, int channels, uint32_t height, uint32_t width, int depth, int mode) {
  Bytes b = textBytes("8BPS");
  be16(b, static_cast<uint32_t>(version));
  // The signature and version take 6 bytes; the next 6 are left zero, which puts the channel count
  // at byte 12.
  b.resize(12, 0);
  be16(b, static_cast<uint32_t>(channels));
  be32(b, height);
  be32(b, width);
  be16(b, static_cast<uint32_t>(depth));
  be16(b, static_cast<uint32_t>(mode));
  return b;
}

TEST_F(ImageReader, PSDHeaderChecks) {
  ImageFileInfo info;
  // 30000 is the largest side accepted; 30001 is refused below. The reported format is 4 channels
  // in 32 bits, although the header declares 3 channels of 16 bits each.
  ASSERT_EQ(text(LoadPSDHeader(put("a.psd", psd(1, 3, 20, 30000, 16, 3)).c_str(), &info)), "No error");
  EXPECT_EQ(info.width, 30000);
  EXPECT_EQ(info.height, 20);
  EXPECT_EQ(info.bitsPerPixel, 32);
  EXPECT_EQ(info.channels, 4);
  EXPECT_EQ(info.bytesPerPixel, 4);
  // The far end of several ranges at once: 56 channels, depth 1 and mode 9 all pass, and a null
  // information pointer is allowed.
  EXPECT_EQ(text(LoadPSDHeader(put("b.psd", psd(1, 56, 1, 1, 1, 9)).c_str(), nullptr)), "No error");
  struct Case {
    const char* name;
    Bytes file;
  };
  Bytes signature = psd(1, 3, 1, 1, 8, 3);
  signature[0] = '7';
  // Apart from the ten-byte file, each case changes one field of a valid header, so no other check
  // can be the cause. Modes 5 and 6 lie below the accepted 9, so an upper limit alone is not
  // enough.
  const Case cases[] = {
      {"width 30001", psd(1, 3, 1, 30001, 8, 3)}, {"57 channels", psd(1, 57, 1, 1, 8, 3)},
      {"mode 5", psd(1, 3, 1, 1, 8, 5)},          {"mode 6", psd(1, 3, 1, 1, 8, 6)},
      {"version 2", psd(2, 3, 1, 1, 8, 3)},       {"depth 4", psd(1, 3, 1, 1, 4, 3)},
      {"height 0", psd(1, 3, 0, 1, 8, 3)},        {"signature", signature},
      {"short", Bytes(10, '8')},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text(LoadPSDHeader(put("bad.psd", c.file).c_str(), nullptr)), "3: error in file format") << c.name;
  }
  // A missing file gives the bare code and text, without the function name that the BMP and TGA
  // readers add.
  EXPECT_EQ(text(LoadPSDHeader((root_ + "/none.psd").c_str(), nullptr)), "1: cannot open file");
}

// Sizes a header claims are checked against the bytes stored before the sink is asked to hold the pixels;
// pixels of no bytes at all would let any size be "read" from nothing.
TEST_F(ImageReader, ClaimedSizesMustBeStored) {
  struct Case {
    const char* name;
    ImageFileReader reader;
    const char* extension;
    Bytes file;
    const char* expected;
  };
  // Even at 12 bytes a row, 30,000 rows would need 360,000 bytes; the case below stores 1,200.
  const Bytes hdrHead = textBytes("#?RADIANCE\n\n-Y 30000 +X 30000\n");
  // Several products exceed 32 bits: 40000 * 40000 * 3 is 4,800,000,000, and the masked DDS needs
  // 14,400,000,000. The 4-bit TGA does store all of its 100 * 100 / 2 = 5000 bytes, so it is
  // refused for its depth and not for missing data.
  const Case cases[] = {
      {"TGA verbatim", LoadTGAFile, "tga", tga(2, 40000, 40000, 24, 0, {1, 2, 3}), "2: error reading file"},
      // Each run packet covers at most 128 pixels.
      {"TGA runs", LoadTGAFile, "tga", tga(10, 40000, 40000, 24, 0, {0xFF, 1, 2, 3}), "2: error reading file"},
      {"TGA 4-bit pixels", LoadTGAFile, "tga", tga(2, 100, 100, 4, 0, Bytes(5000, 0)), "3: error in file format"},
      {"SGI verbatim", LoadSGIFile, "sgi", sgi(0, 1, 65535, 65535, 3, Bytes(100, 0)), "2: error reading file"},
      {"SGI run tables", LoadSGIFile, "sgi", sgi(1, 1, 65535, 65535, 3, Bytes(100, 0)), "2: error reading file"},
      {"SGI no channels", LoadSGIFile, "sgi", sgi(0, 1, 65535, 65535, 0, {}), "3: error in file format"},
      {"PIC verbatim", LoadPICFile, "pic", pic(65535, 65535, {{0, 8, 0, 0xE0}}, Bytes(10, 0)),
       "2: error reading file"},
      // One 16-bit run (escape, count, value) fills a row of 65535: six bytes a row.
      {"PIC mixed runs", LoadPICFile, "pic", pic(65535, 65535, {{0, 8, 2, 0xE0}}, Bytes(6 * 100, 0)),
       "2: error reading file"},
      {"PIC no channels", LoadPICFile, "pic", pic(65535, 65535, {{0, 8, 0, 0}}, {}), "3: error in file format"},
      {"HDR", LoadHDRFile, "hdr", hdrHead + Bytes(12 * 100, 0), "2: error reading file"},
      {"DDS blocks", LoadDDSFile, "dds", dds(60000, 60000, 4, "DXT1", 0, {}, Bytes(8, 0)), "3: error in file format"},
      {"DDS masked", LoadDDSFile, "dds", dds(60000, 60000, 0x40, "\0\0\0\0", 32, {0xFF, 0xFF00, 0xFF0000}, Bytes(4, 0)),
       "3: error in file format"},
  };
  for (const Case& c : cases) {
    RecordingSink sink;
    EXPECT_EQ(text(c.reader(put(std::string("claim.") + c.extension, c.file).c_str(), &sink, nullptr)), c.expected)
        << c.name;
    // The error alone is not enough: the reader must reach it before it asks the sink for memory
    // on the word of the header.
    EXPECT_EQ(sink.allocations, 0) << c.name;
  }
  {
    // Exactly the densest storage passes: 100 rows of one 16-bit run each.
    RecordingSink sink;
    Bytes rows;
    // One channel needs escape, two count bytes and one value, 4 bytes for a row of 0x012C = 300
    // pixels. This is the counterpart to the refusals above: a size check that asked for more per
    // row would reject a valid file.
    for (int y = 0; y < 100; ++y) rows = rows + Bytes{128, 0x01, 0x2C, 0x40};
    EXPECT_EQ(text(LoadPICFile(put("dense.pic", pic(300, 100, {{0, 8, 2, 0x80}}, rows)).c_str(), &sink, nullptr)),
              "No error");
    EXPECT_EQ(px(sink, 299, 99), 0x00400000u);
  }
}

}  // namespace
}  // namespace LmUtils
