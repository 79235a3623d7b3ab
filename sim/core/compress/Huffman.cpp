#include "sim/core/compress/Huffman.h"

#include <algorithm>
#include <cstring>

#include "kyxutils/Log.h"

using KYXUtils::KyxArray;
using KYXUtils::logMessage;

namespace {

// Number of bits needed to write x (0 for 0).
inline int bitLength(uint64_t x) { return x ? 64 - __builtin_clzll(x) : 0; }

// Collects bits least significant first and stores each full 32-bit word little-endian. The caller sized the
// destination for the whole stream beforehand.
class BitWriter {
 public:
  explicit BitWriter(uint8_t* destination) : out(destination) {}

  // bits <= 32
  // bits <= 32. The low word is stored every time and kept only once it is full, which avoids a branch
  // per value; the destination has room for it as the stream's last word is always written.
  inline void put(uint32_t value, int bits) {
    acc |= uint64_t(value) << fill;
    fill += bits;
    const uint32_t word = uint32_t(acc);
    memcpy(out, &word, 4);
    const int full = fill >> 5;
    out += 4 * full;
    acc >>= 32 * full;
    fill -= 32 * full;
  }
  void finish() {
    if (fill > 0) {
      const uint32_t word = uint32_t(acc);
      memcpy(out, &word, 4);
      out += 4;
    }
    acc = 0;
    fill = 0;
  }

 private:
  uint8_t* out;
  uint64_t acc = 0;
  int fill = 0;
};

inline uint32_t lowMask(int bits) { return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1u; }

}  // namespace

Huffman::Huffman()
    : distinctCount(0),
      minSymbol(0),
      nextFreeNode(nullptr),
      sourceFile(nullptr),
      sourceCursor(nullptr),
      bitAccumulator(0),
      bitMask(0),
      outputLimit(0),
      output(nullptr),
      readBuffer(0),
      readCount(0),
      sourceEnd(nullptr),
      padBytes(0),
      fixedWidth(0) {}

Huffman::Huffman(const Huffman&) : Huffman() {}

Huffman& Huffman::operator=(const Huffman&) { return *this; }

void Huffman::resetLists() {
  symbols.setSize(0);
  nodes.setSize(0);
  nextFreeNode = nullptr;
}

// Splits the list entries (in their current order) recursively where the running frequency sum comes
// closest to half of the range's total, ties to the longer left part; left is bit 0, depth d is bit d. The
// encoder takes the code of every entry, the decoder a lookup table over the first kLutBits bits.
bool Huffman::buildTree(bool encoding) {
  const int D = symbols.count;
  if (D < 1 || D > (1 << 30)) return false;
  if (!nodes.setSize(2 * D - 1, nullptr, true) || !prefixSums.setSize(D + 1) || !pending.setSize(0)) return false;
  int64_t* P = prefixSums.data;
  P[0] = 0;
  for (int i = 0; i < D; ++i) P[i + 1] = P[i] + symbols.data[i].frequency;
  if (encoding) {
    if (!entryCodes.setSize(D) || !entryLengths.setSize(D)) return false;
  } else {
    if (!lut.setSize(1 << kLutBits)) return false;
  }
  Node* const pool = nodes.data;
  const uint32_t base = uint32_t(minSymbol);
  int next = 1;
  if (!pending.append(Pending{0, D, 0, 0, 0})) return false;
  while (pending.count > 0) {
    const Pending p = pending.data[--pending.count];
    Node& node = pool[p.node];
    if (p.hi - p.lo == 1) {
      node.value = int32_t(symbols.data[p.lo].symbol);
      node.child[0] = node.child[1] = nullptr;
      if (encoding) {
        entryCodes.data[p.lo] = uint32_t(p.code);
        entryLengths.data[p.lo] = p.depth;
      } else if (p.depth <= kLutBits) {
        const LutEntry e{int32_t(uint32_t(node.value) + base), p.depth};
        const int repeats = 1 << (kLutBits - p.depth);
        for (int j = 0; j < repeats; ++j) lut.data[uint32_t(p.code) | (uint32_t(j) << p.depth)] = e;
      }
      continue;
    }
    const int64_t half = (P[p.hi] - P[p.lo]) / 2;
    const int64_t* found = std::lower_bound(P + p.lo + 1, P + p.hi + 1, P[p.lo] + half);
    const int idx = int(found - P);
    const int64_t ci = P[idx] - P[p.lo];
    const int64_t cPrev = P[idx - 1] - P[p.lo];
    int split = (ci - half <= half - cPrev) ? idx : idx - 1;
    // Both parts keep at least one entry, whatever frequencies a damaged stream carries.
    split = std::clamp(split, p.lo + 1, p.hi - 1);
    const int left = next++;
    const int right = next++;
    node.value = -1;
    node.child[0] = pool + left;
    node.child[1] = pool + right;
    if (!encoding && p.depth == kLutBits) lut.data[uint32_t(p.code)] = LutEntry{p.node, -1};
    const uint64_t bit = p.depth < 64 ? uint64_t(1) << p.depth : 0;
    if (!pending.append(Pending{split, p.hi, right, p.depth + 1, p.code | bit}) ||
        !pending.append(Pending{p.lo, split, left, p.depth + 1, p.code})) {
      return false;
    }
  }
  nextFreeNode = pool + next;
  return true;
}

