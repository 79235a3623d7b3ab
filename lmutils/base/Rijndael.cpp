/*
 * Ciphers whole blocks under a key that setupKey must install first; until then the cipher calls
 * throw. setupKey picks one of two engines by block size: a pair of libcrypto contexts for 16
 * bytes, or an expanded key worked through tables and field arithmetic for 24 and 32. encryptBlock
 * and decryptBlock hide that choice, so encrypt and decrypt deal only with chaining. Both
 * directions share one chain block, which moves on with each CBC or CFB block and carries over
 * between calls.
 */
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
  // Padding must be off: with it on, a decrypting context holds back a full block, so cipherBlock
  // would find produced different from size and throw.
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

struct Tables {
  uint8_t sbox[256];
  uint8_t inverse[256];
  Tables() {
    // The S-box: the multiplicative inverse in GF(2^8) followed by the affine map.
    uint8_t p = 1, q = 1;
    // Steps p through the powers of 3, which reach all 255 non-zero bytes, while q is divided by 3
    // and so stays the inverse of p. On the first pass p = 3 and q = 0xF6, and sbox[3] becomes
    // 0x7B. The last pass fills the entry for 1.
    do {
      p = static_cast<uint8_t>(p ^ (p << 1) ^ ((p & 0x80) ? 0x1B : 0));
      q ^= static_cast<uint8_t>(q << 1);
      q ^= static_cast<uint8_t>(q << 2);
      q ^= static_cast<uint8_t>(q << 4);
      if (q & 0x80) q ^= 0x09;
      const uint8_t rotated = static_cast<uint8_t>(q ^ ((q << 1) | (q >> 7)) ^ ((q << 2) | (q >> 6)) ^
                                                   ((q << 3) | (q >> 5)) ^ ((q << 4) | (q >> 4)));
      sbox[p] = static_cast<uint8_t>(rotated ^ 0x63);
    } while (p != 1);
    // Zero has no inverse and p never reaches it, so its entry is the affine constant alone.
    sbox[0] = 0x63;
    for (int i = 0; i < 256; ++i) inverse[sbox[i]] = static_cast<uint8_t>(i);
  }
};

const Tables& tables() {
  static const Tables instance;
  return instance;
}

uint8_t times2(uint8_t b) {
  return static_cast<uint8_t>((b << 1) ^ ((b & 0x80) ? 0x1B : 0));
}

// Shift-and-add product in GF(2^8), with XOR as the addition: for a = 0x80 and b = 3 it takes
// 0x80, then times2 of it, 0x1B, giving 0x9B.
uint8_t multiply(uint8_t a, uint8_t b) {
  uint8_t product = 0;
  for (; b != 0; b >>= 1, a = times2(a))
    if (b & 1) product ^= a;
  return product;
}

// Row r of a block of nb columns moves left by this many columns.
int shiftOf(int row, int nb) {
  if (nb == 8) return row == 1 ? 1 : row == 2 ? 3 : 4;
  return row;
}

void addRoundKey(uint8_t* state, const uint8_t* key, int size) {
  for (int i = 0; i < size; ++i) state[i] ^= key[i];
}

void shiftRows(uint8_t* state, int nb, bool inverse) {
  uint8_t copy[32];
  memcpy(copy, state, static_cast<size_t>(4 * nb));
  for (int r = 1; r < 4; ++r) {
    for (int c = 0; c < nb; ++c) {
      // Adding nb keeps the left operand of % from going negative: undoing a shift of 3 at c = 0
      // with nb = 6 reads column 3.
      const int from = inverse ? (c - shiftOf(r, nb) + nb) % nb : (c + shiftOf(r, nb)) % nb;
      state[4 * c + r] = copy[4 * from + r];
    }
  }
}

void mixColumns(uint8_t* state, int nb, bool inverse) {
  // The first row of the matrix; each later row is the same one turned by a place, hence the (r +
  // k) % 4 indices below.
  const uint8_t m[4] = {static_cast<uint8_t>(inverse ? 14 : 2), static_cast<uint8_t>(inverse ? 11 : 3),
                        static_cast<uint8_t>(inverse ? 13 : 1), static_cast<uint8_t>(inverse ? 9 : 1)};
  for (int c = 0; c < nb; ++c) {
    uint8_t* column = state + 4 * c;
    uint8_t a[4];
    memcpy(a, column, 4);
    for (int r = 0; r < 4; ++r) {
      column[r] = static_cast<uint8_t>(multiply(a[r], m[0]) ^ multiply(a[(r + 1) % 4], m[1]) ^
                                       multiply(a[(r + 2) % 4], m[2]) ^ multiply(a[(r + 3) % 4], m[3]));
    }
  }
}

}  // namespace

