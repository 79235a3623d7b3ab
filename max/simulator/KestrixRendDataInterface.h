// What the run control, the render folder's textures and the simulator's own functions reach of a
// simulator's render component beyond what the object itself needs of it (KestrixRendComponentInterface):
// the playback of its cache and the frame it loaded, the preview it keeps in step with a run, the render data
// it prepares for a volume shader and the mesher settings of a liquid, its rollouts' panels and dialogs, and
// its render presets. The render component (in the viewport preview's
// library) implements it; the callers below that library find it on a node or an object.
#pragma once

#include <cstdint>

#include "kyxutils/KyxString.h"
#include "max/simulator/KestrixComponentInterfaces.h"
#include "platform/host/MaxTypes.h"
#include "platform/win32/WinTypes.h"

class BaseObjMax;
class INode;
class IVolumeShader3dsMax;
class KestrixFrameData;
class MesherCamera;
class MesherParamsMax;
class ParamMap2UserDlgProc;
class ReferenceMaker;
namespace PresetManager {
class PresetTable;
}

// How the cache plays against the host's time.
struct PlaybackSettings {
  float play_speed;
  int inpoffset;
  int playat;
  int inplength;
  float t2f;
  int animmode;
  int loadnearest;
  int loopjnt;
};

// Options of a render-data preparation: eight options of two bits, option k on when bit 2k+1 is set, or bit
// 2k while the component does not render. The words its callers pass:
enum RenderDataOptions : uint16_t {
  kPrepareGridTexture = 0xA105,
  kPrepareParticleShader = 0x822A,
  kPrepareRenderFrame = 0x0105,
  kPrepareRenderEffectInactive = 0x0225,
  kPrepareGpuSelfIllumination = 0x810A,
  kPrepareAfterSimulatedFrame = 0x8AA0,
};

class KestrixRendDataInterface : public KestrixRendComponentInterface {
 public:
  // The loaded-frame time that forces a reload.
  static constexpr TimeValue kNoFrameLoaded = static_cast<TimeValue>(0x80000000);

  // The shader kind: the atmospheric effect's class for a simulator rendered as a volume.
  virtual Class_ID ClassID() = 0;
  virtual PlaybackSettings getPlaybackSettings(TimeValue t) = 0;
  // The time of the frame loaded last; forgetting it makes the next load read the cache again.
  virtual TimeValue loadedFrameAt() = 0;
  virtual void forgetLoadedFrame() = 0;
  // The empty grid's cell count of axis 0, 1, 2 at t.
  virtual int getEmptyGridSize(int axis, TimeValue t = 0) = 0;
  // The next display prepares the whole preview anew; the next render preparation is a full one.
  virtual void invalidatePreview() = 0;
  virtual void invalidateRenderData() = 0;
  // The classic GPU preview's images of count frames from startTime.
  virtual void saveGPUPreviewFrames(TimeValue startTime, int count, bool showProgress) = 0;
  // Brings a shader of the component to time t (what prepareRenderData of the render component does); false
  // when there was nothing to prepare or the render settings could not be read.
  virtual bool prepareShaderData(IVolumeShader3dsMax* shader, TimeValue t, bool updateTables,
                                 bool markGridMaps, uint16_t options) = 0;
  virtual BaseObjMax* ownerObject() = 0;
  // The times of the last mesh build and of the last gizmo (cutter and displacement) update.
  virtual TimeValue meshBuildTime() = 0;
  virtual TimeValue gizmoUpdateTime() = 0;
  // Set from a render's begin to its end.
  virtual bool isRenderingActive() = 0;
  // The dialog procedure of the component's Rendering rollout (map kMapRendering) or Preview rollout
  // (kMapPreview), which the rollout's map deletes; null for any other map.
  virtual ParamMap2UserDlgProc* makeRolloutPanel(int map) = 0;
  // The channel-mapping dialog of foreign caches for this component, over the window.
  virtual void showChannelMapping(HWND window) = 0;
  // The built-in render presets of the component's preset menu.
  virtual PresetManager::PresetTable& renderPresetTable() = 0;
  // The mesher settings for a frame (the render parameters, floats at the frame time and switches at time 0,
  // and the grid of the frame or of the empty container); the camera of the view-dependent ocean detail,
  // null without a production renderer; the displacement's fade objects brought to t.
  virtual void readMesherSettings(INode* node, TimeValue frameTime, bool rendering, bool fullDetail,
                                  KestrixFrameData* frameData, MesherParamsMax& settings) = 0;
  virtual MesherCamera* createMesherCamera(TimeValue t, bool fullDetail, MesherParamsMax& settings) = 0;
  virtual void updateFadeObjects(TimeValue t) = 0;
  // Render presets of the owner's render parameters; the error text, empty on success.
  virtual KYXUtils::KyxString loadRenderPreset(const char* path) = 0;
  virtual KYXUtils::KyxString saveRenderPreset(const char* path) = 0;
};

// The render component of a node's simulator, or null.
KestrixRendDataInterface* rendDataOf(INode* node);
KestrixRendDataInterface* rendDataOf(ReferenceMaker* object);
