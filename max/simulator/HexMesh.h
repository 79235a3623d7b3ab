// The hexadecimal text in which the plug-in stores its icon shapes: two upper-case digits per byte, the high
// half first, and the bytes in order form little-endian values.
#pragma once

#include "kyxutils/KyxArray.h"
#include "platform/host/MaxMath.h"

// Appends to vertices every 24 digits of the vertex texts, read one after the other as one stream (a vertex
// may run on from one text into the next), as three 32-bit floats multiplied by scale; appends to indices
// one 32-bit integer per 8 digits of the index text. Digits left over at the end are dropped. A character
// that is not "0"-"9" or "A"-"F" ends its text; a growth that fails leaves that array empty.
void decodeHexMesh(KYXUtils::KyxArray<int>& indices, KYXUtils::KyxArray<Point3>& vertices,
                   const char* indexText, const char* const* vertexTexts, int vertexTextCount, float scale);
