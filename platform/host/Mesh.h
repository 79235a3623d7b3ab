// A triangle mesh of the host: vertices and faces (three vertex indices, a smoothing-group mask and a
// material id each), face and vertex normals, render normals per smoothing group, map channels (channel 0 the
// vertex colours, 1 the texture coordinates, up to 99), specified normals, barycentric coordinates, bounding
// boxes and copying by channel. `verts`, `faces`, `tVerts`, `tvFace`, `vertCol` and `vcFace` point at the
// mesh's own storage (the last four at channels 1 and 0) and change when the counts change. Left out: edge
// visibility, selections, the viewport's render cache and per-face normals that a user set.
#pragma once

#include <memory>
#include <vector>

#include "platform/host/MaxMath.h"
#include "platform/host/MeshNormals.h"
#include "platform/host/MaxTypes.h"

typedef unsigned short MtlID;
typedef Point3 UVVert;
typedef Point3 VertColor;

class Face {
 public:
  DWORD v[3] = {0, 0, 0};
  DWORD smGroup = 0;
  // The material id lives in the high 16 bits, as on the host.
  DWORD flags = 0;
  void setVerts(DWORD a, DWORD b, DWORD c) {
    v[0] = a;
    v[1] = b;
    v[2] = c;
  }
  DWORD getVert(int i) const { return v[i]; }
  void setSmGroup(DWORD g) { smGroup = g; }
  DWORD getSmGroup() const { return smGroup; }
  MtlID getMatID() const { return static_cast<MtlID>(flags >> 16); }
  void setMatID(MtlID id) { flags = (flags & 0xffffu) | (static_cast<DWORD>(id) << 16); }
};

// The corners of a face in a map channel, as indices of the channel's vertices.
class TVFace {
 public:
  DWORD t[3] = {0, 0, 0};
  void setTVerts(DWORD a, DWORD b, DWORD c) {
    t[0] = a;
    t[1] = b;
    t[2] = c;
  }
  DWORD getTVert(int i) const { return t[i]; }
};

// One map channel: its vertices and one TVFace per mesh face. `tv` and `tf` point at its storage.
class MeshMap {
 public:
  int vnum = 0;
  int fnum = 0;
  UVVert* tv = nullptr;
  TVFace* tf = nullptr;
  bool IsUsed() const { return used; }
  int getNumVerts() const { return vnum; }
  int getNumFaces() const { return fnum; }

 private:
  friend class Mesh;
  void sync() {
    vnum = static_cast<int>(verts.size());
    fnum = static_cast<int>(faces.size());
    tv = verts.data();
    tf = faces.data();
  }
  bool used = false;
  std::vector<UVVert> verts;
  std::vector<TVFace> faces;
};

// A normal of a render vertex and the smoothing groups whose faces share it.
class RNormal {
 public:
  Point3 normal;
  DWORD smGroup = 0;
  const Point3& getNormal() const { return normal; }
  DWORD getSmGroup() const { return smGroup; }
};

// Number of normals of a render vertex, in its rFlags.
constexpr DWORD NORCT_MASK = 0x000007ff;

// A vertex as it is rendered: one normal (rn) when every face around it smooths with the others, else one per
// group of faces that share smoothing groups (ern, NORCT_MASK of rFlags of them).
class RVertex {
 public:
  DWORD rFlags = 0;
  RNormal rn;
  RNormal* ern = nullptr;
  int numNormals() const { return static_cast<int>(rFlags & NORCT_MASK); }
  // The i-th normal, whichever member holds it.
  const RNormal& normalAt(int i) const { return numNormals() > 1 ? ern[i] : rn; }
};

// Channels of a mesh, for DeepCopy.
typedef DWORD ChannelMask;
constexpr ChannelMask TOPO_CHANNEL = 1 << 0;       // faces: corners, smoothing groups, material ids
constexpr ChannelMask GEOM_CHANNEL = 1 << 1;       // vertex positions
constexpr ChannelMask TEXMAP_CHANNEL = 1 << 2;     // map channels 1 and up
constexpr ChannelMask MTL_CHANNEL = 1 << 3;        // (material ids travel with the faces)
constexpr ChannelMask SELECT_CHANNEL = 1 << 4;     // (no selections here)
constexpr ChannelMask VERTCOLOR_CHANNEL = 1 << 7;  // map channel 0

constexpr int MAX_MESHMAPS = 100;

class Mesh {
 public:
  Mesh() = default;
  Mesh(const Mesh& o);
  Mesh& operator=(const Mesh& o);

