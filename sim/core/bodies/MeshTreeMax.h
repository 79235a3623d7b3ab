// A triangle mesh with a k-d tree over its faces (box mode; the tree's objects are the face indices). This is
// the part of a node's cached mesh that the solvers read; the host side fills the mesh from its node and
// rebuilds the tree when the node changes.
#pragma once

#include <cstdint>

#include "kyxutils/KyxArray.h"
#include "kyxutils/KyxKDTree.h"
#include "lmutils/base/MathTypes.h"

class MeshTreeMax : public KYXUtils::KyxKDTree {
 public:
  struct Face {
    int32_t v[3];
  };

  MeshTreeMax() = default;
  ~MeshTreeMax() override = default;

  // Builds the tree over the faces, single-threaded; false when memory ran out (the tree is then empty).
  bool buildTree();
  int getFaceCount() const { return faces.count; }

  // Box of a face's three corners.
  void getObjectBox(int index, LmUtils::Box& out) override;
  // The three corners of a face; false when the index is not below the face count.
  bool getObjectTriangle(int index, LmUtils::Vector corners[3]) override;

  uint32_t flags = 0;
  int32_t ownerKey = 0;
  KYXUtils::KyxArray<LmUtils::Vector> vertices;
  KYXUtils::KyxArray<Face> faces;
};
