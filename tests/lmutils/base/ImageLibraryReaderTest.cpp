// PNG and JPEG readers, on files written by the libraries' own writers.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>
#include <ImfStringAttribute.h>
#include <png.h>
#include <tiffio.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "lmutils/base/image/ImageReader.h"
#include "tests/lmutils/base/ErrorText.h"

namespace LmUtils {
namespace {

namespace fs = std::filesystem;

using LmUtilsTest::text;

// Records what a reader delivers so that a test can inspect it afterwards. Integer and float
// pixels go into separate maps, so a test also sees which of the two setters was used. Looking up
// a coordinate that was not delivered through operator[] adds an entry, 0 or an empty vector, so
// the size checks come before any such lookup.
class Sink : public ImageSink {
 public:
  void setResolution(int w, int h) override {
    width = w;
    height = h;
  }
  // Returns allocateResult, which a test sets to 0 to play a sink that refuses memory; the readers
  // then report code 4. Counting the calls lets a test prove that a file was rejected before the
  // sink was asked for anything.
  int allocate() override {
    ++allocations;
    return allocateResult;
  }
  void freeMem() override {}
  // The colour is packed as 0xAARRGGBB, as the expected values below show: 0x04010203 is alpha 4,
  // red 1, green 2, blue 3.
  void setPixel(int x, int y, uint32_t color) override { pixels[{x, y}] = color; }
  void setPixelFloat(int x, int y, const float* rgba) override {
    // The four values are copied, so the record does not depend on the reader's buffer after the
    // call.
    floats[{x, y}] = {rgba[0], rgba[1], rgba[2], rgba[3]};
  }
  // Starts at -1, a size no image has, so that a reader which skips setResolution cannot pass a
  // width check.
  int width = -1;
  int height = -1;
  int allocateResult = 1;
  int allocations = 0;
  std::map<std::pair<int, int>, uint32_t> pixels;
  std::map<std::pair<int, int>, std::vector<float>> floats;
};

// Gives each test its own temporary directory and the writers that fill it. Each writer returns
// the full path of its file, ready to hand to a loader, and a name used twice in one test
// overwrites the earlier file, which the loops over cases rely on.
class LibraryReader : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the pattern has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/kyx-imagelib-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  // Removes the directory with everything in it, so tests need not delete the files they write.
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
    // The palette has to be set before png_write_info, which writes the chunks that precede the
    // image data.
    if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    png_write_info(png, info);
    // One vector per image row, each holding (width * depth * channels + 7) / 8 bytes: two 1-bit
    // grey pixels fit in the single byte 0x80, one 16-bit RGB pixel takes six bytes. The caller
    // passes exactly height rows.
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
    // The error manager is attached before jpeg_create_compress, because creating the object can
    // already report an error through it.
    jpeg.err = jpeg_std_error(&errors);
    jpeg_create_compress(&jpeg);
    jpeg_stdio_dest(&jpeg, file);
    jpeg.image_width = static_cast<JDIMENSION>(width);
    jpeg.image_height = static_cast<JDIMENSION>(height);
    jpeg.input_components = components;
    jpeg.in_color_space = space;
    // The defaults are derived from in_color_space, so that field must be set first. They also
    // install a default quality, so jpeg_set_quality has to come after them or it would be
    // overwritten.
    jpeg_set_defaults(&jpeg);
    jpeg_set_quality(&jpeg, 100, TRUE);
    jpeg_start_compress(&jpeg, TRUE);
    for (int y = 0; y < height; ++y) {
      // The samples are interleaved and rows follow each other without padding, so row y starts at
      // y * width * components. The const_cast is needed only because libjpeg's row type is not
      // const; the compressor reads from it.
      JSAMPROW row = const_cast<JSAMPLE*>(&samples[static_cast<size_t>(y) * width * components]);
      jpeg_write_scanlines(&jpeg, &row, 1);
    }
    jpeg_finish_compress(&jpeg);
    jpeg_destroy_compress(&jpeg);
    fclose(file);
    return path;
  }

