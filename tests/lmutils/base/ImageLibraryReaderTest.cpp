// PNG and JPEG readers, on files written by the libraries' own writers.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "lmutils/base/image/ImageReader.h"

namespace LmUtils {
namespace {

namespace fs = std::filesystem;

std::string text(const ErrorCode& error) {
  CharString s = error.toString();
  return s.ptr() != nullptr ? s.ptr() : "No error";
}

class Sink : public ImageSink {
 public:
  void setResolution(int w, int h) override {
    width = w;
    height = h;
  }
  int allocate() override { return allocateResult; }
  void freeMem() override {}
  void setPixel(int x, int y, uint32_t color) override { pixels[{x, y}] = color; }
  void setPixelFloat(int x, int y, const float* rgba) override {
    floats[{x, y}] = {rgba[0], rgba[1], rgba[2], rgba[3]};
  }
  int width = -1;
  int height = -1;
  int allocateResult = 1;
  std::map<std::pair<int, int>, uint32_t> pixels;
  std::map<std::pair<int, int>, std::vector<float>> floats;
};

class LibraryReader : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kyx-imagelib-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }

  // rows: packed samples as libpng expects them for the depth (big-endian for 16 bits).
  std::string writePNG(const std::string& name, int width, int height, int depth, int colourType,
                       const std::vector<std::vector<png_byte>>& rows, const std::vector<png_color>& palette = {}) {
    const std::string path = root_ + "/" + name;
    FILE* file = fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), depth, colourType,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    png_write_info(png, info);
    for (const auto& row : rows) png_write_row(png, row.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    fclose(file);
    return path;
  }

  std::string writeJPEG(const std::string& name, int width, int height, int components, J_COLOR_SPACE space,
                        const std::vector<JSAMPLE>& samples) {
    const std::string path = root_ + "/" + name;
    FILE* file = fopen(path.c_str(), "wb");
    jpeg_compress_struct jpeg;
    jpeg_error_mgr errors;
    jpeg.err = jpeg_std_error(&errors);
    jpeg_create_compress(&jpeg);
    jpeg_stdio_dest(&jpeg, file);
    jpeg.image_width = static_cast<JDIMENSION>(width);
    jpeg.image_height = static_cast<JDIMENSION>(height);
    jpeg.input_components = components;
    jpeg.in_color_space = space;
    jpeg_set_defaults(&jpeg);
    jpeg_set_quality(&jpeg, 100, TRUE);
    jpeg_start_compress(&jpeg, TRUE);
    for (int y = 0; y < height; ++y) {
      JSAMPROW row = const_cast<JSAMPLE*>(&samples[static_cast<size_t>(y) * width * components]);
      jpeg_write_scanlines(&jpeg, &row, 1);
    }
    jpeg_finish_compress(&jpeg);
    jpeg_destroy_compress(&jpeg);
    fclose(file);
    return path;
  }

  std::string put(const std::string& name, const std::string& bytes) {
    const std::string path = root_ + "/" + name;
    FILE* file = fopen(path.c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), file);
    fclose(file);
    return path;
  }

  std::string root_;
};

TEST_F(LibraryReader, PNGEightBitLayouts) {
  struct Case {
    int colourType;
    std::vector<png_byte> row;
    uint32_t first;
    int channels;
  };
  const Case cases[] = {
      {PNG_COLOR_TYPE_GRAY, {0x40, 0x80}, 0xFF404040u, 1},
      {PNG_COLOR_TYPE_GRAY_ALPHA, {0x40, 0x11, 0x80, 0x22}, 0x11404040u, 2},
      {PNG_COLOR_TYPE_RGB, {1, 2, 3, 4, 5, 6}, 0xFF010203u, 3},
      {PNG_COLOR_TYPE_RGB_ALPHA, {1, 2, 3, 4, 5, 6, 7, 8}, 0x04010203u, 4},
  };
  for (const Case& c : cases) {
    const std::string path = writePNG("a.png", 2, 1, 8, c.colourType, {c.row});
    Sink sink;
    ImageFileInfo info;
    ASSERT_EQ(text(LoadPNGFile(path.c_str(), &sink, &info)), "No error") << c.channels;
    EXPECT_EQ(sink.width, 2);
    EXPECT_EQ(sink.pixels[std::make_pair(0, 0)], c.first) << c.channels;
    EXPECT_EQ(info.channels, c.channels);
    EXPECT_EQ(info.bitsPerPixel, 8 * c.channels);
    EXPECT_EQ(info.bytesPerPixel, c.channels);
    ImageFileInfo header;
    ASSERT_EQ(text(LoadPNGHeader(path.c_str(), &header)), "No error");
    EXPECT_EQ(header.bitsPerPixel, 8 * c.channels);
  }
}

