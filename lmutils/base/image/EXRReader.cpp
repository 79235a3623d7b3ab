#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfInputFile.h>
#include <ImfStringAttribute.h>
#include <ImfThreading.h>
#include <Iex.h>

#include <cmath>
#include <cstring>
#include <exception>
#include <algorithm>
#include <string>
#include <strings.h>
#include <vector>

#include "lmutils/base/ImageTables.h"
#include "lmutils/base/PBufferedStream.h"
#include "lmutils/base/PFileStream.h"
#include "lmutils/base/image/ImageFileIO.h"
#include "lmutils/base/image/ImageReader.h"

namespace LmUtils {
namespace {

using detail::le32;

std::string errorText(const ErrorCode& error) {
  CharString text = error.toString();
  return text.ptr() != nullptr ? text.ptr() : "";
}

// Serves OpenEXR's reads from the file stream, through a read buffer when one is asked for.
class EXRInputStream : public Imf::IStream {
 public:
  EXRInputStream(const char* fileName, uint32_t bufferSize) : Imf::IStream(fileName) {
    ErrorCode error = file_.Open(fileName, PFileStream::kAccessRead, PFileStream::kShareRead, 0);
    if (error.head != nullptr) THROW(Iex::IoExc, "Failed to open EXR file (" << errorText(error) << ")");
    // A read buffer larger than the file only costs an allocation per open: most EXR files are far smaller
    // than the buffer asked for.
    const int64_t fileSize = file_.GetSize();
    if (fileSize >= 0 && static_cast<uint64_t>(fileSize) < bufferSize) {
      bufferSize = static_cast<uint32_t>(fileSize > 0 ? fileSize : 1);
    }
    if (bufferSize >= 1) {
      buffered_.init(PBufferedStream::kModeRead, &file_, bufferSize);
      active_ = &buffered_;
    }
  }
  ~EXRInputStream() override {
    if (active_ == &buffered_) buffered_.Close();
    file_.Close();
  }
  bool isMemoryMapped() const override { return false; }
  bool read(char c[], int n) override {
    ErrorCode error = active_->ReadBuffer(c, n);
    if (error.head != nullptr) THROW(Iex::IoExc, "EXR file read failed (" << errorText(error) << ")");
    return active_->IsEOF() == 0;
  }
  uint64_t tellg() override { return static_cast<uint64_t>(active_->GetPosition()); }
  void seekg(uint64_t position) override {
    ErrorCode error = active_->Seek(static_cast<int64_t>(position));
    if (error.head != nullptr) THROW(Iex::IoExc, "Seek input  EXR file failed (" << errorText(error) << ")");
  }
  void clear() override {}

