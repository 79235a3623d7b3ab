// What a simulator object reaches of its two halves, the render component and the simulation component. The
// components themselves live above this library (the viewport preview and the run control) and implement
// these faces; the object owns them and deletes them through these virtual destructors.
#pragma once

#include "cache/FrameBlend.h"
#include "platform/host/MaxTypes.h"

class KestrixParams;
class KestrixFrameData;
class BaseInterface;

class KestrixRendComponentInterface {
 public:
  virtual ~KestrixRendComponentInterface() = default;

  // State-word bits.
  static constexpr DWORD kStateRendering = 0x8;
  static constexpr DWORD kStateMaterialEditor = 0x10;

  // Name-keyed access to the render parameters ("Rend PB" and "preview PB"); null when it has none.
  virtual KestrixParams* getParams() = 0;
  // The parts the object hands out: the renderable interface, the host particle object with its extended
  // particle part, and the Particle Flow placeholders (0 system, 1 particle group, 2 action list).
  virtual void* getRenderableInterface() = 0;
  virtual void* getParticleObject() = 0;
  virtual BaseInterface* getParticleObjectExt() = 0;
  virtual BaseInterface* getDummyPF(int which) = 0;

  virtual DWORD& state() = 0;
  // The grid of the render-time container view.
  virtual void setContainerGrid(int nx, int ny, int nz, float cellSize) = 0;
  // Copies the render settings of the scene's atmospheric effect into the render parameters.
  virtual void syncAtmosSettings() = 0;
  // Loads the cache frame of t (type 0 to 3); the loader's status and message.
  virtual FrameLoadResult loadCacheFrame(TimeValue t, int type) = 0;
  virtual KestrixFrameData* getCurrentFrame() = 0;
  // The cache frame index of a time under the playback settings.
  virtual int getCacheFrameNumber(double time, bool flag) = 0;
  virtual void releaseRenderData() = 0;
  // Lets go of the current frame record, and deletes the preview data.
  virtual void releaseCurrentFrame() = 0;
  virtual void deletePreviewData() = 0;

  // Its open command-panel rollouts (up to 7): shown again (all, or those whose block is animated), closed.
  virtual void redrawRollouts(bool onlyAnimated) = 0;
  virtual void closeRollouts() = 0;
  // The floating render-settings dialog, when open, and the debug rollout, when open, follow the time.
  virtual void updateRendDlg(TimeValue t) = 0;
  virtual void updateDebugText(TimeValue t) = 0;
};

class KestrixSimComponentInterface {
 public:
  virtual ~KestrixSimComponentInterface() = default;

  // Name-keyed access to the simulation parameters ("Sim PB"); null when it has none.
  virtual KestrixParams* getParams() = 0;
  // A simulation of this simulator runs (its simulation-thread object exists and runs).
  virtual bool isRunning() = 0;
  // Stops a running simulation and deletes its solver; nothing when none runs.
  virtual void stopSim() = 0;
  // Its open command-panel rollouts (up to 10): shown again (all, or those whose block is animated), closed.
  virtual void redrawRollouts(bool onlyAnimated) = 0;
  virtual void closeRollouts() = 0;
};
