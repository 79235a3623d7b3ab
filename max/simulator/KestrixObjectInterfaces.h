// The plug-in's query interfaces that its scene objects carry as parts and hand out from GetInterface with
// their fixed ids (KestrixIds.h); the companion libraries and other plug-ins call them.
#pragma once

#include "kyxutils/KyxString.h"
#include "max/simulator/KestrixIds.h"

class INode;
class KestrixParams;
class KestrixFrameData;
class IRedodarEVParticleRendData;

class KestrixSDKInterface {
 public:
  virtual ~KestrixSDKInterface() = default;
  static constexpr int kVersion = 0x44100;
  virtual int getSDKVersion() = 0;
};

// The particle data a particle shader object's renderer shader gathered for the frame.
class KestrixParticleShaderInterface {
 public:
  virtual ~KestrixParticleShaderInterface() = default;
  virtual IRedodarEVParticleRendData* getParticleData() = 0;
};

// The renderer's hold on an object's volume shaders and an opaque value it keeps there.
class KestrixVolumeShaderInterface {
 public:
  virtual ~KestrixVolumeShaderInterface() = default;
  virtual void* getVolumeShader(void* arg0, void* arg1, void* arg2) = 0;
  virtual void resetFireDefaults() = 0;
  virtual void resetSmokeColorDefaults() = 0;
  virtual void resetSmokeOpacityDefaults() = 0;
  virtual void setClientValue(void* value) = 0;
  virtual void* getVolumeShaderForOwner(void* ownerKey) = 0;
};

class KestrixVolumeShaderInterface2 {
 public:
  virtual ~KestrixVolumeShaderInterface2() = default;
  virtual void* getClientValue() = 0;
};

class KestrixParamsInterface {
 public:
  virtual ~KestrixParamsInterface() = default;
  // The object's own name-keyed parameter access; null when it has none.
  virtual KestrixParams* getParams() = 0;
};

class KestrixParamsInterface2 {
 public:
  virtual ~KestrixParamsInterface2() = default;
  // 0 the render component's parameter access, 1 the simulation component's; null otherwise.
  virtual KestrixParams* getParams(int which) = 0;
};

// Cache frames and cache paths of a simulator.
class KestrixFrameDataInterface {
 public:
  virtual ~KestrixFrameDataInterface() = default;
  // The cache frame index of a time (in ticks); 0 without a render component.
  virtual int getCacheFrame(double time, bool flag) = 0;
  // The expanded cache path of a path kind; empty without a node or a simulation component.
  virtual KYXUtils::KyxString getCachePath(int kind) = 0;
  virtual int canUseCacheKind(int kind) = 0;
  virtual bool browseCachePath(int kind, int formatSet) = 0;
  virtual bool resetCachePath(int kind) = 0;
  virtual KestrixFrameData* getFrameDataForNode(INode* node) = 0;
};

// The PRT reader's marker: an object that answers it is a PRT reader.
class KestrixPRTReaderInterface {
 public:
  virtual ~KestrixPRTReaderInterface() = default;
  // The particles the loaded file's records hold: 0 for a file that claims particles without channels.
  virtual int particlesWithData() = 0;
};

// What an object carrying the SDK part and both parameter parts answers for their fixed ids; null for any
// other id, which the object answers itself.
template <class Object>
void* kestrixParamsPart(Object* object, ULONG id) {
  switch (id) {
    case KestrixIds::kSDKInterface:
      return static_cast<KestrixSDKInterface*>(object);
    case KestrixIds::kParamsInterface:
      return static_cast<KestrixParamsInterface*>(object);
    case KestrixIds::kParamsInterface2:
      return static_cast<KestrixParamsInterface2*>(object);
    default:
      return nullptr;
  }
}
