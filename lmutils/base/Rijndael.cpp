#include "lmutils/base/Rijndael.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace LmUtils {

namespace {

const EVP_CIPHER* ecbCipher(int keyLength) {
  switch (keyLength) {
    case 16:
      return EVP_aes_128_ecb();
    case 24:
      return EVP_aes_192_ecb();
    default:
      return EVP_aes_256_ecb();
  }
}

EVP_CIPHER_CTX* makeContext(const uint8_t* key, int keyLength, bool encrypting) {
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  if (context == nullptr ||
      EVP_CipherInit_ex(context, ecbCipher(keyLength), nullptr, key, nullptr, encrypting ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(context, 0) != 1) {
    EVP_CIPHER_CTX_free(context);
    throw std::runtime_error("Cipher set-up failed");
  }
  return context;
}

// One block through an ECB context; with padding off every update yields exactly the block it was given.
void cipherBlock(EVP_CIPHER_CTX* context, const uint8_t* in, uint8_t* out, int size) {
  uint8_t result[32];
  int produced = 0;
  if (EVP_CipherUpdate(context, result, &produced, in, size) != 1 || produced != size)
    throw std::runtime_error("Cipher failed");
  memcpy(out, result, static_cast<size_t>(size));
}

}  // namespace

CRijndael::~CRijndael() {
  release();
}

void CRijndael::release() {
  EVP_CIPHER_CTX_free(encryptionKeys);
  EVP_CIPHER_CTX_free(decryptionKeys);
  encryptionKeys = decryptionKeys = nullptr;
  delete[] chain0;
  delete[] chain;
  chain0 = chain = nullptr;
  initialised = false;
}

void CRijndael::setupKey(const uint8_t* key, const uint8_t* chainBlock, int newKeyLength, int newBlockSize) {
  if (key == nullptr) throw std::runtime_error("No key");
  if (newKeyLength != 16 && newKeyLength != 24 && newKeyLength != 32) throw std::runtime_error("Bad key len");
  if (newBlockSize != 16) throw std::runtime_error("Bad block len");
  release();
  keyLength = newKeyLength;
  blockSize = newBlockSize;
  rounds = 6 + std::max(keyLength, blockSize) / 4;
  chain0 = new uint8_t[blockSize];
  chain = new uint8_t[blockSize];
  if (chainBlock != nullptr)
    memcpy(chain0, chainBlock, static_cast<size_t>(blockSize));
  else
    memset(chain0, 0, static_cast<size_t>(blockSize));
  memcpy(chain, chain0, static_cast<size_t>(blockSize));
  encryptionKeys = makeContext(key, keyLength, true);
  decryptionKeys = makeContext(key, keyLength, false);
  initialised = true;
}

void CRijndael::checkInitialised() const {
  if (!initialised) throw std::runtime_error("Not Initialized");
}

void CRijndael::checkSize(size_t n) const {
  if (n == 0 || n % static_cast<size_t>(blockSize) != 0)
    throw std::runtime_error("The input data is not a multiple of the right size");
}

void CRijndael::encryptBlock(const uint8_t* in, uint8_t* out) {
  checkInitialised();
  cipherBlock(encryptionKeys, in, out, blockSize);
}

void CRijndael::decryptBlock(const uint8_t* in, uint8_t* out) {
  checkInitialised();
  cipherBlock(decryptionKeys, in, out, blockSize);
}

void CRijndael::xorBlock(uint8_t* buffer, const uint8_t* other) {
  checkInitialised();
  for (int i = 0; i < blockSize; ++i) buffer[i] ^= other[i];
}

void CRijndael::encrypt(const uint8_t* in, uint8_t* out, size_t n, int mode) {
  checkInitialised();
  checkSize(n);
  const size_t size = static_cast<size_t>(blockSize);
  for (size_t at = 0; at < n; at += size) {
    if (mode == kCBC) {
      xorBlock(chain, in + at);
      encryptBlock(chain, out + at);
      memcpy(chain, out + at, size);
    } else if (mode == kCFB) {
      uint8_t pad[32];
      encryptBlock(chain, pad);
      for (size_t i = 0; i < size; ++i) out[at + i] = pad[i] ^ in[at + i];
      memcpy(chain, out + at, size);
    } else {
      encryptBlock(in + at, out + at);
    }
  }
}

void CRijndael::decrypt(const uint8_t* in, uint8_t* out, size_t n, int mode) {
  checkInitialised();
  checkSize(n);
  const size_t size = static_cast<size_t>(blockSize);
  for (size_t at = 0; at < n; at += size) {
    // The input block is kept first: in and out may be one buffer, and it becomes the next chain.
    uint8_t cipherText[32];
    memcpy(cipherText, in + at, size);
    if (mode == kCBC) {
      decryptBlock(cipherText, out + at);
      xorBlock(out + at, chain);
      memcpy(chain, cipherText, size);
    } else if (mode == kCFB) {
      uint8_t pad[32];
      encryptBlock(chain, pad);
      for (size_t i = 0; i < size; ++i) out[at + i] = pad[i] ^ cipherText[i];
      memcpy(chain, cipherText, size);
    } else {
      decryptBlock(cipherText, out + at);
    }
  }
}

}  // namespace LmUtils