// Counts the values of a sparse range by sorting a copy: the symbol list comes out in ascending order and the
// sorted distinct symbols serve as the code look-up.
bool Huffman::buildFromSortedCounts(const int32_t* values, int64_t count, int64_t /*range*/) {
  if (!sortedValues.setSize(count)) return false;
  memcpy(sortedValues.data, values, size_t(count) * sizeof(int32_t));
  std::sort(sortedValues.data, sortedValues.data + count);
  const int32_t a = minSymbol;
  int64_t i = 0;
  while (i < count) {
    const int32_t v = sortedValues.data[i];
    int64_t j = i + 1;
    while (j < count && sortedValues.data[j] == v) ++j;
    if (!symbols.append(Entry{uint32_t(int64_t(v) - a), int32_t(j - i)})) return false;
    i = j;
  }
  if (!sortedSymbols.setSize(symbols.count)) return false;
  for (int k = 0; k < symbols.count; ++k) sortedSymbols.data[k] = symbols.data[k].symbol;
  return true;
}

int64_t Huffman::encode(const int32_t* values, int64_t n, KyxArray<uint8_t, int64_t>& out) {
  int32_t lo = 0, hi = 0;
  if (n > 0) {
    lo = hi = values[0];
    for (int64_t i = 1; i < n; ++i) {
      lo = std::min(lo, values[i]);
      hi = std::max(hi, values[i]);
    }
  }
  return encode(values, n, lo, hi, out);
}

// Most frequent first; ties in ascending symbol order (any order decodes, as the order is transmitted). The
// list arrives in ascending symbol order, so a stable radix sort on the frequency gives exactly that order.
void Huffman::sortByFrequency() {
  const int D = symbols.count;
  if (D < 2) return;
  if (!sortScratch.setSize(D)) {
    std::sort(symbols.data, symbols.data + D, [](const Entry& x, const Entry& y) {
      return x.frequency != y.frequency ? x.frequency > y.frequency : x.symbol < y.symbol;
    });
    return;
  }
  uint32_t top = 0;
  for (int k = 0; k < D; ++k) top = std::max(top, uint32_t(symbols.data[k].frequency));
  Entry* from = symbols.data;
  Entry* to = sortScratch.data;
  const int kDigit = 11;
  for (int shift = 0; shift < 32 && (top >> shift) != 0; shift += kDigit) {
    int counts[1 << kDigit] = {};
    // Descending frequency: sort on the complemented key.
    for (int k = 0; k < D; ++k) ++counts[((~uint32_t(from[k].frequency)) >> shift) & ((1 << kDigit) - 1)];
    int sum = 0;
    for (int& c : counts) {
      const int here = c;
      c = sum;
      sum += here;
    }
    for (int k = 0; k < D; ++k) to[counts[((~uint32_t(from[k].frequency)) >> shift) & ((1 << kDigit) - 1)]++] = from[k];
    std::swap(from, to);
  }
  if (from != symbols.data) memcpy(symbols.data, from, size_t(D) * sizeof(Entry));
}

