/*
 * Lights the sample points of one ray segment for the volume shading core, using the lights of the
 * host's scanline renderer. The constructor ties the object to the host's shade context and
 * prepares a nested context that the lights are evaluated with. setShader has to name the current
 * volume before illuminate can give any light. The camera queries turn the host's view data into
 * world space values for the core.
 */
#include "max/render/IlluminatorScanline.h"

#include <cmath>

#include "kyxutils/RandomSeed.h"
#include "max/render/VolumeShaderScanline.h"
#include "platform/host/INode.h"
#include "platform/host/Lights.h"
#include "shading/Transform12.h"

namespace {

LmUtils::Vector ilsVector(const Point3& p) {
  return {p.x, p.y, p.z};
}

// A vector of zero length comes back unchanged instead of being divided by zero.
Point3 ilsNormalised(const Point3& p) {
  const float n = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
  return n > 0.0f ? Point3(p.x / n, p.y / n, p.z / n) : p;
}

}  // namespace

IlluminatorScanline::IlluminatorScanline(ShadeContext& sc, const float p0[3], const float p1[3])
    : host(sc), globals(sc.globContext) {
  if (sc.ClassID() == SC::kClassId) flags |= kNestedContext;
  nested.outerContext = &sc;
  nested.globContext = sc.globContext;
  nested.time = sc.CurTime();
  nested.mode = sc.mode;
  float ends[6] = {p0[0], p0[1], p0[2], p1[0], p1[1], p1[2]};
  // The seed is hashed from the segment's end points, so the same segment draws the same random
  // numbers in each render.
  seed = 1;
  KYXUtils::hashSeed(&seed, ends, sizeof(ends), false);
}

float IlluminatorScanline::nextRandom(int) {
  // A linear congruential step; the unsigned overflow wraps modulo 2^32 and is intended.
  seed = seed * 1103515245u + 12345u;
  // The last factor keeps the result below 1: the largest seed divided by 2^32 would otherwise
  // round up to 1.0 as a float.
  return float(double(seed) * (1.0 / 4294967296.0) * 0.999999);
}

void IlluminatorScanline::rayWeight(float out[4]) {
  for (int c = 0; c < 4; ++c) out[c] = whiteColour[0][c];
}

void IlluminatorScanline::setShader(VolumeShader* shader) {
  // The node and object are fetched once here, because illuminate needs the node for each light's
  // exclusion list.
  currentShader = shader;
  shaderNode = shader ? static_cast<INode*>(shader->hostObject(0)) : nullptr;
  shaderObject = shader ? static_cast<Object*>(shader->hostObject(1)) : nullptr;
}

void IlluminatorScanline::illuminate(float out[4], const float point[3], const float diffuse[4],
                                     VolumeShader::LightSampleTable* samples, int) {
  // Without a current shader the point stays black with a fourth component of 1.
  out[0] = out[1] = out[2] = 0.0f;
  out[3] = 1.0f;
  if (!currentShader) return;
  float gridToWorld[12], world[3];
  // The point goes from the grid to the world and then to camera space, where the host's lights
  // work.
  currentShader->getInverseTransformAtTime(0.0f, gridToWorld);
  Transform12::point(gridToWorld, point, world);
  const Point3 cam = host.PointFrom(Point3(world[0], world[1], world[2]), REF_WORLD);
  nested.samplePoint = cam;
  nested.sampleCoords = cam;
  nested.hasPointTransform = false;
  // The node stays unset, so the lights do not apply their own lists; the lists are judged below.
  nested.node = nullptr;
  nested.nLights = host.nLights;
  nested.mode = host.mode;
  nested.atmosSkipLight = host.atmosSkipLight;
  const auto* scanline = dynamic_cast<VolumeShaderScanline*>(currentShader);
  Color sum(0.0f, 0.0f, 0.0f);
  for (int n = 0; n < host.nLights; ++n) {
    LightDesc* light = host.Light(n);
    if (!light) continue;
    auto* objLight = dynamic_cast<ObjLightDesc*>(light);
    INode* lightNode = objLight ? objLight->inode : nullptr;
    if (lightNode) {
      auto* lightObject = dynamic_cast<LightObject*>(lightNode->GetObjectRef());
      // A light that is switched off adds nothing.
      if (lightObject && !lightObject->GetUseLight()) continue;
    }
    if (!(flags & kShadowMode) && objLight && objLight->GetExclList() && shaderNode) {
      // A list that does not govern illumination is ignored.
      const ExclList* list = objLight->GetExclList();
      if (list->TestFlag(NT_AFFECT_ILLUM) && list->excludes(shaderNode, NT_AFFECT_ILLUM)) continue;
    }
    // The lights this shader lists as its own are left out when the light cache handles
    // self-shadowing, or their light would count twice.
    if (scanline && currentShader->settings.lightCacheSelfShadow && lightNode) {
      bool own = false;
      for (int i = 0; i < scanline->lightState.lightNodes.count; ++i)
        if (scanline->lightState.lightNodes[i] == lightNode) own = true;
      if (own) continue;
    }
    const Point3 toLight = ilsNormalised(light->LightPosition() - cam);
    // A volume has no surface, so the normal points straight at the light and the angle of
    // incidence does not dim it.
    Point3 normal = toLight;
    Color colour(0.0f, 0.0f, 0.0f);
    Point3 dir;
    float dot = 0.0f, diffuseCoef = 0.0f;
    if (!light->Illuminate(nested, normal, colour, dir, dot, diffuseCoef)) continue;
    // Light that arrives from the side facing away from the light's position is dropped, as is a
    // zero direction.
    if (!(dir.x * toLight.x + dir.y * toLight.y + dir.z * toLight.z > 0.0f)) continue;
    sum.r += colour.r;
    sum.g += colour.g;
    sum.b += colour.b;
    // The samples feed the highlights, so only lights that take part in the specular shading add one; a
    // sample that finds no memory is left out, the light itself still counts.
    if (samples && light->affectSpecular) {
      // The sample's direction carries its strength as length: a colour of (1, 0.5, 0.5) scales it
      // by 2.
      const float weight = colour.r + colour.g + colour.b;
      const Point3 world = host.VectorTo(dir * weight, REF_WORLD);
      samples->append({{colour.r, colour.g, colour.b}, {world.x, world.y, world.z}});
    }
  }
  // A null diffuse counts as white and leaves the sum unscaled.
  const float scale[3] = {diffuse ? diffuse[0] : 1.0f, diffuse ? diffuse[1] : 1.0f,
                          diffuse ? diffuse[2] : 1.0f};
  out[0] = scale[0] * sum.r;
  out[1] = scale[1] * sum.g;
  out[2] = scale[2] * sum.b;
}

