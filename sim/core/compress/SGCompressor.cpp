/*
 * Splits a float array into blocks that are coded independently, and turns such a container back
 * into floats. compress sets up one Zone and one buffer per block, lets the jobs run encodeBlock,
 * then completes the offset table in buffer 0; copyOutput afterwards joins the buffers. Both
 * decompressParts overloads select memory or a file as source and hand over to decompressSource,
 * which checks the table before the jobs decode blocks straight into their own output spans. Jobs
 * share the zones, the status word and a locked file, while coders and scratch arrays are indexed
 * by job. prepareJobs must therefore come before any block work.
 */
#include "sim/core/compress/SGCompressor.h"

#include <zlib.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>

#include "kyxutils/Log.h"
#include "platform/win32/Interlocked.h"
#include "sim/core/compress/ZipBlocks.h"

using KYXUtils::KyxArray;
using KYXUtils::logMessage;

// Fields are copied to and from the stream as raw memory, so the host's byte order is the stored
// byte order.
static_assert(std::endian::native == std::endian::little, "the stored format is little-endian");

namespace {

// Counts are 64-bit because the bytes of a block or a file may exceed what an int can hold.
typedef KyxArray<uint8_t, int64_t> ByteArray;

// Appends the raw bytes of a value; false when the array cannot grow. memcpy is needed because
// fields are packed without padding: after the 2-byte marker and the 1-byte mode, a 32-bit count
// starts at offset 3.
template <class V>
inline bool put(ByteArray& out, V value) {
  const int64_t at = out.count;
  if (!out.setSize(at + int64_t(sizeof(V)))) return false;
  memcpy(out.data + at, &value, sizeof(V));
  return true;
}

// Reads one field of a block; false when it does not lie inside the block's input.
template <class V>
inline bool take(const uint8_t*& cursor, int64_t& left, V& value) {
  // The length is tested before anything moves, so a failed read leaves cursor, left and value as
  // they were. Callers chain reads with ||, which stops at the first field that is missing.
  if (left < int64_t(sizeof(V))) return false;
  memcpy(&value, cursor, sizeof(V));
  cursor += sizeof(V);
  left -= int64_t(sizeof(V));
  return true;
}

// Logged for a cut header, a count that differs from the block's span, and a zlib stream that
// fails or yields the wrong size.
const char* const kZipShort =
    "Not enough disk space in output buffer while decompressing non-constant ZIP data blocks!\n";
const char* const kRawShort =
    "Not enough disk space in output buffer, while decompressing non-constant data blocks, written with maximum "
    "storage quality!\n";
const char* const kConstantShort =
    "Not enough disk space in the output buffer while decompressing constant value data blocks!\n";
const char* const kQuantisedShort =
    "Not enough disk space in output buffer, while decompressing non-constant data blocks, written with less "
    "than maximum storage quality!\n";
const char* const kLimits =
    "Decompression aborted, because not all compression offsets are within the limits of input/output buffers! \n";

// The figure is in units of 2^20 integers, so a caller that holds a byte count divides by 4 first,
// as blockInput does.
void logNoMemory(int64_t integers) {
  logMessage(2, "Could not allocate %.2f MB of integers for the grid compressor!\n", double(integers) / 1048576.0);
}

// Largest quantised magnitude allowed before differencing, so that every difference, the offset-free values
// and the run markers stay within a 32-bit code range.
const double kQuantLimit = double(1 << 29);

// Rounds half away from zero; |t| < 2^31.
inline int32_t roundHalfAway(float t) {
  // The cast truncates toward zero, so the fraction keeps the sign of t and one of the two
  // comparisons at most is true. For t = -2.5, q is -2 and the fraction -0.5, which gives -3; for
  // t = 2.5 the result is 3.
  int32_t q = int32_t(t);
  const float fraction = t - float(q);
  q += (fraction >= 0.5f) - (fraction <= -0.5f);
  return q;
}

// Minimum and maximum of a block; false when a value has an all-ones exponent (infinity or NaN). n > 0.
bool finiteRange(const float* v, int32_t n, float& lo, float& hi) {
  int32_t i = 0;
  // Special values are collected rather than returned on at once, which keeps the loops free of
  // early exits. The range means nothing when the result is false, and encodeBlock then replaces
  // it.
  uint32_t special = 0;
  lo = hi = v[0];
#if defined(__SSE2__)
  // Here i advances in steps of four; the scalar loop below finishes the remaining values, or
  // handles the whole block when it is shorter than eight.
  if (n >= 8) {
    const __m128i exponent = _mm_set1_epi32(0x7F800000);
    __m128 vlo = _mm_loadu_ps(v), vhi = vlo;
    __m128i bad = _mm_setzero_si128();
    for (; i + 4 <= n; i += 4) {
      const __m128 x = _mm_loadu_ps(v + i);
      const __m128i e = _mm_and_si128(_mm_castps_si128(x), exponent);
      bad = _mm_or_si128(bad, _mm_cmpeq_epi32(e, exponent));
      vlo = _mm_min_ps(vlo, x);
      vhi = _mm_max_ps(vhi, x);
    }
    // One set bit is enough: it means that some lane compared equal to the all-ones exponent.
    special = uint32_t(_mm_movemask_epi8(bad));
    float l[4], h[4];
    _mm_storeu_ps(l, vlo);
    _mm_storeu_ps(h, vhi);
    lo = std::min(std::min(l[0], l[1]), std::min(l[2], l[3]));
    hi = std::max(std::max(h[0], h[1]), std::max(h[2], h[3]));
  }
#endif
  for (; i < n; ++i) {
    uint32_t word;
    memcpy(&word, v + i, 4);
    special |= uint32_t((word & 0x7F800000u) == 0x7F800000u);
    lo = std::min(lo, v[i]);
    hi = std::max(hi, v[i]);
  }
  return special == 0;
}

// q[i] = round half away from zero of (v[i] - mn) * s, computed in float.
void quantise(const float* v, int32_t n, float mn, float s, int32_t* q) {
  int32_t i = 0;
#if defined(__SSE2__)
  const __m128 vmn = _mm_set1_ps(mn), vs = _mm_set1_ps(s);
  const __m128 half = _mm_set1_ps(0.5f), minusHalf = _mm_set1_ps(-0.5f);
  for (; i + 4 <= n; i += 4) {
    const __m128 t = _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(v + i), vmn), vs);
    // Truncates like the scalar cast in roundHalfAway, so a value gets the same integer in a
    // vector lane and in the tail. The caller has already limited the magnitudes, so the
    // conversion cannot overflow.
    __m128i r = _mm_cvttps_epi32(t);
    const __m128 fraction = _mm_sub_ps(t, _mm_cvtepi32_ps(r));
    // The comparison masks are -1 where true: subtracting the upper one adds 1.
    r = _mm_sub_epi32(r, _mm_castps_si128(_mm_cmpge_ps(fraction, half)));
    r = _mm_add_epi32(r, _mm_castps_si128(_mm_cmple_ps(fraction, minusHalf)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q + i), r);
  }
