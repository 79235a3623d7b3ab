// The geometry questions a solver may ask of a scene body's mesh, every coordinate in the mesh's object
// space. The host side answers them from the node's cached mesh tree.
#pragma once

#include "kyxutils/KyxKDTree.h"
#include "lmutils/base/MathTypes.h"

class ISimBody {
 public:
  virtual ~ISimBody() = default;
  virtual bool isInside(const LmUtils::Vector& p) = 0;
  // The face of the nearest hit, -1 for none; a hit shortens ray.tmax to its distance.
  virtual int intersectRay(KYXUtils::KyxKDTree::Ray& ray) = 0;
  // The nearest face within maxDist: the point q on it and its normal n; face -1 and false when none.
  virtual bool closestPoint(const LmUtils::Vector& p, float maxDist, LmUtils::Vector& q, LmUtils::Vector& n,
                            int& face) = 0;
  virtual int getFaceCount() = 0;
  // The three corners of a face; false when the face is not below the face count.
  virtual bool getTriangle(int face, LmUtils::Vector out[3]) = 0;
  // (P1 - P0) x (P2 - P0), not normalised.
  virtual LmUtils::Vector getFaceNormal(int face) = 0;
  virtual LmUtils::Vector getBaryCoords(int face, const LmUtils::Vector& p) = 0;
  virtual bool pointFromBaryCoords(int face, const LmUtils::Vector& b, LmUtils::Vector& out) = 0;

  int getTriangleCount() { return getFaceCount(); }
};
