/*
 * Saves and loads the name and flags of materials and maps as two chunks, and computes the
 * standard three-dimensional map coordinates. GetXYZ picks the raw point by coordinate system and
 * sends it through GetTransform. The generator's descriptor joins the class directory during
 * static initialization.
 */
#include "platform/host/Texmap.h"

#include <cmath>

#include "platform/host/ClassDirectory.h"
#include "platform/host/HostClassDesc.h"
#include "platform/host/SaveLoad.h"

IOResult MtlBase::Save(ISave* isave) {
  isave->BeginChunk(MTLBASE_NAME_CHUNK);
  IOResult r = isave->WriteWString(name.c_str());
  // The chunk is ended even after a failed write, so that begin and end stay paired.
  if (isave->EndChunk() != IO_OK || r != IO_OK) return IO_ERROR;
  isave->BeginChunk(MTLBASE_FLAGS_CHUNK);
  ULONG written = 0;
  r = isave->Write(&mtlFlags, sizeof mtlFlags, &written);
  if (isave->EndChunk() != IO_OK || r != IO_OK) return IO_ERROR;
  return IO_OK;
}

IOResult MtlBase::Load(ILoad* iload) {
  for (;;) {
    IOResult r = iload->OpenChunk();
    if (r == IO_END) return IO_OK;
    if (r != IO_OK) return r;
    if (iload->CurChunkID() == MTLBASE_NAME_CHUNK) {
      const MCHAR* s = nullptr;
      r = iload->ReadWStringChunk(s);
      if (r == IO_OK) name = s;
    } else if (iload->CurChunkID() == MTLBASE_FLAGS_CHUNK) {
      ULONG read = 0, flags = 0;
      r = iload->Read(&flags, sizeof flags, &read);
      if (r == IO_OK) mtlFlags = flags;
    }
    // Closed before r is checked, so the chunk is left after a failed read too; for an unknown
    // chunk this is the whole handling.
    IOResult closed = iload->CloseChunk();
    if (r != IO_OK) return r;
    if (closed != IO_OK) return closed;
  }
}

// Inverting the product undoes the tiling first and the offset last. With angles 0, x offset 2 and
// x tiling 4, a raw x of 12 becomes 12 / 4 - 2 = 1.
Matrix3 StdXYZGen::GetTransform(TimeValue t) {
  Matrix3 m;
  m.SetTrans(Point3(GetOffs(0, t), GetOffs(1, t), GetOffs(2, t)));
  for (int axis = 0; axis < 3; ++axis) {
    const float a = GetAng(axis, t), c = std::cos(a), s = std::sin(a);
    // The other two axes in cyclic order: axis 1 gives i = 2 and j = 0, which keeps the turning
    // sense alike for all three.
    const int i = (axis + 1) % 3, j = (axis + 2) % 3;
    Point3 rows[3] = {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}};
    rows[axis][axis] = 1.0f;
    rows[i][i] = c;
    rows[i][j] = s;
    rows[j][i] = -s;
    rows[j][j] = c;
    m = m * Matrix3(rows[0], rows[1], rows[2], Point3(0.0f, 0.0f, 0.0f));
  }
  Matrix3 scale;
  scale.Scale(Point3(GetScl(0, t), GetScl(1, t), GetScl(2, t)));
  return Inverse(m * scale);
}

void StdXYZGen::GetXYZ(ShadeContext& sc, Point3& p, Point3& dp) {
  Point3 raw;
  switch (coords) {
    case UVW_COORDS:
      raw = sc.UVW(channel);
      break;
    case UVW2_COORDS:
      raw = sc.UVW(0);
      break;
    case XYZ_WORLD_COORDS:
      raw = sc.PointTo(sc.P(), REF_WORLD);
      break;
    default:
      raw = sc.PObj();
      break;
  }
  p = raw * GetTransform(sc.CurTime());
  dp = Point3(0.0f, 0.0f, 0.0f);
}

ClassDesc2* GetStdXYZGenDesc() {
  static auto* desc = new HostClassDesc(u"XYZGen", XYZGEN_CLASS_ID, STDXYZGEN_CLASS_ID, u"",
                                        []() -> Animatable* { return new StdXYZGen; });
  return desc;
}

namespace {
const bool stdXYZGenRegistered = ClassDirectory::GetClassDirectory().AddClass(GetStdXYZGenDesc());
}  // namespace
