/*
 * Supplies the k-d tree with boxes and corners computed on demand from the face and vertex arrays,
 * so changed arrays need a new buildTree.
 */
#include "sim/core/bodies/MeshTreeMax.h"

bool MeshTreeMax::buildTree() {
  clear();
  if (!build(faces.count, false, false, false)) {
    clear();
    return false;
  }
  return true;
}

void MeshTreeMax::getObjectBox(int index, LmUtils::Box& out) {
  // Starts inverted so the first corner sets both bounds: x of 2, 5, 3 gives 2 to 5. A face that
  // fails the lookup keeps this inverted box.
  out.pmin = {1e20f, 1e20f, 1e20f};
  out.pmax = {-1e20f, -1e20f, -1e20f};
  LmUtils::Vector corners[3];
  if (!getObjectTriangle(index, corners)) return;
  for (const LmUtils::Vector& p : corners) {
    out.pmin = {p.x < out.pmin.x ? p.x : out.pmin.x, p.y < out.pmin.y ? p.y : out.pmin.y,
                p.z < out.pmin.z ? p.z : out.pmin.z};
    out.pmax = {p.x > out.pmax.x ? p.x : out.pmax.x, p.y > out.pmax.y ? p.y : out.pmax.y,
                p.z > out.pmax.z ? p.z : out.pmax.z};
  }
}

bool MeshTreeMax::getObjectTriangle(int index, LmUtils::Vector corners[3]) {
  if (index < 0 || index >= faces.count) return false;
  const Face& f = faces[index];
  for (int k = 0; k < 3; ++k) {
    const int v = f.v[k];
    // A bad vertex index can leave earlier corners already written, so use them only on true.
    if (v < 0 || v >= vertices.count) return false;
    corners[k] = vertices[v];
  }
  return true;
}
