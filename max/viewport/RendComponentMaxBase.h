// What every render component of a simulator holds whatever its rollouts: name-keyed access to the render
// parameters, the shading tables, the cache frame it shows or renders with the times that tell the preview,
// the mesher and the render preparation what is current, the volume shaders of a render, and reference 0,
// the render cutter's mesh tree, which the shaders of that list keep rather than the component.
#pragma once

#include "cache/KestrixFrame.h"
#include "kyxutils/KyxArray.h"
#include "kyxutils/KyxString.h"
#include "max/simulator/IVolumeShader3dsMax.h"
#include "max/simulator/KestrixParamsMax.h"
#include "max/simulator/KestrixRendDataInterface.h"
#include "max/simulator/KestrixRenderable3dsMaxInterface.h"
#include "platform/host/ReferenceMaker.h"
#include "shading/KestrixVolumeRenderLUTholder.h"

class BaseObjMax;
class Mesh;

// What the preview path loads: the nine values the frame holder takes besides the time.
struct FrameLoadSettings {
  KYXUtils::KyxString pattern;
  uint32_t mode;
  int ticksPerFrame;
  float emptySize[3];
  float cellSize;
  int axisMode;
  bool exact;
  int loopJoint;
  KYXUtils::KyxString mapping;
};

class RendComponentMaxBase : public KestrixParamsMax,
                             public VolumeShaderConfig,
                             public ReferenceMaker,
                             public KestrixRenderable3dsMaxInterface {
 public:
  // The loaded-frame time that forces a reload.
  static constexpr TimeValue kNoTime = KestrixRendDataInterface::kNoFrameLoaded;

  explicit RendComponentMaxBase(BaseObjMax* owner);
  ~RendComponentMaxBase() override;
  RendComponentMaxBase(const RendComponentMaxBase&) = delete;
  RendComponentMaxBase& operator=(const RendComponentMaxBase&) = delete;

  // The loaded frame changed: controls that show its value ranges follow it.
  virtual void frameChanged() {}
  virtual PlaybackSettings getPlaybackSettings(TimeValue t) = 0;
  virtual void getFrameLoadSettings(TimeValue t, FrameLoadSettings& settings) = 0;

  // Reference 0 is the render cutter's mesh tree as the first shader of the list keeps it; setting it hands
  // the tree to every shader of the list. No list, no tree.
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int i) override;
  // The cutter's changes reach the shaders at their next preparation; nothing to do here.
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) override {
    return REF_SUCCEED;
  }

  BaseObjMax* owner;
  DWORD stateWord = 0;
  KestrixFrame frame;
  // Performance counter at the last load that brought new data; -1 none.
  int64_t lastLoadStamp = -1;
  TimeValue loadedFrameTime = kNoTime;
  // When the render data was last prepared; reset to force a full preparation.
  TimeValue renderDataTime = kNoTime;
  // The last gizmo (cutter and displacement) update.
  TimeValue displacementTime = kNoTime;
  // The last mesh build; reset to force a rebuild.
  TimeValue meshTime = kNoTime;
  // The owner's mesh, which the mesh building fills (not owned).
  Mesh* mesh = nullptr;
  // The shaders the renderer bridge made for a render, one per instance node; render end deletes them.
  KYXUtils::KyxArray<IVolumeShader3dsMax*> volumeShaders;
  // Set from render begin to render end; the flag render begin received.
  uint8_t renderingActive = 0;
  uint8_t renderBeginFlag = 0;

 protected:
  void SetReference(int i, RefTargetHandle target) override;
};
