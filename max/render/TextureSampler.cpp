#include "max/render/TextureSampler.h"

#include "max/runcontrol/TextureSampling.h"
#include "platform/host/INode.h"
#include "platform/host/Texmap.h"

namespace {

TextureSampler& sampleAt(TextureSampler& sampler, const TextureSamplePoint& at) {
  sampler.node = at.node;
  sampler.mesh = at.mesh;
  sampler.faceIndex = at.faceIndex;
  sampler.setSamplePoint(at.coords, at.point, at.time, at.pointTransformRows, at.objectTransformRows, at.box);
  return sampler;
}

AColor evalColourAt(Texmap* map, const TextureSamplePoint& at) {
  TextureSampler sampler;
  return map->EvalColor(sampleAt(sampler, at));
}

float evalMonoAt(Texmap* map, const TextureSamplePoint& at) {
  TextureSampler sampler;
  return map->EvalMono(sampleAt(sampler, at));
}

// Installed as the program starts: whatever holds this context samples maps through it, also where the
// scene bodies and helper objects ask for a sample.
[[maybe_unused]] const bool samplingInstalled = (setTextureSampling({evalColourAt, evalMonoAt}), true);

}  // namespace

Matrix3 TextureSampler::matrixFromRows(const float rows[12]) {
  return Matrix3(Point3(rows[0], rows[1], rows[2]), Point3(rows[3], rows[4], rows[5]),
                 Point3(rows[6], rows[7], rows[8]), Point3(rows[9], rows[10], rows[11]));
}

void TextureSampler::setSamplePoint(const Point3& coords, const Point3& point, TimeValue t,
                                    const float* pointTransformRows, const float* objectTransformRows,
                                    const Box3* box) {
  sampleCoords = coords;
  samplePoint = point;
  time = t;
  if (pointTransformRows) {
    pointTransform = matrixFromRows(pointTransformRows);
    hasPointTransform = true;
  }
  if (objectTransformRows) {
    objectTransform = matrixFromRows(objectTransformRows);
    hasObjectTransform = true;
  }
  if (box) objectBox = *box;
}

int TextureSampler::NodeID() {
  return node ? static_cast<int>(node->GetRenderID()) : -1;
}

Point3 TextureSampler::P() {
  return hasPointTransform ? pointTransform.PointTransform(samplePoint) : samplePoint;
}

Point3 TextureSampler::PObj() {
  return hasObjectTransform ? objectTransform.PointTransform(samplePoint) : samplePoint;
}

// The untransformed point measured from the box's low corner; only the two differences turn with the object
// transform, so a scaled object still spans -1 to 1 across its box. A box of zero extent on an axis gives 0
// there rather than a division by zero.
Point3 TextureSampler::PObjRelBox() {
  Point3 a = samplePoint - objectBox.pmin;
  Point3 s = objectBox.pmax - objectBox.pmin;
  if (hasObjectTransform) {
    a = objectTransform.VectorTransform(a);
    s = objectTransform.VectorTransform(s);
  }
  Point3 r;
  for (int k = 0; k < 3; ++k) r[k] = s[k] != 0.0f ? 2.0f * a[k] / s[k] - 1.0f : 0.0f;
  return r;
}

void TextureSampler::ScreenUV(Point2& uv, Point2& duv) {
  uv = Point2();
  duv = Point2();
}

Point3 TextureSampler::UVW(int channel) {
  if (!mesh || faceIndex < 0) return sampleCoords;
  if (!mesh->mapSupport(channel)) return Point3(0.0f, 0.0f, 0.0f);
  MeshMap& map = mesh->Map(channel);
  // A face the channel does not reach, or corners beyond its vertices, has no coordinates.
  if (faceIndex >= map.getNumFaces()) return Point3(0.0f, 0.0f, 0.0f);
  const TVFace& face = map.tf[faceIndex];
  Point3 r(0.0f, 0.0f, 0.0f);
  for (int k = 0; k < 3; ++k) {
    const DWORD t = face.t[k];
    if (t >= static_cast<DWORD>(map.getNumVerts())) return Point3(0.0f, 0.0f, 0.0f);
    r += map.tv[t] * sampleCoords[k];
  }
  return r;
}

void TextureSampler::DPdUVW(Point3 dP[3], int) {
  dP[0] = dP[1] = dP[2] = Point3(0.0f, 0.0f, 0.0f);
}

Point3 TextureSampler::PointTo(const Point3& p, RefFrame ito) {
  return outerContext ? outerContext->PointTo(p, ito) : p;
}

Point3 TextureSampler::PointFrom(const Point3& p, RefFrame ifrom) {
  return outerContext ? outerContext->PointFrom(p, ifrom) : p;
}

Point3 TextureSampler::VectorTo(const Point3& p, RefFrame ito) {
  return outerContext ? outerContext->VectorTo(p, ito) : p;
}

Point3 TextureSampler::VectorFrom(const Point3& p, RefFrame ifrom) {
  return outerContext ? outerContext->VectorFrom(p, ifrom) : p;
}
