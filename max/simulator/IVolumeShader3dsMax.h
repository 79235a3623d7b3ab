// The renderer-facing face of a volume shader, by which the simulator objects and the companion renderer
// library handle a shader without knowing its class, and the lighting state that each shader keeps for a
// render. The renderer bridge makes one shader per instance node of a simulator at render begin and deletes
// it at render end; the render component only lists them. The face's further operations (grid corners,
// transparency and motion-blur builds, fire lights) come with the scanline shader that implements it.
#pragma once

#include "kyxutils/KyxArray.h"
#include "platform/host/MaxTypes.h"

class INode;
class IVolumeShader3dsMax;
class Object;
class VolumeShader;
class VolumeShaderScanline;

// One light gathered from the fire: colour, position, radius.
struct FireLightProps {
  float r, g, b;
  float x, y, z;
  float radius;
};

// The motion-blur window of the frame being rendered, in ticks.
struct MotionBlurWindow {
  int enabled = 0;
  TimeValue start = 0;
  TimeValue end = 0;
};

// What a shader keeps for the render of one simulator node.
struct ScanlineLightState {
  VolumeShaderScanline* shader = nullptr;
  IVolumeShader3dsMax* face = nullptr;
  INode* node = nullptr;
  Object* object = nullptr;
  MotionBlurWindow motionBlur;
  float multipliers[6][4] = {{1, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0},
                             {1, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}};
  TimeValue preparedTime = TIME_NegInfinity;
  KYXUtils::KyxArray<INode*> lightNodes;
  KYXUtils::KyxArray<FireLightProps> lights;
  int counter = 0;
};

class IVolumeShader3dsMax {
 public:
  // Deletes the whole shader.
  virtual ~IVolumeShader3dsMax() = default;
  // The shading core behind the face.
  virtual VolumeShader* getVolumeShader() = 0;
  // The shader's lighting state: the node and the simulator object it was made for.
  virtual ScanlineLightState* getLightState() = 0;
};