  // Striped, one strip per row unless rowsPerStrip says otherwise; tiled when tile is not 0.
  std::string writeTIFF(const std::string& name, uint32_t width, uint32_t height, uint16_t bits, uint16_t samples,
                        uint16_t photometric, const std::vector<uint8_t>& data, uint16_t sampleFormat = 1,
                        uint16_t orientation = 1, uint32_t tile = 0, const char* description = nullptr,
                        const std::vector<uint16_t>& colourMap = {}) {
    // Tags are set before any image data is written, since libtiff works out strip, tile and
    // scanline sizes from them. Samples are interleaved and handed over in the host's byte order.
    const std::string path = root_ + "/" + name;
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, sampleFormat);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, orientation);
    if (description != nullptr) TIFFSetField(tiff, TIFFTAG_IMAGEDESCRIPTION, description);
    if (!colourMap.empty()) {
      // The map holds all reds, then all greens, then all blues, so 48 entries give n = 16.
      // libtiff copies 2^bits entries from each of the three pointers, which is why the bits per
      // sample are set earlier and why the map must hold 3 * 2^bits values.
      const size_t n = colourMap.size() / 3;
      TIFFSetField(tiff, TIFFTAG_COLORMAP, colourMap.data(), colourMap.data() + n, colourMap.data() + 2 * n);
    }
    // Rows are padded to whole bytes: two 4-bit samples take (2 * 4 + 7) / 8 = 1 byte and one
    // 17-bit sample takes 3. The caller's data must use the same row length.
    const size_t rowBytes = (static_cast<size_t>(width) * bits * samples + 7) / 8;
    if (tile != 0) {
      TIFFSetField(tiff, TIFFTAG_TILEWIDTH, tile);
      TIFFSetField(tiff, TIFFTAG_TILELENGTH, tile);
      // Tiles are filled pixel by pixel, so a tiled image needs pixels of whole bytes; a 4-bit
      // sample would come out as 0 bytes here.
      const size_t pixelBytes = bits * samples / 8;
      // The tile size is known only once the tile width and length tags above have been set.
      std::vector<uint8_t> buffer(static_cast<size_t>(TIFFTileSize(tiff)));
      for (uint32_t ty = 0; ty < height; ty += tile) {
        for (uint32_t tx = 0; tx < width; tx += tile) {
          // The buffer is reused, so it is cleared to keep the previous tile's pixels out of the
          // padding. For a 20x17 image in tiles of 16 the last tile, at (16, 16), holds just 4
          // columns of 1 row and the rest stays zero.
          std::fill(buffer.begin(), buffer.end(), 0);
          for (uint32_t y = 0; y < tile && ty + y < height; ++y) {
            for (uint32_t x = 0; x < tile && tx + x < width; ++x) {
              memcpy(&buffer[(y * tile + x) * pixelBytes], &data[(ty + y) * rowBytes + (tx + x) * pixelBytes],
                     pixelBytes);
            }
          }
          TIFFWriteTile(tiff, buffer.data(), tx, ty, 0, 0);
        }
      }
    } else {
      TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 1u);
      for (uint32_t y = 0; y < height; ++y) {
        TIFFWriteScanline(tiff, const_cast<uint8_t*>(&data[y * rowBytes]), y, 0);
      }
    }
    TIFFClose(tiff);
    return path;
  }

  // One row-major float plane per named channel, over the given data window.
  std::string writeEXR(const std::string& name, const Imath::Box2i& window,
                       const std::vector<std::pair<std::string, std::vector<float>>>& channels,
                       Imf::PixelType type = Imf::FLOAT, const char* comments = nullptr) {
    const std::string path = root_ + "/" + name;
    // The display window and the data window are the same here, so a window off the origin moves
    // both.
    Imf::Header header(window, window);
    for (const auto& channel : channels) header.channels().insert(channel.first, Imf::Channel(type));
    if (comments != nullptr) header.insert("comments", Imf::StringAttribute(comments));
    const int width = window.max.x - window.min.x + 1;
    Imf::FrameBuffer frame;
    // The frame buffer stores pointers and not samples, so the converted values must stay alive
    // until writePixels. Hence this vector sits outside the loop that fills it.
    std::vector<std::vector<half>> halves;
    halves.reserve(channels.size());
    for (const auto& channel : channels) {
      char* start = reinterpret_cast<char*>(const_cast<float*>(channel.second.data()));
      size_t size = 4;
      if (type == Imf::HALF) {
        // Converts each float to a half. The slice then steps by 2 bytes per sample instead of 4.
        halves.emplace_back(channel.second.begin(), channel.second.end());
        start = reinterpret_cast<char*>(halves.back().data());
        size = 2;
      }
      // OpenEXR finds a sample at base + x * xStride + y * yStride using absolute window
      // coordinates, so the base is moved back by the window's origin. For a window from (3, 5) to
      // (4, 6) with floats, width is 2 and the shift is (5 * 2 + 3) * 4 = 52 bytes; pixel (3, 5)
      // adds 3 * 4 + 5 * 8 = 52 and lands on the first value.
      char* base = start - (static_cast<ptrdiff_t>(window.min.y) * width + window.min.x) * static_cast<ptrdiff_t>(size);
      frame.insert(channel.first, Imf::Slice(type, base, size, static_cast<size_t>(width) * size));
    }
    Imf::OutputFile file(path.c_str(), header);
    file.setFrameBuffer(frame);
    // The argument is a count of scanlines and the window's maximum is inclusive, hence the + 1.
    file.writePixels(window.max.y - window.min.y + 1);
    return path;
  }

  // Writes the bytes unchanged, embedded zeros included, because the length comes from the string
  // and not from a terminator. An empty string gives a file of zero length, which the failure
  // tests use.
  std::string put(const std::string& name, const std::string& bytes) {
    const std::string path = root_ + "/" + name;
    FILE* file = fopen(path.c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), file);
    fclose(file);
    return path;
  }

  std::string root_;
};

// Runs the four 8-bit layouts through both loaders. Grey is repeated into red, green and blue, and
// a layout without alpha gets 0xFF: grey 0x40 becomes 0xFF404040, while grey 0x40 with alpha 0x11
// becomes 0x11404040.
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
    // The error is compared as text, so a failure prints the reader's own message; the channel
    // count then names the case.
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

