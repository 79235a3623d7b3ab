// The base of the simulator objects: the render and simulation components that the concrete simulator class
// creates (and this object owns), the plug-in's query interfaces, the saved version and build stamp, the
// render begin and end, and the rollouts' following of time and units.
#pragma once

#include "kyxutils/KyxString.h"
#include "max/simulator/CBaseComponent.h"
#include "max/simulator/KestrixComponentInterfaces.h"
#include "max/simulator/KestrixObjectInterfaces.h"
#include "max/simulator/Versionable.h"
#include "platform/host/IObjectDisplay2.h"
#include "platform/host/Interface.h"
#include "platform/host/Notify.h"

class BaseObjMax : public Versionable<CBaseComponent>,
                   public KestrixSDKInterface,
                   public KestrixVolumeShaderInterface,
                   public KestrixVolumeShaderInterface2,
                   public KestrixParamsInterface,
                   public KestrixParamsInterface2,
                   public KestrixFrameDataInterface,
                   public MaxSDK::Graphics::IObjectDisplay2 {
 public:
  static constexpr int kVersion = 56;
  static constexpr USHORT kVersionChunk = 1;
  // Older files kept the build as a number.
  static constexpr USHORT kBuildNumberChunk = 2;
  static constexpr USHORT kBuildStampChunk = 3;
  // The build of this program, saved with every object.
  static constexpr const char* kBuildStamp = "20210527";
  // Bit of the edit flags: the simulator's rollouts are open.
  static constexpr DWORD kEditRolloutsOpen = 0x1;

  // Follows the host's time while the rollouts are open.
  class TCC : public TimeChangeCallback {
   public:
    explicit TCC(BaseObjMax* object) : object(object) {}
    void TimeChanged(TimeValue t) override;
    BaseObjMax* object;
  };

  // The simulator's frame data and cache paths for the companion renderer library.
  class IRedodarEV {
   public:
    virtual ~IRedodarEV() = default;
    // Loads the frame for the start of the validity and answers the render component's frame record.
    virtual KestrixFrameData* getFrameData() = 0;
    virtual KestrixRendComponentInterface* getRendComponent() = 0;
    virtual MSTR getCachePathW(int kind) = 0;
    virtual bool isSimulating() = 0;
    // The render component's time-to-frame conversion with the flag inverted.
    virtual int getCacheFrame(double time, bool flag) = 0;
    virtual int reserved6() = 0;
    virtual int reserved7() = 0;
    virtual void getCachePath(KYXUtils::KyxString& path, int kind) = 0;
  };
  class RedodarEVImpl : public IRedodarEV {
   public:
    explicit RedodarEVImpl(BaseObjMax* object) : object(object) {}
    KestrixFrameData* getFrameData() override;
    KestrixRendComponentInterface* getRendComponent() override;
    MSTR getCachePathW(int kind) override;
    bool isSimulating() override;
    int getCacheFrame(double time, bool flag) override;
    int reserved6() override { return 1; }
    int reserved7() override { return 1; }
    void getCachePath(KYXUtils::KyxString& path, int kind) override;
    BaseObjMax* object;
  };

  BaseObjMax();
  ~BaseObjMax() override;

  // Host operations.
  int IsRenderable() override { return TRUE; }
  unsigned long GetObjectDisplayRequirement() const override { return 1; }
  // [t, t + 1], kept as the validity.
  Interval ObjectValidity(TimeValue t) override;
  void* GetInterface(ULONG id) override;
  BaseInterface* GetInterface(Interface_ID id) override;
  int RenderBegin(TimeValue t, ULONG flags = 0) override;
  int RenderEnd(TimeValue t) override;
  // Chunk 1 the version, chunk 3 the build stamp; cache files follow a scene saved under a new path.
  IOResult Save(ISave* isave) override;
  IOResult Load(ILoad* iload) override;

  // The plug-in's own operations.
  USHORT getVersionChunkId() override { return kVersionChunk; }
  virtual void setDefaultWireColor(INode* node) { (void)node; }
  // A node was created, added or cloned: a node of this object gets its default wire colour.
  virtual void nodeAdded(INode* node);
  // Any node of the scene is about to be deleted.
  virtual void nodeDeleting(INode* node) { (void)node; }
  // A node of this object is about to be deleted; lastInstance: no other node holds the object.
  virtual void onNodeDeleting(bool lastInstance);
  // A node of this object was hidden; allInstancesHidden: every node holding the object is hidden.
  virtual void onNodeHidden(bool allInstancesHidden);
  virtual void moveCacheFiles(const KYXUtils::KyxString& oldScenePath,
                              const KYXUtils::KyxString& newScenePath) {
    (void)oldScenePath, (void)newScenePath;
  }

  // The interface parts.
  int getSDKVersion() override { return KestrixSDKInterface::kVersion; }
  void* getVolumeShader(void* arg0, void* arg1, void* arg2) override;
  void resetFireDefaults() override;
  void resetSmokeColorDefaults() override;
  void resetSmokeOpacityDefaults() override;
  void setClientValue(void* value) override;
  void* getVolumeShaderForOwner(void* ownerKey) override;
  void* getClientValue() override;
  KestrixParams* getParams() override { return nullptr; }
  KestrixParams* getParams(int which) override;
  int getCacheFrame(double time, bool flag) override;
  KYXUtils::KyxString getCachePath(int kind) override;
  int canUseCacheKind(int kind) override;
  bool browseCachePath(int kind, int formatSet) override;
  bool resetCachePath(int kind) override;
  KestrixFrameData* getFrameDataForNode(INode* node) override;

  // Destroys the main rollout's map and both components' command-panel maps.
  void closeAllRollouts();
  // Units-change handler: every selected simulator shows its rollouts again.
  static void onUnitsChanged(void* param, NotifyInfo* info);
  // Shut-down handler: the closing time goes to the log.
  static void logHostShutdown(void* param, NotifyInfo* info);
  // Set between the host's file-merge start and end.
  static bool mergeInProgress();

  KestrixRendComponentInterface* rendComponent = nullptr;
  KestrixSimComponentInterface* simComponent = nullptr;
  DWORD editFlags = 0;
  IParamMap2* mainRollout[1] = {nullptr};
  TCC timeChangeCallback;
  KYXUtils::KyxString buildStamp;
  KYXUtils::KyxString scenePath;
  Interval validity;
  RedodarEVImpl redodarEV;

 private:
  // The ten notifications every simulator object registers for itself.
  static void onNodeCachePath(void* param, NotifyInfo* info);
  static void onNodesCloned(void* param, NotifyInfo* info);
  static void onNodePreDelete(void* param, NotifyInfo* info);
  static void onNodeHide(void* param, NotifyInfo* info);
  static void onXRefMerge(void* param, NotifyInfo* info);
  static void onMergeStart(void* param, NotifyInfo* info);
  static void onMergeEnd(void* param, NotifyInfo* info);
  struct Registration {
    int code;
    NOTIFYPROC proc;
  };
  static const Registration kRegistrations[10];
  // The render and simulation parameters by name at t; 0 without the component or its parameters.
  int rendInt(const char* name, TimeValue t);
  float rendFloat(const char* name, TimeValue t);
  int simInt(const char* name, TimeValue t);
  float simFloat(const char* name, TimeValue t);
  // The node holds this object.
  bool holds(INode* node);
};
