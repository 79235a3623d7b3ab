#include "max/simulator/ObjectIcon.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "max/simulator/IniSettings.h"
#include "platform/host/GraphicsWindow.h"
#include "platform/host/INode.h"
#include "platform/host/ViewExp.h"

namespace {

int digitValue(char c) {
  return c < ':' ? c - '0' : c - 55;
}

// Calls take(bytes) for every whole group of `size` bytes the digits of the tables hold, the tables read as
// one stream of digits.
template <int size, class Take>
void decodeGroups(const char* const* tables, int tableCount, Take take) {
  uint8_t group[size];
  int filled = 0;
  int high = -1;
  for (int t = 0; t < tableCount; ++t) {
    for (const char* p = tables[t]; p && *p; ++p) {
      if (high < 0) {
        high = digitValue(*p);
        continue;
      }
      group[filled++] = uint8_t(high * 16 + digitValue(*p));
      high = -1;
      if (filled == size) {
        take(group);
        filled = 0;
      }
    }
  }
}

uint32_t word(const uint8_t* b) {
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

float floatOf(const uint8_t* b) {
  const uint32_t w = word(b);
  float f;
  std::memcpy(&f, &w, sizeof(f));
  return f;
}

// What a hit test adds to the window's render limits: picking in wireframe.
constexpr DWORD kIconHitTestLimits = 0x1001;

// The camera's axes in world space (rows 0 to 2) and its position: the inverse of the view transform.
Matrix3 iconInverseView(ViewExp* vpt) {
  Matrix3 affine;
  vpt->getAffineTM(affine);
  return Inverse(affine);
}

}  // namespace

void ObjectIcon::load(const char* countTable, const KYXUtils::KyxArray<const char*>& vertexTables,
                      float scale) {
  counts.setSize(0);
  vertices.setSize(0);
  // A rebuilt icon of another size must not keep the bounds of the old one.
  box.Init();
  loadedScale = scale;
  decodeGroups<12>(vertexTables.data, vertexTables.count, [&](const uint8_t* b) {
    vertices.append(Point3(floatOf(b) * scale, floatOf(b + 4) * scale, floatOf(b + 8) * scale));
  });
  decodeGroups<4>(&countTable, 1, [&](const uint8_t* b) { counts.append(int(int32_t(word(b)))); });
  for (int i = 0; i < vertices.count; ++i) box += vertices.data[i];
}

void ObjectIcon::updateBillboarding(ViewExp* vpt) {
  const int type = vpt ? vpt->GetViewType() : VIEW_PERSP_USER;
  if (type >= VIEW_LEFT && type <= VIEW_BACK) {
    billboard = true;
    return;
  }
  billboard = getIniSettingInt(kPreviewSection, kBillboardedIconsKey, kBillboardedIconsDefault) != 0;
}

void ObjectIcon::draw(TimeValue t, INode* node, ViewExp* vpt, DWORD colour) {
  if (!vpt || !node) return;
  GraphicsWindow* gw = vpt->getGW();
  const Matrix3 nodeTM = node->GetObjectTM(t);
  if (billboard) {
    const Matrix3 inverseView = iconInverseView(vpt);
    // A degenerate view has no axes to turn to: the window keeps the transform it has.
    if (inverseView.GetRow(0).LengthSquared() > 0.001f) {
      const float scale = Length(nodeTM.GetRow(0));
      gw->setTransform(Matrix3(inverseView.GetRow(0) * scale, inverseView.GetRow(1) * scale,
                               inverseView.GetRow(2) * scale, nodeTM.GetRow(3)));
    }
  } else {
    gw->setTransform(nodeTM);
  }
  constexpr float kByte = 1.0f / 255.0f;
  gw->setColor(LINE_COLOR, float(colour & 0xFF) * kByte, float((colour >> 8) & 0xFF) * kByte,
               float((colour >> 16) & 0xFF) * kByte);
  // Counts that claim more vertices than were loaded draw only those there are.
  int first = 0;
  for (int i = 0; i < counts.count && first < vertices.count; ++i) {
    const int n = std::min(counts.data[i], vertices.count - first);
    for (int start = 0; start < n; start += kMaxPieceVertices - 1)
      gw->polyline(std::min(kMaxPieceVertices, n - start), vertices.data + first + start, nullptr, FALSE,
                   nullptr);
    if (n > 0) first += n;
  }
}

Box3 ObjectIcon::getBoundBox(ViewExp* vpt) const {
  if (box.IsEmpty()) return box;
  const Point3 margin(0.01f, 0.01f, 0.01f);
  const Box3 enlarged(box.pmin - margin, box.pmax + margin);
  if (!billboard || !vpt) return enlarged;
  Matrix3 turn = iconInverseView(vpt);
  if (turn.GetRow(0).LengthSquared() <= 1e-6f) return enlarged;
  turn.SetTrans(Point3(0.0f, 0.0f, 0.0f));
  Box3 turned;
  for (int corner = 0; corner < 8; ++corner)
    turned += turn.PointTransform(Point3((corner & 1) ? enlarged.pmax.x : enlarged.pmin.x,
                                         (corner & 2) ? enlarged.pmax.y : enlarged.pmin.y,
                                         (corner & 4) ? enlarged.pmax.z : enlarged.pmin.z));
  return turned;
}

int ObjectIcon::hitTest(TimeValue t, INode* node, int type, int crossing, IPoint2* p, ViewExp* vpt,
                        ObjectIcon* const* icons, int iconCount) {
  if (!vpt || !node || !p) return 0;
  GraphicsWindow* gw = vpt->getGW();
  HitRegion region;
  MakeHitRegion(region, type, crossing, kHitPixels, p);
  gw->setHitRegion(&region);
  const DWORD savedLimits = gw->getRndLimits();
  gw->setRndLimits(savedLimits | kIconHitTestLimits);
  gw->clearHitCode();
  for (int i = 0; i < iconCount; ++i)
    if (icons[i]) icons[i]->draw(t, node, vpt, 0xFFFFFF);
  const int hit = gw->checkHitCode();
  gw->setRndLimits(savedLimits);
  return hit;
}