  // OpenEXR sizes an attribute's value, and a scanline file's table of chunk offsets, by what the header says
  // before it reads them; a few damaged bytes could ask for gigabytes. Both are stored in the file, so neither
  // may be larger than the file. To follow the header as OpenEXR does, every value must also have the size its
  // type's layout gives it. Anything else odd is left for OpenEXR to report.
  void checkStoredSizes() {
    const int64_t fileSize = active_->GetSize();
    uint8_t start[8];
    if (fileSize < 8 || active_->ReadBuffer(start, 8).head != nullptr || le32(start) != kMagic) {
      seekg(0);
      return;
    }
    const uint32_t flags = le32(start + 4);
    const bool multipart = (flags & kMultipartFlag) != 0;
    const bool scanlines = (flags & (kTiledFlag | kMultipartFlag | kDeepFlag)) == 0;
    // OpenEXR reads every name up to 255 characters, whatever the long-names flag says.
    const size_t nameLimit = 256;
    int64_t dataWidth = -1;
    int64_t dataHeight = -1;
    // OpenEXR's default when a header names none.
    int compression = kZipCompression;
    double pixelBytes = 0;
    for (;;) {
      std::string name;
      if (!readName(nameLimit, &name)) break;
      if (name.empty()) {
        // The end of a header; several parts end their list with an empty header.
        if (!multipart) break;
        std::string next;
        if (!readName(nameLimit, &next) || next.empty()) break;
        name = next;
      }
      std::string type;
      uint8_t sizeBytes[4];
      if (!readName(nameLimit, &type) || active_->ReadBuffer(sizeBytes, 4).head != nullptr) break;
      const int64_t size = static_cast<int32_t>(le32(sizeBytes));
      if (size < 0 || size > fileSize - active_->GetPosition()) {
        THROW(Iex::InputExc, "Attribute " << name << " is larger than the file");
      }
      const int64_t valueStart = active_->GetPosition();
      // OpenEXR reads values of the known types by their own layout, not by the stored size; a size that
      // disagrees with the layout would set it reading from another place than the one checked here.
      const int fixed = fixedValueSize(type);
      if (fixed >= 0 && size != fixed) THROW(Iex::InputExc, "Attribute " << name << " has the wrong size");
      if (scanlines && name == "dataWindow" && type == "box2i") {
        uint8_t box[16];
        if (active_->ReadBuffer(box, 16).head != nullptr) break;
        dataWidth = static_cast<int64_t>(static_cast<int32_t>(le32(box + 8))) -
                    static_cast<int32_t>(le32(box)) + 1;
        dataHeight = static_cast<int64_t>(static_cast<int32_t>(le32(box + 12))) -
                     static_cast<int32_t>(le32(box + 4)) + 1;
      } else if (scanlines && name == "compression" && type == "compression") {
        uint8_t value;
        if (active_->ReadBuffer(&value, 1).head != nullptr) break;
        compression = value;
      } else if (type == "chlist") {
        const double bytes = checkChannelList(name, valueStart + size, nameLimit);
        if (name == "channels") pixelBytes = bytes;
      } else if (type == "preview") {
        // A preview image is sized by its width and height before its pixels are read.
        uint8_t extent[8];
        if (active_->ReadBuffer(extent, 8).head != nullptr) break;
        const uint64_t pixels = static_cast<uint64_t>(le32(extent)) * le32(extent + 4);
        if (pixels > static_cast<uint64_t>(size) / 4 || pixels * 4 + 8 != static_cast<uint64_t>(size)) {
          THROW(Iex::InputExc, "Attribute " << name << " has the wrong size");
        }
      } else if (type == "stringvector") {
        // Each string is sized by its own length before it is read.
        for (int64_t at = 0; at < size;) {
          uint8_t length[4];
          if (size - at < 4 || active_->ReadBuffer(length, 4).head != nullptr) {
            THROW(Iex::InputExc, "Attribute " << name << " has the wrong size");
          }
          const int64_t n = static_cast<int32_t>(le32(length));
          if (n < 0 || n > size - at - 4) THROW(Iex::InputExc, "Attribute " << name << " has the wrong size");
          at += 4 + n;
          if (active_->SeekOff(n).head != nullptr) break;
        }
      }
      if (active_->Seek(valueStart + size).head != nullptr) break;
    }
    if (scanlines && dataHeight > 0) {
      // One 8-byte offset per chunk of scanlines follows the header.
      static const int kLinesPerChunk[] = {1, 1, 1, 16, 32, 16, 32, 32, 32, 256};
      const int lines = compression < 10 ? kLinesPerChunk[compression] : 256;
      const int64_t chunks = (dataHeight + lines - 1) / lines;
      if (chunks > (fileSize - active_->GetPosition()) / 8) {
        THROW(Iex::InputExc, "Data window of " << dataHeight << " scanlines is larger than the file");
      }
      // A chunk is decoded whole into a buffer made before any data is read: it must be what the file's bytes
      // can expand to (stored as they are, in runs of at most 128, deflated at most 1032-fold, and for the
      // wavelet and lossy codecs a bound wider than real images reach).
      const double ratio = compression == 0 ? 1 : compression == 1 ? 64 : compression <= 3 ? 1032 : 65536;
      const double chunkBytes = static_cast<double>(std::max<int64_t>(dataWidth, 0)) * pixelBytes * lines;
      if (chunkBytes > static_cast<double>(fileSize) * ratio) {
        THROW(Iex::InputExc, "Data window of " << dataWidth << " columns is larger than the file");
      }
    }
    seekg(0);
  }

