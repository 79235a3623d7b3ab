// Host texture maps evaluated at a point outside any renderer's shading call, as the scene bodies (emission
// maps, painted particles) and the helper objects (forces, the mapper, tuner expressions) need them. The
// sampling context itself is the render integration's (max/render/TextureSampler.h), which installs its
// evaluation here; each call builds one context on the stack, sets it to the point and evaluates the map.
#pragma once

#include "platform/host/MaxMath.h"
#include "platform/host/MaxTypes.h"

class INode;
class Mesh;
class Texmap;

// Where a map is sampled, as the context's setSamplePoint and public members take it. A transform or box
// that is null leaves the context's own (identity, the unit box).
struct TextureSamplePoint {
  // Barycentric coordinates inside the mesh face, or without a mesh the coordinates UVW answers as they are.
  Point3 coords{0.0f, 0.0f, 0.0f};
  Point3 point{0.0f, 0.0f, 0.0f};
  TimeValue time = 0;
  // Four rows of three floats each: the three axes, then the translation.
  const float* pointTransformRows = nullptr;
  const float* objectTransformRows = nullptr;
  const Box3* box = nullptr;
  INode* node = nullptr;
  // With a face index of 0 or more, UVW interpolates this mesh's map channels at coords.
  Mesh* mesh = nullptr;
  int faceIndex = -1;
};

struct TextureSampling {
  AColor (*evalColor)(Texmap* map, const TextureSamplePoint& at);
  float (*evalMono)(Texmap* map, const TextureSamplePoint& at);
};

// Installed once by the sampling context; the entries may be read from simulation threads afterwards.
void setTextureSampling(const TextureSampling& sampling);

// The map's colour (mono value) at the point; transparent black (0) with no map or no sampling installed.
AColor sampleTextureColor(Texmap* map, const TextureSamplePoint& at);
float sampleTextureMono(Texmap* map, const TextureSamplePoint& at);
