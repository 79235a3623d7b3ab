// A port of FarmHash 1.1 (Copyright (c) 2014 Google, Inc., MIT licence): the functions behind its Hash64 on
// x86-64 with SSE4.1/SSE4.2. The long-input function runs on SSE4.1 where the processor has it and on a
// portable lane-by-lane form of the same 128-bit steps elsewhere; both give the same values.
#include "lmutils/base/FarmHash.h"

#include <cstring>
#include <utility>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace LmUtils {

namespace {

// All three constants are odd, and multipliers derived from them, such as k2 + len * 2, stay odd,
// so multiplying by them modulo 2^64 loses no information.
constexpr uint64_t k0 = 0xc3a5c85c97cb3127ULL;
constexpr uint64_t k1 = 0xb492b66fbe98f273ULL;
constexpr uint64_t k2 = 0x9ae16a3b2f90404fULL;

// Reads eight bytes as a little-endian number on any machine. memcpy allows unaligned addresses,
// and the swap keeps hashes equal on big-endian processors.
inline uint64_t fetch64(const char* p) {
  uint64_t v;
  memcpy(&v, p, sizeof v);
  if constexpr (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__) v = __builtin_bswap64(v);
  return v;
}

inline uint32_t fetch32(const char* p) {
  uint32_t v;
  memcpy(&v, p, sizeof v);
  if constexpr (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__) v = __builtin_bswap32(v);
  return v;
}

inline uint64_t rotate(uint64_t v, int shift) {
  // A right rotation. Shift 0 is handled apart because v << 64 would be undefined.
  return shift == 0 ? v : (v >> shift) | (v << (64 - shift));
}

// Folds the top 17 bits onto the lowest 17. Multiplication carries only upwards, so this is how
// high bits get to influence low ones.
inline uint64_t shiftMix(uint64_t v) {
  return v ^ (v >> 47);
}

// Mixes two words into one by two multiply-and-fold rounds. v enters both rounds and u only the
// first, so swapping the arguments changes the hash.
inline uint64_t hashLen16(uint64_t u, uint64_t v, uint64_t mul) {
  uint64_t a = (u ^ v) * mul;
  a ^= a >> 47;
  uint64_t b = (v ^ a) * mul;
  b ^= b >> 47;
  return b * mul;
}

// ---- farmhashna ----

uint64_t naHashLen0to16(const char* s, size_t len) {
  // Lengths 8 to 16 are covered by the first and last eight bytes, which overlap below 16: length
  // 10 reads bytes 0-7 and 2-9. The length enters through mul.
  if (len >= 8) {
    const uint64_t mul = k2 + len * 2;
    const uint64_t a = fetch64(s) + k2;
    const uint64_t b = fetch64(s + len - 8);
    const uint64_t c = rotate(b, 37) * mul + a;
    const uint64_t d = (rotate(a, 25) + b) * mul;
    return hashLen16(c, d, mul);
  }
  if (len >= 4) {
    const uint64_t mul = k2 + len * 2;
    const uint64_t a = fetch32(s);
    // The shift by 3 frees the low three bits for len, which is 4 to 7 here, so the sum never
    // carries into the text's bits.
    return hashLen16(len + (a << 3), fetch32(s + len - 4), mul);
  }
  if (len > 0) {
    // For length 1 all three reads hit byte 0, for length 2 they hit 0, 1, 1 and for length 3 they
    // hit 0, 1, 2. The unsigned casts keep bytes above 0x7f from being sign-extended where char is
    // signed.
    const uint8_t a = static_cast<uint8_t>(s[0]);
    const uint8_t b = static_cast<uint8_t>(s[len >> 1]);
    const uint8_t c = static_cast<uint8_t>(s[len - 1]);
    const uint32_t y = static_cast<uint32_t>(a) + (static_cast<uint32_t>(b) << 8);
    const uint32_t z = static_cast<uint32_t>(len) + (static_cast<uint32_t>(c) << 2);
    return shiftMix(y * k2 ^ z * k0) * k2;
  }
  // The empty input hashes to k2 without s being read.
  return k2;
}

// Reads the first and last 16 bytes, overlapping below 32: length 20 uses bytes 0-15 and 4-19.
// Fewer than 16 bytes would make s + len - 16 point before the buffer.
uint64_t naHashLen17to32(const char* s, size_t len) {
  const uint64_t mul = k2 + len * 2;
  const uint64_t a = fetch64(s) * k1;
  const uint64_t b = fetch64(s + 8);
  const uint64_t c = fetch64(s + len - 8) * mul;
  const uint64_t d = fetch64(s + len - 16) * k2;
  return hashLen16(rotate(a + b, 43) + rotate(c, 30) + d, a + rotate(b + k2, 18) + c, mul);
}

// Absorbs 32 bytes into two seeds. The first result is simply a plus all four words; the second
// carries the rotations, so the callers keep both and mix them further.
inline std::pair<uint64_t, uint64_t> weakHashLen32WithSeeds(const char* s, uint64_t a, uint64_t b) {
  const uint64_t w = fetch64(s);
  const uint64_t x = fetch64(s + 8);
  const uint64_t y = fetch64(s + 16);
  const uint64_t z = fetch64(s + 24);
  a += w;
  b = rotate(b + a + z, 21);
  const uint64_t c = a;
  a += x;
  a += y;
  b += rotate(a, 44);
  return {a + z, b + c};
}

// farmhashna's Hash64 for the lengths farmhashxo hands it: 97 to 256 bytes.
uint64_t naHash64Long(const char* s, size_t len) {
  constexpr uint64_t seed = 81;
  uint64_t x = seed;
  uint64_t y = seed * k1 + 113;
  uint64_t z = shiftMix(y * k2 + 113) * k2;
  std::pair<uint64_t, uint64_t> v(0, 0);
  std::pair<uint64_t, uint64_t> w(0, 0);
  x = x * k2 + fetch64(s);

  // Using len - 1 leaves at least one byte for the tail even when len is a multiple of 64. For
  // length 100, end is s + 64 and last64 is s + 36, so the tail step rereads bytes 36-99. The loop
  // needs more than 64 bytes; with fewer, s would step past end and never meet it.
  const char* const end = s + ((len - 1) / 64) * 64;
  const char* const last64 = end + ((len - 1) & 63) - 63;
  do {
    x = rotate(x + y + v.first + fetch64(s + 8), 37) * k1;
    y = rotate(y + v.second + fetch64(s + 48), 42) * k1;
    x ^= w.second;
    y += v.first + fetch64(s + 40);
    z = rotate(z + w.first, 33) * k1;
    v = weakHashLen32WithSeeds(s, v.second * k1, x + w.first);
    w = weakHashLen32WithSeeds(s + 32, z + w.second, y + fetch64(s + 16));
    std::swap(z, x);
    s += 64;
  } while (s != end);
  // The multiplier now depends on the data; adding an even number keeps it odd.
  const uint64_t mul = k1 + ((z & 0xff) << 1);
  s = last64;
  // The loop does not see the length, so its remainder is added here (35 for length 100). The
  // three additions build on each other and must stay in this order.
  w.first += ((len - 1) & 63);
  v.first += w.first;
  w.first += v.first;
  x = rotate(x + y + v.first + fetch64(s + 8), 37) * mul;
  y = rotate(y + v.second + fetch64(s + 48), 42) * mul;
  x ^= w.second * 9;
  y += v.first * 9 + fetch64(s + 40);
  z = rotate(z + w.first, 33) * mul;
  v = weakHashLen32WithSeeds(s, v.second * mul, x + w.first);
  w = weakHashLen32WithSeeds(s + 32, z + w.second, y + fetch64(s + 16));
  std::swap(z, x);
  return hashLen16(hashLen16(v.first, w.first, mul) + shiftMix(y) * k0 + z,
                   hashLen16(v.second, w.second, mul) + x, mul);
}

// ---- farmhashuo ----

inline uint64_t uoH(uint64_t x, uint64_t y, uint64_t mul, int r) {
  // Like hashLen16, but a rotation by r takes the place of the second fold.
  uint64_t a = (x ^ y) * mul;
  a ^= a >> 47;
  const uint64_t b = (y ^ a) * mul;
  return rotate(b, r) * mul;
}

// farmhashuo's Hash64 for more than 256 bytes (seeds 81 and 0).
uint64_t uoHash64(const char* s, size_t len) {
  constexpr uint64_t seed0 = 81;
  constexpr uint64_t seed1 = 0;
  uint64_t x = seed0;
  uint64_t y = seed1 * k2 + 113;
  uint64_t z = shiftMix(y * k2) * k2;
  std::pair<uint64_t, uint64_t> v(seed0, seed1);
  std::pair<uint64_t, uint64_t> w(0, 0);
  uint64_t u = x - z;
  x *= k2;
  // The mask 0x82 keeps two bits, neither of them the lowest, so mul takes one of four values and
  // stays odd.
  const uint64_t mul = k2 + (u & 0x82);

  // Same split as in naHash64Long: for length 300, end is s + 256 and last64 is s + 236, so bytes
  // 236-299 are read as the tail.
  const char* const end = s + ((len - 1) / 64) * 64;
  const char* const last64 = end + ((len - 1) & 63) - 63;
  do {
    // Each of the eight words enters the state at least twice, once before the rotations and again
    // after them, in a different variable except for a1, which returns to x.
    const uint64_t a0 = fetch64(s);
    const uint64_t a1 = fetch64(s + 8);
    const uint64_t a2 = fetch64(s + 16);
    const uint64_t a3 = fetch64(s + 24);
    const uint64_t a4 = fetch64(s + 32);
    const uint64_t a5 = fetch64(s + 40);
    const uint64_t a6 = fetch64(s + 48);
    const uint64_t a7 = fetch64(s + 56);
    x += a0 + a1;
    y += a2;
    z += a3;
    v.first += a4;
    v.second += a5 + a1;
    w.first += a6;
    w.second += a7;

    x = rotate(x, 26);
    x *= 9;
    y = rotate(y, 29);
    z *= mul;
    v.first = rotate(v.first, 33);
    v.second = rotate(v.second, 30);
    w.first ^= x;
    w.first *= 9;
    z = rotate(z, 32);
    z += w.second;
    w.second += z;
    z *= 9;
    // Together with the swap of u and z below, this passes y, u and z around between blocks, so
    // the roles the tail step expects depend on both swaps.
    std::swap(u, y);

    z += a0 + a6;
    v.first += a2;
    v.second += a3;
    w.first += a4;
    w.second += a5 + a6;
    x += a1;
    y += a7;

    y += v.first;
    v.first += x - y;
    v.second += w.first;
    w.first += v.second;
    w.second += x - y;
    x += w.second;
    w.second = rotate(w.second, 34);
    std::swap(u, z);
    s += 64;
  } while (s != end);
  s = last64;
  u *= 9;
  v.second = rotate(v.second, 28);
  v.first = rotate(v.first, 20);
  w.first += ((len - 1) & 63);
  u += y;
  y += u;
  x = rotate(y - x + v.first + fetch64(s + 8), 37) * mul;
  y = rotate(y ^ v.second ^ fetch64(s + 48), 42) * mul;
  x ^= w.second * 9;
  y += v.first + fetch64(s + 40);
  z = rotate(z + w.first, 33) * mul;
  v = weakHashLen32WithSeeds(s, v.second * mul, x + w.first);
  w = weakHashLen32WithSeeds(s + 32, z + w.second, y + fetch64(s + 16));
  return uoH(hashLen16(v.first + x, w.first ^ y, mul) + z - u, uoH(v.second + y, w.second + z, k2, 30) ^ x,
             k2, 31);
}

// ---- farmhashxo ----

inline uint64_t xoH32(const char* s, size_t len, uint64_t mul, uint64_t seed0 = 0, uint64_t seed1 = 0) {
  // Uses the word mix of naHashLen17to32 with two seeds added, but leaves out the final
  // multiplication; the callers multiply after combining several results.
  uint64_t a = fetch64(s) * k1;
  uint64_t b = fetch64(s + 8);
  const uint64_t c = fetch64(s + len - 8) * mul;
  const uint64_t d = fetch64(s + len - 16) * k2;
  const uint64_t u = rotate(a + b, 43) + rotate(c, 30) + d + seed0;
  const uint64_t v = a + rotate(b + k2, 18) + c + seed1;
  a = shiftMix((u ^ v) * mul);
  b = shiftMix((v ^ a) * mul);
  return b;
}

uint64_t xoHashLen33to64(const char* s, size_t len) {
  // The two 32-byte windows overlap below 64: length 40 reads bytes 0-31 and 8-39. Only mul1
  // depends on the length.
  const uint64_t mul0 = k2 - 30;
  const uint64_t mul1 = k2 - 30 + 2 * len;
  const uint64_t h0 = xoH32(s, 32, mul0);
  const uint64_t h1 = xoH32(s + len - 32, 32, mul1);
  return ((h1 * mul1) + h0) * mul1;
}

uint64_t xoHashLen65to96(const char* s, size_t len) {
  const uint64_t mul0 = k2 - 114;
  const uint64_t mul1 = k2 - 114 + 2 * len;
  const uint64_t h0 = xoH32(s, 32, mul0);
  const uint64_t h1 = xoH32(s + 32, 32, mul1);
  // The last window is seeded with h0 and h1, so it has to be hashed after them. For length 70 it
  // covers bytes 38-69.
  const uint64_t h2 = xoH32(s + len - 32, 32, mul1, h0, h1);
  return (h2 * 9 + (h0 >> 17) + (h1 >> 21)) * mul1;
}

uint64_t xoHash64(const char* s, size_t len) {
  // Each test relies on the ones above it, because the functions below assume a minimum length and
  // would read outside the buffer for shorter input.
  if (len <= 16) return naHashLen0to16(s, len);
  if (len <= 32) return naHashLen17to32(s, len);
  if (len <= 64) return xoHashLen33to64(s, len);
  if (len <= 96) return xoHashLen65to96(s, len);
  if (len <= 256) return naHash64Long(s, len);
  return uoHash64(s, len);
}

}  // namespace