 private:
  static constexpr uint32_t kMagic = 20000630;
  static constexpr uint32_t kTiledFlag = 0x200;
  static constexpr uint32_t kDeepFlag = 0x800;
  static constexpr uint32_t kMultipartFlag = 0x1000;
  static constexpr int kZipCompression = 3;

  // The stored size of the value types that OpenEXR reads by a fixed layout; -1 for the others.
  static int fixedValueSize(const std::string& type) {
    static const struct {
      const char* type;
      int size;
    } kFixed[] = {{"box2i", 16},   {"box2f", 16},   {"chromaticities", 32}, {"compression", 1}, {"double", 8},
                  {"envmap", 1},   {"float", 4},    {"int", 4},             {"keycode", 28},    {"lineOrder", 1},
                  {"m33f", 36},    {"m33d", 72},    {"m44f", 64},           {"m44d", 128},      {"rational", 8},
                  {"tiledesc", 9}, {"timecode", 8}, {"v2i", 8},             {"v2f", 8},         {"v2d", 16},
                  {"v3i", 12},     {"v3f", 12},     {"v3d", 24},            {"deepImageState", 1}};
    for (const auto& entry : kFixed) {
      if (type == entry.type) return entry.size;
    }
    return -1;
  }

  // A channel list is read up to its empty name, whatever its stored size: it must end where the size says.
  // The result is the bytes one pixel of a scanline takes over all channels.
  double checkChannelList(const std::string& name, int64_t end, size_t nameLimit) {
    double bytes = 0;
    for (;;) {
      std::string channel;
      if (!readName(nameLimit, &channel)) THROW(Iex::InputExc, "Attribute " << name << " is damaged");
      if (channel.empty()) break;
      uint8_t layout[16];
      if (active_->ReadBuffer(layout, 16).head != nullptr || active_->GetPosition() > end) {
        THROW(Iex::InputExc, "Attribute " << name << " has the wrong size");
      }
      // Pixel type 1 is half (2 bytes), the others 4; every xSampling-th pixel is stored.
      const int32_t xSampling = static_cast<int32_t>(le32(layout + 8));
      bytes += (le32(layout) == 1 ? 2.0 : 4.0) / std::max(1, xSampling);
    }
    if (active_->GetPosition() != end) THROW(Iex::InputExc, "Attribute " << name << " has the wrong size");
    return bytes;
  }

  // A zero-terminated name of at most limit - 1 characters; false when it is longer or the file ends.
  bool readName(size_t limit, std::string* name) {
    name->clear();
    for (;;) {
      char c;
      if (active_->ReadBuffer(&c, 1).head != nullptr) return false;
      if (c == 0) return true;
      if (name->size() + 1 >= limit) return false;
      name->push_back(c);
    }
  }

