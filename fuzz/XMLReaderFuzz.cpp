// libFuzzer target: the strict XML reader on mutated documents, read from a memory stream. The first byte
// picks the fault flags; the rest is the document. The tag table is then walked through the look-ups.
#include <cstddef>
#include <cstdint>
#include <string>

#include "lmutils/base/PBufStream.h"
#include "lmutils/base/PXML.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int flags = data[0] & 0x7F;
  std::string document(reinterpret_cast<const char*>(data + 1), size - 1);
  LmUtils::PXML xml;
  LmUtils::PBufStream stream;
  stream.setBuffer(document.data(), static_cast<int32_t>(document.size()));
  xml.ParseAndInsertStreamStrict(&stream, -1, flags);
  if (xml.tags.count > 0) {
    // The same text again under the last tag, as an insertion into an existing table.
    LmUtils::PBufStream again;
    again.setBuffer(document.data(), static_cast<int32_t>(document.size()));
    xml.ParseAndInsertStreamStrict(&again, xml.tags.count - 1, flags);
  }
  for (int i = 0; i < xml.tags.count; ++i) {
    const LmUtils::XMLTag& tag = xml.tags[i];
    if (tag.parent < -1 || tag.parent >= i) __builtin_trap();
    int value = 0;
    char buffer[8];
    xml.getTagInt(tag.name, tag.name, value);
    xml.getTagText(tag.name, xml.tags[0].name, buffer, sizeof buffer);
    xml.findTag(tag.name, i);
    if (tag.attributes != nullptr) {
      LmUtils::XMLAttributeList copy;
      copy.append(*tag.attributes);
    }
  }
  return 0;
}
