// libFuzzer target: an lmscene text read as a memory source through the source stack and the lexer to its
// end, in ordinary and buffer mode by turns, then the same bytes given to the buffer decoders in every form.
// The system drive is a temporary folder holding two include files, one of which includes itself, and the
// drive's root is the include path, so that #include lines reach real files.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "lmutils/base/Exception.h"
#include "lmutils/base/PBufStream.h"
#include "lmutils/scenefile/BufferCodecs.h"
#include "lmutils/scenefile/Lexer.h"
#include "lmutils/scenefile/SourceStack.h"

namespace {

void prepareDrive() {
  static bool prepared = false;
  if (prepared) return;
  prepared = true;
  char pattern[] = "/tmp/kyx-fuzz-lmscene-XXXXXX";
  if (mkdtemp(pattern) == nullptr) abort();
  setenv("KYX_DRIVE_ROOT", pattern, 1);
  unsetenv("SystemDrive");
  const std::string root = pattern;
  std::ofstream(root + "/inc.lmscene", std::ios::binary)
      << "Inc { a = ListIntHex(\"01000000\"); }\n#time 2\n";
  std::ofstream(root + "/self.lmscene", std::ios::binary) << "x\n#include \"self.lmscene\"\n";
}

LmUtils::PtrArray<char> bufferOf(const uint8_t* data, size_t size) {
  LmUtils::PtrArray<char> buffer;
  auto* owner = static_cast<LmUtils::PtrArrayHeapOwner*>(malloc(sizeof(LmUtils::PtrArrayHeapOwner)));
  char* copy = static_cast<char*>(malloc(size + 1));
  if (owner == nullptr || copy == nullptr) abort();
  memcpy(copy, data, size);
  *owner = LmUtils::PtrArrayHeapOwner{malloc, free, 1};
  buffer.data = copy;
  buffer.owner = owner;
  buffer.count = static_cast<int32_t>(size);
  buffer.ownership = LmUtils::PtrArray<char>::kHeapOwner;
  return buffer;
}

void lexToTheEnd(const uint8_t* data, size_t size) {
  LmUtils::SourceStack stack;
  stack.setIncludePaths("C:\\", 1);
  auto* stream = new LmUtils::PBufStream();
  stream->setBuffer(const_cast<uint8_t*>(data), static_cast<int32_t>(size));
  stack.pushStream(stream);
  try {
    LmUtils::Lexer lexer(stack);
    LmUtils::Token token;
    // Every token but the end consumes a character once invalid ones are stepped over, and the included
    // files add a bounded amount.
    const size_t limit = 2 * size + 1000;
    for (size_t i = 0; i < limit; ++i) {
      token.reset();
      if (i % 2 == 1)
        lexer.nextBuffer(token);
      else
        lexer.next(token);
      if (token.kind == LmUtils::token_end) break;
      if (token.text.count < 0 || token.extra < -LmUtils::Token::kMaxText) __builtin_trap();
      if (token.kind == LmUtils::token_invalid) {
        if (lexer.current == -1) break;
        lexer.current = stack.getChar();
      }
    }
  } catch (const LmUtils::InvalidSourceFile&) {
  }
}

void decodeEveryWay(const uint8_t* data, size_t size) {
  for (int withCount = 0; withCount < 2; ++withCount) {
    LmUtils::PtrArray<char> buffer = bufferOf(data, size);
    int count = 0;
    LmUtils::decodeHexBuffer(buffer, withCount ? &count : nullptr);
    for (int variant = LmUtils::zip_b; variant <= LmUtils::zip_d; ++variant) {
      LmUtils::PtrArray<char> zip = bufferOf(data, size);
      count = -1;
      const LmUtils::ErrorCode error = LmUtils::decodeZipBuffer(zip, variant, withCount ? &count : nullptr);
      if (error.head == nullptr) {
        // A count must fit the decoded bytes, four at least to an element.
        if (withCount && (count < 0 || count > zip.count / 4)) __builtin_trap();
        volatile char last = zip.data[zip.count - 1];
        (void)last;
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  prepareDrive();
  lexToTheEnd(data, size);
  decodeEveryWay(data, size);
  return 0;
}
