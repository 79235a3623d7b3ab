// The renderer-facing face of a volume shader, by which the simulator objects and the companion renderer
// library handle a shader without knowing its class, and the lighting state that each shader keeps for a
// render. The renderer bridge makes one shader per instance node of a simulator at render begin and deletes
// it at render end; the render component only lists them. The scanline shader (max/render) implements
// every operation; the defaults below are what a shader that does not take part in a render answers.
#pragma once

#include "kyxutils/KyxArray.h"
#include "platform/host/MaxTypes.h"

class INode;
class IVolumeShader3dsMax;
class KestrixParams;
class Matrix3;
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
  // The render component's data for this shader; its preparation keeps it (null until prepared).
  void* renderData = nullptr;

  // Whether standard lights should stand in for the fire: the node renders (renderable and visible) or
  // "persistlights" is on, "earg" is not 0, "rendMode" is below 2 and "al_enable" is on.
  bool fireLightsWanted(KestrixParams* params, TimeValue t) const;
};

// One prepared record of a shader's motion blur, as the render data keeps it.
struct PreparedMotionBlur {
  int on = 0;
  TimeValue start = 0;
  TimeValue length = 0;
};

class IVolumeShader3dsMax {
 public:
  // Deletes the whole shader.
  virtual ~IVolumeShader3dsMax() = default;
  // The shading core behind the face.
  virtual VolumeShader* getVolumeShader() = 0;
  // The shader's lighting state: the node and the simulator object it was made for.
  virtual ScanlineLightState* getLightState() = 0;
  // The grid box's two corners in world space at the start of the motion interval; false without a box.
  virtual bool getGridCorners(float minCorner[3], float maxCorner[3]) {
    (void)minCorner, (void)maxCorner;
    return false;
  }
  virtual int buildTransparencyMap(int threads) { return (void)threads, 0; }
  // True when the user cancelled.
  virtual bool buildMotionBlur(int threads) { return (void)threads, false; }
  virtual void createFireLights(KestrixParams* params) { (void)params; }
  virtual bool updateFireLights(TimeValue t, KestrixParams* params) { return (void)t, (void)params, true; }
  virtual void reserved1() {}
  virtual void reserved2() {}
  virtual void reserved3() {}
  virtual void reserved4() {}
  virtual void reserved5() {}
  virtual void reserved6() {}
  virtual bool reserved7() { return false; }
  // The motion-blur interval at t: a prepared record's values (flag cleared), else the host's interval.
  virtual bool motionBlurInterval(TimeValue t, INode* node, const PreparedMotionBlur* prepared,
                                  TimeValue* start, TimeValue* length, bool* flag);
  // The node's world transform at t including its XForm gizmos.
  virtual Matrix3 nodeTransform(INode* node, TimeValue t);
};