int64_t Huffman::encode(const int32_t* values, int64_t n, int32_t lo, int32_t hi, KyxArray<uint8_t, int64_t>& out) {
  output = &out;
  const int64_t start = out.count;
  bitAccumulator = 0;
  bitMask = 0;
  resetLists();
  if (n <= 0) lo = hi = 0;

  const int64_t range = int64_t(hi) - lo + 1;
  const int W = std::max(1, bitLength(uint64_t(range)));
  if (W > 32) {
    logMessage(2, "Huffman::encode: value range of %.0f exceeds 32 bits!\n", double(range));
    return 0;
  }
  minSymbol = lo;
  const uint32_t a = uint32_t(lo);

  // Dense ranges count into a histogram that stays zero between calls; very sparse ones sort a copy.
  const bool dense = range <= std::max<int64_t>(int64_t(1) << 16, 8 * n) && range <= (int64_t(1) << 21);
  if (n > 0) {
    if (dense) {
      if (histogram.count < range) {
        const int32_t zero = 0;
        if (!histogram.setSize(int(range), &zero)) {
          logMessage(2, "encode rates failed!\n");
          return 0;
        }
      }
      int32_t* h = histogram.data;
      for (int64_t i = 0; i < n; ++i) ++h[uint32_t(values[i]) - a];
      for (int s = 0; s < int(range); ++s) {
        if (h[s] != 0) {
          if (!symbols.append(Entry{uint32_t(s), h[s]})) {
            memset(h, 0, size_t(range) * sizeof(int32_t));
            logMessage(2, "encode srt failed!\n");
            return 0;
          }
          h[s] = 0;
        }
      }
    } else if (!buildFromSortedCounts(values, n, range)) {
      logMessage(2, "encode srt failed!\n");
      return 0;
    }
  }
  const int D = symbols.count;

  sortByFrequency();

  int64_t L = 0;
  int maxLength = 0;
  if (D > 0) {
    if (!buildTree(true)) {
      logMessage(2, "encode tree failed!\n");
      return 0;
    }
    for (int k = 0; k < D; ++k) {
      L += int64_t(symbols.data[k].frequency) * entryLengths.data[k];
      maxLength = std::max(maxLength, entryLengths.data[k]);
    }
  }

  const int K = D > 0 ? bitLength(uint32_t(symbols.data[0].frequency)) : 0;
  int64_t listBits = 0;
  for (int k = 0; k < D; ++k) {
    const bool flagged = k == 0 || symbols.data[k].frequency != symbols.data[k - 1].frequency;
    listBits += 1 + W + (flagged ? K : 0);
  }
  const int64_t fixedBits = 40 + int64_t(W) * n;
  const int64_t codedBits = 84 + listBits + L;
  bool fixed = D == 0 || maxLength > 32 || (int64_t(W) * n) / 8 < D / 4 + 10 + L / 8;
  if (!fixed) {
    // The coded form gives way as soon as a completed word reaches the limit, so it never exceeds the
    // fixed-width form by more than eight bytes.
    outputLimit = start + 8 + (int64_t(W) * n) / 8;
    if (start + 4 * (codedBits / 32) >= outputLimit) fixed = true;
  }
  if (!fixed && dense) {
    if (!codeTable.setSize(int(2 * range))) {
      logMessage(2, "encode val2code failed!\n");
      return 0;
    }
    for (int k = 0; k < D; ++k) {
      codeTable.data[2 * symbols.data[k].symbol] = int32_t(entryCodes.data[k]);
      codeTable.data[2 * symbols.data[k].symbol + 1] = entryLengths.data[k];
    }
  }

  const int64_t bits = fixed ? fixedBits : codedBits;
  const int64_t bytes = (bits + 31) / 32 * 4;
  // Four spare bytes for the writer's speculative store of a partial word.
  if (!out.setSize(start + bytes + 4)) return 0;
  out.setSize(start + bytes);
  BitWriter writer(out.data + start);
  if (fixed) {
    distinctCount = -1;
    writer.put(uint32_t(W), 8);
    writer.put(a, 32);
    for (int64_t i = 0; i < n; ++i) writer.put(uint32_t(values[i]) - a, W);
  } else {
    distinctCount = D;
    writer.put(0, 8);
    writer.put(uint32_t(D), 32);
    writer.put(a, 32);
    writer.put(uint32_t(K), 6);
    writer.put(uint32_t(W), 6);
    for (int k = 0; k < D; ++k) {
      const bool flagged = k == 0 || symbols.data[k].frequency != symbols.data[k - 1].frequency;
      writer.put(flagged ? 1 : 0, 1);
      if (flagged) writer.put(uint32_t(symbols.data[k].frequency), K);
      writer.put(symbols.data[k].symbol, W);
    }
    if (dense) {
      const int32_t* table = codeTable.data;
      for (int64_t i = 0; i < n; ++i) {
        const uint32_t s = uint32_t(values[i]) - a;
        writer.put(uint32_t(table[2 * s]), table[2 * s + 1]);
      }
    } else {
      // Entry position of each distinct symbol in ascending order, then a binary search per value.
      KyxArray<int32_t> order;
      if (!order.setSize(D)) {
        out.setSize(start);
        logMessage(2, "encode val2code failed!\n");
        return 0;
      }
      const uint32_t* sorted = sortedSymbols.data;
      for (int k = 0; k < D; ++k) {
        order.data[std::lower_bound(sorted, sorted + D, symbols.data[k].symbol) - sorted] = k;
      }
      for (int64_t i = 0; i < n; ++i) {
        const uint32_t s = uint32_t(values[i]) - a;
        const int k = order.data[std::lower_bound(sorted, sorted + D, s) - sorted];
        writer.put(entryCodes.data[k], entryLengths.data[k]);
      }
    }
  }
  writer.finish();
  return bytes;
}