// ---- farmhashte's long-input function, once over portable 128-bit values kept as two 64-bit lanes ----

namespace portable {
namespace {

// lo holds the first eight bytes in memory. The SSE4.1 section defines the same names over
// registers, so that one included body compiles against either form; a change to a helper here
// needs its twin there.
struct V128 {
  uint64_t lo;
  uint64_t hi;
};

inline V128 v128(uint64_t lo) {
  return {lo, 0};
}

inline V128 fetch128(const char* p) {
  return {fetch64(p), fetch64(p + 8)};
}

// _mm_set1_epi32 of the low 32 bits of value.
inline V128 set1x32(uint64_t value) {
  const uint64_t word = value & 0xffffffffULL;
  const uint64_t pair = word | (word << 32);
  return {pair, pair};
}

// _mm_add_epi64.
inline V128 add(V128 a, V128 b) {
  return {a.lo + b.lo, a.hi + b.hi};
}

inline V128 bitXor(V128 a, V128 b) {
  return {a.lo ^ b.lo, a.hi ^ b.hi};
}

// _mm_mullo_epi32: four 32-bit lanes multiplied, low halves kept.
inline uint64_t mulLanes(uint64_t a, uint64_t b) {
  // Unsigned 32-bit products wrap, which keeps the low half, and no carry reaches the neighbouring
  // lane.
  const uint32_t l = static_cast<uint32_t>(a) * static_cast<uint32_t>(b);
  const uint32_t h = static_cast<uint32_t>(a >> 32) * static_cast<uint32_t>(b >> 32);
  return static_cast<uint64_t>(l) | (static_cast<uint64_t>(h) << 32);
}

// Multiplication by farmhashte's kMult, lane by lane.
inline V128 mulK(V128 a) {
  // These are the same 16 bytes as in the SSE form, where _mm_set_epi8 lists them from the highest
  // byte down.
  constexpr uint64_t kMultLo = 0x343e33edcc9e2d51ULL;
  constexpr uint64_t kMultHi = 0xbdd633394554fa03ULL;
  return {mulLanes(a.lo, kMultLo), mulLanes(a.hi, kMultHi)};
}

// _mm_shuffle_epi8 by farmhashte's kShuf: byte i of the result is byte kShuf[i] of the value.
inline V128 shuf(V128 a) {
  static constexpr uint8_t kShuf[16] = {1, 3, 7, 0, 13, 14, 2, 12, 9, 6, 15, 8, 5, 10, 11, 4};
  // Bytes are taken out by shifts, not through memory, so byte numbering is the same on any
  // machine. Result byte 3, for example, is input byte 0.
  uint8_t in[16];
  for (int i = 0; i < 8; ++i) {
    in[i] = static_cast<uint8_t>(a.lo >> (8 * i));
    in[i + 8] = static_cast<uint8_t>(a.hi >> (8 * i));
  }
  uint64_t lo = 0;
  uint64_t hi = 0;
  for (int i = 0; i < 8; ++i) {
    lo |= static_cast<uint64_t>(in[kShuf[i]]) << (8 * i);
    hi |= static_cast<uint64_t>(in[kShuf[i + 8]]) << (8 * i);
  }
  return {lo, hi};
}

// _mm_shuffle_epi32 with the order (1, 2, 3, 0): the 32-bit lanes rotated down by one.
inline V128 rotateLanes(V128 a) {
  return {(a.lo >> 32) | (a.hi << 32), (a.hi >> 32) | (a.lo << 32)};
}

void store(char* to, V128 v) {
  char bytes[16];
  for (int i = 0; i < 8; ++i) {
    bytes[i] = static_cast<char>(v.lo >> (8 * i));
    bytes[i + 8] = static_cast<char>(v.hi >> (8 * i));
  }
  memcpy(to, bytes, 16);
}

#include "lmutils/base/FarmHashTeLong.inc"

}  // namespace
}  // namespace portable