// Covers the PNG kinds whose stored samples differ from what is delivered: palette indices are
// looked up, one bit is widened to eight, and 16-bit samples arrive as floats.
TEST_F(LibraryReader, PNGPaletteOneBitAndSixteenBit) {
  {
    const std::string path =
        writePNG("p.png", 2, 1, 8, PNG_COLOR_TYPE_PALETTE, {{1, 0}}, {{10, 20, 30}, {40, 50, 60}});
    Sink sink;
    ASSERT_EQ(text(LoadPNGFile(path.c_str(), &sink, nullptr)), "No error");
    // Index 1 comes first in the row, so the first pixel is the second palette entry: 40, 50, 60
    // is 0x28, 0x32, 0x3C.
    EXPECT_EQ(sink.pixels[std::make_pair(0, 0)], 0xFF28323Cu);
    EXPECT_EQ(sink.pixels[std::make_pair(1, 0)], 0xFF0A141Eu);
    // The header loader refuses a palette image that the full loader has just expanded, so a
    // caller cannot take a header error to mean that the file will not load.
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
    // The full loader describes the pixels after expansion, 8 bits, whereas the header loader
    // below gives the stored depth of 1 bit for the same file.
    EXPECT_EQ(info.bitsPerPixel, 8);
    ASSERT_EQ(text(LoadPNGHeader(path.c_str(), &info)), "No error");
    EXPECT_EQ(info.bitsPerPixel, 1);
  }
  {
    const std::string path = writePNG("w.png", 1, 1, 16, PNG_COLOR_TYPE_RGB, {{0xFF, 0xFF, 0, 0, 0x80, 0}});
    Sink sink;
    ImageFileInfo info;
    ASSERT_EQ(text(LoadPNGFile(path.c_str(), &sink, &info)), "No error");
    // Samples of 16 bits reach the sink through setPixelFloat. The big-endian pairs in the row are
    // 0xFFFF, 0 and 0x8000, which is 32768, and the absent alpha becomes 1.
    const std::vector<float> v = sink.floats[std::make_pair(0, 0)];
    // The comparison is exact, so the expected value is spelled as a product with the rounded
    // reciprocal and goes through the same float rounding, without assuming that the result is
    // precisely 1.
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
  // With no bytes to check, the reader answers with its own code 3; the truncated file below gets
  // past the signature and fails inside libpng instead.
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

// Checks exact grey output, the CMYK layout, and how the figures from the full and the header
// loader differ for one file.
TEST_F(LibraryReader, JPEGGreyColourAndCMYK) {
  {
    // Flat grey 8x8 at full quality stays exact.
    const std::string path = writeJPEG("g.jpg", 8, 8, 1, JCS_GRAYSCALE, std::vector<JSAMPLE>(64, 100));
    Sink sink;
    ImageFileInfo info;
    ASSERT_EQ(text(LoadJPGFile(path.c_str(), &sink, &info)), "No error");
    // Every sample is 100, or 0x64. Each 8x8 block then has just one nonzero coefficient, (100 -
    // 128) * 8 = -224, and quality 100 quantises in steps of 1, so nothing is lost.
    EXPECT_EQ(sink.pixels[std::make_pair(7, 7)], 0xFF646464u);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.bitsPerPixel, 8);
    EXPECT_EQ(info.bytesPerPixel, 4);
    ASSERT_EQ(text(LoadJPGHeader(path.c_str(), &info)), "No error");
    EXPECT_EQ(info.width, 8);
    // For the same grey file the header loader reports 4 channels and 16 bytes per pixel, where
    // the full loader reported 1 and 4. The same info object is refilled, so these values come
    // from the second call.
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
    // The four components are packed with the fourth in the top byte and the first below it, so
    // 10, 20, 30, 40 is expected near 0x280A141E.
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
  // The text does not begin with a JPEG marker and gets the same code as an empty file.
  EXPECT_EQ(text(LoadJPGFile(put("n.jpg", "not a jpeg at all").c_str(), &sink, nullptr)), "3: error in file format");
  Sink refusing;
  refusing.allocateResult = 0;
  const ErrorCode error =
      LoadJPGFile(writeJPEG("g.jpg", 8, 8, 1, JCS_GRAYSCALE, std::vector<JSAMPLE>(64, 1)).c_str(), &refusing, nullptr);
  // A refused allocation carries code 4 with an empty message here, unlike the PNG reader's, so
  // code and message are checked apart instead of through text().
  EXPECT_EQ(error.getErrorCode(0), 4);
  EXPECT_STREQ(error.head->message, "");
}

// Turns 16-bit values into the byte vector writeTIFF takes, low byte first: 0x1234 becomes 0x34,
// 0x12. libtiff wants samples in host order, so this matches a little-endian host.
std::vector<uint8_t> u16(std::initializer_list<uint16_t> values) {
  std::vector<uint8_t> bytes;
  for (uint16_t v : values) {
    bytes.push_back(static_cast<uint8_t>(v));
    bytes.push_back(static_cast<uint8_t>(v >> 8));
  }
  return bytes;
}

// Goes through sample types and layouts whose values arrive as floats: integers scaled to their
// range, float samples unchanged, and in each case four components per pixel with alpha 1 where
// the file has none.
TEST_F(LibraryReader, TIFFDirectLayouts) {
  {
    // 16-bit grey, white is zero: 0 is white and 65535 black.
    Sink sink;
    ImageFileInfo info;
    const std::string path = writeTIFF("g.tif", 2, 1, 16, 1, PHOTOMETRIC_MINISWHITE, u16({0, 65535}));
    ASSERT_EQ(text(LoadTIFFile(path.c_str(), &sink, &info)), "No error");
    EXPECT_EQ(sink.floats[std::make_pair(0, 0)], (std::vector<float>{1, 1, 1, 1}));
    EXPECT_EQ(sink.floats[std::make_pair(1, 0)], (std::vector<float>{0, 0, 0, 1}));
    EXPECT_EQ(info.bitsPerPixel, 16);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.bytesPerPixel, 2);
    EXPECT_EQ(info.extra, 1);
    // The reported format is 0 for unsigned, 1 for signed and 2 for float samples, one less than
    // the value of the TIFF tag for the same kind.
    EXPECT_EQ(info.sampleFormat, 0);
  }
  {
    // Signed 8-bit RGB: -128 and -127 are both -1, 127 is 1.
    Sink sink;
    ImageFileInfo info;
    const std::string path = writeTIFF("s.tif", 1, 1, 8, 3, PHOTOMETRIC_RGB, {0x80, 0x81, 0x7F}, SAMPLEFORMAT_INT);
    ASSERT_EQ(text(LoadTIFFile(path.c_str(), &sink, &info)), "No error");
    // Signed samples are scaled so that 127 is 1. On that scale -128 would be about -1.008, so the
    // result is held at -1.
    EXPECT_EQ(sink.floats[std::make_pair(0, 0)], (std::vector<float>{-1, -1, 1, 1}));
    EXPECT_EQ(info.sampleFormat, 1);
  }
  {
    // Orientation 3: the first decoded pixel lands at (W - 1, H - 1).
    Sink sink;
    const std::string path = writeTIFF("o.tif", 2, 2, 8, 1, PHOTOMETRIC_MINISBLACK, {255, 0, 0, 0}, 1, 3);
    ASSERT_EQ(text(LoadTIFFile(path.c_str(), &sink, nullptr)), "No error");
    EXPECT_EQ(sink.floats[std::make_pair(1, 1)][0], 1.0f);
    EXPECT_EQ(sink.floats[std::make_pair(0, 0)][0], 0.0f);
  }
  {
    // 20x17 in 16x16 tiles: the edge tiles' outer parts are dropped.
    std::vector<uint8_t> data(20 * 17);
    // The period of 251 divides neither the row length nor the tile size, so a row or tile put in
    // the wrong place shows up as a wrong value.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i % 251);
    Sink sink;
    const std::string path = writeTIFF("t.tif", 20, 17, 8, 1, PHOTOMETRIC_MINISBLACK, data, 1, 1, 16);
    ASSERT_EQ(text(LoadTIFFile(path.c_str(), &sink, nullptr)), "No error");
    // The map has one entry per distinct coordinate, so the count is 340 only if no pixel is
    // missing and none lies outside the image.
    EXPECT_EQ(sink.floats.size(), 20u * 17u);
    // Pixel (19, 16) is in the last tile, at column 3 of its first row. Its index is 16 * 20 + 19
    // = 339, and 339 % 251 = 88, so the value is 88 / 255.
    EXPECT_FLOAT_EQ(sink.floats[std::make_pair(19, 16)][0], static_cast<float>((16 * 20 + 19) % 251) / 255.0f);
  }
  {
    // 4-bit palette.
    std::vector<uint16_t> map(48, 0);
    map[1] = 65535;        // red of entry 1
    map[16 + 2] = 65535;   // green of entry 2
    Sink sink;
    const std::string path = writeTIFF("p.tif", 2, 1, 4, 1, PHOTOMETRIC_PALETTE, {0x12}, 1, 1, 0, nullptr, map);
    ASSERT_EQ(text(LoadTIFFile(path.c_str(), &sink, nullptr)), "No error");
    EXPECT_EQ(sink.floats[std::make_pair(0, 0)], (std::vector<float>{1, 0, 0, 1}));
    EXPECT_EQ(sink.floats[std::make_pair(1, 0)], (std::vector<float>{0, 1, 0, 1}));
  }
  {
    // 32-bit float RGB.
    std::vector<uint8_t> data(12);
    const float values[3] = {0.5f, -2.0f, 8.0f};
    // Copies the floats in host order. The values include a negative one and one above 1 to show
    // that float samples are neither scaled nor clamped.
    memcpy(data.data(), values, 12);
    Sink sink;
    ImageFileInfo info;
    const std::string path = writeTIFF("f.tif", 1, 1, 32, 3, PHOTOMETRIC_RGB, data, SAMPLEFORMAT_IEEEFP);
    ASSERT_EQ(text(LoadTIFFile(path.c_str(), &sink, &info)), "No error");
    EXPECT_EQ(sink.floats[std::make_pair(0, 0)], (std::vector<float>{0.5f, -2.0f, 8.0f, 1.0f}));
    EXPECT_EQ(info.sampleFormat, 2);
  }
}

// LogL and LogLuv files written by libtiff from floats (SGI log compression): the reader asks libtiff for
// floats again, and gets one Y, or X, Y and Z, per pixel.
TEST_F(LibraryReader, TIFFLogLAndLogLuvFromLibtiff) {
  // Writes a single-row file whose width is row.size() / samples. The row is taken by value
  // because TIFFWriteScanline wants a non-const buffer.
  auto writeLog = [&](const std::string& name, uint16_t photometric, uint16_t samples,
                      std::vector<float> row) {
    const std::string path = root_ + "/" + name;
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    // A googletest ASSERT returns without a value and cannot be used in a lambda that returns a
    // path, so an EXPECT is paired with an explicit return.
    EXPECT_NE(tiff, nullptr);
    if (tiff == nullptr) return path;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(row.size() / samples));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 1u);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 1u);
    // The codec's pseudo-tag exists once the compression is set; it makes the samples 32-bit floats.
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_SGILOG);
    TIFFSetField(tiff, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_FLOAT);
    // Checking the result here makes an encoding failure show up at the writer instead of later as
    // a puzzling reader error.
    EXPECT_EQ(TIFFWriteScanline(tiff, row.data(), 0, 0), 1);
    TIFFClose(tiff);
    return path;
  };
  {
    Sink sink;
    ImageFileInfo info;
    const std::string path = writeLog("l.tif", PHOTOMETRIC_LOGL, 1, {0.0999f, 2.5f});
    ASSERT_EQ(text(LoadTIFFile(path.c_str(), &sink, &info)), "No error");
    EXPECT_EQ(info.bitsPerPixel, 32);
    EXPECT_EQ(info.sampleFormat, 2);
    // Each factor is the sum of one row of the colour matrix used further down, for example
    // 2.5656195 - 1.1669891 - 0.39851087 = 1.0001194. A lone Y therefore behaves like X = Y = Z,
    // giving a grey whose components differ slightly.
    const float factors[3] = {1.0001194f, 0.9999869f, 0.9996469f};
    // LogL16 keeps log2 Y in steps of 1/256: a relative error below 0.14 %.
    const float ys[2] = {0.0999f, 2.5f};
    for (int x = 0; x < 2; ++x) {
      const std::vector<float>& rgba = sink.floats[std::make_pair(x, 0)];
      ASSERT_EQ(rgba.size(), 4u);
      // The tolerance is relative to Y, just above the codec's error, so the dark sample is held
      // to the same precision as the bright one.
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(rgba[c], factors[c] * ys[x], 1.5e-3f * ys[x]) << x << " " << c;
      EXPECT_EQ(rgba[3], 1.0f);
    }
    EXPECT_NEAR(sink.floats[std::make_pair(0, 0)][1], 0.0999f, 1e-3f);
    ImageFileInfo header;
    ASSERT_EQ(text(LoadTIFHeader(path.c_str(), &header)), "No error");
    EXPECT_EQ(header.bitsPerPixel, 32);
    EXPECT_EQ(header.sampleFormat, 2);
  }
  {
    Sink sink;
    ImageFileInfo info;
    const float X = 0.3f, Y = 0.25f, Z = 0.4f;
    const std::string path = writeLog("luv.tif", PHOTOMETRIC_LOGLUV, 3, {X, Y, Z});
    ASSERT_EQ(text(LoadTIFFile(path.c_str(), &sink, &info)), "No error");
    EXPECT_EQ(info.bitsPerPixel, 96);
    EXPECT_EQ(info.channels, 3);
    const std::vector<float>& rgba = sink.floats[std::make_pair(0, 0)];
    ASSERT_EQ(rgba.size(), 4u);
    // The colour matrix of the Part taken back to X, Y, Z (its inverse, computed here in double precision):
    // LogLuv32 keeps Y within 0.3 % and the chromaticity within about 1/410 of u' and v'.
    const double m[3][3] = {{2.5656195, -1.1669891, -0.39851087},
                            {-1.0220947, 1.9782606, 0.04382098},
                            {0.074697994, -0.2518506, 1.1767995}};
    // Determinant by expansion along the first row; it divides every entry of the inverse below.
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    double inv[3][3];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        // Entry (i, j) of the inverse is the cofactor of (j, i) over the determinant. Taking the
        // other rows and columns cyclically, modulo 3, builds the alternating sign into the order
        // of the factors, so no separate sign is needed.
        const int a = (j + 1) % 3, b = (j + 2) % 3, c = (i + 1) % 3, d = (i + 2) % 3;
        inv[i][j] = (m[a][c] * m[b][d] - m[a][d] * m[b][c]) / det;
      }
    double xyz[3];
    for (int i = 0; i < 3; ++i) xyz[i] = inv[i][0] * rgba[0] + inv[i][1] * rgba[1] + inv[i][2] * rgba[2];
    // Y gets the tightest bound because the format stores it apart from the chromaticity: 1e-3 of
    // 0.25 is 0.4 %, just over its 0.3 %. X and Z also take on the chromaticity's rounding, so
    // they are allowed three times as much.
    EXPECT_NEAR(xyz[1], Y, 1e-3);
    EXPECT_NEAR(xyz[0], X, 3e-3);
    EXPECT_NEAR(xyz[2], Z, 3e-3);
    EXPECT_EQ(rgba[3], 1.0f);
  }
}