namespace detail {

// Expands the key into rounds + 1 round keys, built from 4-byte words that each combine the word
// before with the one nk back. A 16-byte key with 24-byte blocks gives nk = 4, nb = 6, 12 rounds,
// 78 words and 312 bytes.
std::vector<uint8_t> rijndaelKeySchedule(const uint8_t* key, int keyLength, int blockSize) {
  const Tables& t = tables();
  const int nk = keyLength / 4, nb = blockSize / 4;
  const int rounds = 6 + std::max(nk, nb);
  const int words = nb * (rounds + 1);
  std::vector<uint8_t> keys(static_cast<size_t>(4 * words));
  memcpy(keys.data(), key, static_cast<size_t>(keyLength));
  uint8_t rcon = 1;
  for (int i = nk; i < words; ++i) {
    uint8_t temp[4];
    memcpy(temp, &keys[static_cast<size_t>(4 * (i - 1))], 4);
    // Every nk-th word is rotated by a byte, substituted and mixed with rcon, which doubles in the
    // field each time; first saves the byte the rotation overwrites.
    if (i % nk == 0) {
      const uint8_t first = temp[0];
      temp[0] = static_cast<uint8_t>(t.sbox[temp[1]] ^ rcon);
      temp[1] = t.sbox[temp[2]];
      temp[2] = t.sbox[temp[3]];
      temp[3] = t.sbox[first];
      rcon = times2(rcon);
    } else if (nk > 6 && i % nk == 4) {
      // Only 32-byte keys get this extra substitution, halfway through each group of eight words.
      for (uint8_t& b : temp) b = t.sbox[b];
    }
    for (int b = 0; b < 4; ++b)
      keys[static_cast<size_t>(4 * i + b)] =
          static_cast<uint8_t>(keys[static_cast<size_t>(4 * (i - nk) + b)] ^ temp[b]);
  }
  return keys;
}

void rijndaelEncryptBlock(const std::vector<uint8_t>& keys, int blockSize, const uint8_t* in, uint8_t* out) {
  const Tables& t = tables();
  const int nb = blockSize / 4;
  // The round count is recovered from the schedule's length, so blockSize must be the one the keys
  // were expanded for: 312 / 24 - 1 = 12.
  const int rounds = static_cast<int>(keys.size()) / blockSize - 1;
  uint8_t state[32];
  memcpy(state, in, static_cast<size_t>(blockSize));
  addRoundKey(state, keys.data(), blockSize);
  for (int round = 1; round <= rounds; ++round) {
    for (int i = 0; i < blockSize; ++i) state[i] = t.sbox[state[i]];
    shiftRows(state, nb, false);
    if (round != rounds) mixColumns(state, nb, false);
    addRoundKey(state, keys.data() + round * blockSize, blockSize);
  }
  memcpy(out, state, static_cast<size_t>(blockSize));
}

void rijndaelDecryptBlock(const std::vector<uint8_t>& keys, int blockSize, const uint8_t* in, uint8_t* out) {
  const Tables& t = tables();
  const int nb = blockSize / 4;
  const int rounds = static_cast<int>(keys.size()) / blockSize - 1;
  uint8_t state[32];
  memcpy(state, in, static_cast<size_t>(blockSize));
  addRoundKey(state, keys.data() + rounds * blockSize, blockSize);
  // Runs the encryption steps backwards. The round key comes off before the inverse mixing because
  // encryption added it after mixing; round 0 has no mixing to undo.
  for (int round = rounds - 1; round >= 0; --round) {
    shiftRows(state, nb, true);
    for (int i = 0; i < blockSize; ++i) state[i] = t.inverse[state[i]];
    addRoundKey(state, keys.data() + round * blockSize, blockSize);
    if (round != 0) mixColumns(state, nb, true);
  }
  memcpy(out, state, static_cast<size_t>(blockSize));
}

}  // namespace detail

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
  wideKeys.clear();
  initialised = false;
}

void CRijndael::setupKey(const uint8_t* key, const uint8_t* chainBlock, int newKeyLength, int newBlockSize) {
  if (key == nullptr) throw std::runtime_error("No key");
  if (newKeyLength != 16 && newKeyLength != 24 && newKeyLength != 32) throw std::runtime_error("Bad key len");
  if (newBlockSize != 16 && newBlockSize != 24 && newBlockSize != 32)
    throw std::runtime_error("Bad block len");
  // The old state goes only after the checks, so a rejected call keeps the earlier key working.
  // chainBlock must not point into the old chain buffers, which are freed here.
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
  if (blockSize == 16) {
    encryptionKeys = makeContext(key, keyLength, true);
    decryptionKeys = makeContext(key, keyLength, false);
  } else {
    wideKeys = detail::rijndaelKeySchedule(key, keyLength, blockSize);
  }
  // Set last, so that an exception above leaves the cipher calls refusing to run.
  initialised = true;
}

void CRijndael::checkInitialised() const {
  if (!initialised) throw std::runtime_error("Not Initialized");
}

void CRijndael::checkSize(size_t n) const {
  // Needs checkInitialised first: before any setupKey blockSize is 0, and the remainder would
  // divide by zero.
  if (n == 0 || n % static_cast<size_t>(blockSize) != 0)
    throw std::runtime_error("The input data is not a multiple of the right size");
}

void CRijndael::encryptBlock(const uint8_t* in, uint8_t* out) {
  checkInitialised();
  if (encryptionKeys == nullptr)
    detail::rijndaelEncryptBlock(wideKeys, blockSize, in, out);
  else
    cipherBlock(encryptionKeys, in, out, blockSize);
}

void CRijndael::decryptBlock(const uint8_t* in, uint8_t* out) {
  checkInitialised();
  if (decryptionKeys == nullptr)
    detail::rijndaelDecryptBlock(wideKeys, blockSize, in, out);
  else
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
      // The chain takes in the plain block before out is written, which is what lets in and out be
      // one buffer.
      xorBlock(chain, in + at);
      encryptBlock(chain, out + at);
      memcpy(chain, out + at, size);
    } else if (mode == kCFB) {
      uint8_t pad[32];
      // CFB ciphers the chain and not the data, then XORs the result in, so decrypt calls
      // encryptBlock here too.
      encryptBlock(chain, pad);
      for (size_t i = 0; i < size; ++i) out[at + i] = pad[i] ^ in[at + i];
      memcpy(chain, out + at, size);
    } else {
      // Any mode other than CBC and CFB ends up here as ECB and leaves the chain alone.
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
