// The measurer of the distance-measurer library: a bounding-volume hierarchy over the mesh's triangles.
//
// Nearest-point queries walk the hierarchy nearer child first and skip every box farther than the best point
// so far (which starts at the limit); the inside test counts the triangles a ray crosses, and casts a ray in
// another direction when one grazes an edge, a vertex or starts on the surface.
#pragma once

#include <cstdint>
#include <vector>

#include "kyxutils/DistanceMeasurer.h"

class TriangleMeshMeasurer final : public MeshDistanceMeasurer {
 public:
  bool isReady() const override;
  void begin(int vertexCount, int faceCount) override;
  void setVertex(int index, const float point[3]) override;
  void setFace(int index, int a, int b, int c) override;
  void build() override;
  int query(const float position[3], float limit, int flags, float vector[3], float* distance) const override;
  bool isInside(const float position[3]) const override;
  void getBoundingBox(float box[6]) const override;

  ~TriangleMeshMeasurer() = default;

 private:
  struct Vec3 {
    float x, y, z;
  };
  struct Triangle {
    Vec3 a, b, c;
  };
  // An inner node's children are nodes[first] and nodes[first + 1]; a leaf (count > 0) holds the triangles
  // first .. first + count - 1.
  struct Node {
    float lo[3];
    float hi[3];
    int32_t first;
    int32_t count;
  };
  // Per triangle while building: its box, the box's centre and the triangle's index in the unordered list.
  struct BuildItem {
    float lo[3];
    float hi[3];
    float centre[3];
    int32_t triangle;
  };

  void clear();
  void buildNode(int32_t node, std::vector<BuildItem>& items, int32_t begin, int32_t end, int depth,
                 const std::vector<Triangle>& unordered);
  // Crossings of the ray from p along direction d; false when the ray grazes an edge or starts on a face,
  // so that its count is not to be trusted.
  bool countCrossings(const double p[3], const double d[3], int& crossings) const;

  std::vector<Vec3> vertices;
  std::vector<int32_t> faces;
  std::vector<Node> nodes;
  std::vector<Triangle> triangles;
  // The kept triangles' box (the tree's boxes carry a margin for the rays).
  float bounds[6] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
};