bool Huffman::readBits(int bits, uint32_t& out) {
  if (readCount < 32) {
    while (readCount <= 56) {
      uint64_t byte = 0;
      if (sourceCursor < sourceEnd) {
        byte = *sourceCursor++;
      } else {
        ++padBytes;
      }
      readBuffer |= byte << readCount;
      readCount += 8;
    }
  }
  // The padding lies above the source's real bits; a read that would reach into it fails.
  if (int64_t(readCount) - 8 * padBytes < bits) return false;
  out = uint32_t(readBuffer) & lowMask(bits);
  readBuffer >>= bits;
  readCount -= bits;
  return true;
}

bool Huffman::initDecoder(const uint8_t* source, int64_t length) {
  sourceFile = nullptr;
  sourceCursor = source;
  sourceEnd = source + std::max<int64_t>(length, 0);
  readBuffer = 0;
  readCount = 0;
  padBytes = 0;
  fixedWidth = 0;
  resetLists();

  uint32_t F = 0;
  if (!readBits(8, F)) return false;
  if (F != 0) {
    // Width 32 is what the encoder writes for the widest ranges it allows.
    if (F > 32) {
      logMessage(2, "initDecoder used failed!\n");
      return false;
    }
    uint32_t a = 0;
    if (!readBits(32, a)) return false;
    fixedWidth = int(F);
    minSymbol = int32_t(a);
    distinctCount = -1;
    return true;
  }
  uint32_t D = 0, a = 0, K = 0, W = 0;
  if (!readBits(32, D) || !readBits(32, a) || !readBits(6, K) || !readBits(6, W)) return false;
  const int64_t bitsLeft = 8 * (sourceEnd - sourceCursor) + readCount - 8 * padBytes;
  if (D == 0 || K > 32 || W > 32 || int64_t(D) > bitsLeft / (1 + int64_t(W))) {
    logMessage(2, "initDecoder used failed!\n");
    return false;
  }
  minSymbol = int32_t(a);
  distinctCount = int32_t(D);
  if (!symbols.setSize(int(D))) {
    logMessage(2, "initDecoder srt failed!\n");
    return false;
  }
  uint32_t frequency = 0;
  for (uint32_t i = 0; i < D; ++i) {
    uint32_t flag = 0, symbol = 0;
    if (!readBits(1, flag)) return false;
    if (flag) {
      if (!readBits(int(K), frequency)) return false;
    } else if (i == 0) {
      return false;
    }
    if (frequency == 0 || frequency > 0x7FFFFFFFu || !readBits(int(W), symbol)) return false;
    symbols.data[i] = Entry{symbol, int32_t(frequency)};
  }
  if (!buildTree(false)) {
    logMessage(2, "initDecoder tree failed!\n");
    return false;
  }
  return true;
}