TEST_F(LibraryReader, TIFFRGBAPathHeaderDigestAndFailures) {
  {
    // Grey and alpha goes through libtiff's RGBA conversion; the top row still arrives at y = 0.
    Sink sink;
    const std::string path = writeTIFF("ga.tif", 1, 2, 8, 2, PHOTOMETRIC_MINISBLACK, {255, 255, 0, 255});
    ASSERT_EQ(text(LoadTIFFile(path.c_str(), &sink, nullptr)), "No error");
    // The two rows differ in grey, 255 above 0, so a vertical flip would swap these two results.
    EXPECT_EQ(sink.floats[std::make_pair(0, 0)][0], 1.0f);
    EXPECT_EQ(sink.floats[std::make_pair(0, 1)][0], 0.0f);
  }
  {
    const std::string path = writeTIFF("h.tif", 3, 2, 8, 3, PHOTOMETRIC_RGB, std::vector<uint8_t>(18, 0), 1, 1, 0,
                                       "note SHA-1=0123456789abcdef");
    ImageFileInfo info;
    // Fills the structure with a known pattern so that fields the header loader leaves alone can
    // be told from those it sets: width and the sizes change, while extra still reads 0x55555555
    // afterwards.
    memset(&info, 0x55, sizeof info);
    ASSERT_EQ(text(LoadTIFHeader(path.c_str(), &info)), "No error");
    EXPECT_EQ(info.width, 3);
    EXPECT_EQ(info.bitsPerPixel, 24);
    EXPECT_EQ(info.bytesPerPixel, 3);
    EXPECT_EQ(info.extra, 0x55555555);
    char buffer[41];
    // A buffer of 41 holds the 40 hex digits of a full SHA-1 and the terminator. One of 40 is
    // refused even though the digest in this file has only 16 characters, so the limit does not
    // depend on the text found.
    EXPECT_EQ(LoadTIFComment(path.c_str(), buffer, 40), 0);
    ASSERT_EQ(LoadTIFComment(path.c_str(), buffer, 41), 1);
    // The digest is what follows "SHA-1=" in the description; the words before it are skipped.
    EXPECT_STREQ(buffer, "0123456789abcdef");
  }
  {
    // A palette of 17-bit indices has no colour table.
    Sink sink;
    const std::string path = writeTIFF("wide.tif", 1, 1, 17, 1, PHOTOMETRIC_PALETTE, {0, 0, 0}, 1, 1, 0, nullptr,
                                       std::vector<uint16_t>(3u << 17, 0));
    EXPECT_EQ(text(LoadTIFFile(path.c_str(), &sink, nullptr)), "5: format is not supported");
  }
  // An empty file fails to open with EINVAL, so the open is retried; the waits are skipped here.
  static int waits = 0;
  // The hook is shared by the whole process, so the old one is saved and put back. The check in
  // between is an EXPECT, which carries on after a failure, so the restore is still reached.
  auto saved = detail::imageSleep;
  detail::imageSleep = [](uint32_t) { ++waits; };
  Sink sink;
  EXPECT_EQ(LoadTIFFile(put("e.tif", "").c_str(), &sink, nullptr).getErrorCode(0), 1);
  detail::imageSleep = saved;
  EXPECT_EQ(waits, 10);
  // The 2 after the colon is ENOENT, the system's code for a file that does not exist; the 1
  // before the text is the reader's own code.
  EXPECT_EQ(text(LoadTIFHeader((root_ + "/none.tif").c_str(), nullptr)), "[LoadTIFHeader] 1: Failed to open file: 2 (0)");
}

