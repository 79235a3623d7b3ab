// The line icon of a helper object: its polylines as a count per polyline and the vertices polyline after
// polyline, with the box around them. The icon is built from the fixed hexadecimal tables of the object's
// shape (ObjectIconShapes.h). Drawing and hit testing of the icon come with the helper objects.
#pragma once

#include "kyxutils/KyxArray.h"
#include "platform/host/MaxMath.h"

class ObjectIcon {
 public:
  // Decodes a count table and the vertex tables (one after the other) with every coordinate times scale.
  // Tables are upper-case hexadecimal digits, two to a byte, the high nibble first: 32-bit little-endian
  // counts, and vertices of three 32-bit little-endian floats; digits that do not complete a value are
  // ignored. The previous polylines and box are dropped.
  void build(const char* countTable, const KYXUtils::KyxArray<const char*>& vertexTables, float scale);

  KYXUtils::KyxArray<int> counts;
  KYXUtils::KyxArray<Point3> vertices;
  Box3 box;
};
