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
  uint64_t size() const;
  uint64_t bytesLeft() const;

 private:
  FILE* file_;
};

// The file's length in bytes (0 when it cannot be told); the read position is kept. Sizes that a header
// claims are checked against it before anything is made for them.
inline uint64_t fileSize(FILE* file) {
  const long at = ftell(file);
  if (at < 0 || fseek(file, 0, SEEK_END) != 0) return 0;
  const long end = ftell(file);
  fseek(file, at, SEEK_SET);
  return end > 0 ? static_cast<uint64_t>(end) : 0;
}
// The bytes from the read position to the end.
inline uint64_t bytesLeft(FILE* file) {
  const long at = ftell(file);
  const uint64_t size = fileSize(file);
  return at >= 0 && static_cast<uint64_t>(at) < size ? size - static_cast<uint64_t>(at) : 0;
}
inline uint64_t ImageFile::size() const { return fileSize(file_); }
inline uint64_t ImageFile::bytesLeft() const { return detail::bytesLeft(file_); }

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