// A little-endian TIFF of one strip holding data, whatever size the header claims; two samples are grey and
// alpha, so that the file goes through libtiff's RGBA conversion.
std::string claimedTIFF(uint32_t width, uint32_t height, uint16_t bits, uint16_t samples, uint16_t compression,
                        size_t dataBytes, uint32_t tile = 0, uint16_t photometric = 1, uint16_t planar = 1) {
  // The header is "II" for little-endian, 42 as the character '*', and the offset 8 of the first
  // directory. The lengths are given explicitly because the literals contain zero bytes, at which
  // a plain conversion would stop.
  std::string b = std::string("II*\0", 4) + std::string("\x08\0\0\0", 4);
  const auto u16 = [&b](uint32_t v) { b += static_cast<char>(v & 0xFF), b += static_cast<char>(v >> 8 & 0xFF); };
  const auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
  // A directory entry is 12 bytes: tag, type, count and a 4-byte value. A single 16-bit value,
  // type 3, sits in the first two bytes and the rest is padding.
  const auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    u16(tag), u16(type), u32(count);
    if (type == 3 && count == 1) {
      u16(value), u16(0);
    } else {
      u32(value);
    }
  };
  // This count must match the entry() calls below, because the data offset is computed from it
  // before they run.
  const uint16_t entries = (tile != 0 ? 10 : 9) + (planar != 1 ? 1 : 0);
  // The data follows the 8-byte header, the 2-byte count, the entries and the 4-byte link to a
  // next directory. With 9 entries that is 8 + 2 + 108 + 4 = 122.
  const uint32_t dataAt = 8 + 2 + entries * 12 + 4;
  u16(entries);
  entry(256, 4, 1, width);
  entry(257, 4, 1, height);
  // Two 16-bit values fit into the 4-byte field, so two samples of 8 bits are written as
  // 0x00080008. Three would need an offset to a separate array, so samples must be 1 or 2.
  entry(258, 3, samples, samples == 1 ? bits : static_cast<uint32_t>(bits) << 16 | bits);
  entry(259, 3, 1, compression);
  entry(262, 3, 1, photometric);
  if (tile != 0) {
    // One tile.
    entry(277, 3, 1, samples);
    entry(322, 4, 1, tile);
    entry(323, 4, 1, tile);
    entry(324, 4, 1, dataAt);
    entry(325, 4, 1, static_cast<uint32_t>(dataBytes));
  } else {
    // TIFF wants entries in ascending tag order, so here the strip offset, 273, precedes 277,
    // while in the tiled branch 277 precedes the tile tags.
    entry(273, 4, 1, dataAt);
    entry(277, 3, 1, samples);
    entry(278, 4, 1, height);
    entry(279, 4, 1, static_cast<uint32_t>(dataBytes));
  }
  if (planar != 1) entry(284, 3, 1, planar);
  // A next-directory offset of zero ends the chain after this one image.
  u32(0);
  b.append(dataBytes, '\0');
  return b;
}