#endif
  for (; i < n; ++i) q[i] = roundHalfAway((v[i] - mn) * s);
}

#if defined(__SSE2__)
// SSE2 has no signed 32-bit minimum or maximum, so the comparison mask picks a or b in each lane.
inline __m128i minEpi32(__m128i a, __m128i b) {
  const __m128i greater = _mm_cmpgt_epi32(a, b);
  return _mm_or_si128(_mm_and_si128(greater, b), _mm_andnot_si128(greater, a));
}
inline __m128i maxEpi32(__m128i a, __m128i b) {
  const __m128i greater = _mm_cmpgt_epi32(a, b);
  return _mm_or_si128(_mm_and_si128(greater, a), _mm_andnot_si128(greater, b));
}
#endif

// One difference pass from the end down to index `from` (q[i] -= q[i - 1] for i >= from; none when from is
// 0), and the minimum and maximum of all n values after it. n > 0.
void differenceAndRange(int32_t* q, int32_t n, int32_t from, int32_t& lo, int32_t& hi) {
  // Working downwards keeps q[i - 1] unchanged until q[i] has used it. With from = 1, the values 5
  // 7 10 become 5 2 3, and the range is 2 .. 5.
  int32_t i = n - 1;
  // The range starts from the last value as it will be after the pass, so it never includes a
  // number that is absent from the result.
  lo = hi = q[n - 1] - (from > 0 && n > 1 ? q[n - 2] : 0);
#if defined(__SSE2__)
  if (from > 0) {
    // Blocks of four from the end: each reads its left neighbours before they change.
    __m128i vlo = _mm_set1_epi32(lo), vhi = vlo;
    // from is at least 1 here, so the load at i - 4 stays inside the array. The two loads overlap
    // the block being stored, so both must come before the store.
    for (; i - 3 >= from; i -= 4) {
      const __m128i current = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + i - 3));
      const __m128i previous = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + i - 4));
      const __m128i d = _mm_sub_epi32(current, previous);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(q + i - 3), d);
      vlo = minEpi32(vlo, d);
      vhi = maxEpi32(vhi, d);
    }
    int32_t l[4], h[4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(l), vlo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h), vhi);
    lo = std::min(std::min(l[0], l[1]), std::min(l[2], l[3]));
    hi = std::max(std::max(h[0], h[1]), std::max(h[2], h[3]));
  }
#endif
  // Takes the differences left over from the blocks of four, or all of them without SSE2.
  for (; from > 0 && i >= from; --i) {
    const int32_t d = q[i] - q[i - 1];
    q[i] = d;
    lo = std::min(lo, d);
    hi = std::max(hi, d);
  }
  // The values before `from` keep their own.
  for (; i >= 0; --i) {
    lo = std::min(lo, q[i]);
    hi = std::max(hi, q[i]);
  }
}

// The first index from i on whose value differs from v, or n.
inline int32_t runEnd(const int32_t* q, int32_t i, int32_t n, int32_t v) {
#if defined(__SSE2__)
  const __m128i pattern = _mm_set1_epi32(v);
  for (; i + 4 <= n; i += 4) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + i));
    const int equal = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(x, pattern)));
    // equal has one bit per lane, so the lowest set bit of ~equal is the first lane that differs.
    // With equal = 0011 in binary that is lane 2, and the answer is i + 2.
    if (equal != 0xF) return i + __builtin_ctz(~equal);
  }
#endif
  while (i < n && q[i] == v) ++i;
  return i;
}

// Zip blocks are shared by both block formats.
int decodeZipBlock(const uint8_t* cursor, int64_t left, float* output, int64_t capacity) {
  int32_t count = 0, length = 0;
  // The capacity is never negative, so comparing it with count also rejects a negative count.
  // length is checked against what is left after both fields were read.
  if (!take(cursor, left, count) || !take(cursor, left, length) || count != capacity || length < 0 ||
      length > left) {
    logMessage(2, "%s", kZipShort);
    return 2;
  }
  // uncompress takes the room in bytes through this variable and returns the bytes written in it.
  // A stream that ends cleanly but too early is therefore caught by the size comparison, not by
  // the result code.
  uLongf produced = uLongf(count) * 4;
  const int result = uncompress(reinterpret_cast<Bytef*>(output), &produced, cursor, uLong(length));
  if (result != Z_OK || produced != uLongf(count) * 4) {
    logMessage(2, "%s", kZipShort);
    return 2;
  }
  return 0;
}

