// The Rijndael block cipher. With 16-byte blocks it is AES, whose blocks libcrypto ciphers; the 24- and
// 32-byte blocks of Rijndael, which AES lacks, take a plain byte-wise path. The chaining modes are kept here.
// Misuse throws std::runtime_error with a message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace LmUtils {

class CRijndael {
 public:
  enum Mode { kECB = 0, kCBC = 1, kCFB = 2 };

  CRijndael() = default;
  CRijndael(const CRijndael&) = delete;
  CRijndael& operator=(const CRijndael&) = delete;
  virtual ~CRijndael();

  // keyLength and blockSize: 16, 24 or 32 bytes. The chain block starts every chaining mode and is kept until
  // the next setupKey.
  void setupKey(const uint8_t* key, const uint8_t* chain, int keyLength = 16, int blockSize = 16);
  void encryptBlock(const uint8_t* in, uint8_t* out);
  void decryptBlock(const uint8_t* in, uint8_t* out);
  // n: a non-zero multiple of the block size; in and out may be the same buffer.
  void encrypt(const uint8_t* in, uint8_t* out, size_t n, int mode = kECB);
  void decrypt(const uint8_t* in, uint8_t* out, size_t n, int mode = kECB);
  void xorBlock(uint8_t* buffer, const uint8_t* other);

  bool initialised = false;
  EVP_CIPHER_CTX* encryptionKeys = nullptr;
  EVP_CIPHER_CTX* decryptionKeys = nullptr;
  int32_t keyLength = 0;
  int32_t blockSize = 0;
  int32_t rounds = 0;
  uint8_t* chain0 = nullptr;
  uint8_t* chain = nullptr;

 private:
  // The expanded key of the byte-wise path (24- and 32-byte blocks).
  std::vector<uint8_t> wideKeys;

  void release();
  void checkInitialised() const;
  void checkSize(size_t n) const;
};

namespace detail {
// The byte-wise Rijndael: the expanded key, round after round, each blockSize bytes in state order; and one
// block through it.
std::vector<uint8_t> rijndaelKeySchedule(const uint8_t* key, int keyLength, int blockSize);
void rijndaelEncryptBlock(const std::vector<uint8_t>& keys, int blockSize, const uint8_t* in, uint8_t* out);
void rijndaelDecryptBlock(const std::vector<uint8_t>& keys, int blockSize, const uint8_t* in, uint8_t* out);
}  // namespace detail

}  // namespace LmUtils
