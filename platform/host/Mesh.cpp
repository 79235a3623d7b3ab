/*
 * Stores a triangle mesh in vectors and mirrors their sizes and addresses in public counts and
 * pointers. Whatever resizes or replaces a vector behind those pointers must end with
 * syncPointers, or they go stale. Changes to vertex or face counts also drop the computed normals,
 * which come back only when buildNormals or buildRenderNormals is called. Map channel changes
 * leave the normals alone, as these depend on positions, corners and smoothing groups.
 */
#include "platform/host/Mesh.h"

#include <algorithm>
#include <new>

// Goes through assignment, so the repair of internal pointers is written only once.
Mesh::Mesh(const Mesh& o) {
  *this = o;
}

Mesh& Mesh::operator=(const Mesh& o) {
  if (this == &o) return *this;
  vertStore = o.vertStore;
  faceStore = o.faceStore;
  maps = o.maps;
  faceNormals = o.faceNormals;
  vertNormals = o.vertNormals;
  rVerts = o.rVerts;
  extraNormals = o.extraNormals;
  specifiedNormals.reset(o.specifiedNormals ? new MeshNormalSpec(*o.specifiedNormals) : nullptr);
  if (specifiedNormals) specifiedNormals->SetParent(this);
  // The copied ern pointers still aim into the other mesh's extraNormals. Each keeps its offset
  // but moves to this mesh's array: one that pointed at element 5 there points at element 5 here.
  for (RVertex& rv : rVerts)
    if (rv.ern) rv.ern = extraNormals.data() + (rv.ern - o.extraNormals.data());
  syncPointers();
  return *this;
}

void Mesh::syncPointers() {
  numVerts = static_cast<int>(vertStore.size());
  numFaces = static_cast<int>(faceStore.size());
  verts = vertStore.data();
  faces = faceStore.data();
  // The channels must be synced first, because the texture and colour mirrors below are read from
  // them.
  for (MeshMap& m : maps) m.sync();
  bool tex = mapSupport(1), col = mapSupport(0);
  numTVerts = tex ? maps[1].vnum : 0;
  tVerts = tex ? maps[1].tv : nullptr;
  tvFace = tex ? maps[1].tf : nullptr;
  numCVerts = col ? maps[0].vnum : 0;
  vertCol = col ? maps[0].tv : nullptr;
  vcFace = col ? maps[0].tf : nullptr;
}

// rVerts and extraNormals have to go together, since the ern pointers of the first aim into the
// second.
void Mesh::clearDerived() {
  faceNormals.clear();
  vertNormals.clear();
  rVerts.clear();
  extraNormals.clear();
}

BOOL Mesh::setNumVerts(int count, BOOL keep) {
  if (count < 0) return FALSE;
  if (!keep) vertStore.clear();
  try {
    vertStore.resize(static_cast<size_t>(count));
  } catch (const std::bad_alloc&) {
    // Swapping with an empty vector gives the memory back, which clear() would not do.
    std::vector<Point3>().swap(vertStore);
    clearDerived();
    syncPointers();
    return FALSE;
  }
  clearDerived();
  syncPointers();
  return TRUE;
}

BOOL Mesh::setNumFaces(int count, BOOL keep) {
  if (count < 0) return FALSE;
  if (!keep) faceStore.clear();
  try {
    faceStore.resize(static_cast<size_t>(count));
    // Used channels follow the face count; unused ones stay empty until setMapSupport fills them.
    for (MeshMap& m : maps) {
      if (!m.used) continue;
      if (!keep) m.faces.clear();
      m.faces.resize(static_cast<size_t>(count));
    }
  } catch (const std::bad_alloc&) {
    // The failure may come after some of the lists were resized, so all of them are emptied to
    // keep their lengths equal.
    std::vector<Face>().swap(faceStore);
    for (MeshMap& m : maps)
      if (m.used) std::vector<TVFace>().swap(m.faces);
    clearDerived();
    syncPointers();
    return FALSE;
  }
  clearDerived();
  syncPointers();
  return TRUE;
}

void Mesh::setNumMaps(int ct, BOOL keep) {
  // Out-of-range counts are pulled in, not refused: -5 becomes 0 and 150 becomes 100.
  ct = std::clamp(ct, 0, MAX_MESHMAPS);
  if (!keep) maps.clear();
  maps.resize(static_cast<size_t>(ct));
  syncPointers();
}