void IlluminatorScanline::cameraQuery(LmUtils::Vector out[4]) {
  // The view terms are worked out on the first call and reused for the rest of the segment.
  if (!differentialsValid) {
    const Point3 origin = host.PointTo(Point3(0.0f, 0.0f, 0.0f), REF_WORLD);
    // Subtracting the transformed origin leaves the camera axis as a pure direction in world
    // space.
    Point3 x = host.PointTo(Point3(1.0f, 0.0f, 0.0f), REF_WORLD) - origin;
    Point3 y = host.PointTo(Point3(0.0f, 1.0f, 0.0f), REF_WORLD) - origin;
    const Point3 view = ilsNormalised(host.VectorTo(host.OrigView(), REF_WORLD));
    // Each axis made perpendicular to the view direction: v x (a x v).
    x = ilsNormalised(CrossProd(view, CrossProd(x, view)));
    y = ilsNormalised(CrossProd(view, CrossProd(y, view)));
    const float cone = host.RayConeAngle();
    differentials[0] = {0, 0, 0};
    differentials[1] = {0, 0, 0};
    // The axes are scaled by the cone angle, giving the ray's spread per unit of distance.
    differentials[2] = ilsVector(x * cone);
    differentials[3] = ilsVector(y * cone);
    differentialsValid = true;
  }
  for (int i = 0; i < 4; ++i) out[i] = differentials[i];
}

void IlluminatorScanline::fillCameraDescription() {
  camera.valid = true;
  if (!globals) return;
  const Matrix3& m = globals->camToWorld;
  camera.xAxis = ilsVector(m.GetRow(0));
  camera.yAxis = ilsVector(m.GetRow(1));
  // The camera looks along its negative z axis, hence the sign.
  camera.viewDirection = ilsVector(m.GetRow(2) * -1.0f);
  camera.position = ilsVector(m.GetRow(3));
  // An unset device width becomes 1 so that the divisions below stay defined.
  const float width = globals->devWidth > 0 ? float(globals->devWidth) : 1.0f;
  if (globals->projType == PROJ_PARALLEL) {
    camera.angularPixelSize = 0.0f;
    // In a parallel view a pixel has the same size at any distance: zoom 1 and width 800 give 200
    // / 800 = 0.25. In a perspective view it grows with distance, so an angle per pixel is stored:
    // a field of view of 0.8 gives 0.001.
    camera.pixelSize = 200.0f * globals->zoom / width;
  } else {
    camera.angularPixelSize = globals->fov / width;
    camera.pixelSize = 0.0f;
  }
  viewDirection = camera.viewDirection;
  viewPosition = camera.position;
  pixelSizePerDistance = camera.angularPixelSize;
  sizeOffset = camera.pixelSize;
}