  int numVerts = 0;
  int numFaces = 0;
  Point3* verts = nullptr;
  Face* faces = nullptr;
  // Channel 1 (texture coordinates) and channel 0 (vertex colours).
  int numTVerts = 0;
  UVVert* tVerts = nullptr;
  TVFace* tvFace = nullptr;
  int numCVerts = 0;
  VertColor* vertCol = nullptr;
  TVFace* vcFace = nullptr;

  // Counts; keep=true keeps the entries that stay, else all are reset. Negative counts, and counts whose
  // memory cannot be had, are refused (FALSE; the mesh then has none of them). A used map channel keeps one
  // TVFace per face.
  BOOL setNumVerts(int count, BOOL keep = FALSE);
  BOOL setNumFaces(int count, BOOL keep = FALSE);
  int getNumVerts() const { return numVerts; }
  int getNumFaces() const { return numFaces; }
  void setVert(int i, const Point3& p) { verts[i] = p; }
  Point3& getVert(int i) { return verts[i]; }
  const Point3& getVert(int i) const { return verts[i]; }
  Face& getFace(int i) { return faces[i]; }
  MtlID getFaceMtlIndex(int face) const { return faces[face].getMatID(); }
  void setFaceMtlIndex(int face, MtlID id) { faces[face].setMatID(id); }

  // Map channels: the count of channels (at least 2 once a channel is used), whether one is used, and its
  // vertices and faces. Using a channel beyond the count raises the count.
  int getNumMaps() const { return static_cast<int>(maps.size()); }
  void setNumMaps(int ct, BOOL keep = FALSE);
  BOOL mapSupport(int mp) const { return mp >= 0 && mp < getNumMaps() && maps[mp].used; }
  void setMapSupport(int mp, BOOL support = TRUE);
  MeshMap& Map(int mp) { return maps[static_cast<size_t>(mp)]; }
  int getNumMapVerts(int mp) const { return mapSupport(mp) ? maps[mp].vnum : 0; }
  void setNumMapVerts(int mp, int ct, BOOL keep = FALSE);
  UVVert* mapVerts(int mp) { return mapSupport(mp) ? maps[mp].tv : nullptr; }
  TVFace* mapFaces(int mp) { return mapSupport(mp) ? maps[mp].tf : nullptr; }
  // Channel 1 and channel 0 by their old names.
  BOOL setNumTVerts(int ct, BOOL keep = FALSE);
  BOOL setNumVertCol(int ct, BOOL keep = FALSE);
  void setTVert(int i, const UVVert& p) { tVerts[i] = p; }

  // Unit face normals and vertex normals (the normalised sum of the area-weighted normals of the faces
  // around).
  void buildNormals();
  Point3 getFaceNormal(int face) const { return faceNormals[face]; }
  Point3 getNormal(int vert) const { return vertNormals[vert]; }
  // The face's normal straight from its corners (unit length, zero for a degenerate face).
  Point3 FaceNormal(DWORD face, BOOL normalize = TRUE) const;

  // Render normals: around each vertex, faces whose smoothing groups share a bit (directly or through other
  // faces) share one normal, the normalised sum of their area-weighted normals; a face without smoothing
  // groups has a normal of its own.
  void buildRenderNormals();
  int getNumRVerts() const { return static_cast<int>(rVerts.size()); }
  RVertex& getRVert(int i) { return rVerts[static_cast<size_t>(i)]; }

  // Barycentric coordinates of p (a point in the face's plane) with respect to the face's three corners.
  // A degenerate face answers (1,0,0).
  Point3 BaryCoords(DWORD face, const Point3& p) const;

  // The box of the vertices, transformed by tm when one is given; empty for no vertices.
  Box3 getBoundingBox(const Matrix3* tm = nullptr) const;

  // Copies the channels of amesh that the mask names into this mesh and leaves the others; normals are
  // rebuilt on request afterwards.
  void DeepCopy(Mesh* amesh, ChannelMask channels);

  // The specified normals: made empty by SpecifyNormals, null until then and after ClearSpecifiedNormals.
  void SpecifyNormals();
  void ClearSpecifiedNormals() { specifiedNormals.reset(); }
  MeshNormalSpec* GetSpecifiedNormals() { return specifiedNormals.get(); }

 private:
  void syncPointers();
  void clearDerived();
  std::vector<Point3> vertStore;
  std::vector<Face> faceStore;
  std::vector<MeshMap> maps;
  std::vector<Point3> faceNormals;
  std::vector<Point3> vertNormals;
  std::vector<RVertex> rVerts;
  std::vector<RNormal> extraNormals;
  std::unique_ptr<MeshNormalSpec> specifiedNormals;
};