bool Huffman::decodeValue(int32_t& value) {
  if (!sourceEnd) return false;
  uint32_t bits = 0;
  if (fixedWidth > 0) {
    if (!readBits(fixedWidth, bits)) return false;
    value = int32_t(bits + uint32_t(minSymbol));
    return true;
  }
  if (nodes.count == 0) return false;
  const Node* node = nodes.data;
  while (node->child[0]) {
    if (!readBits(1, bits)) return false;
    node = node->child[bits];
  }
  value = int32_t(uint32_t(node->value) + uint32_t(minSymbol));
  return true;
}

bool Huffman::decodeAndExpand(int32_t* values, int count, int32_t offset) {
  if (count < 0 || !sourceEnd) return false;
  if (!decodeAll(values, count, offset)) return false;
  // Values taken from the zero padding past the source mean the stream was cut short.
  return int64_t(readCount) - 8 * padBytes >= 0;
}

bool Huffman::decodeAll(int32_t* values, int count, int32_t offset) {
  // The hot loop works on local copies of the bit reader.
  uint64_t buffer = readBuffer;
  int have = readCount;
  const uint8_t* cursor = sourceCursor;
  const uint8_t* const end = sourceEnd;
  int64_t pad = padBytes;
  auto refill = [&]() {
    if (end - cursor >= 8) {
      uint64_t word;
      memcpy(&word, cursor, 8);
      buffer |= word << have;
      cursor += (63 - have) >> 3;
      have |= 56;
    } else {
      while (have <= 56) {
        uint64_t byte = 0;
        if (cursor < end) {
          byte = *cursor++;
        } else {
          ++pad;
        }
        buffer |= byte << have;
        have += 8;
      }
    }
  };
  auto save = [&]() {
    readBuffer = buffer;
    readCount = have;
    sourceCursor = cursor;
    padBytes = pad;
  };

  const uint32_t base = uint32_t(minSymbol);
  const uint32_t add = uint32_t(offset);
  const int width = fixedWidth;
  const uint64_t widthMask = lowMask(width);
  const LutEntry* const table = lut.data;
  const Node* const pool = nodes.data;
  if (width == 0 && (!table || !pool)) return false;
  int j = 0;
  while (j < count) {
    if (have < 32) {
      refill();
      // Past the end only padding is left: stop instead of decoding it.
      if (8 * pad > have + 64) break;
    }
    int32_t v;
    if (width > 0) {
      v = int32_t(uint32_t(buffer & widthMask) + base);
      buffer >>= width;
      have -= width;
    } else {
      const LutEntry e = table[buffer & ((1u << kLutBits) - 1)];
      if (e.length >= 0) {
        v = e.value;
        buffer >>= e.length;
        have -= e.length;
      } else {
        buffer >>= kLutBits;
        have -= kLutBits;
        const Node* node = pool + e.value;
        while (node->child[0]) {
          if (have == 0) {
            refill();
            if (8 * pad > have + 64) break;
          }
          node = node->child[buffer & 1];
          buffer >>= 1;
          --have;
        }
        if (node->child[0]) break;
        v = int32_t(uint32_t(node->value) + base);
      }
    }
    if (v >= 0) {
      values[j++] = int32_t(uint32_t(v) + add);
    } else {
      const int64_t k = -int64_t(v);
      if (j == 0) {
        save();
        return false;
      }
      if (j + k > count) {
        save();
        logMessage(2, "decodeAndExpand - constant sequence longer than expected\n");
        return false;
      }
      std::fill(values + j, values + j + k, values[j - 1]);
      j += int(k);
    }
  }
  save();
  return j == count;
}
