// The root of every host object: identity, interface queries and self-deletion. The stand-in leaves out
// sub-animatables, tracks and keys: a parameter holds one value at all times.
#pragma once

#include "platform/host/MaxTypes.h"

class BaseInterface;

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
};
