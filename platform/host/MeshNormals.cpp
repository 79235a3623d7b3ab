/*
 * Sizes and frees the lists behind specified normals, keeping one explicit mark per normal so that
 * an index fits both lists.
 */
#include "platform/host/MeshNormals.h"

#include <new>

BOOL MeshNormalSpec::SetNumFaces(int count) {
  if (count < 0) return FALSE;
  try {
    faces.assign(static_cast<size_t>(count), MeshNormalFace());
  } catch (const std::bad_alloc&) {
    return FALSE;
  }
  return TRUE;
}

BOOL MeshNormalSpec::SetNumNormals(int count) {
  if (count < 0) return FALSE;
  try {
    // Both lists are built aside and then swapped in, so a failed allocation leaves the old pair
    // intact.
    std::vector<Point3> n(static_cast<size_t>(count));
    std::vector<bool> e(static_cast<size_t>(count), false);
    normals.swap(n);
    explicitNormals.swap(e);
  } catch (const std::bad_alloc&) {
    return FALSE;
  }
  return TRUE;
}

void MeshNormalSpec::SetAllExplicit(bool value) {
  explicitNormals.assign(normals.size(), value);
}

void MeshNormalSpec::ClearAndFree() {
  std::vector<Point3>().swap(normals);
  std::vector<bool>().swap(explicitNormals);
  std::vector<MeshNormalFace>().swap(faces);
}