// Raw and constant blocks are shared by both block formats.
int decodePlainBlock(int mode, const uint8_t* cursor, int64_t left, float* output, int64_t capacity) {
  int32_t count = 0;
  if (mode == 0) {
    // The count must equal the span before it is used as a size, and the product is formed in 64
    // bits so that a large count cannot wrap past the input check.
    if (!take(cursor, left, count) || count != capacity || int64_t(count) * 4 > left) {
      logMessage(2, "%s", kRawShort);
      return 2;
    }
    memcpy(output, cursor, size_t(count) * 4);
    return 0;
  }
  float value = 0;
  // The value follows the count, and the count is held to the span because std::fill below writes
  // that many floats.
  if (!take(cursor, left, count) || !take(cursor, left, value) || count != capacity) {
    logMessage(2, "%s", kConstantShort);
    return 2;
  }
  std::fill(output, output + count, value);
  return 0;
}

}  // namespace

// status starts non-zero, so the object does not read as successful before job 0 clears the word
// in a run or a lone block's result is stored in it.
template <int Version>
SGCompressor<Version>::SGCompressor(LmUtils::ProcessorNodeTable* nodeTable, KyxArray<bool>* usableNodes)
    : KyxParallel(nullptr),
      status(1),
      nodeTable(nodeTable),
      usableNodes(usableNodes),
      zip(false),
      sourceFile(nullptr),
      sourceCursor(nullptr),
      consumed(0),
      sharedJobSet(nullptr),
      threadCount(-1) {}

template <int Version>
SGCompressor<Version>::~SGCompressor() = default;

template <int Version>
const char* SGCompressor<Version>::getName() {
  return "SGCompressor";
}

// Creates the job set first, since jobCount depends on it, and then gives each job its own coder
// and integer scratch. Jobs index these arrays without a lock, so they must not be resized while a
// run is active.
template <int Version>
bool SGCompressor<Version>::prepareJobs() {
  createJobs(sharedJobSet, threadCount, nodeTable, usableNodes);
  const int J = jobCount();
  return coders.setSize(J) && jobIntegers.setSize(J);
}

// Answers at least 1, so the per-job arrays have an entry 0 for work done on the calling thread
// and the stride in doParallelJob is never zero.
template <int Version>
int SGCompressor<Version>::jobCount() const {
  return jobSet && jobSet->count > 0 ? jobSet->count : 1;
}

template <int Version>
void SGCompressor<Version>::doParallelJob(KYXUtils::Job* job) {
  const int j = job->index;
  const int J = jobCount();
  // Job 0 clears the status before the barrier and the jobs look at blocks after it. Without that
  // order a late clear could wipe out a failure that another job has already reported.
  if (j == 0) InterlockedExchange64(&status, 0);
  if (barrier()) return;
  const int mode = job->arg;
  // Blocks are dealt out in turn: with 3 jobs, job 1 takes blocks 1, 4, 7 and so on. No two jobs
  // touch the same zone, so the zones need no lock.
  for (int b = j; b < zones.count; b += J) {
    if (mode == kEncode) {
      encodeBlock(zones.data[b], j);
    } else {
      // Another job's failure stops the rest; the word is read as atomically as it is written.
      if (InterlockedCompareExchange64(&status, 0, 0) != 0) break;
      const int result = decodeBlock(zones.data[b], j);
      if (result != 0) {
        // When several jobs fail, the last one to write decides the code that decompressSource
        // returns.
        InterlockedExchange64(&status, result);
        break;
      }
    }
  }
}

// Returns the size of the whole container in bytes, which is the room copyOutput needs, or 0 when
// the set-up fails or the template version is not 1. The result stays in the buffers until the
// next call.
template <int Version>
int64_t SGCompressor<Version>::compress(const float* values, int64_t count, bool zipBlocks, int bits, float step,
                                        float rangeMin, float rangeMax, int64_t blockSize, int differenceOrder) {
  if (Version != 1 || count < 0) return 0;
  if (!prepareJobs()) {
    logNoMemory(count);
    return 0;
  }
  zip = zipBlocks;
  // A block holds at most 2^31 - 1 values, and the table at most 2^31 - 1 blocks.
  blockSize = std::clamp<int64_t>(blockSize, 1, INT_MAX);
  // Raises the block size where needed so that the number of blocks fits an int: the second
  // argument is count / INT_MAX rounded up.
  blockSize = std::max<int64_t>(blockSize, (count + INT_MAX - 1) / INT_MAX);
  // Rounds up, so the last block may be short: 10 values in blocks of 4 give 3 blocks with 4, 4
  // and 2 values. A count of 0 gives no blocks and a container that is only the version and a
  // zero.
  const int64_t n = (count + blockSize - 1) / blockSize;
  if (!zones.setSize(int(n)) || !buffers.setSize(int(n) + 1)) {
    logNoMemory(n);
    return 0;
  }
  // Buffer 0 holds the table and buffer i + 1 holds block i, so copying the buffers in index order
  // yields the container.
  ByteArray& table = buffers.data[0];
  table.setSize(0);
  put<uint16_t>(table, kContainerVersion);
  put<int32_t>(table, int32_t(n));
  // The first half of the table holds the index of each block's first value, 0, 4, 8 in the
  // example of 10 values. The second half can only follow after the run, when the block sizes are
  // known.
  for (int64_t i = 0; i < n; ++i) put<int64_t>(table, i * blockSize);
  // The order is stored in a single byte, so it is limited to what that byte can hold.
  const int order = std::clamp(differenceOrder, 0, 255);
  for (int i = 0; i < int(n); ++i) {
    Zone& zone = zones.data[i];
    ByteArray& out = buffers.data[i + 1];
    out.setSize(0);
    int64_t room = kBlockReserve;
    out.reserve(room, true);
    zone.output = &out;
    // Zone is shared with decoding, where values is written to. encodeBlock only reads through it,
    // so dropping const does not change the caller's data.
    zone.values = const_cast<float*>(values) + i * blockSize;
    zone.count = int32_t(std::min(count - i * blockSize, blockSize));
    zone.rangeMin = rangeMin;
    zone.rangeMax = rangeMax;
    zone.bits = bits;
    zone.step = step;
    zone.order = order;
  }
  run(kEncode, nullptr);
  // Offsets count from the end of the table. Each is the sum of the sizes of the blocks before it,
  // and the final sum is the size of all block data.
  int64_t offset = 0;
  for (int i = 0; i < int(n); ++i) {
    put<int64_t>(table, offset);
    offset += buffers.data[i + 1].count;
  }
  return table.count + offset;
}

