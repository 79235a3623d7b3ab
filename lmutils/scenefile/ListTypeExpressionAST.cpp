// Typed lists and transforms whose encoded text stays in the source: read back and decoded at every use.
#include <cstring>

#include "lmutils/scenefile/AST.h"
#include "lmutils/scenefile/BufferCodecs.h"
#include "lmutils/scenefile/CalculationVisitor.h"
#include "lmutils/scenefile/ListBuffer.h"

namespace LmUtils {

namespace {

constexpr int kSizeHeader = 20;
// The count in a "ZIPD" header is eight hex digits from character 20, so 28 characters reach its
// end.
constexpr int kCountHeader = 28;

// The text has no terminating zero, so the length is checked before any character is compared. 0
// stands for plain hex, which cannot begin with a Z.
int zipVariant(const char* text, int length) {
  if (length < 4 || strncmp(text, "ZIP", 3) != 0) return 0;
  switch (text[3]) {
    case 'B':
      return zip_b;
    case 'C':
      return zip_c;
    case 'D':
      return zip_d;
    default:
      return 0;
  }
}

// decodeListText, also telling which form the text had (0 hex, else the compressed variant).
int decodeKeptText(PtrArray<char>& buffer, int length, const SourcePosition& position, int* elementCount,
                   int& form) {
  form = 0;
  if (length <= 0) return 0;
  // A buffer that is already large enough is used again, with its count cut to the text's length.
  if (buffer.count < length && !allocateList(buffer, length)) return 0;
  buffer.count = length;
  if (position.read(buffer.data, length) == 0) {
    buffer.freeMem();
    return 0;
  }
  const int variant = zipVariant(buffer.data, length);
  form = variant;
  if (variant != 0) {
    int decoded = 0;
    // The size field is eight hex digits after the four-character tag, so a text under 12
    // characters cannot hold it. A decoder error is not passed on: the caller sees an empty buffer
    // and 0.
    if (length < 12 || parseHex32(buffer.data + 4, &decoded) == 0 ||
        decodeZipBuffer(buffer, variant, elementCount).head != nullptr) {
      buffer.freeMem();
      return 0;
    }
    return buffer.count;
  }
  if (decodeHexBuffer(buffer, elementCount).head != nullptr) {
    buffer.freeMem();
    return 0;
  }
  // Two digits make one byte. A count prefix is included in this figure, so it is slightly too
  // high for such texts: 25 characters give 12, though only (25 - 9) / 2 = 8 bytes follow the
  // prefix.
  return length / 2;
}

}  // namespace

int decodeListText(PtrArray<char>& buffer, int length, const SourcePosition& position, int* elementCount) {
  int form = 0;
  return decodeKeptText(buffer, length, position, elementCount, form);
}

template <typename T>
ListTypeExpressionAST<T>::~ListTypeExpressionAST() = default;

template <typename T>
void ListTypeExpressionAST<T>::accept(Visitor& visitor) {
  // Each instantiation keeps just its own call. A new element type needs a branch before the last
  // one, which takes whatever is left.
  if constexpr (std::is_same_v<T, Vector>)
    visitor.visitListVector(*this);
  else if constexpr (std::is_same_v<T, int>)
    visitor.visitListInt(*this);
  else if constexpr (std::is_same_v<T, Color>)
    visitor.visitListColor(*this);
  else if constexpr (std::is_same_v<T, float>)
    visitor.visitListFloat(*this);
  else if constexpr (std::is_same_v<T, double>)
    visitor.visitListDouble(*this);
  else if constexpr (std::is_same_v<T, TraceTransform>)
    visitor.visitListTransform(*this);
  else
    visitor.visitListString(*this);
}

template <typename T>
int ListTypeExpressionAST<T>::getByteSize() const {
  // Never more than the text itself: what follows it in the source is no part of it.
  const int n = length < kSizeHeader ? length : kSizeHeader;
  if (n <= 0) return 0;
  char head[kSizeHeader];
  if (position.read(head, n) == 0) return 0;
  // Reads the decoded size from the header and decodes nothing, so it stays cheap for large lists.
  if (zipVariant(head, n) != 0) {
    int decoded = 0;
    if (n < 12 || parseHex32(head + 4, &decoded) == 0 || decoded < 0) return 0;
    return decoded;
  }
  return length / 2;
}

template <typename T>
int ListTypeExpressionAST<T>::getCount(double) {
  // Without kept text the elements are already in values.
  if (!hasKeptText()) return values.count;
  // Strings differ in size, so their number cannot be worked out from the byte size and must be
  // written in the text: after the tag fields of "ZIPD", or after a leading ":" in hex. For other
  // forms the answer is -1, unknown.
  if constexpr (std::is_same_v<T, CharString>) {
    if (length <= 4) return -1;
    const int n = length < kCountHeader ? length : kCountHeader;
    char head[kCountHeader];
    if (position.read(head, n) == 0) return -1;
    int count = -1;
    const int variant = zipVariant(head, n);
    if (variant == zip_d) {
      if (n < kCountHeader || parseHex32(head + 20, &count) == 0) return -1;
    } else if (variant == 0 && head[0] == ':') {
      if (n < 9 || parseHex32(head + 1, &count) == 0) return -1;
    } else {
      return -1;
    }
    return count < 0 ? -1 : count;
  } else {
    // The division drops an incomplete last element: 27 hex digits are 13 bytes, which hold 3
    // ints.
    return getByteSize() / static_cast<int>(sizeof(T));
  }
}

template <typename T>
PtrArray<T> ListTypeExpressionAST<T>::getValues() const {
  PtrArray<T> result;
  PtrArray<char> buffer;
  if constexpr (std::is_same_v<T, CharString>) {
    int count = -1;
    int form = 0;
    const int bytes = decodeKeptText(buffer, length, position, &count, form);
    // Each string takes at least its 4-byte size, so a count of 3 needs 12 bytes. Checking this
    // first keeps a false count from causing a huge allocation, and the 64-bit product cannot
    // overflow.
    if (count < 0 || static_cast<int64_t>(bytes) < 4 * static_cast<int64_t>(count)) return result;
    if (!allocateList(result, count)) return PtrArray<T>();
    // Hex with a count decodes after its 9-character prefix; a compressed text fills the whole buffer.
    const int available = form == 0 ? (length - 9) / 2 : bytes;
    const char* at = buffer.data;
    int left = available;
    for (int i = 0; i < count; ++i) {
      int32_t size = 0;
      // Entries are a 4-byte size followed by that many characters: "ab" and an empty string take
      // 4 + 2 + 4 = 10 bytes. An entry that does not fit makes the whole result empty, not a
      // shortened list.
      if (left < 4) return PtrArray<T>();
      memcpy(&size, at, 4);
      at += 4;
      left -= 4;
      if (size < 0 || left < size) return PtrArray<T>();
      if (size > 0) result.data[i].assign(at, size);
      at += size;
      left -= size;
    }
    return result;
  } else {
    const int bytes = decodeListText(buffer, length, position, nullptr);
    const int count = bytes / static_cast<int>(sizeof(T));
    if (count <= 0 || !allocateList(result, count)) return PtrArray<T>();
    // The decoded bytes become the elements as they are, so the layout of T must match the encoded
    // form.
    memcpy(static_cast<void*>(result.data), buffer.data, static_cast<size_t>(count) * sizeof(T));
    return result;
  }
}

// The template bodies are visible only in this source file, so each element type used elsewhere
// must be instantiated here or it will not link.
template class ListTypeExpressionAST<int>;
template class ListTypeExpressionAST<float>;
template class ListTypeExpressionAST<double>;
template class ListTypeExpressionAST<Vector>;
template class ListTypeExpressionAST<Color>;
template class ListTypeExpressionAST<TraceTransform>;
template class ListTypeExpressionAST<CharString>;

// Falls back to the identity when there is no text, when decoding fails or when fewer than 64
// bytes result; bytes beyond those 64 are ignored.
TraceTransform TransformHexExpressionAST::getTransform() const {
  TraceTransform identity{};
  identity.matrix.col[0].x = 1.0f;
  identity.matrix.col[1].y = 1.0f;
  identity.matrix.col[2].z = 1.0f;
  if (textFlag == 0) return identity;
  PtrArray<char> buffer;
  if (decodeListText(buffer, length, position, nullptr) < static_cast<int>(sizeof(TraceTransform)))
    return identity;
  TraceTransform result;
  static_assert(sizeof(TraceTransform) == 64, "nine floats, 4 unused bytes and three doubles");
  memcpy(static_cast<void*>(&result), buffer.data, sizeof result);
  return result;
}

}  // namespace LmUtils
