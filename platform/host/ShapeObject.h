// The least shape: a scene object of the shape super class made of 3D curves that a plug-in reads by
// evaluating positions along them. Only the questions the plug-in asks are here; the host's editable splines
// are not.
#pragma once

#include <vector>

#include "platform/host/Object.h"

// How InterpCurve3D reads its parameter: spread evenly over the curve's segments, or over its length.
constexpr int PARAM_SIMPLE = 0;
constexpr int PARAM_NORMALIZED = 1;

class ShapeObject : public GeomObject {
 public:
  SClass_ID SuperClassID() override { return SHAPE_CLASS_ID; }
  int IsRenderable() override { return FALSE; }
  virtual int NumberOfCurves(TimeValue t) = 0;
  // The point of the curve at param in [0, 1], in the shape's own space.
  virtual Point3 InterpCurve3D(TimeValue t, int curve, float param, int ptype = PARAM_NORMALIZED) = 0;
  virtual float LengthOfCurve(TimeValue t, int curve) = 0;
};

// An open polyline through its points, one curve: the plain line of the host's shapes.
class LinearShape : public ShapeObject {
 public:
  Class_ID ClassID() override { return Class_ID(0x6181C1D, 0); }
  void InitNodeName(MSTR& s) override { s = u"Line"; }
  int NumberOfCurves(TimeValue t) override {
    (void)t;
    return points.size() >= 2 ? 1 : 0;
  }
  Point3 InterpCurve3D(TimeValue t, int curve, float param, int ptype = PARAM_NORMALIZED) override;
  float LengthOfCurve(TimeValue t, int curve) override;
  void GetDeformBBox(TimeValue t, Box3& box, Matrix3* tm = nullptr, BOOL useSel = FALSE) override;

  std::vector<Point3> points;
};