// Requires a finished compress and a destination with room for the size it returned. Empty buffers
// are skipped, so memcpy is not called for them.
template <int Version>
void SGCompressor<Version>::copyOutput(uint8_t* destination) const {
  for (int i = 0; i < buffers.count; ++i) {
    const ByteArray& b = buffers.data[i];
    if (b.count > 0) memcpy(destination, b.data, size_t(b.count));
    destination += b.count;
  }
}

// Writes the marker and then the first form that applies: zip, constant, raw or quantised. The
// field order here must match the order in which decodeBlock and blockValueCount read the fields.
template <int Version>
void SGCompressor<Version>::encodeBlock(Zone& zone, int job) {
  ByteArray& out = *zone.output;
  out.setSize(0);
  if (!put<uint16_t>(out, kBlockMarker)) return;
  const int32_t n = zone.count;
  const float* v = zone.values;

  if (zip) {
    put<int32_t>(out, n);
    // Remembered as an index and not as a pointer, since the buffer may move while it grows. The
    // zero written next holds the place of the length, which is known only after compression.
    const int64_t at = out.count;
    put<int32_t>(out, 0);
    if (!compressZip(v, int64_t(n) * 4, zone.bits, out) || out.count < at + 4) {
      // Cuts the block back to its marker, so no partial stream is left behind. A decoder then
      // finds no count in it and fails with kZipShort.
      out.setSize(std::min<int64_t>(out.count, 2));
      return;
    }
    const int32_t length = int32_t(out.count - at - 4);
    memcpy(out.data + at, &length, 4);
    return;
  }

  // Minimum and maximum; a value with an all-ones exponent (infinity or NaN) makes the block the constant 0.
  float lo = 0, hi = 0;
  if (n > 0 && !finiteRange(v, n, lo, hi)) lo = hi = 0;
  // A range this narrow is stored as its minimum alone. An empty block also ends here, with lo and
  // hi both 0, so the code below can rely on n > 0.
  if (std::fabs(lo - hi) < 1e-20f) {
    put<uint8_t>(out, 1);
    put<int32_t>(out, n);
    put<float>(out, lo);
    return;
  }

  float mn = zone.rangeMin, mx = zone.rangeMax;
  // FLT_MAX as minimum or -FLT_MAX as maximum means that no range was given, and the block's own
  // range is used. Such blocks each get their own scale, while a given range yields the same scale
  // in all blocks.
  if (mn == FLT_MAX || mx == -FLT_MAX) {
    mn = lo;
    mx = hi;
  }
  // Steps per unit of value. With 10 bits over the range 0 .. 4, s is 1024 / 4 = 256 and the value
  // 1.5 becomes 384; with bits below 1 and a step of 0.5, s is 2.
  const float s = zone.bits >= 1 ? std::ldexp(1.0f, zone.bits) / (mx - mn) : 1.0f / zone.step;
  // Quantise only where the integers and their differences fit 32 bits; otherwise (a range that does not match
  // the data, a step of 0) the block is stored raw, which loses nothing.
  bool raw = zone.bits > 19 || !(s > 0 && s < FLT_MAX);
  if (!raw) {
    // The larger magnitude at the two ends of the data, plus 1 for rounding, bounds the integers,
    // and each difference pass can double it. With 19 bits over the block's own range the bound is
    // about 524289, so 9 passes stay under 2^29 and a tenth makes the block raw.
    const double bound = std::max(std::fabs(double((lo - mn) * s)), std::fabs(double((hi - mn) * s))) + 1.0;
    raw = !(std::ldexp(bound, std::min(zone.order, 64)) <= kQuantLimit);
  }
  if (raw) {
    put<uint8_t>(out, 0);
    put<int32_t>(out, n);
    const int64_t at = out.count;
    if (out.setSize(at + int64_t(n) * 4)) memcpy(out.data + at, v, size_t(n) * 4);
    return;
  }

  KyxArray<int32_t, int64_t>& ints = jobIntegers.data[job];
  if (!ints.setSize(n)) {
    logNoMemory(n);
    return;
  }
  int32_t* q = ints.data;
  quantise(v, n, mn, s, q);

  put<uint8_t>(out, 2);
  put<int32_t>(out, n);
  put<float>(out, s);
  put<float>(out, mn);

  // Difference passes; the last one also finds the range of the results.
  int32_t qlo = 0, qhi = 0;
  // Pass j leaves the first j + 1 values alone, so passes beyond n - 1 would change nothing. The
  // header still stores the full order: the decoder's extra passes start past the end and do
  // nothing either.
  const int passes = std::min<int64_t>(zone.order, std::max<int32_t>(n - 1, 0));
  // Runs all passes but the last. With order 2, the values 1 4 9 16 become 1 3 5 7 here, and
  // differenceAndRange, starting at index 2, turns them into 1 3 2 2.
  for (int j = 0; j + 1 < passes; ++j) {
    for (int32_t i = n - 1; i > j; --i) q[i] -= q[i - 1];
  }
  if (n > 0) differenceAndRange(q, n, passes, qlo, qhi);
  // Taking off the minimum makes every literal zero or more, which leaves the negative numbers
  // free to serve as run markers.
  const int32_t m = qlo;
  put<int32_t>(out, m);
  put<uint8_t>(out, uint8_t(zone.order));

  // Run packing in place, with the offset m taken off: a run of L >= 5 equal values becomes the value and the
  // marker -(L - 1). The packed values range from the lowest marker (or 0) to qhi - m.
  // Written without branches on the data: r counts the repeats of the current value; the fourth repeat
  // moves back over the three kept ones to place the marker -4, and every further one rewrites the marker.
  // Long runs are skipped by a vector scan.
  int32_t packed = 0;
  int32_t lowest = 0;
  if (n > 0) {
    // The comparison needs the original value, and q is being overwritten with packed output, so
    // it is kept apart. The write position never passes i, so unread values are not destroyed.
    int32_t previous = q[0];
    q[0] -= m;
    packed = 1;
    int32_t r = 0;
    for (int32_t i = 1; i < n; ++i) {
      const int32_t x = q[i];
      // Masks instead of conditions keep the compiler from branching on the data.
      r = (r + 1) & -int32_t(x == previous);
      // For a run of six, the first value and three repeats fill slots 0 .. 3. The fourth repeat
      // goes back to slot 4 - 3 = 1 and writes -4 there, then the fifth rewrites slot 1 as -5. The
      // run ends as the value and -5, with packed = 2.
      const int32_t at = packed - 3 * int32_t(r == 4) - int32_t(r >= 5);
      const int32_t marker = -int32_t(r >= 4);
      const int32_t value = ((x - m) & ~marker) | (-r & marker);
      q[at] = value;
      packed = at + 1;
      lowest = std::min(lowest, value);
      previous = x;
      if (r >= 8) {
        // In a run of 20 starting at index 0, r is 8 at i = 8 and the scan returns 20. r grows by
        // 20 - 9 = 11 to 19, and the marker becomes -19. i is set to end - 1 because the loop adds
        // one.
        const int32_t end = runEnd(q, i + 1, n, previous);
        r += end - (i + 1);
        q[packed - 1] = -r;
        lowest = std::min(lowest, -r);
        i = end - 1;
      }
    }
  }
  // This overload needs the exact minimum and maximum. The first value of a run always stays
  // literal, so qhi - m is present; lowest is 0 or the final marker of the longest packed run.
  coders.data[job].encode(q, packed, lowest, qhi - m, out);
}