// ---- and once over SSE4.1 registers, for the processors that have them ----

#if defined(__x86_64__) && defined(__GNUC__)
#define KYX_FARMHASH_SSE41 1
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("sse4.1"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("sse4.1")
#endif
namespace sse41 {
namespace {

using V128 = __m128i;

inline V128 v128(uint64_t lo) {
  return _mm_cvtsi64_si128(static_cast<long long>(lo));
}

inline V128 fetch128(const char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline V128 set1x32(uint64_t value) {
  return _mm_set1_epi32(static_cast<int>(static_cast<uint32_t>(value)));
}

inline V128 add(V128 a, V128 b) {
  return _mm_add_epi64(a, b);
}

inline V128 bitXor(V128 a, V128 b) {
  return _mm_xor_si128(a, b);
}

inline V128 mulK(V128 a) {
  const __m128i kMult = _mm_set_epi8(char(0xbd), char(0xd6), 0x33, 0x39, 0x45, 0x54, char(0xfa), 0x03, 0x34,
                                     0x3e, 0x33, char(0xed), char(0xcc), char(0x9e), 0x2d, 0x51);
  return _mm_mullo_epi32(kMult, a);
}

inline V128 shuf(V128 a) {
  // The arguments run from byte 15 down to byte 0, so this is the portable kShuf table written in
  // reverse.
  const __m128i kShuf = _mm_set_epi8(4, 11, 10, 5, 8, 15, 6, 9, 12, 2, 14, 13, 0, 7, 3, 1);
  return _mm_shuffle_epi8(a, kShuf);
}

inline V128 rotateLanes(V128 a) {
  // Each two-bit field names the source of one result lane, lowest lane first: lanes 0, 1, 2, 3
  // are taken from 1, 2, 3, 0.
  return _mm_shuffle_epi32(a, (0 << 6) + (3 << 4) + (2 << 2) + (1 << 0));
}

inline void store(char* to, V128 v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to), v);
}

#include "lmutils/base/FarmHashTeLong.inc"

}  // namespace

// Everything in this region is compiled for SSE4.1, so this may be called only after the processor
// check in the dispatcher.
uint64_t hash64Long(const char* s, size_t n, uint64_t seed0, uint64_t seed1) {
  return teHash64Long(s, n, seed0, seed1);
}

}  // namespace sse41
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

namespace {

uint64_t teHash64Long(const char* s, size_t n, uint64_t seed0, uint64_t seed1) {
#ifdef KYX_FARMHASH_SSE41
  // The processor is asked once, on the first long input, and the answer is kept. The init call
  // comes first because the hash may run during static initialisation, before the support data has
  // been filled.
  static const bool hasSse41 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse4.1") != 0;
  }();
  if (hasSse41) return sse41::hash64Long(s, n, seed0, seed1);
#endif
  return portable::teHash64Long(s, n, seed0, seed1);
}

}  // namespace

uint64_t farmHash64(const char* data, size_t len) {
  // Length 511 still goes to xoHash64 and 512 is the first long one. The seed order, k2 before k1,
  // is part of the result.
  return len >= 512 ? teHash64Long(data, len, k2, k1) : xoHash64(data, len);
}

namespace detail {

uint64_t farmHash64Portable(const char* data, size_t len) {
  // Differs from farmHash64 only from 512 bytes up; shorter inputs run the same code in both.
  return len >= 512 ? portable::teHash64Long(data, len, k2, k1) : xoHash64(data, len);
}

}  // namespace detail

}  // namespace LmUtils