void Mesh::setMapSupport(int mp, BOOL support) {
  if (mp < 0 || mp >= MAX_MESHMAPS) return;
  if (mp >= getNumMaps()) {
    if (!support) return;
    // Channel 0 raises the count to 2 and channel 5 to 6; the channels in between exist but stay
    // unused. This must happen before the reference below is taken, as resizing can move the
    // channels.
    maps.resize(static_cast<size_t>(std::max(mp + 1, 2)));
  }
  MeshMap& m = maps[static_cast<size_t>(mp)];
  if (support && !m.used) {
    m.used = true;
    m.faces.assign(static_cast<size_t>(numFaces), TVFace());
  } else if (!support) {
    m = MeshMap();
  }
  syncPointers();
}

void Mesh::setNumMapVerts(int mp, int ct, BOOL keep) {
  if (ct < 0) return;
  if (!mapSupport(mp)) setMapSupport(mp, TRUE);
  // Still unsupported here means that mp is out of range, which setMapSupport ignores.
  if (!mapSupport(mp)) return;
  MeshMap& m = maps[static_cast<size_t>(mp)];
  if (!keep) m.verts.clear();
  try {
    m.verts.resize(static_cast<size_t>(ct));
  } catch (const std::bad_alloc&) {
    // The caller sees the channel without vertices.
    std::vector<UVVert>().swap(m.verts);
  }
  syncPointers();
}

BOOL Mesh::setNumTVerts(int ct, BOOL keep) {
  if (ct < 0) return FALSE;
  setNumMapVerts(1, ct, keep);
  return TRUE;
}

BOOL Mesh::setNumVertCol(int ct, BOOL keep) {
  if (ct < 0) return FALSE;
  setNumMapVerts(0, ct, keep);
  return TRUE;
}

// The length is twice the triangle's area, and the side follows the corner order: (0,0,0),
// (1,0,0), (0,1,0) gives (0,0,1). Both normal builders ask for the raw length to weight by area.
Point3 Mesh::FaceNormal(DWORD face, BOOL normalize) const {
  const Face& f = faces[face];
  Point3 n = CrossProd(verts[f.v[1]] - verts[f.v[0]], verts[f.v[2]] - verts[f.v[1]]);
  return normalize ? n.Normalize() : n;
}

void Mesh::buildNormals() {
  faceNormals.assign(static_cast<size_t>(numFaces), Point3());
  vertNormals.assign(static_cast<size_t>(numVerts), Point3());
  for (int i = 0; i < numFaces; ++i) {
    Point3 n = FaceNormal(static_cast<DWORD>(i), FALSE);  // length is twice the area: area weighting
    faceNormals[i] = n.Normalize();
    // Faces of area 2 and 0.5 add vectors of length 4 and 1, so the larger one pulls four times as
    // hard. Smoothing groups play no part here.
    for (DWORD v : faces[i].v) vertNormals[v] += n;
  }
  for (Point3& n : vertNormals) n = n.Normalize();
}

// Collects the faces around each vertex, merges them into smoothing groups, and sets the ern
// pointers in a last pass. It computes its own face normals, so buildNormals need not run first.
void Mesh::buildRenderNormals() {
  // The faces around each vertex.
  std::vector<std::vector<int>> around(static_cast<size_t>(numVerts));
  for (int f = 0; f < numFaces; ++f)
    for (DWORD v : faces[f].v)
      if (v < static_cast<DWORD>(numVerts)) around[v].push_back(f);
  rVerts.assign(static_cast<size_t>(numVerts), RVertex());
  extraNormals.clear();
  std::vector<size_t> offsets(static_cast<size_t>(numVerts), 0);
  std::vector<std::vector<RNormal>> perVertex(static_cast<size_t>(numVerts));
  for (int v = 0; v < numVerts; ++v) {
    std::vector<RNormal>& groups = perVertex[static_cast<size_t>(v)];
    for (int f : around[static_cast<size_t>(v)]) {
      Point3 n = FaceNormal(static_cast<DWORD>(f), FALSE);
      DWORD sg = faces[f].smGroup;
      RNormal joined{n, sg};
      if (sg != 0) {
        // Every group sharing a bit with this face joins it (and through it, each other).
        for (size_t g = 0; g < groups.size();) {
          // With faces of masks 1, 2 and 3, the first two stand apart; the third matches both and
          // leaves one normal with mask 3. A group with mask 0 never matches, so it stays
          // separate.
          if (groups[g].smGroup & joined.smGroup) {
            joined.normal += groups[g].normal;
            joined.smGroup |= groups[g].smGroup;
            groups.erase(groups.begin() + static_cast<long>(g));
            g = 0;
            continue;
          }
          ++g;
        }
      }
      groups.push_back(joined);
    }
    // Normalising waits until all faces are summed, or the area weights would be lost.
    for (RNormal& r : groups) r.normal = r.normal.Normalize();
    RVertex& rv = rVerts[static_cast<size_t>(v)];
    rv.rFlags = static_cast<DWORD>(groups.size()) & NORCT_MASK;
    if (groups.size() == 1) rv.rn = groups[0];
    // With 3, 1 and 2 normals on three vertices, the offsets are 0, 3 and 3; a single normal lives
    // in rn and takes no room here.
    offsets[static_cast<size_t>(v)] = extraNormals.size();
    if (groups.size() > 1) extraNormals.insert(extraNormals.end(), groups.begin(), groups.end());
  }
  // Pointers are set only now, because each insert above could have moved the array.
  for (int v = 0; v < numVerts; ++v)
    if (rVerts[static_cast<size_t>(v)].numNormals() > 1)
      rVerts[static_cast<size_t>(v)].ern = extraNormals.data() + offsets[static_cast<size_t>(v)];
}