// Undoes encodeBlock for one block and returns 0, 2 for bad input or 3 when memory ran out.
// Whether blocks are zipped is not recorded in the stream, so zip must match the setting used for
// compressing.
template <>
int SGCompressor<1>::decodeBlock(Zone& zone, int job) {
  const uint8_t* cursor = nullptr;
  int64_t left = 0;
  if (const int failed = blockInput(zone, job, cursor, left)) return failed;
  if (zip) return decodeZipBlock(cursor, left, zone.values, zone.outputCapacity);
  uint8_t mode = 0;
  if (!take(cursor, left, mode)) {
    logMessage(2, "decompress mode!\n");
    return 2;
  }
  if (mode == 0 || mode == 1) return decodePlainBlock(mode, cursor, left, zone.values, zone.outputCapacity);
  if (mode != 2) {
    logMessage(2, "Invalid block compression mode detected during cache decompression!\n");
    return 2;
  }
  int32_t count = 0, m = 0;
  float s = 0, mn = 0;
  uint8_t order = 0;
  if (!take(cursor, left, count) || !take(cursor, left, s) || !take(cursor, left, mn) || !take(cursor, left, m) ||
      !take(cursor, left, order)) {
    logMessage(2, "Error reading data for decompression\n");
    return 2;
  }
  // With a tiny positive minimum set to 0, integers of 0 decode to exactly 0.
  if (mn > 0 && mn < 1e-20f) mn = 0;
  // The loops below write count floats, so the count must match the block's span exactly or they
  // would reach into a neighbour's output.
  if (count != zone.outputCapacity) {
    logMessage(2, "%s", kQuantisedShort);
    return 2;
  }
  KyxArray<int32_t, int64_t>& ints = jobIntegers.data[job];
  if (!ints.setSize(count)) {
    logNoMemory(count);
    return 3;
  }
  Huffman& coder = coders.data[job];
  uint32_t* q = reinterpret_cast<uint32_t*>(ints.data);
  // The coder expands the run markers and adds m back, which leaves the differences in q. A
  // damaged stream is reported as false and ends the block before its scratch values are used.
  if (!coder.initDecoder(cursor, left) || !coder.decodeAndExpand(ints.data, count, m)) return 2;
  // Integration runs in wrapping 32-bit arithmetic: exact for every stream the encoder writes, harmless for
  // damaged ones.
  for (int k = order; k >= 2; --k) {
    for (int32_t i = k; i < count; ++i) q[i] += q[i - 1];
  }
  float* out = zone.values;
  const float inverse = 1.0f / s;
  if (order >= 1 && count > 0) {
    uint32_t sum = q[0];
    // The running sum is read as a signed number, since values below mn quantise to negative
    // integers. With s = 256 and mn = 0, a sum of 384 gives back 1.5.
    out[0] = float(int32_t(sum)) * inverse + mn;
    for (int32_t i = 1; i < count; ++i) {
      sum += q[i];
      out[i] = float(int32_t(sum)) * inverse + mn;
    }
  } else {
    for (int32_t i = 0; i < count; ++i) out[i] = float(int32_t(q[i])) * inverse + mn;
  }
  return 0;
}

