// The shade context through which the plug-in evaluates a host texture map at a point outside any renderer's
// shading call (sources, mapper, forces, expressions, mesher, illuminator, textures). A plain value built on
// the stack per sample or per run of samples: every answer comes from what the caller stored, and lights and
// coordinate-space conversions go to an outer context only when the caller links one.
#pragma once

#include "platform/host/Mesh.h"
#include "platform/host/ShadeContext.h"

constexpr Class_ID TEXTURE_SAMPLER_CLASS_ID(0x1ceb08f0, 0x3282cf23);

class TextureSampler : public ShadeContext {
 public:
  // A transform as the callers keep it: four rows of three floats, the three axes then the translation.
  static Matrix3 matrixFromRows(const float rows[12]);

  // Stores the sample coordinates, the point and the time. A transform or box that is null leaves the one
  // of an earlier call, so a context reused for many samples sets its transforms once.
  void setSamplePoint(const Point3& coords, const Point3& point, TimeValue t,
                      const float* pointTransformRows = nullptr, const float* objectTransformRows = nullptr,
                      const Box3* box = nullptr);

  Class_ID ClassID() override { return TEXTURE_SAMPLER_CLASS_ID; }
  BOOL InMtlEditor() override { return FALSE; }
  int Antialias() override { return 0; }
  int ProjType() override { return PROJ_PARALLEL; }
  LightDesc* Light(int n) override { return outerContext ? outerContext->Light(n) : nullptr; }
  TimeValue CurTime() override { return time; }
  int NodeID() override;
  INode* Node() override { return node; }
  Object* GetEvalObject() override { return evalObject; }
  Point3 BarycentricCoords() override { return Point3(0.0f, 0.0f, 0.0f); }
  int FaceNumber() override { return 0; }
  Point3 Normal() override { return sampleNormal; }
  void SetNormal(Point3 n) override { sampleNormal = n; }
  Point3 GNormal() override { return sampleNormal; }
  float Curve() override { return 0.0f; }
  Point3 V() override { return viewVector; }
  void SetView(Point3 v) override { viewVector = v; }
  Point3 ReflectVector() override { return Point3(0.0f, 0.0f, 1.0f); }
  Point3 RefractVector(float) override { return Point3(0.0f, 0.0f, 1.0f); }
  void SetIOR(float) override {}
  float GetIOR() override { return 1.0f; }
  Point3 CamPos() override { return Point3(0.0f, 0.0f, 0.0f); }
  Point3 P() override;
  Point3 DP() override { return Point3(0.0f, 0.0f, 0.0f); }
  void DP(Point3&, Point3&) override {}
  Point3 PObj() override;
  Point3 DPObj() override { return Point3(0.0f, 0.0f, 0.0f); }
  Box3 ObjectBox() override { return objectBox; }
  Point3 PObjRelBox() override;
  Point3 DPObjRelBox() override { return Point3(0.0f, 0.0f, 0.0f); }
  void ScreenUV(Point2& uv, Point2& duv) override;
  IPoint2 ScreenCoord() override { return IPoint2(0, 0); }
  Point2 SurfacePtScreen() override { return Point2(); }
  Point3 UVW(int channel = 0) override;
  Point3 DUVW(int) override { return Point3(0.0f, 0.0f, 0.0f); }
  void DPdUVW(Point3 dP[3], int) override;
  float GetSampleSizeScale() override { return 1.0f; }
  Point3 UVWNormal(int) override { return Point3(0.0f, 0.0f, 1.0f); }
  float RayConeAngle() override { return 0.0f; }
  AColor EvalEnvironMap(Texmap*, Point3) override { return AColor(0.0f, 0.0f, 0.0f, 1.0f); }
  void GetBGColor(Color&, Color&, BOOL) override {}
  float CamNearRange() override { return 0.0f; }
  float CamFarRange() override { return 0.0f; }
  Point3 PointTo(const Point3& p, RefFrame ito) override;
  Point3 PointFrom(const Point3& p, RefFrame ifrom) override;
  Point3 VectorTo(const Point3& p, RefFrame ito) override;
  Point3 VectorFrom(const Point3& p, RefFrame ifrom) override;
  FILE* DebugFile() override { return nullptr; }
  AColor EvalGlobalEnvironMap(Point3) override { return AColor(0.0f, 0.0f, 0.0f, 0.0f); }

  // Barycentric coordinates inside the mesh face, or without a mesh the coordinates UVW answers as they are.
  Point3 sampleCoords{0.0f, 0.0f, 0.0f};
  Point3 samplePoint{0.0f, 0.0f, 0.0f};
  bool hasPointTransform = false;
  bool hasObjectTransform = false;
  Matrix3 pointTransform;
  Matrix3 objectTransform;
  Box3 objectBox{Point3(0.0f, 0.0f, 0.0f), Point3(1.0f, 1.0f, 1.0f)};
  TimeValue time = 0;
  INode* node = nullptr;
  Object* evalObject = nullptr;
  // A renderer's context that answers for lights and space conversions; owned by the caller.
  ShadeContext* outerContext = nullptr;
  Point3 sampleNormal{0.0f, 0.0f, 0.0f};
  Point3 viewVector{0.0f, 0.0f, 0.0f};
  // With a face index of 0 or more, UVW interpolates this mesh's map channels at sampleCoords.
  Mesh* mesh = nullptr;
  int faceIndex = -1;
};