// Solves p - a = v*e0 + w*e1 by Cramer's rule. For corners (0,0,0), (2,0,0), (0,2,0) and p =
// (1,0.5,0), denom is 16, v is 0.5 and w is 0.25, which gives (0.25, 0.5, 0.25). Points outside
// the triangle get a negative weight.
Point3 Mesh::BaryCoords(DWORD face, const Point3& p) const {
  const Face& f = faces[face];
  Point3 a = verts[f.v[0]], b = verts[f.v[1]], c = verts[f.v[2]];
  // Solved in double: long thin faces lose the answer in single precision.
  double e0[3] = {b.x - a.x, b.y - a.y, b.z - a.z};
  double e1[3] = {c.x - a.x, c.y - a.y, c.z - a.z};
  double d[3] = {p.x - a.x, p.y - a.y, p.z - a.z};
  auto dot = [](const double* u, const double* v) { return u[0] * v[0] + u[1] * v[1] + u[2] * v[2]; };
  double d00 = dot(e0, e0), d01 = dot(e0, e1), d11 = dot(e1, e1), d20 = dot(d, e0), d21 = dot(d, e1);
  double denom = d00 * d11 - d01 * d01;
  // Zero when the corners coincide or lie on one line; dividing would then give no usable numbers.
  if (denom == 0.0) return Point3(1.0f, 0.0f, 0.0f);
  double v = (d11 * d20 - d01 * d21) / denom;
  double w = (d00 * d21 - d01 * d20) / denom;
  return Point3(1.0 - v - w, v, w);
}

Box3 Mesh::getBoundingBox(const Matrix3* tm) const {
  Box3 box;
  for (int i = 0; i < numVerts; ++i) box += tm ? tm->PointTransform(verts[i]) : verts[i];
  return box;
}

// Unlike assignment, this leaves the specified normals of this mesh as they are.
void Mesh::DeepCopy(Mesh* amesh, ChannelMask channels) {
  if (!amesh || amesh == this) return;
  if (channels & GEOM_CHANNEL) vertStore = amesh->vertStore;
  if (channels & TOPO_CHANNEL) {
    faceStore = amesh->faceStore;
    for (MeshMap& m : maps)
      if (m.used) m.faces.resize(faceStore.size());
  }
  if (channels & TEXMAP_CHANNEL) {
    // Channel 0 is the vertex colours' own channel.
    bool hadColours = getNumMaps() > 0;
    // Saved by value, as the next line overwrites every channel. Without colours of its own the
    // mesh puts back an unused channel, so the source's colours do not slip in.
    MeshMap colours = hadColours ? maps[0] : MeshMap();
    maps = amesh->maps;
    if (maps.empty() && hadColours) maps.resize(1);
    if (!maps.empty()) maps[0] = colours;
  }
  if (channels & VERTCOLOR_CHANNEL) {
    if (getNumMaps() == 0 && amesh->getNumMaps() > 0) maps.resize(1);
    if (getNumMaps() > 0) maps[0] = amesh->getNumMaps() > 0 ? amesh->maps[0] : MeshMap();
  }
  clearDerived();
  syncPointers();
}

void Mesh::SpecifyNormals() {
  if (specifiedNormals) return;
  specifiedNormals = std::make_unique<MeshNormalSpec>();
  specifiedNormals->SetParent(this);
}
