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
class ReferenceTarget;
class RendComponentMaxGUI;
class Texmap;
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

struct VolumeShaderRenderData;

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
  // The shader's render data; its prepared time is `preparedTime` above.
  VolumeShaderRenderData* renderData = nullptr;

  // Whether standard lights should stand in for the fire: the node renders (renderable and visible) or
  // "persistlights" is on, "earg" is not 0, "rendMode" is below 2 and "al_enable" is on.
  bool fireLightsWanted(KestrixParams* params, TimeValue t) const;
  // Whether the node is one of the lights made for the fire.
  bool hasLight(INode* light) const;
  // Has the shader's renderer face prepare itself for the component: the per-frame update of its render
  // data, with the preparer's per-frame option as the flag.
  void prepareShader(KestrixParams* component, bool flag);
  // The shader's motion blur for the frame at t from the component's loaded frame: the window (the
  // renderer's record, or the host's when none was given), the blur centre and length in frames on the
  // shader, the velocity check. True when blur is on. These three live with the component's render hooks
  // (max/viewport/RendComponentRender.cpp), whose helpers they share.
  bool prepareFrame(RendComponentMaxGUI* component, TimeValue t, const MotionBlurWindow* record);
  // Warns (message 5) when the shader asked for the large-volume optimisation but cannot have it because
  // its volume has no fully transparent voxel; a result of 3 stops the render once.
  void checkLargeVolume(RendComponentMaxGUI* component);
  // Warns (message 3) when the component's loaded frame lacks a grid velocity channel, unless quiet.
  void checkVelocityChannels(RendComponentMaxGUI* component, bool quiet);
};

// What the render component's preparation hands a shader for sampling its maps: the scene node, the maps of
// the sixteen texture slots (15 the absorption map), the rows of the cell-to-world transform and of the
// inverse grid transform, the time of the maps, and the render cutter's mesh tree (the component's
// reference 0).
struct VolumeShaderRenderData {
  static constexpr int kTextureSlots = 16;
  INode* node = nullptr;
  Texmap* textures[kTextureSlots] = {};
  float cellToWorld[12] = {};
  float gridToObject[12] = {};
  TimeValue sampleTime = 0;
  ReferenceTarget* cutter = nullptr;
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

  // The render component's side of a shader. A shader that keeps no render data (null) takes part in no
  // preparation; the others below are what a renderer may act on, the scanline renderer only where said.
  virtual VolumeShaderRenderData* getRenderData() { return nullptr; }
  // Whether a production render (not the material editor) prepares the shader.
  virtual void setRendering(bool rendering) { (void)rendering; }
  // The node the render data is for.
  virtual void updateRenderDataForNode(INode* node);
  // The node's transforms at the start and end of the motion interval.
  virtual void setNodeTransforms(const Matrix3& start, const Matrix3& end) { (void)start, (void)end; }
  // With a loaded frame, once per preparation; flag: the preparer's per-frame option.
  virtual void updateRenderDataForFrame(KestrixParams* component, bool flag) { (void)component, (void)flag; }
  // Transforms of a moving grid for the motion interval; false when it set none (the static ones are set).
  virtual bool setMotionBlurTransforms(KestrixParams* component, TimeValue t,
                                       const MotionBlurWindow* window) {
    return (void)component, (void)t, (void)window, false;
  }
  // The particles the shader renders with the volume; false when their preparation ran out of memory.
  virtual bool hasParticlePreparer() { return false; }
  virtual bool prepareParticles(const int gridSize[3]) { return (void)gridSize, true; }
  // The last step of a preparation: the component and the time it was prepared for.
  virtual void handOver(KestrixParams* component, TimeValue t);

  // The render hooks: a render begins, a frame's shaders are all prepared, a frame ends (the per-frame data
  // goes), the render ends.
  virtual void renderBegin(KestrixParams* component) { (void)component; }
  virtual void frameFinished() {}
  virtual void releaseFrameData() {}
  virtual void renderEnd() {}
  // The large-volume optimisation: bit 0 the shader asks for it, bit 1 its own request to be checked (a
  // particle-system node is checked without it). What the check found: 0 nothing to say, 2 the volume has no
  // fully transparent voxel, 3 the check needs the render's progress display.
  static constexpr int kLargeVolumeWanted = 1;
  static constexpr int kLargeVolumeRequest = 2;
  virtual int largeVolumeFlags() { return 0; }
  virtual int largeVolumeResult(KestrixParams* component) { return (void)component, 0; }
  // Whether a light cache of a moving volume needs the render's progress display.
  virtual bool needsProgressDisplay() { return false; }
};

// The scanline shader's maker, which the render integration installs as the program starts: a volume body of
// a run samples its source simulator's volume through a shader of its own.
using ScanlineVolumeShaderMaker = IVolumeShader3dsMax* (*)(INode* node, Object* object);
void setScanlineVolumeShaderMaker(ScanlineVolumeShaderMaker maker);
// A new scanline shader bound to the node and the simulator object; null without a maker or when memory runs
// out.
IVolumeShader3dsMax* createScanlineVolumeShader(INode* node, Object* object);
