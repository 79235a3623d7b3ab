/*
 * Checks the assembly text line by line, collecting faults instead of stopping at the first, and
 * succeeds only when none was found. The output pointers are cleared before any check, so a failed
 * call leaves no stale buffer behind. On success the text is packed behind a length word, which
 * codeText reads back to know where the text ends. The call counter is a plain global without a
 * lock.
 */
#include "platform/win32/D3DX9.h"

#include <cctype>
#include <cstring>

namespace {

int d3dxAssembleCalls = 0;

bool d3dxAllowedChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || strchr(" \t\r_.,-+[]()", c) != nullptr;
}

}  // namespace

HRESULT D3DXAssembleShader(LPCSTR pSrcData, UINT SrcDataLen, const D3DXMACRO*, ID3DXInclude*, DWORD,
                           ID3DXBuffer** ppShader, ID3DXBuffer** ppErrorMsgs) {
  ++d3dxAssembleCalls;
  if (ppShader) *ppShader = nullptr;
  if (ppErrorMsgs) *ppErrorMsgs = nullptr;
  if (!pSrcData || !ppShader) return D3DERR_INVALIDCALL;
  const std::string text(pSrcData, SrcDataLen);
  std::string errors;
  bool versionSeen = false;
  size_t lineStart = 0;
  for (int lineNumber = 1; lineStart <= text.size(); ++lineNumber) {
    size_t lineEnd = text.find('\n', lineStart);
    if (lineEnd == std::string::npos) lineEnd = text.size();
    std::string line = text.substr(lineStart, lineEnd - lineStart);
    // find gives npos, the largest size_t, for a missing marker, so min picks whichever comment
    // starts first.
    const size_t comment = std::min(line.find("//"), line.find(';'));
    if (comment != std::string::npos) line.resize(comment);
    const size_t first = line.find_first_not_of(" \t\r");
    if (first != std::string::npos) {
      const std::string token = line.substr(first, line.find_first_of(" \t\r", first) - first);
      if (!versionSeen) {
        if (token == "ps_2_0" || token == "ps_2_x" || token == "ps_3_0")
          versionSeen = true;
        else
          errors += "(" + std::to_string(lineNumber) + "): error X5000: a version token must come first\n";
      }
      for (char c : line)
        if (!d3dxAllowedChar(c)) {
          errors += "(" + std::to_string(lineNumber) + "): error X5001: unexpected character '" +
                    std::string(1, c) + "'\n";
          break;
        }
    }
    lineStart = lineEnd + 1;
  }
  // Reached for text of only blanks and comments, where no line could raise the error above.
  if (!versionSeen && errors.empty()) errors = "(1): error X5000: no version token\n";
  if (!errors.empty()) {
    if (ppErrorMsgs) {
      auto* e = new ID3DXBuffer();
      e->bytes.assign(errors.begin(), errors.end());
      e->bytes.push_back(0);
      *ppErrorMsgs = e;
    }
    return E_FAIL;
  }
  // Rounds up to whole words: 10 bytes take 3 words, so the buffer holds 4 + 12 bytes and ends in
  // 2 zeros.
  const DWORD words = DWORD((text.size() + 3) / 4);
  auto* code = new ID3DXBuffer();
  code->bytes.assign(4 * (1 + size_t(words)), 0);
  memcpy(code->bytes.data(), &words, 4);
  memcpy(code->bytes.data() + 4, text.data(), text.size());
  *ppShader = code;
  return D3D_OK;
}

namespace D3DX9Test {

int& assembleCount() {
  return d3dxAssembleCalls;
}

std::string codeText(const DWORD* code) {
  if (!code) return std::string();
  std::string text(reinterpret_cast<const char*>(code + 1), 4 * size_t(code[0]));
  // Text that fills its last word has no zero after it; find then gives npos and substr keeps it
  // all.
  return text.substr(0, text.find('\0'));
}

}  // namespace D3DX9Test
