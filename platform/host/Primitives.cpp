/*
 * Builds sphere, box and plane meshes from parameter block values at a given time, and makes the
 * class descriptors through which these objects are created. A descriptor is made on the first
 * call of its getter and shared from then on: the static registration adds it to the class
 * directory, and the constructors use it to get the block that BuildMesh reads later. The sphere
 * and the box give each face corner its own map vertex through setCornerMap, while the plane's
 * faces share map vertices just as they share mesh vertices.
 */
#include "platform/host/Primitives.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/host/ClassDirectory.h"
#include "platform/host/GenCamera.h"
#include "platform/host/HostClassDesc.h"

namespace {

class PrimitiveDesc : public HostClassDesc {
 public:
  PrimitiveDesc(const MCHAR* name, SClass_ID superClass, Class_ID id, Object* (*make)())
      : HostClassDesc(name, superClass, id, u"Standard Primitives", make) {}
};

// Descriptors and block descriptions live as long as the process: objects of these classes may outlive any
// static destructor.
PrimitiveDesc* makeSphereDesc() {
  auto* desc = new PrimitiveDesc(u"Sphere", GEOMOBJECT_CLASS_ID, SPHERE_CLASS_ID,
                                 []() -> Object* { return new SphereObject; });
  // P_AUTO_CONSTRUCT with reference number 0 is what lets MakeAutoParamBlocks create this block in
  // the object's constructor.
  auto* block = new ParamBlockDesc2(0, u"SphereParameters", 0, desc, P_AUTO_CONSTRUCT, 0);
  block->AddParam(sphere_radius, u"radius", TYPE_WORLD, P_ANIMATABLE).Default(25.0f).Range(0.0f, 1.0e9f);
  block->AddParam(sphere_segs, u"segs", TYPE_INT, P_ANIMATABLE).Default(32).Range(4, 200);
  return desc;
}

PrimitiveDesc* makeBoxDesc() {
  auto* desc = new PrimitiveDesc(u"Box", GEOMOBJECT_CLASS_ID, BOXOBJ_CLASS_ID,
                                 []() -> Object* { return new BoxObject; });
  auto* block = new ParamBlockDesc2(0, u"BoxParameters", 0, desc, P_AUTO_CONSTRUCT, 0);
  // Unlike the sphere's and plane's sizes, the box's may be negative: a height of -10 puts the top
  // corners below the base.
  block->AddParam(box_length, u"length", TYPE_WORLD, P_ANIMATABLE).Default(25.0f).Range(-1.0e9f, 1.0e9f);
  block->AddParam(box_width, u"width", TYPE_WORLD, P_ANIMATABLE).Default(25.0f).Range(-1.0e9f, 1.0e9f);
  block->AddParam(box_height, u"height", TYPE_WORLD, P_ANIMATABLE).Default(25.0f).Range(-1.0e9f, 1.0e9f);
  return desc;
}

PrimitiveDesc* makePlaneDesc() {
  auto* desc = new PrimitiveDesc(u"Plane", GEOMOBJECT_CLASS_ID, PLANE_CLASS_ID,
                                 []() -> Object* { return new PlaneObject; });
  auto* block = new ParamBlockDesc2(0, u"PlaneParameters", 0, desc, P_AUTO_CONSTRUCT, 0);
  block->AddParam(plane_length, u"length", TYPE_WORLD, P_ANIMATABLE).Default(25.0f).Range(0.0f, 1.0e9f);
  block->AddParam(plane_width, u"width", TYPE_WORLD, P_ANIMATABLE).Default(25.0f).Range(0.0f, 1.0e9f);
  block->AddParam(plane_lengthsegs, u"lengthsegs", TYPE_INT, P_ANIMATABLE).Default(4).Range(1, 1000);
  block->AddParam(plane_widthsegs, u"widthsegs", TYPE_INT, P_ANIMATABLE).Default(4).Range(1, 1000);
  return desc;
}

// The primitives are script classes from the moment the host library is loaded.
const bool primitivesRegistered = [] {
  // This runs during static initialization, whose order across source files is not fixed, so the
  // descriptors come from functions that make them on first use.
  ClassDirectory& dir = ClassDirectory::GetClassDirectory();
  dir.AddClass(GetSphereDesc());
  dir.AddClass(GetBoxDesc());
  dir.AddClass(GetPlaneDesc());
  dir.AddClass(GetFreeCameraDesc());
  return true;
}();

// Texture coordinates of one face corner each: the faces' map faces point at their own three map vertices.
void setCornerMap(Mesh& mesh, const std::vector<UVVert>& corners) {
  mesh.setMapSupport(1, TRUE);
  mesh.setNumTVerts(static_cast<int>(corners.size()));
  for (size_t i = 0; i < corners.size(); ++i) mesh.tVerts[i] = corners[i];
  for (int f = 0; f < mesh.numFaces; ++f) {
    // Face 5 takes map vertices 15, 16 and 17. Callers must therefore set the face count first and
    // pass exactly three corners per face, in the order of the faces and their vertices.
    DWORD c = static_cast<DWORD>(3 * f);
    mesh.tvFace[f].setTVerts(c, c + 1, c + 2);
  }
}

}  // namespace