  PFileStream file_;
  PBufferedStream buffered_;
  PStream* active_ = &file_;
};

// Made before the OpenEXR file object and destroyed after it.
struct EXRIStreamHolder {
  EXRIStreamHolder(const char* fileName, uint32_t bufferSize) : stream(fileName, bufferSize) {
    stream.checkStoredSizes();
  }
  EXRInputStream stream;
};

class EXRInputFile : private EXRIStreamHolder, public Imf::InputFile {
 public:
  EXRInputFile(const char* fileName, int threads)
      : EXRIStreamHolder(fileName, 524288), Imf::InputFile(stream, threads) {}
};

int setUpExr() {
  static bool done = false;
  EnterCriticalSection(getExrSetupLock());
  if (!done) {
    Imf::globalThreadCount();
    done = true;
  }
  LeaveCriticalSection(getExrSetupLock());
  return Imf::globalThreadCount();
}

struct EXRChannelLayout {
  bool luminance = false;
  bool alpha = false;
  Imf::PixelType type = Imf::HALF;
  // The names as the file spells them, so that lower-case channels are read as well.
  std::string red = "R", green = "G", blue = "B", alphaName = "A", luminanceName;
};

EXRChannelLayout analyse(const Imf::Header& header, ImageFileInfo* info) {
  EXRChannelLayout layout;
  int colourCount = 0;
  bool hasLuminance = false;
  bool hasY = false;
  Imf::PixelType colourType = Imf::HALF;
  Imf::PixelType luminanceType = Imf::HALF;
  std::string single;
  for (auto it = header.channels().begin(); it != header.channels().end(); ++it) {
    const char* name = it.name();
    const Imf::PixelType type = it.channel().type;
    if (strcasecmp(name, "R") == 0 || strcasecmp(name, "G") == 0 || strcasecmp(name, "B") == 0) {
      ++colourCount;
      colourType = type;
      single = name;
      const char c = static_cast<char>(name[0] & ~0x20);
      (c == 'R' ? layout.red : c == 'G' ? layout.green : layout.blue) = name;
    } else if (strcasecmp(name, "A") == 0) {
      layout.alpha = true;
      layout.alphaName = name;
    } else if (strcasecmp(name, "Y") == 0) {
      hasY = hasLuminance = true;
      luminanceType = type;
      layout.luminanceName = name;
    }
  }
  bool colour = colourCount > 0;
  if (colourCount == 1 && !hasY) {
    colour = false;
    hasLuminance = true;
    luminanceType = colourType;
    layout.luminanceName = single;
  }
  layout.luminance = !colour && hasLuminance;
  const int channels = (layout.luminance ? 1 : 3) + (layout.alpha ? 1 : 0);
  layout.type = layout.luminance ? luminanceType : colourType;
  const Imath::Box2i data = header.dataWindow();
  const Imath::Box2i display = header.displayWindow();
  info->channels = channels;
  info->bitsPerPixel = channels * (layout.type == Imf::HALF ? 16 : 32);
  info->width = data.max.x - data.min.x + 1;
  info->height = data.max.y - data.min.y + 1;
  info->dataWindowX = data.min.x;
  info->dataWindowY = data.min.y;
  info->dataWindowWidth = info->width;
  info->dataWindowHeight = info->height;
  info->displayWindowX = display.min.x;
  info->displayWindowY = display.min.y;
  info->displayWindowWidth = display.max.x - display.min.x + 1;
  info->displayWindowHeight = display.max.y - display.min.y + 1;
  return layout;
}

ErrorCode libraryError(const char* where, const char* what) {
  return ErrorCode(where, kImgReadError, "OpenEXR error: %s", what != nullptr ? what : "NULL");
}

}  // namespace

ErrorCode LoadEXRHeader(const char* fileName, ImageFileInfo* info) {
  try {
    ImageFileInfo record;
    memset(&record, 0, sizeof record);
    EXRInputFile file(fileName, setUpExr());
    analyse(file.header(), &record);
    if (info != nullptr) *info = record;
  } catch (const std::exception& e) {
    return libraryError("LoadEXRHeader", e.what());
  }
  return ErrorCode();
}

ErrorCode LoadEXRFile(const char* fileName, ImageSink* sink, ImageFileInfo* info) {
  try {
    EXRInputFile file(fileName, setUpExr());
    ImageFileInfo record;
    memset(&record, 0, sizeof record);
    record.extra = 1;
    const EXRChannelLayout layout = analyse(file.header(), &record);
    if (info != nullptr) *info = record;
    const int width = record.width;
    const int height = record.height;
    sink->setResolution(width, height);
    if (sink->allocate() == 0) return makeImgError(kImgNoMemory);
    if (width <= 0 || height <= 0) return ErrorCode();
    const size_t pixelSize = layout.luminance ? 8 : 16;
    const size_t rowSize = pixelSize * static_cast<size_t>(width);
    size_t rowsPerChunk = 209715200u / rowSize;
    rowsPerChunk = std::max<size_t>(1, std::min<size_t>(rowsPerChunk, static_cast<size_t>(height)));
    std::vector<float> buffer(rowsPerChunk * static_cast<size_t>(width) * (pixelSize / 4));
    const int x0 = record.dataWindowX;
    const int y0 = record.dataWindowY;
    // Slices address the data window's own coordinates; the base moves so that every chunk lands at the start.
    auto frame = [&](int firstRow) {
      char* base = reinterpret_cast<char*>(buffer.data()) -
                   (static_cast<ptrdiff_t>(firstRow) * width + x0) * static_cast<ptrdiff_t>(pixelSize);
      Imf::FrameBuffer frameBuffer;
      auto slice = [&](const std::string& name, size_t offset, double fill) {
        frameBuffer.insert(name, Imf::Slice(Imf::FLOAT, base + offset, pixelSize, rowSize, 1, 1, fill));
      };
      if (layout.luminance) {
        slice(layout.luminanceName, 0, 0.0);
        slice(layout.alphaName, 4, 1.0);
      } else {
        slice(layout.red, 0, 0.0);
        slice(layout.green, 4, 0.0);
        slice(layout.blue, 8, 0.0);
        slice(layout.alphaName, 12, 1.0);
      }
      return frameBuffer;
    };
    const int lastRow = y0 + height - 1;
    for (int64_t first = y0; first <= lastRow; first += static_cast<int64_t>(rowsPerChunk)) {
      const int last = static_cast<int>(std::min<int64_t>(first + static_cast<int64_t>(rowsPerChunk) - 1, lastRow));
      file.setFrameBuffer(frame(static_cast<int>(first)));
      file.readPixels(static_cast<int>(first), last);
      for (int y = static_cast<int>(first); y <= last; ++y) {
        const float* row = buffer.data() + static_cast<size_t>(y - first) * width * (pixelSize / 4);
        for (int x = 0; x < width; ++x) {
          float rgba[4];
          if (layout.luminance) {
            const float* p = row + static_cast<size_t>(x) * 2;
            rgba[0] = rgba[1] = rgba[2] = p[0];
            rgba[3] = p[1];
          } else {
            const float* p = row + static_cast<size_t>(x) * 4;
            if (std::isnan(p[1] + p[0] + p[2] + p[3])) {
              rgba[0] = rgba[1] = rgba[2] = rgba[3] = 0.0f;
            } else {
              memcpy(rgba, p, sizeof rgba);
            }
          }
          sink->setPixelFloat(x, y - y0, rgba);
        }
      }
    }
  } catch (const std::bad_alloc&) {
    return makeImgError(kImgNoMemory);
  } catch (const std::exception& e) {
    return libraryError("LoadEXRFile", e.what());
  }
  return ErrorCode();
}

int LoadEXRComment(const char* fileName, char* buffer, int bufferSize) {
  if (fileName == nullptr || buffer == nullptr || bufferSize <= 40) return 0;
  try {
    EXRInputFile file(fileName, setUpExr());
    const Imf::Header& header = file.header();
    if (const auto* comments = header.findTypedAttribute<Imf::StringAttribute>("comments")) {
      return findSHA1InText(comments->value().c_str(), buffer);
    }
    std::vector<std::string> names = {"oiio:SHA-1"};
    const Table<CharString>& listed = getExrDigestAttributes();
    for (int i = 0; i < listed.count; ++i) {
      if (listed[i].ptr() != nullptr) names.emplace_back(listed[i].ptr());
    }
    for (const std::string& name : names) {
      if (const auto* value = header.findTypedAttribute<Imf::StringAttribute>(name.c_str())) {
        snprintf(buffer, static_cast<size_t>(bufferSize), "%s", value->value().c_str());
        return 1;
      }
    }
  } catch (...) {
  }
  return 0;
}

}  // namespace LmUtils
