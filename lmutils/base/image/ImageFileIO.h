// Little helpers over a C file shared by the readers that decode without a library.
#pragma once
#include <cstdint>
#include <cstdio>

namespace LmUtils::detail {

// Closes the file when it leaves scope, on every path out of a reader.
class ImageFile {
 public:
  explicit ImageFile(FILE* file) : file_(file) {}
  ImageFile(const ImageFile&) = delete;
  ImageFile& operator=(const ImageFile&) = delete;
  ~ImageFile() {
    if (file_ != nullptr) fclose(file_);
  }
  FILE* get() const { return file_; }
  bool read(void* data, size_t size) { return fread(data, 1, size, file_) == size; }
  // The file's length in bytes (0 when it cannot be told); the read position is kept.
  uint64_t size() {
    const long at = ftell(file_);
    if (at < 0 || fseek(file_, 0, SEEK_END) != 0) return 0;
    const long end = ftell(file_);
    fseek(file_, at, SEEK_SET);
    return end > 0 ? static_cast<uint64_t>(end) : 0;
  }

 private:
  FILE* file_;
};

inline uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
inline uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         static_cast<uint32_t>(p[3]);
}

}  // namespace LmUtils::detail