// Decodes blocks that hold a three-dimensional grid, with d[0] as the fastest running index. The
// zip, raw and constant forms are the same as for version 1; the quantised form stores three sizes
// in place of a count and was differenced along all three axes.
template <>
int SGCompressor<3>::decodeBlock(Zone& zone, int job) {
  const uint8_t* cursor = nullptr;
  int64_t left = 0;
  if (const int failed = blockInput(zone, job, cursor, left)) return failed;
  if (zip) return decodeZipBlock(cursor, left, zone.values, zone.outputCapacity);
  uint8_t mode = 0;
  if (!take(cursor, left, mode)) {
    logMessage(2, "decompress mode!\n");
    return 2;
  }
  if (mode == 0 || mode == 1) return decodePlainBlock(mode, cursor, left, zone.values, zone.outputCapacity);
  if (mode != 2) {
    logMessage(2, "Invalid block compression mode detected during cache decompression!\n");
    return 2;
  }
  int32_t d[3] = {0, 0, 0}, base = 0;
  float scale = 0, offset = 0;
  uint8_t order = 0;
  if (!take(cursor, left, d[0]) || !take(cursor, left, d[1]) || !take(cursor, left, d[2]) ||
      !take(cursor, left, scale) || !take(cursor, left, offset) || !take(cursor, left, base) ||
      !take(cursor, left, order)) {
    logMessage(2, "Error reading data for decompression\n");
    return 2;
  }
  if (offset > 0 && offset < 1e-20f) offset = 0;
  int64_t count = 1;
  for (int a = 0; a < 3; ++a) {
    // Dividing the capacity tests the product before it is formed, so it cannot overflow. For a
    // capacity of 100 and sizes 10, 10, 2, the last step finds 100 > 100 / 2 and rejects the
    // block.
    if (d[a] < 0 || (d[a] > 0 && count > zone.outputCapacity / d[a])) {
      logMessage(2, "%s", kQuantisedShort);
      return 2;
    }
    count *= d[a];
  }
  // A product smaller than the span is refused here as well, and the INT_MAX limit exists because
  // decodeAndExpand takes an int count.
  if (count != zone.outputCapacity || count > INT_MAX) {
    logMessage(2, "%s", kQuantisedShort);
    return 2;
  }
  KyxArray<int32_t, int64_t>& ints = jobIntegers.data[job];
  if (!ints.setSize(count)) {
    logNoMemory(count);
    return 3;
  }
  Huffman& coder = coders.data[job];
  if (!coder.initDecoder(cursor, left) || !coder.decodeAndExpand(ints.data, int(count), base)) return 2;
  uint32_t* q = reinterpret_cast<uint32_t*>(ints.data);
  const int64_t d0 = d[0], d1 = d[1], d2 = d[2];
  // Each level sums along x, then y, then z, and starts at index `level` on each axis, as in the
  // one-dimensional case. For a 2 x 2 x 1 grid with order 1, 1 2 / 3 4 becomes 1 3 / 3 7 after x
  // and 1 3 / 4 10 after y.
  for (int level = order; level >= 1; --level) {
    for (int64_t z = 0; z < d2; ++z) {
      for (int64_t y = 0; y < d1; ++y) {
        uint32_t* line = q + (z * d1 + y) * d0;
        for (int64_t p = level; p < d0; ++p) line[p] += line[p - 1];
      }
    }
    for (int64_t z = 0; z < d2; ++z) {
      // Whole rows are added in ascending order, so the row before is already summed when it is
      // used. The loop over slices below depends on the same order.
      for (int64_t p = level; p < d1; ++p) {
        uint32_t* row = q + (z * d1 + p) * d0;
        const uint32_t* before = row - d0;
        for (int64_t x = 0; x < d0; ++x) row[x] += before[x];
      }
    }
    for (int64_t p = level; p < d2; ++p) {
      uint32_t* slice = q + p * d1 * d0;
      const uint32_t* before = slice - d1 * d0;
      for (int64_t i = 0; i < d1 * d0; ++i) slice[i] += before[i];
    }
  }
  const float inverse = 1.0f / scale;
  float* out = zone.values;
  for (int64_t i = 0; i < count; ++i) out[i] = float(int32_t(q[i])) * inverse + offset;
  return 0;
}

namespace {

// The number of values a block says it holds, read from its header (after the marker); -1 when the header is
// cut short or names no count.
template <int Version>
int64_t blockValueCount(const uint8_t* cursor, int64_t left, bool zip) {
  int32_t count = 0;
  if (zip) return take(cursor, left, count) && count >= 0 ? count : -1;
  uint8_t mode = 0;
  if (!take(cursor, left, mode) || mode > 2) return -1;
  // Only the quantised form of version 3 stores three sizes; the remaining forms have a plain
  // count right after the mode.
  if (Version == 1 || mode < 2) return take(cursor, left, count) && count >= 0 ? count : -1;
  int64_t product = 1;
  for (int a = 0; a < 3; ++a) {
    int32_t d = 0;
    // The division guards the product against overflow. A size of 0 is valid and makes the count
    // 0.
    if (!take(cursor, left, d) || d < 0 || (d > 0 && product > INT64_MAX / d)) return -1;
    product *= d;
  }
  return product;
}

}  // namespace

// Finds the total number of values from the headers alone, without decoding, so that a caller can
// size the output. It returns -1 when the headers it reads are not valid; blocks before the last
// one are not looked at.
template <int Version>
int64_t SGCompressor<Version>::storedValueCount(const uint8_t* input, int64_t inputBytes, bool zipBlocks) {
  const uint8_t* cursor = input;
  int64_t left = input ? inputBytes : 0;
  uint16_t version = 0;
  if (!take(cursor, left, version)) return -1;
  // Data that starts with the block marker is a single block without a table, so its own count is
  // the total.
  if (version == kBlockMarker) return blockValueCount<Version>(cursor, left, zipBlocks);
  if (version < 0xFC02 || version > kContainerVersion) return -1;
  const bool wide = version == kContainerVersion;
  int64_t n = 0;
  if (wide) {
    int32_t n32 = 0;
    if (!take(cursor, left, n32) || n32 < 0) return -1;
    n = n32;
  } else {
    uint16_t n16 = 0;
    if (!take(cursor, left, n16)) return -1;
    n = n16;
  }
  if (n == 0) return 0;
  const int64_t fieldBytes = wide ? 8 : 4;
  // Each block has two fields in the table. Dividing what is left, instead of multiplying n,
  // avoids overflow and guarantees that the reads below stay inside the input.
  if (n > left / (2 * fieldBytes)) return -1;
  // The last block's first index and its offset past the table.
  int64_t first = 0, offset = 0;
  // The table holds n first indices followed by n offsets, so the last entries of the halves are
  // fields n - 1 and 2n - 1.
  const uint8_t* lastIndex = cursor + (n - 1) * fieldBytes;
  const uint8_t* lastOffset = cursor + (2 * n - 1) * fieldBytes;
  if (wide) {
    memcpy(&first, lastIndex, 8);
    memcpy(&offset, lastOffset, 8);
  } else {
    int32_t first32 = 0, offset32 = 0;
    memcpy(&first32, lastIndex, 4);
    memcpy(&offset32, lastOffset, 4);
    first = first32;
    offset = offset32;
  }
  cursor += 2 * n * fieldBytes;
  left -= 2 * n * fieldBytes;
  // Past the block's marker.
  if (first < 0 || offset < 0 || offset > left - 2) return -1;
  const int64_t count = blockValueCount<Version>(cursor + offset + 2, left - offset - 2, zipBlocks);
  if (count < 0 || first > INT64_MAX - count) return -1;
  // The blocks follow one another, so the last one's start plus its count is the total: 8 + 2 = 10
  // for 10 values in blocks of 4.
  return first + count;
}