TEST_F(LibraryReader, PNGPaletteOneBitAndSixteenBit) {
  {
    const std::string path =
        writePNG("p.png", 2, 1, 8, PNG_COLOR_TYPE_PALETTE, {{1, 0}}, {{10, 20, 30}, {40, 50, 60}});
    Sink sink;
    ASSERT_EQ(text(LoadPNGFile(path.c_str(), &sink, nullptr)), "No error");
    EXPECT_EQ(sink.pixels[std::make_pair(0, 0)], 0xFF28323Cu);
    EXPECT_EQ(sink.pixels[std::make_pair(1, 0)], 0xFF0A141Eu);
    EXPECT_EQ(text(LoadPNGHeader(path.c_str(), nullptr)), "5: format is not supported");
  }
  {
    // 1-bit grey 0b10...: expanded to 8 bits (1 becomes 255).
    const std::string path = writePNG("g.png", 2, 1, 1, PNG_COLOR_TYPE_GRAY, {{0x80}});
    Sink sink;
    ImageFileInfo info;
    ASSERT_EQ(text(LoadPNGFile(path.c_str(), &sink, &info)), "No error");
    EXPECT_EQ(sink.pixels[std::make_pair(0, 0)], 0xFFFFFFFFu);
    EXPECT_EQ(sink.pixels[std::make_pair(1, 0)], 0xFF000000u);
    EXPECT_EQ(info.bitsPerPixel, 8);
    ASSERT_EQ(text(LoadPNGHeader(path.c_str(), &info)), "No error");
    EXPECT_EQ(info.bitsPerPixel, 1);
  }
  {
    const std::string path = writePNG("w.png", 1, 1, 16, PNG_COLOR_TYPE_RGB, {{0xFF, 0xFF, 0, 0, 0x80, 0}});
    Sink sink;
    ImageFileInfo info;
    ASSERT_EQ(text(LoadPNGFile(path.c_str(), &sink, &info)), "No error");
    const std::vector<float> v = sink.floats[std::make_pair(0, 0)];
    EXPECT_EQ(v[0], 65535.0f * (1.0f / 65535.0f));
    EXPECT_EQ(v[1], 0.0f);
    EXPECT_FLOAT_EQ(v[2], 32768.0f / 65535.0f);
    EXPECT_EQ(v[3], 1.0f);
    EXPECT_EQ(info.bitsPerPixel, 48);
    EXPECT_EQ(info.bytesPerPixel, 6);
  }
}

TEST_F(LibraryReader, PNGFailures) {
  Sink sink;
  EXPECT_EQ(text(LoadPNGFile(put("e.png", "").c_str(), &sink, nullptr)), "3: error in file format");
  EXPECT_EQ(text(LoadPNGHeader(put("e.png", "").c_str(), nullptr)), "3: error in file format");
  // A signature followed by nothing: libpng's own report, code 6.
  const ErrorCode truncated = LoadPNGFile(put("t.png", "\x89PNG\r\n\x1a\n").c_str(), &sink, nullptr);
  EXPECT_EQ(truncated.getErrorCode(0), 6);
  EXPECT_EQ(truncated.head->where, nullptr);
  Sink refusing;
  refusing.allocateResult = 0;
  EXPECT_EQ(text(LoadPNGFile(writePNG("a.png", 1, 1, 8, PNG_COLOR_TYPE_GRAY, {{1}}).c_str(), &refusing, nullptr)),
            "4: cannot allocate memory");
}

TEST_F(LibraryReader, JPEGGreyColourAndCMYK) {
  {
    // Flat grey 8x8 at full quality stays exact.
    const std::string path = writeJPEG("g.jpg", 8, 8, 1, JCS_GRAYSCALE, std::vector<JSAMPLE>(64, 100));
    Sink sink;
    ImageFileInfo info;
    ASSERT_EQ(text(LoadJPGFile(path.c_str(), &sink, &info)), "No error");
    EXPECT_EQ(sink.pixels[std::make_pair(7, 7)], 0xFF646464u);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.bitsPerPixel, 8);
    EXPECT_EQ(info.bytesPerPixel, 4);
    ASSERT_EQ(text(LoadJPGHeader(path.c_str(), &info)), "No error");
    EXPECT_EQ(info.width, 8);
    EXPECT_EQ(info.channels, 4);
    EXPECT_EQ(info.bitsPerPixel, 128);
    EXPECT_EQ(info.bytesPerPixel, 16);
  }
  {
    std::vector<JSAMPLE> samples;
    for (int i = 0; i < 64; ++i) samples.insert(samples.end(), {10, 20, 30, 40});
    const std::string path = writeJPEG("c.jpg", 8, 8, 4, JCS_CMYK, samples);
    Sink sink;
    ImageFileInfo info;
    ASSERT_EQ(text(LoadJPGFile(path.c_str(), &sink, &info)), "No error");
    const uint32_t p = sink.pixels[std::make_pair(3, 3)];
    // The fourth component is the alpha; lossy coding may move a sample by one.
    EXPECT_NEAR(static_cast<int>(p >> 24), 40, 1);
    EXPECT_NEAR(static_cast<int>((p >> 16) & 0xFF), 10, 1);
    EXPECT_EQ(info.channels, 4);
  }
}

TEST_F(LibraryReader, JPEGFailures) {
  Sink sink;
  EXPECT_EQ(text(LoadJPGFile(put("e.jpg", "").c_str(), &sink, nullptr)), "3: error in file format");
  EXPECT_EQ(text(LoadJPGHeader(put("e.jpg", "").c_str(), nullptr)), "3: error in file format");
  EXPECT_EQ(text(LoadJPGFile(put("n.jpg", "not a jpeg at all").c_str(), &sink, nullptr)), "3: error in file format");
  Sink refusing;
  refusing.allocateResult = 0;
  const ErrorCode error =
      LoadJPGFile(writeJPEG("g.jpg", 8, 8, 1, JCS_GRAYSCALE, std::vector<JSAMPLE>(64, 1)).c_str(), &refusing, nullptr);
  EXPECT_EQ(error.getErrorCode(0), 4);
  EXPECT_STREQ(error.head->message, "");
}

}  // namespace
}  // namespace LmUtils