ClassDesc2* GetSphereDesc() {
  static PrimitiveDesc* desc = makeSphereDesc();
  return desc;
}

ClassDesc2* GetBoxDesc() {
  static PrimitiveDesc* desc = makeBoxDesc();
  return desc;
}

ClassDesc2* GetFreeCameraDesc() {
  static auto* desc = new HostClassDesc(u"Freecamera", CAMERA_CLASS_ID, FREE_CAMERA_CLASS_ID, u"Standard",
                                        []() -> Animatable* { return new GenCamera; });
  return desc;
}

ClassDesc2* GetPlaneDesc() {
  static PrimitiveDesc* desc = makePlaneDesc();
  return desc;
}

SphereObject::SphereObject() {
  // BuildMesh reads pblock2 without checking it, so the block has to exist from construction on.
  GetSphereDesc()->MakeAutoParamBlocks(this);
}

BoxObject::BoxObject() {
  GetBoxDesc()->MakeAutoParamBlocks(this);
}

PlaneObject::PlaneObject() {
  GetPlaneDesc()->MakeAutoParamBlocks(this);
}

void SphereObject::BuildMesh(TimeValue t) {
  const float radius = pblock2->GetFloat(sphere_radius, t);
  const int around = std::max(pblock2->GetInt(sphere_segs, t), 4);
  const int rings = std::max(around / 2, 2);
  const int ringVerts = rings - 1;
  // Two poles plus ringVerts rings of vertices. The default 32 segments give 16 rings, 15 of them
  // vertex rings: 2 + 15 * 32 = 482 vertices and 64 + 64 * 14 = 960 faces.
  mesh.setNumVerts(2 + ringVerts * around);
  mesh.setNumFaces(2 * around + 2 * around * (ringVerts - 1));
  const double pi = std::numbers::pi;
  mesh.setVert(0, Point3(0.0f, 0.0f, radius));
  for (int r = 1; r <= ringVerts; ++r) {
    double polar = pi * r / rings;
    for (int s = 0; s < around; ++s) {
      double azimuth = 2.0 * pi * s / around;
      mesh.setVert(1 + (r - 1) * around + s,
                   Point3(radius * std::sin(polar) * std::cos(azimuth),
                          radius * std::sin(polar) * std::sin(azimuth), radius * std::cos(polar)));
    }
  }
  const DWORD bottom = static_cast<DWORD>(1 + ringVerts * around);
  mesh.setVert(static_cast<int>(bottom), Point3(0.0f, 0.0f, -radius));
  // Rings count from 1 because the poles are single vertices. The modulo joins the last segment to
  // the first: with 32 around, s = 32 gives the vertex of s = 0.
  auto at = [&](int ring, int s) { return static_cast<DWORD>(1 + (ring - 1) * around + (s % around)); };
  // Texture coordinates: u around from 0 to 1 (the seam's corners at 1), v from the bottom pole up.
  auto uv = [&](int ring, double s) {
    // Here s is not wrapped, so the last of 32 segments runs from 31/32 to 1 instead of back to 0.
    // The seam's vertices thus need two different u values, which one map vertex per mesh vertex
    // could not hold.
    return UVVert(s / around, 1.0 - static_cast<double>(ring) / rings, 0.0);
  };
  std::vector<UVVert> corners;
  int f = 0;
  // Counter-clockwise seen from outside, so the normals point outwards.
  for (int s = 0; s < around; ++s) {
    mesh.faces[f++].setVerts(0, at(1, s), at(1, s + 1));
    // The pole has no azimuth of its own, so its corner takes the middle of the segment: u =
    // 0.5/32 for the first of 32.
    corners.insert(corners.end(), {uv(0, s + 0.5), uv(1, s), uv(1, s + 1)});
  }
  for (int r = 1; r < ringVerts; ++r)
    for (int s = 0; s < around; ++s) {
      // Each quad between two vertex rings is split along the diagonal from (r, s) to (r + 1, s +
      // 1). With 4 or 5 segments there is only one vertex ring, and this loop adds nothing.
      mesh.faces[f++].setVerts(at(r, s), at(r + 1, s), at(r + 1, s + 1));
      corners.insert(corners.end(), {uv(r, s), uv(r + 1, s), uv(r + 1, s + 1)});
      mesh.faces[f++].setVerts(at(r, s), at(r + 1, s + 1), at(r, s + 1));
      corners.insert(corners.end(), {uv(r, s), uv(r + 1, s + 1), uv(r, s + 1)});
    }
  for (int s = 0; s < around; ++s) {
    // The ring runs the other way round when seen from below, so s + 1 comes before s to keep the
    // normal outward.
    mesh.faces[f++].setVerts(bottom, at(ringVerts, s + 1), at(ringVerts, s));
    corners.insert(corners.end(), {uv(rings, s + 0.5), uv(ringVerts, s + 1), uv(ringVerts, s)});
  }
  for (int i = 0; i < mesh.numFaces; ++i) {
    mesh.faces[i].smGroup = 1;
    mesh.faces[i].setMatID(0);
  }
  setCornerMap(mesh, corners);
}