// Makes bytes of the container available at data. For a memory source this is a pointer into the
// input and no length is checked, so callers must compare with the remaining size first. For a
// file the bytes land in buffer, and data is valid only until that buffer is used again.
template <int Version>
bool SGCompressor<Version>::fetchSource(int64_t position, int64_t bytes, ByteArray& buffer, const uint8_t*& data) {
  if (sourceCursor) {
    data = sourceCursor + position;
    return true;
  }
  if (!sourceFile || !buffer.setSize(bytes)) return false;
  const int64_t at = sourceStart + position;
  // The stream's seek takes a long; offsets it cannot express are refused rather than wrapped.
  if (at < 0 || at > int64_t(LONG_MAX)) return false;
  // Seek and read must stay together under the lock, because all users of the file share one
  // position.
  sourceLock.enter();
  const bool read = fseek(sourceFile, long(at), SEEK_SET) == 0 &&
                    fread(buffer.data, 1, size_t(bytes), sourceFile) == size_t(bytes);
  sourceLock.leave();
  data = buffer.data;
  return read;
}

// Gives a job the bytes of its block after the marker. In memory the zone already points at them;
// from a file they are read into the job's own buffer, which stays valid until that job takes its
// next block.
template <int Version>
int SGCompressor<Version>::blockInput(const Zone& zone, int job, const uint8_t*& cursor, int64_t& left) {
  cursor = zone.inputCursor;
  left = zone.inputLength;
  if (!zone.inputFile) return 0;
  ByteArray& bytes = jobBytes.data[job];
  if (!bytes.setSize(left)) {
    logNoMemory(left / 4);
    return 3;
  }
  sourceLock.enter();
  const bool read = zone.inputPosition <= int64_t(LONG_MAX) &&
                    fseek(zone.inputFile, long(zone.inputPosition), SEEK_SET) == 0 &&
                    fread(bytes.data, 1, size_t(left), zone.inputFile) == size_t(left);
  sourceLock.leave();
  if (!read) {
    logMessage(2, "Error reading data for decompression\n");
    return 2;
  }
  cursor = bytes.data;
  return 0;
}

// A null input is treated as having no bytes, so it fails the version check. The source pointer is
// cleared afterwards so that none is kept to memory owned by the caller.
template <int Version>
int SGCompressor<Version>::decompressParts(const uint8_t* input, int64_t inputBytes, bool zipBlocks, float* output,
                                           int64_t outputCount) {
  sourceFile = nullptr;
  sourceCursor = input;
  const int result = decompressSource(input ? inputBytes : 0, zipBlocks, output, outputCount);
  sourceCursor = nullptr;
  return result;
}

// Reads a container that starts at the file's current position. Once the size check has passed,
// the file is left just behind the container whether decoding succeeds or not, so a caller can go
// on with what follows.
template <int Version>
int SGCompressor<Version>::decompressParts(FILE* file, int64_t inputBytes, bool zipBlocks, float* output,
                                           int64_t outputCount) {
  if (!file) return decompressParts(static_cast<const uint8_t*>(nullptr), 0, zipBlocks, output, outputCount);
  // The container must lie within the file: a truncated file fails here, before any block is read.
  const long start = ftell(file);
  // Stays -1 when the seek to the end fails, and the comparison with start then reports the error.
  long end = -1;
  if (start >= 0 && fseek(file, 0, SEEK_END) == 0) end = ftell(file);
  if (start < 0 || end < start || inputBytes < 0 || inputBytes > int64_t(end) - start) {
    logMessage(2, "Error reading data for decompression\n");
    if (start >= 0) fseek(file, start, SEEK_SET);
    return 2;
  }
  sourceFile = file;
  sourceCursor = nullptr;
  sourceStart = start;
  const int result = decompressSource(inputBytes, zipBlocks, output, outputCount);
  sourceFile = nullptr;
  fseek(file, long(start + inputBytes), SEEK_SET);
  return result;
}