TEST_F(LibraryReader, TIFFSizesBeyondTheFile) {
  struct Case {
    const char* name;
    // The claims are judged against the size of the whole file. The case one byte short needs 100
    // * 100 * 2 = 20000 bytes and has 122 bytes of header and directory plus 19877 of data, 19999
    // in all. For PackBits, two bytes yield at most 128, so 100000 bytes can give 6.4 million,
    // well under the 16 million claimed.
    std::string file;
  };
  // Each names an image far larger than its few stored bytes could decode to, so nothing is sized by it.
  const Case cases[] = {
      {"direct, uncompressed", claimedTIFF(30000, 30000, 8, 1, COMPRESSION_NONE, 64)},
      {"RGBA path, uncompressed", claimedTIFF(8192, 63021, 8, 2, COMPRESSION_NONE, 200)},
      {"uncompressed, one byte short", claimedTIFF(100, 100, 8, 2, COMPRESSION_NONE, 20000 - 123)},
      {"RGBA path, deflate", claimedTIFF(60000, 60000, 8, 2, COMPRESSION_ADOBE_DEFLATE, 4000)},
      {"PackBits", claimedTIFF(4000, 4000, 8, 1, COMPRESSION_PACKBITS, 100000)},
      {"fax rows", claimedTIFF(8, 20000, 1, 1, COMPRESSION_CCITTFAX4, 2000)},
      {"past int", claimedTIFF(0x80000000u, 1, 1, 1, COMPRESSION_JPEG, 1u << 20)},
  };
  {
    // RGB in separate planes reads three planes; a file of one sample has only one.
    Sink sink;
    // One plane of 4x4 is 16 bytes, just what is stored; three planes would need 48.
    const std::string file = claimedTIFF(4, 4, 8, 1, COMPRESSION_NONE, 16, 0, PHOTOMETRIC_RGB, PLANARCONFIG_SEPARATE);
    EXPECT_EQ(text(LoadTIFFile(put("planes.tif", file).c_str(), &sink, nullptr)), "3: error in file format");
  }
  {
    // A small image in one tile of 32768 x 32768: the tile is decoded whole, so it must fit the file too.
    Sink sink;
    // The 256 stored bytes would cover the 16x16 image itself, but a tile of 32768 x 32768 takes
    // 2^30 bytes.
    const std::string file = claimedTIFF(16, 16, 8, 1, COMPRESSION_NONE, 256, 32768);
    EXPECT_EQ(text(LoadTIFFile(put("tile.tif", file).c_str(), &sink, nullptr)), "3: error in file format");
  }
  for (const Case& c : cases) {
    Sink sink;
    EXPECT_EQ(text(LoadTIFFile(put("claim.tif", c.file).c_str(), &sink, nullptr)), "3: error in file format")
        << c.name;
    // The refusal has to come before the sink is asked for memory, or a tiny file could still
    // cause a huge allocation.
    EXPECT_EQ(sink.allocations, 0) << c.name;
    // The header alone still reports what the file claims.
    ImageFileInfo info;
    EXPECT_EQ(text(LoadTIFHeader(put("claim.tif", c.file).c_str(), &info)), "No error") << c.name;
  }
  {
    // Exactly as many stored bytes as the image needs pass the bound (and decode as the zeros they are).
    Sink sink;
    // The data alone is now 20000 bytes, the full size of 100 x 100 pixels with two samples.
    const std::string file = claimedTIFF(100, 100, 8, 2, COMPRESSION_NONE, 20000);
    EXPECT_EQ(text(LoadTIFFile(put("exact.tif", file).c_str(), &sink, nullptr)), "No error");
    EXPECT_EQ(sink.floats.size(), 10000u);
  }
}