void BoxObject::BuildMesh(TimeValue t) {
  const float width = pblock2->GetFloat(box_width, t), length = pblock2->GetFloat(box_length, t);
  const float x = width / 2, y = length / 2, z = pblock2->GetFloat(box_height, t);
  mesh.setNumVerts(8);
  // The index bits pick the corner: bit 0 is +x, bit 1 is +y and bit 2 the top, so corner 5 is (x,
  // -y, z). The triangle table relies on this order.
  const Point3 corners[8] = {{-x, -y, 0.0f}, {x, -y, 0.0f}, {-x, y, 0.0f}, {x, y, 0.0f},
                             {-x, -y, z},    {x, -y, z},    {-x, y, z},    {x, y, z}};
  for (int i = 0; i < 8; ++i) mesh.setVert(i, corners[i]);
  // Two triangles per side, outward facing: bottom, top, front (-y), right (+x), back (+y), left (-x).
  const DWORD tris[12][3] = {{0, 2, 3}, {3, 1, 0}, {4, 5, 7}, {7, 6, 4}, {0, 1, 5}, {5, 4, 0},
                             {1, 3, 7}, {7, 5, 1}, {3, 2, 6}, {6, 7, 3}, {2, 0, 4}, {4, 6, 2}};
  // Material ids of the sides in that order, and the two axes each side's texture coordinates follow.
  const MtlID ids[6] = {1, 0, 2, 3, 4, 5};
  const int axes[6][2] = {{0, 1}, {0, 1}, {0, 2}, {1, 2}, {0, 2}, {1, 2}};
  const Point3 low(-x, -y, 0.0f), size(width, length, z);
  mesh.setNumFaces(12);
  std::vector<UVVert> uvs;
  for (int i = 0; i < 12; ++i) {
    int side = i / 2;
    mesh.faces[i].setVerts(tris[i][0], tris[i][1], tris[i][2]);
    // A separate smoothing group per side keeps the box's edges hard; side 3, for example, gets
    // bit value 8.
    mesh.faces[i].smGroup = 1u << side;
    mesh.faces[i].setMatID(ids[side]);
    for (DWORD v : tris[i]) {
      UVVert c;
      for (int k = 0; k < 2; ++k) {
        int a = axes[side][k];
        // Maps the side onto 0 to 1: at width 20 the corner x = 10 gives (10 + 10) / 20 = 1. A
        // negative size cancels out in the division, and a zero size gives 0 instead of dividing
        // by zero.
        c[k] = size[a] != 0.0f ? (corners[v][a] - low[a]) / size[a] : 0.0f;
      }
      uvs.push_back(c);
    }
  }
  setCornerMap(mesh, uvs);
}

void PlaneObject::BuildMesh(TimeValue t) {
  const float width = pblock2->GetFloat(plane_width, t), length = pblock2->GetFloat(plane_length, t);
  // At least one segment each way, since the counts are divisors below.
  const int nx = std::max(pblock2->GetInt(plane_widthsegs, t), 1);
  const int ny = std::max(pblock2->GetInt(plane_lengthsegs, t), 1);
  mesh.setNumVerts((nx + 1) * (ny + 1));
  mesh.setMapSupport(1, TRUE);
  mesh.setNumTVerts(mesh.numVerts);
  for (int j = 0; j <= ny; ++j)
    for (int i = 0; i <= nx; ++i) {
      // Vertices go row by row along x: with 4 segments across, i = 2, j = 1 is vertex 7, at
      // texture coordinates (0.5, 0.25) when there are also 4 rows.
      int v = j * (nx + 1) + i;
      mesh.setVert(v, Point3(-width / 2 + width * i / nx, -length / 2 + length * j / ny, 0.0f));
      // Without the casts, integer division would give 0 everywhere except on the last column and
      // row.
      mesh.tVerts[v] = UVVert(static_cast<float>(i) / nx, static_cast<float>(j) / ny, 0.0f);
    }
  mesh.setNumFaces(2 * nx * ny);
  int f = 0;
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      // Corners a and b lie on the cell's lower row, c and d above them: with nx = 4, the cell i =
      // 1, j = 0 has 1, 2, 6 and 7. Both triangles run counter-clockwise seen from +z, so the
      // plane faces up.
      DWORD a = static_cast<DWORD>(j * (nx + 1) + i), b = a + 1, c = a + static_cast<DWORD>(nx + 1),
            d = c + 1;
      mesh.tvFace[f].setTVerts(a, b, d);
      mesh.faces[f++].setVerts(a, b, d);
      mesh.tvFace[f].setTVerts(d, c, a);
      mesh.faces[f++].setVerts(d, c, a);
    }
  for (int i = 0; i < mesh.numFaces; ++i) mesh.faces[i].smGroup = 1;
}