// Parses the header, checks all offsets, then sets up the zones and starts the jobs. Returns 0, 2
// for invalid input or 3 when memory ran out. consumed ends up counting the version, the table and
// two bytes per block, but not the block contents.
template <int Version>
int SGCompressor<Version>::decompressSource(int64_t inputBytes, bool zipBlocks, float* output,
                                            int64_t outputCount) {
  zip = zipBlocks;
  consumed = 0;
  if (!prepareJobs() || !jobBytes.setSize(jobIntegers.count)) return 3;
  for (int j = 0; j < jobIntegers.count; ++j) {
    int64_t room = kJobScratch;
    if (!jobIntegers.data[j].reserve(room, true)) return 3;
  }
  ByteArray header;
  const uint8_t* cursor = nullptr;
  int64_t left = std::max<int64_t>(inputBytes, 0);
  outputCount = std::max<int64_t>(outputCount, 0);
  uint16_t version = 0;
  // The size test comes first because fetchSource does not check a memory source itself.
  if (left < 2 || !fetchSource(0, 2, header, cursor) || !take(cursor, left, version)) {
    logMessage(2, "Unknown compressor version!\n");
    return 2;
  }
  consumed = 2;
  FILE* const file = sourceFile;
  // A block's data at `position` from the container's start, in memory or in the file.
  auto placeInput = [&](Zone& zone, int64_t position, int64_t length) {
    zone.inputFile = file;
    zone.inputCursor = file ? nullptr : sourceCursor + position;
    zone.inputPosition = file ? sourceStart + position : position;
    zone.inputLength = length;
  };
  if (version == kBlockMarker) {
    if (!zones.setSize(1)) return 3;
    Zone& zone = zones.data[0];
    placeInput(zone, 2, left);
    zone.values = output;
    zone.outputCapacity = outputCount;
    // No jobs are started for a lone block: it is decoded on the calling thread with the scratch
    // of job 0, which prepareJobs guarantees to exist. It must fill the whole output.
    status = decodeBlock(zone, 0);
    return int(status);
  }
  if (version < 0xFC02 || version > kContainerVersion) {
    logMessage(2, "Unknown compressor version!\n");
    return 2;
  }
  // The newest container version has a 32-bit block count and 64-bit table fields, while the
  // earlier ones have 16 and 32 bits. The table thus starts at byte 6 or at byte 4.
  const bool wide = version == kContainerVersion;
  const int64_t countBytes = wide ? 4 : 2;
  int64_t n = 0;
  if (left < countBytes || !fetchSource(2, countBytes, header, cursor)) {
    logMessage(2, "%s", kLimits);
    return 2;
  }
  if (wide) {
    int32_t n32 = 0;
    take(cursor, left, n32);
    if (n32 < 0) {
      logMessage(2, "%s", kLimits);
      return 2;
    }
    n = n32;
  } else {
    uint16_t n16 = 0;
    take(cursor, left, n16);
    n = n16;
  }
  const int64_t fieldBytes = wide ? 8 : 4;
  const int64_t tableStart = 2 + countBytes;
  if (n > left / (2 * fieldBytes) || !fetchSource(tableStart, 2 * n * fieldBytes, header, cursor)) {
    logMessage(2, "%s", kLimits);
    return 2;
  }
  KyxArray<int64_t, int64_t> offsets;
  // Both halves get one extra entry for an end mark, which is why the input offsets begin at n +
  // 1.
  if (!offsets.setSize(2 * n + 2) || !zones.setSize(int(n))) return 3;
  int64_t* outOffsets = offsets.data;
  int64_t* inOffsets = offsets.data + n + 1;
  for (int64_t i = 0; i < 2 * n; ++i) {
    int64_t value = 0;
    if (wide) {
      take(cursor, left, value);
    } else {
      int32_t value32 = 0;
      take(cursor, left, value32);
      value = value32;
    }
    (i < n ? outOffsets[i] : inOffsets[i - n]) = value;
  }
  const int64_t tableEnd = tableStart + 2 * n * fieldBytes;
  // left has been reduced by the count and by each table field, so it is now the number of bytes
  // of block data behind the table.
  const int64_t remaining = left;
  consumed = tableEnd;
  // Offsets must lie inside the input and output and must not run backwards: every part then has a
  // non-negative input size and output capacity.
  for (int64_t i = 0; i < n; ++i) {
    const bool inside = inOffsets[i] >= 0 && inOffsets[i] < remaining && outOffsets[i] >= 0 &&
                        outOffsets[i] < outputCount;
    const bool ordered = i == 0 || (inOffsets[i] >= inOffsets[i - 1] && outOffsets[i] >= outOffsets[i - 1]);
    if (!inside || !ordered) {
      logMessage(2, "%s", kLimits);
      return 2;
    }
  }
  // The blocks must cover the output exactly: from its first value on (and at all, unless it is empty), each
  // block filling the whole span up to the next; decodeBlock holds every block to its span.
  if ((n == 0 && outputCount > 0) || (n > 0 && outOffsets[0] != 0)) {
    logMessage(2, "%s", kLimits);
    return 2;
  }
  // The end marks let the last block use the same subtraction as the others: starts 0, 4, 8 with
  // the end 10 give spans of 4, 4 and 2 values.
  inOffsets[n] = remaining;
  outOffsets[n] = outputCount;
  for (int64_t i = 0; i < n; ++i) {
    Zone& zone = zones.data[i];
    zone.values = output + outOffsets[i];
    zone.outputCapacity = outOffsets[i + 1] - outOffsets[i];
    const int64_t position = tableEnd + inOffsets[i];
    const int64_t length = inOffsets[i + 1] - inOffsets[i];
    if (length < 2) {
      logMessage(2, "compressionVersionThread!\n");
      // With no input the block fails at its first read, so decodeBlock reports the error through
      // the status like other damaged blocks.
      placeInput(zone, position, 0);
    } else {
      uint16_t marker = 0;
      const uint8_t* at = nullptr;
      // Reusing header overwrites the table bytes of a file source, which is fine because the loop
      // above has already copied them into offsets.
      if (!fetchSource(position, 2, header, at)) {
        logMessage(2, "Error reading data for decompression\n");
        return 2;
      }
      memcpy(&marker, at, 2);
      if (marker != kBlockMarker) {
        logMessage(2, "No legacy markers for single threaded compression detected, during cache decompression!\n");
      }
      placeInput(zone, position + 2, length - 2);
    }
    consumed += 2;
  }
  // The zones and the source must stay unchanged until run returns. The status is then 0 or the
  // code of a block that failed.
  run(kDecode, nullptr);
  return int(status);
}

// The member bodies are in this source file, so these instantiations are what other files link
// against. A further version would need its own decodeBlock specialisation and a line here.
template class SGCompressor<1>;
template class SGCompressor<3>;