// Blank images pack as densely as real ones get; each codec's bound still lets them through.
TEST_F(LibraryReader, TIFFDenselyPackedImagesStillLoad) {
  // The counterpart of the previous test: the size bounds must not reject genuine files. With
  // PackBits a row of 1024 zeros becomes 8 runs of 128 at 2 bytes each, 16 bytes in all, which is
  // the format's densest ratio of 64 to 1.
  struct Case {
    const char* name;
    uint16_t compression;
    uint16_t bits;
    uint16_t photometric;
  };
  const Case cases[] = {
      {"PackBits", COMPRESSION_PACKBITS, 8, PHOTOMETRIC_MINISBLACK},
      {"LZW", COMPRESSION_LZW, 8, PHOTOMETRIC_MINISBLACK},
      {"deflate", COMPRESSION_ADOBE_DEFLATE, 8, PHOTOMETRIC_MINISBLACK},
      {"JPEG", COMPRESSION_JPEG, 8, PHOTOMETRIC_MINISBLACK},
      {"fax G4", COMPRESSION_CCITTFAX4, 1, PHOTOMETRIC_MINISWHITE},
      {"fax G3", COMPRESSION_CCITTFAX3, 1, PHOTOMETRIC_MINISWHITE},
  };
  const uint32_t width = 1024;
  const uint32_t height = 128;
  for (const Case& c : cases) {
    const std::string path = root_ + "/blank.tif";
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, c.bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, c.photometric);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, c.compression);
    // The whole image is one strip, so codecs that work across rows can compress it as far as they
    // are able.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, height);
    // One-bit rows take 1024 / 8 = 128 bytes, 8-bit rows 1024.
    std::vector<uint8_t> row((width * c.bits + 7) / 8, 0);
    for (uint32_t y = 0; y < height; ++y) TIFFWriteScanline(tiff, row.data(), y, 0);
    TIFFClose(tiff);
    Sink sink;
    ASSERT_EQ(text(LoadTIFFile(path.c_str(), &sink, nullptr)), "No error") << c.name;
    EXPECT_EQ(sink.floats.size(), static_cast<size_t>(width) * height) << c.name;
    // Zero samples are white where the photometric tag says that zero is white, and black
    // otherwise.
    const float expected = c.photometric == PHOTOMETRIC_MINISWHITE ? 1.0f : 0.0f;
    // Looks at the last pixel, which is right only if decoding ran through to the end of the
    // strip.
    EXPECT_EQ(sink.floats[std::make_pair(int(width) - 1, int(height) - 1)][0], expected) << c.name;
  }
}

// Sizes in an EXR header that OpenEXR would allocate before reading: an attribute's value, and the chunk
// offsets of a scanline file's data window. Each is stored in the file, so none may exceed it.
TEST_F(LibraryReader, EXRHeaderSizesBeyondTheFile) {
  // Box corners are inclusive, so this window is 2 pixels wide and 1 high.
  const Imath::Box2i one(Imath::V2i(0, 0), Imath::V2i(1, 0));
  const std::string path = writeEXR("c.exr", one, {{"Y", {0.25f, 2.0f}}}, Imf::FLOAT, "SHA-1=abc");
  std::string bytes;
  {
    FILE* file = fopen(path.c_str(), "rb");
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.append(buffer, n);
    fclose(file);
  }
  // Returns a copy of the good file with four bytes overwritten in little-endian order, its length
  // unchanged. The attribute is found by its name and type, each with its terminating zero; offset
  // 0 is then the size field and the value starts at 4. A box holds xMin, yMin, xMax and yMax, so
  // yMax is at 4 + 12.
  const auto patched = [&](const std::string& attribute, size_t offset, uint32_t value) {
    std::string b = bytes;
    const size_t at = b.find(attribute);
    EXPECT_NE(at, std::string::npos) << attribute;
    for (int i = 0; i < 4; ++i) b[at + attribute.size() + offset + i] = static_cast<char>(value >> (8 * i));
    return b;
  };
  // OpenEXR reads names of up to 255 characters even where the long-names flag is not set.
  const std::string longName(40, 'n');
  std::string longNamed;
  {
    const std::string longPath = root_ + "/long.exr";
    Imf::Header header(1, 1);
    header.channels().insert("Y", Imf::Channel(Imf::FLOAT));
    header.insert(longName, Imf::StringAttribute("v"));
    float y = 0.5f;
    Imf::FrameBuffer frame;
    frame.insert("Y", Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(&y), 4, 4));
    // The inner block closes the file: OpenEXR completes the table of chunk offsets when the
    // OutputFile is destroyed, and the bytes are read back only after that.
    Imf::OutputFile out(longPath.c_str(), header);
    out.setFrameBuffer(frame);
    out.writePixels(1);
  }
  {
    FILE* file = fopen((root_ + "/long.exr").c_str(), "rb");
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, file)) > 0;) longNamed.append(buffer, n);
    fclose(file);
    // Skips the name and the 8 bytes of "\0string\0" to reach the size field, which the loop then
    // overwrites with almost 2 GB.
    const size_t at = longNamed.find(longName + std::string("\0string\0", 8)) + longName.size() + 8;
    for (int i = 0; i < 4; ++i) longNamed[at + i] = static_cast<char>(0x7FFFFFF0u >> (8 * i));
    // The version field is bytes 4 to 7, little-endian, with flags above the lowest byte. The
    // long-names flag is 0x400, so it is bit 0x04 of byte 5.
    longNamed[5] = static_cast<char>(longNamed[5] & ~0x04);
  }
  struct Case {
    const char* name;
    std::string file;
    const char* message;
  };
  const char* larger = "larger than the file";
  const Case cases[] = {
      {"comment of 2 GB", patched(std::string("comments\0string\0", 16), 0, 0x7FFFFFF0u), larger},
      {"long name of 2 GB without the flag", longNamed, larger},
      {"comment one byte past the end", patched(std::string("comments\0string\0", 16), 0, uint32_t(bytes.size())),
       larger},
      // yMax of the data window: 2^30 scanlines need 2^30 offsets of 8 bytes.
      {"tall data window", patched(std::string("dataWindow\0box2i\0", 17), 4 + 12, 1u << 30), larger},
      // xMax: a chunk of 16 scanlines of 2^30 float pixels is far more than the file can deflate to.
      {"wide data window", patched(std::string("dataWindow\0box2i\0", 17), 4 + 8, 1u << 30), larger},
      // OpenEXR reads a box as 16 bytes and a channel list to its end, whatever sizes the header gives.
      {"box of 17 bytes", patched(std::string("dataWindow\0box2i\0", 17), 0, 17), "wrong size"},
      {"channel list a byte short", patched(std::string("channels\0chlist\0", 16), 0, 18 - 1), "wrong size"},
  };
  for (const Case& c : cases) {
    Sink sink;
    const std::string bad = put("bad.exr", c.file);
    // All three entry points must refuse each file: the two loaders with code 2, the comment
    // reader by returning 0.
    const ErrorCode error = LoadEXRFile(bad.c_str(), &sink, nullptr);
    EXPECT_EQ(error.getErrorCode(0), 2) << c.name;
    EXPECT_NE(text(error).find(c.message), std::string::npos) << c.name << ": " << text(error);
    EXPECT_EQ(LoadEXRHeader(bad.c_str(), nullptr).getErrorCode(0), 2) << c.name;
    char digest[64];
    EXPECT_EQ(LoadEXRComment(bad.c_str(), digest, sizeof digest), 0) << c.name;
  }
  // The file as written reads, digest and all.
  Sink sink;
  // Loading the unpatched file shows that the failures above come from the changed bytes and not
  // from the way the file was written.
  EXPECT_EQ(text(LoadEXRFile(path.c_str(), &sink, nullptr)), "No error");
  char digest[64];
  ASSERT_EQ(LoadEXRComment(path.c_str(), digest, sizeof digest), 1);
  EXPECT_STREQ(digest, "abc");
}

