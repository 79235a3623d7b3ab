// The line icon of a helper object: its polylines as a count per polyline and the vertices polyline after
// polyline, with the box around them. The icon is built from the fixed hexadecimal tables of the object's
// shape (ObjectIconShapes.h), drawn in a viewport (turned to face the viewer while billboarded), drawn again
// into a hit region for hit testing, and gives the object's local box.
#pragma once

#include "kyxutils/KyxArray.h"
#include "platform/host/MaxMath.h"
#include "platform/host/MaxTypes.h"

class INode;
class ViewExp;

class ObjectIcon {
 public:
  // The most vertices one polyline call of the viewport takes; longer polylines go in pieces that share
  // their end vertices.
  static constexpr int kMaxPieceVertices = 32;
  // How near a click must come to a drawn line to hit it, in pixels.
  static constexpr int kHitPixels = 4;

  // Decodes a count table and the vertex tables (read as one digit stream, so a value may continue from one
  // table into the next) with every coordinate times scale. Tables are upper-case hexadecimal digits, two to
  // a byte, the high nibble first: 32-bit little-endian counts, and vertices of three 32-bit little-endian
  // floats; digits that do not complete a value are ignored. The previous polylines and box are dropped.
  void load(const char* countTable, const KYXUtils::KyxArray<const char*>& vertexTables, float scale);
  bool isEmpty() const { return counts.count == 0 && vertices.count == 0; }

  // Billboarded always in the six axis-aligned views; in any other view as the preference
  // PREVIEW/BillboardedIcons says (on unless it is 0).
  void updateBillboarding(ViewExp* vpt);
  // Draws the polylines with the node's object transform at t, or, while billboarded, turned to the view
  // at the node's position and scale. colour is 0x00BBGGRR.
  void draw(TimeValue t, INode* node, ViewExp* vpt, DWORD colour);
  // The box 0.01 larger on every side than the vertices, turned like the drawing while billboarded; an
  // empty icon's box stays empty.
  Box3 getBoundBox(ViewExp* vpt) const;

  // Draws the icons in white into a hit region of the host's hit-test type, crossing flag and cursor point
  // and answers whether a line met it; the window's render limits are as before afterwards.
  static int hitTest(TimeValue t, INode* node, int type, int crossing, IPoint2* p, ViewExp* vpt,
                     ObjectIcon* const* icons, int iconCount);

  KYXUtils::KyxArray<int> counts;
  KYXUtils::KyxArray<Point3> vertices;
  Box3 box;
  bool billboard = true;
  // The scale of the last load.
  float loadedScale = 0.0f;
};
