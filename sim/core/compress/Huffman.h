// The entropy coder of the grid compressor: a prefix code built from the symbols sorted by frequency, or a
// plain fixed-width form when that is smaller. One coder belongs to one job; it keeps its tables between
// blocks so that a job allocates only while its blocks grow.
//
// Stream forms (bits least significant first, collected in 32-bit little-endian words):
//   fixed width: 8 bits W (1 .. 32), 32 bits a, then every value minus a in W bits;
//   coded:       8 bits 0, 32 bits D, 32 bits a, 6 bits K, 6 bits W, D list entries (1 flag bit, K bits of
//                frequency when the flag is set, W bits of symbol), then the code of every value.
#pragma once

#include <cstdint>
#include <cstdio>

#include "kyxutils/KyxArray.h"

class Huffman {
 public:
  struct Entry {
    // The symbol is a value minus the stream's minimum; all 32 bits may be in use.
    uint32_t symbol;
    int32_t frequency;
  };
  struct Node {
    // A leaf's symbol; inner nodes have both children.
    int32_t value;
    Node* child[2];
  };

  Huffman();
  // A coder's tables are scratch of the job that owns it: a copy starts as a new, empty coder.
  Huffman(const Huffman& other);
  Huffman& operator=(const Huffman& other);
  ~Huffman() = default;

  // Appends the coded stream of the values to the output and returns the number of bytes appended; 0 when
  // memory ran out (logged). The range of the values (max - min + 1) must be below 2^32.
  int64_t encode(const int32_t* values, int64_t count, KYXUtils::KyxArray<uint8_t, int64_t>& output);
  // The same for a caller that knows the values' exact minimum and maximum.
  int64_t encode(const int32_t* values, int64_t count, int32_t lo, int32_t hi,
                 KYXUtils::KyxArray<uint8_t, int64_t>& output);

  // Reads a stream's header from memory. Nothing outside source .. source + length is read, here or in the
  // decode calls that follow. False when the header is invalid or memory ran out (logged).
  bool initDecoder(const uint8_t* source, int64_t length);
  // Decodes values until count outputs exist; a negative value -k repeats the previous output k times, any
  // other value v outputs v + offset. False on a run without a previous output, a run past count, or a stream
  // that ends before count outputs exist.
  bool decodeAndExpand(int32_t* values, int count, int32_t offset);
  // Decodes one value (symbol plus the stream's minimum); false when the stream has ended.
  bool decodeValue(int32_t& value);

  int32_t distinctCount;
  int32_t minSymbol;
  // Per symbol two entries: the code bits and the code length.
  KYXUtils::KyxArray<int32_t> codeTable;
  KYXUtils::KyxArray<int32_t> histogram;
  KYXUtils::KyxArray<Entry> symbols;
  KYXUtils::KyxArray<Node> nodes;
  Node* nextFreeNode;
  FILE* sourceFile;
  const uint8_t* sourceCursor;
  uint32_t bitAccumulator;
  int32_t bitMask;
  int64_t outputLimit;
  KYXUtils::KyxArray<uint8_t, int64_t>* output;

 private:
  struct LutEntry {
    // length 0 .. kLutBits: a leaf, value = symbol + minimum; -1: a longer code, value = index of the inner
    // node that its first kLutBits bits lead to.
    int32_t value;
    int32_t length;
  };
  static const int kLutBits = 11;

  bool buildTree(bool encoding);
  void sortByFrequency();
  bool buildFromSortedCounts(const int32_t* values, int64_t count, int64_t range);
  void resetLists();
  bool readBits(int bits, uint32_t& out);
  bool decodeAll(int32_t* values, int count, int32_t offset);

  // Bit reader over the source: bits not yet consumed, their number, the end of the source and the number of
  // zero bytes supplied past the end.
  uint64_t readBuffer;
  int readCount;
  const uint8_t* sourceEnd;
  int64_t padBytes;
  // Fixed width of the stream being decoded; 0 for a coded stream.
  int fixedWidth;
  // Encoder scratch: code per list entry, prefix sums of the frequencies, values sorted for sparse ranges.
  KYXUtils::KyxArray<uint32_t> entryCodes;
  KYXUtils::KyxArray<int32_t> entryLengths;
  KYXUtils::KyxArray<int64_t> prefixSums;
  KYXUtils::KyxArray<int32_t, int64_t> sortedValues;
  KYXUtils::KyxArray<uint32_t> sortedSymbols;
  KYXUtils::KyxArray<LutEntry> lut;
  KYXUtils::KyxArray<Entry> sortScratch;
  struct Pending {
    int32_t lo, hi, node, depth;
    uint64_t code;
  };
  KYXUtils::KyxArray<Pending> pending;
};