// Shows how the set of channel names decides the pixel: Y or a lone G is spread over all three
// colours, a missing colour is 0, and a missing alpha is 1.
TEST_F(LibraryReader, EXRChannelLayouts) {
  const Imath::Box2i one(Imath::V2i(0, 0), Imath::V2i(1, 0));
  {
    // Y and A: luminance mode, two channels.
    Sink sink;
    ImageFileInfo info;
    const std::string path = writeEXR("ya.exr", one, {{"Y", {0.25f, 2.0f}}, {"A", {0.5f, 1.0f}}});
    ASSERT_EQ(text(LoadEXRFile(path.c_str(), &sink, &info)), "No error");
    EXPECT_EQ(sink.floats[std::make_pair(0, 0)], (std::vector<float>{0.25f, 0.25f, 0.25f, 0.5f}));
    EXPECT_EQ(info.channels, 2);
    // Two float channels of 32 bits each.
    EXPECT_EQ(info.bitsPerPixel, 64);
    EXPECT_EQ(info.extra, 1);
  }
  {
    // G alone is grey.
    Sink sink;
    ImageFileInfo info;
    ASSERT_EQ(text(LoadEXRFile(writeEXR("g.exr", one, {{"G", {0.75f, 0}}}).c_str(), &sink, &info)), "No error");
    EXPECT_EQ(sink.floats[std::make_pair(0, 0)], (std::vector<float>{0.75f, 0.75f, 0.75f, 1.0f}));
    EXPECT_EQ(info.channels, 1);
  }
  {
    // R and G: blue 0 and alpha 1; a NaN pixel is (0, 0, 0, 0) while infinity passes.
    Sink sink;
    ImageFileInfo info;
    const float inf = std::numeric_limits<float>::infinity();
    const std::string path = writeEXR("rg.exr", one, {{"R", {0.5f, std::nanf("")}}, {"G", {inf, 1}}});
    ASSERT_EQ(text(LoadEXRFile(path.c_str(), &sink, &info)), "No error");
    EXPECT_EQ(sink.floats[std::make_pair(0, 0)], (std::vector<float>{0.5f, inf, 0, 1}));
    EXPECT_EQ(sink.floats[std::make_pair(1, 0)], (std::vector<float>{0, 0, 0, 0}));
    // A file with R and G counts as three channels, the absent blue included, which gives 3 * 32 =
    // 96 bits.
    EXPECT_EQ(info.channels, 3);
    EXPECT_EQ(info.bitsPerPixel, 96);
  }
  {
    // Lower-case channel names are read under their own names; half RGBA reports 64 bits.
    Sink sink;
    ImageFileInfo info;
    const std::string path =
        writeEXR("lc.exr", one, {{"r", {1, 0}}, {"g", {2, 0}}, {"b", {4, 0}}, {"a", {0.5f, 0}}}, Imf::HALF);
    ASSERT_EQ(text(LoadEXRFile(path.c_str(), &sink, &info)), "No error");
    EXPECT_EQ(sink.floats[std::make_pair(0, 0)], (std::vector<float>{1, 2, 4, 0.5f}));
    // Four half samples of 16 bits each; the same channels as floats would take 128.
    EXPECT_EQ(info.bitsPerPixel, 64);
  }
  {
    // A data window away from the origin delivers its first row at y = 0.
    Sink sink;
    ImageFileInfo info;
    // The window covers 2x2 pixels, from (3, 5) to (4, 6). Its values 1, 2, 3, 4 run row by row,
    // so the last one is expected at (1, 1), counted from the window's own corner, while the info
    // keeps the original origin.
    const Imath::Box2i window(Imath::V2i(3, 5), Imath::V2i(4, 6));
    const std::string path = writeEXR("w.exr", window, {{"Y", {1, 2, 3, 4}}}, Imf::FLOAT, "x SHA-1=abc");
    ASSERT_EQ(text(LoadEXRFile(path.c_str(), &sink, &info)), "No error");
    EXPECT_EQ(sink.floats[std::make_pair(0, 0)][0], 1.0f);
    EXPECT_EQ(sink.floats[std::make_pair(1, 1)][0], 4.0f);
    EXPECT_EQ(info.dataWindowX, 3);
    EXPECT_EQ(info.dataWindowY, 5);
    ImageFileInfo header;
    ASSERT_EQ(text(LoadEXRHeader(path.c_str(), &header)), "No error");
    EXPECT_EQ(header.width, 2);
    // The header loader sets extra to 0 for this luminance file, whereas the full loader gave 1
    // for the Y and A file above.
    EXPECT_EQ(header.extra, 0);
    char buffer[41];
    ASSERT_EQ(LoadEXRComment(path.c_str(), buffer, 41), 1);
    EXPECT_STREQ(buffer, "abc");
    // As with TIFF, a buffer under 41 bytes is refused however short the digest is.
    EXPECT_EQ(LoadEXRComment(path.c_str(), buffer, 40), 0);
  }
  Sink sink;
  const ErrorCode missing = LoadEXRFile((root_ + "/none.exr").c_str(), &sink, nullptr);
  EXPECT_EQ(missing.getErrorCode(0), 2);
  EXPECT_STREQ(missing.head->where, "LoadEXRFile");
  // rfind with position 0 tests whether the message begins with this text. The rest, which depends
  // on the path, is left unchecked.
  EXPECT_EQ(std::string(missing.head->message).rfind("OpenEXR error: Failed to open EXR file (", 0), 0u);
  EXPECT_EQ(LoadEXRHeader(put("bad.exr", "not an exr file").c_str(), nullptr).getErrorCode(0), 2);
}

}  // namespace
}  // namespace LmUtils
