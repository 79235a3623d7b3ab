// The root of every host object: identity, interface queries, self-deletion, its parameter blocks and its
// command-panel rollouts (BeginEditParams and EndEditParams). The stand-in leaves out sub-animatables, tracks
// and keys: a parameter holds one value at all times.
#pragma once

#include "platform/host/MaxTypes.h"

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

class Animatable {
 public:
  Animatable() = default;
  Animatable(const Animatable&) = delete;
  Animatable& operator=(const Animatable&) = delete;
  virtual ~Animatable() = default;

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
};
