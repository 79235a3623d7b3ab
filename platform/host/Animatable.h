// The root of every host object: identity, interface queries, self-deletion, its parameter blocks, its
// command-panel rollouts (BeginEditParams and EndEditParams) and its application data. The stand-in leaves out sub-animatables, tracks
// and keys: a parameter holds one value at all times.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/host/MaxTypes.h"

class AssetEnumCallback;
class BaseInterface;
class IParamBlock2;
class Interface;
typedef Interface IObjParam;

// BeginEditParams flags: the object is being created (rather than edited).
constexpr ULONG BEGIN_EDIT_CREATE = 1 << 0;
constexpr ULONG BEGIN_EDIT_MOTION = 1 << 1;
constexpr ULONG BEGIN_EDIT_HIERARCHY = 1 << 2;
// EndEditParams flag: the rollouts are to be removed.
constexpr ULONG END_EDIT_REMOVEUI = 1 << 0;

// The host's allocator, for memory the host takes over (application data).
void* MAX_malloc(size_t size);
void MAX_free(void* p);

// A chunk of application data: bytes a plug-in keeps on an object under its class, super class and sub id.
struct AppDataChunk {
  Class_ID classID;
  SClass_ID superClassID = 0;
  DWORD subID = 0;
  DWORD length = 0;
  void* data = nullptr;
};

class Animatable {
 public:
  Animatable() = default;
  Animatable(const Animatable&) = delete;
  Animatable& operator=(const Animatable&) = delete;
  virtual ~Animatable() { ClearAllAppData(); }

  // The object takes data (allocated with MAX_malloc) and frees it with MAX_free; a chunk of the same key is
  // replaced.
  void AddAppDataChunk(Class_ID cid, SClass_ID sid, DWORD sbid, DWORD len, void* data);
  // Null when the object has no chunk of that key.
  AppDataChunk* GetAppDataChunk(Class_ID cid, SClass_ID sid, DWORD sbid);
  BOOL RemoveAppDataChunk(Class_ID cid, SClass_ID sid, DWORD sbid);
  void ClearAllAppData();

  virtual void DeleteThis() { delete this; }
  virtual Class_ID ClassID() { return Class_ID(0, 0); }
  virtual SClass_ID SuperClassID() { return 0; }
  // Integer-id and function-publishing interface queries; the host default knows none.
  virtual void* GetInterface(ULONG id) {
    (void)id;
    return nullptr;
  }
  virtual BaseInterface* GetInterface(Interface_ID id) {
    (void)id;
    return nullptr;
  }

  // Tells the callback the files the object uses (Assets.h); the host default uses none.
  virtual void EnumAuxFiles(AssetEnumCallback& assetEnum, DWORD flags) { (void)assetEnum, (void)flags; }

  // The animatable children the host's track view lists, with their names: none by default.
  virtual int NumSubs() { return 0; }
  virtual Animatable* SubAnim(int i) {
    (void)i;
    return nullptr;
  }
  virtual MSTR SubAnimName(int i, bool localized = true) {
    (void)i, (void)localized;
    return MSTR();
  }

  virtual int NumParamBlocks() { return 0; }
  virtual IParamBlock2* GetParamBlock(int i) {
    (void)i;
    return nullptr;
  }
  virtual IParamBlock2* GetParamBlockByID(BlockID id) {
    (void)id;
    return nullptr;
  }

  // The object's rollouts open in the command panel (recorded, never drawn) and close again.
  virtual void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev = nullptr) {
    (void)ip, (void)flags, (void)prev;
  }
  virtual void EndEditParams(IObjParam* ip, ULONG flags, Animatable* next = nullptr) {
    (void)ip, (void)flags, (void)next;
  }

 private:
  std::vector<AppDataChunk> appData;
};
