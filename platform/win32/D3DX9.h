// The D3DX9 shader assembler without a shader machine: D3DXAssembleShader checks what it can of a
// pixel-shader assembly text (a "ps_2_0", "ps_2_x" or "ps_3_0" version line before any instruction; only
// letters, digits, blanks and the punctuation of the assembly language; "//" and ";" comments) and hands out
// the text itself as the code: a length word (the number of words after it) and the text's bytes, zero-padded
// to whole words. Errors come back as text in ppErrorMsgs, one line per fault with its line number. Every
// call is counted (D3DX9Test::assembleCount).
#pragma once

#include <string>

#include "platform/win32/D3D9.h"

struct D3DXMACRO {
  LPCSTR Name;
  LPCSTR Definition;
};
class ID3DXInclude;

class ID3DXBuffer : public D3D9Unknown {
 public:
  void* GetBufferPointer() { return bytes.data(); }
  DWORD GetBufferSize() { return DWORD(bytes.size()); }
  std::vector<uint8_t> bytes;
};

HRESULT D3DXAssembleShader(LPCSTR pSrcData, UINT SrcDataLen, const D3DXMACRO* pDefines,
                           ID3DXInclude* pInclude, DWORD Flags, ID3DXBuffer** ppShader,
                           ID3DXBuffer** ppErrorMsgs);

namespace D3DX9Test {
int& assembleCount();
// The text of assembled code (the inverse of D3DXAssembleShader's packing).
std::string codeText(const DWORD* code);
}  // namespace D3DX9Test
