/*
 * Decodes Radiance RGBE images into an ImageSink, or reads just their size. Both public loaders go
 * through loadHDR, which buffers the file, parses the text header, checks that the file can hold
 * the claimed rows and only then lets the sink allocate. Pixels follow either as plain four-byte
 * values or as run-length scanlines split by component. The stream position is the shared state,
 * so header and pixels must be consumed strictly in that order. The helpers print a failure to
 * stderr and return a status, which loadHDR turns into an error code.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "lmutils/base/ImageTables.h"
#include "lmutils/base/PBufferedStream.h"
#include "lmutils/base/PFileStream.h"
#include "lmutils/base/image/ImageReader.h"

namespace LmUtils {
namespace {

struct RGBEHeaderInfo {
  // Bit 1 is set once a "#?" line was read, bit 2 for GAMMA and bit 4 for EXPOSURE; the fields
  // below keep their defaults until then.
  int flags = 0;
  char programType[16] = {};
  float gamma = 1.0f;
  float exposure = 1.0f;
};

// Failures of the header, told apart because a size that is not positive is reported on its own code.
enum class HeaderResult { kOk, kFailed, kBadSize };

bool readFailed() {
  perror("RGBE read error");
  return false;
}
bool formatFailed(const char* reason) {
  fprintf(stderr, "RGBE bad file format: %s\n", reason);
  return false;
}

// Reads up to and including the line end, which stays in the text. The buffer must hold 128 bytes:
// a CR stored as character 126 may still be followed by an LF, and then the closing zero. A longer
// line is cut at 126 characters and its rest comes back as the next line.
bool readLine(PStream& stream, char* line) {
  int n = 0;
  while (n < 126) {
    char c;
    if (stream.ReadBuffer(&c, 1).head != nullptr) return false;
    line[n++] = c;
    if (c == '\n') break;
    if (c == '\r') {
      char next;
      if (stream.ReadBuffer(&next, 1).head != nullptr) return false;
      if (next != '\n') {
        // A lone CR ends the line too, so the byte read ahead goes back; it may be the first byte
        // of the next line or of the pixels.
        stream.SeekOff(-1);
      } else {
        line[n++] = next;
      }
      break;
    }
  }
  line[n] = 0;
  return true;
}

bool isLineEndOnly(const char* line) {
  return strcmp(line, "\n") == 0 || strcmp(line, "\r") == 0 || strcmp(line, "\r\n") == 0;
}

// Expects an optional "#?" line, then variable lines up to a blank one, then the size line. On
// success the stream stands at the first pixel byte.
HeaderResult readHeader(PStream& stream, RGBEHeaderInfo* header, int* width, int* height) {
  char line[128];
  if (!readLine(stream, line)) return readFailed(), HeaderResult::kFailed;
  if (line[0] == '#' && line[1] == '?') {
    header->flags |= 1;
    int n = 0;
    // Stops at white space or after 15 characters, which leaves the last zero of the array as the
    // terminator.
    for (const char* p = line + 2; *p != 0 && strchr(" \t\n\v\f\r", *p) == nullptr && n < 15; ++p) {
      header->programType[n++] = *p;
    }
    if (!readLine(stream, line)) return readFailed(), HeaderResult::kFailed;
  }
  // If the first line had no "#?", it is examined here as a variable line. Lines that are neither
  // GAMMA nor EXPOSURE are skipped.
  while (!isLineEndOnly(line)) {
    float value;
    // readLine stores at least one character, so an empty string means that the line began with a
    // zero byte.
    if (line[0] == 0) return formatFailed("no FORMAT specifier found"), HeaderResult::kFailed;
    if (sscanf(line, "GAMMA=%g", &value) == 1) {
      header->flags |= 2;
      header->gamma = value;
    } else if (sscanf(line, "EXPOSURE=%g", &value) == 1) {
      header->flags |= 4;
      header->exposure = value;
    }
    if (!readLine(stream, line)) return readFailed(), HeaderResult::kFailed;
  }
  if (!readLine(stream, line)) return readFailed(), HeaderResult::kFailed;
  char s1, s2;
  // The number of the axis named first goes to height, the count of scanlines, and the second to
  // width: "-Y 480 +X 640" gives 480 rows of 640 pixels.
  if (sscanf(line, "%cY %d %cX %d", &s1, height, &s2, width) != 4 &&
      sscanf(line, "%cX %d %cY %d", &s1, height, &s2, width) != 4) {
    return formatFailed("missing image size specifier"), HeaderResult::kFailed;
  }
  // An empty or negative image cannot be sized or walked.
  if (*width <= 0 || *height <= 0) return formatFailed("image size not positive"), HeaderResult::kBadSize;
  return HeaderResult::kOk;
}

// The fourth byte picks one factor from the table, which scales all three colour bytes; alpha is
// fixed at 1.
void deliverHDR(ImageSink* sink, int x, int y, const uint8_t* rgbe) {
  const float t = getRgbeExponentTable()[rgbe[3]];
  const float rgba[4] = {rgbe[0] * t, rgbe[1] * t, rgbe[2] * t, 1.0f};
  sink->setPixelFloat(x, y, rgba);
}

// Takes a linear pixel index, so that readPixels can hand over in mid-image. With a width of 10,
// index 25 is x 5, y 2. The index and the product are 64-bit, as width times height may not fit an
// int.
bool readFlat(PStream& stream, ImageSink* sink, int width, int height, int64_t from) {
  for (int64_t i = from; i < static_cast<int64_t>(width) * height; ++i) {
    uint8_t rgbe[4];
    if (stream.ReadBuffer(rgbe, 4).head != nullptr) return readFailed();
    deliverHDR(sink, static_cast<int>(i % width), static_cast<int>(i / width), rgbe);
  }
  return true;
}

bool readPixels(PStream& stream, ImageSink* sink, int width, int height) {
  // A scanline marker has 15 bits for the width, so wider images, like very narrow ones, are read
  // as plain pixels.
  if (width < 8 || width > 32767) return readFlat(stream, sink, width, height, 0);
  std::vector<uint8_t> scanline;
  for (int y = 0; y < height; ++y) {
    uint8_t rgbe[4];
    if (stream.ReadBuffer(rgbe, 4).head != nullptr) return readFailed();
    // Without the marker these four bytes are already the row's first pixel. It is delivered here
    // and the rest is read flat from the next index: for y 3 and width 100, from 301.
    if (rgbe[0] != 2 || rgbe[1] != 2 || (rgbe[2] & 0x80) != 0) {
      deliverHDR(sink, 0, y, rgbe);
      return readFlat(stream, sink, width, height, static_cast<int64_t>(y) * width + 1);
    }
    // The width is stored high byte first: 2 and 128 give 640.
    if ((rgbe[2] << 8 | rgbe[3]) != width) return formatFailed("wrong scanline width");
    if (scanline.empty()) scanline.resize(static_cast<size_t>(width) * 4);
    // The components are stored one after another, so component c fills the part of the buffer
    // that starts at c * width.
    for (int component = 0; component < 4; ++component) {
      uint8_t* row = &scanline[static_cast<size_t>(component) * width];
      int at = 0;
      while (at < width) {
        uint8_t pair[2];
        if (stream.ReadBuffer(pair, 2).head != nullptr) return readFailed();
        int count = pair[0];
        // Above 128 the byte is a run: 130 repeats the next byte twice. Otherwise it counts
        // literal bytes, of which pair[1] is already the first. Neither may pass the end of the
        // component's row, which the checks ensure before anything is written.
        if (count > 128) {
          count -= 128;
          if (count > width - at) return formatFailed("bad scanline data");
          memset(row + at, pair[1], static_cast<size_t>(count));
          at += count;
        } else {
          if (count == 0 || count > width - at) return formatFailed("bad scanline data");
          row[at++] = pair[1];
          if (count > 1) {
            if (stream.ReadBuffer(row + at, count - 1).head != nullptr) return readFailed();
            at += count - 1;
          }
        }
      }
    }
    for (int x = 0; x < width; ++x) {
      const uint8_t pixel[4] = {scanline[x], scanline[static_cast<size_t>(width) + x],
                                scanline[static_cast<size_t>(width) * 2 + x],
                                scanline[static_cast<size_t>(width) * 3 + x]};
      deliverHDR(sink, x, y, pixel);
    }
  }
  return true;
}

// Sets five fields and leaves the others as the caller had them. The 32 bits match the four stored
// bytes, the 16 bytes the four floats delivered.
void fillHDRInfo(ImageFileInfo* info, int width, int height) {
  if (info == nullptr) return;
  info->width = width;
  info->height = height;
  info->bitsPerPixel = 32;
  info->channels = 4;
  info->bytesPerPixel = 16;
}

// A null sink asks for the header only. The name in where is used just for an open error.
ErrorCode loadHDR(const char* fileName, const char* where, ImageSink* sink, ImageFileInfo* info) {
  PFileStream file;
  ErrorCode error = file.Open(fileName, PFileStream::kAccessRead, PFileStream::kShareRead, 0);
  if (error.head != nullptr) {
    error.pushError(where, kImgCannotOpen, "Failed to open file %s", fileName);
    return error;
  }
  ErrorCode result;
  {
    // Reads through file, so the inner scope ends the stream before file goes.
    PBufferedStream stream(PBufferedStream::kModeRead, &file, 65536);
    RGBEHeaderInfo header;
    int width = 0;
    int height = 0;
    const HeaderResult read = readHeader(stream, &header, &width, &height);
    if (read == HeaderResult::kBadSize) {
      result = makeImgError(kImgFormatError);
    } else if (read == HeaderResult::kFailed) {
      result = makeImgError(sink != nullptr ? kImgFormatError : kImgReadError);
    } else {
      // Done before the length check, so info holds the size even when the pixels then fail.
      fillHDRInfo(info, width, height);
      // The scanlines the size claims must be stored before the sink makes room for them: four bytes a
      // pixel, or a run-length scanline's marker and a two-byte run per 127 values of each component.
      const uint64_t flat = static_cast<uint64_t>(width) * 4;
      const uint64_t runs = width < 8 || width > 32767 ? flat : 4 + (static_cast<uint64_t>(width) + 126) / 127 * 8;
      const int64_t left = stream.GetSize() - stream.GetPosition();
      // Divides instead of multiplying the row size by the height, which could overflow. For a
      // width of 640, flat is 2560 and runs is 4 + 6 * 8 = 52, so 480 rows need at least 24960
      // bytes.
      if (sink != nullptr && (left < 0 || static_cast<uint64_t>(left) / std::min(flat, runs) <
                                              static_cast<uint64_t>(height))) {
        result = makeImgError(kImgReadError);
      } else if (sink != nullptr) {
        sink->setResolution(width, height);
        if (sink->allocate() == 0) {
          result = makeImgError(kImgNoMemory);
        } else if (!readPixels(stream, sink, width, height)) {
          result = makeImgError(kImgReadError);
        }
      }
    }
    stream.Close();
  }
  return result;
}

}  // namespace

ErrorCode LoadHDRFile(const char* fileName, ImageSink* sink, ImageFileInfo* info) {
  return loadHDR(fileName, "LoadHDRFile", sink, info);
}

ErrorCode LoadHDRHeader(const char* fileName, ImageFileInfo* info) {
  return loadHDR(fileName, "LoadHDRHeader", nullptr, info);
}

}  // namespace LmUtils
