// Scene objects whose saved form is upgraded between versions: the object saves its version in a chunk of
// its own and, once the whole scene is loaded, fixes itself up and upgrades its parameters from the loaded
// version (0 when the file had none: the oldest).
#pragma once

#include <cstdint>

#include "platform/host/SaveLoad.h"

template <class Base>
class Versionable : public Base {
 public:
  // Runs once after the scene is loaded: postLoadFixup, then updateNodeVersion, then it deletes itself.
  class PostLoad : public PostLoadCallback {
   public:
    explicit PostLoad(Versionable* object) : object(object) {}
    void proc(ILoad* iload) override {
      (void)iload;
      object->postLoadFixup();
      object->updateNodeVersion();
      delete this;
    }
    Versionable* object;
  };

  // The plug-in's own operations that follow the base's, in this order.
  virtual void postLoadFixup() {}
  virtual void updateNodeVersion() = 0;
  virtual USHORT getVersionChunkId() = 0;

  // The version chunk (4 bytes), then the host's save.
  IOResult Save(ISave* isave) override {
    saveVersionChunk(isave);
    return Base::Save(isave);
  }

  // The version from its chunk (0 without one); the post-load callback is registered before the host's load.
  IOResult Load(ILoad* iload) override {
    version = 0;
    while (iload->OpenChunk() == IO_OK) {
      if (iload->CurChunkID() == getVersionChunkId()) readVersion(iload);
      iload->CloseChunk();
    }
    registerPostLoad(iload);
    Base::Load(iload);
    return IO_OK;
  }

  int version = 0;

 protected:
  void saveVersionChunk(ISave* isave) {
    isave->BeginChunk(getVersionChunkId());
    uint8_t bytes[4] = {static_cast<uint8_t>(version), static_cast<uint8_t>(version >> 8),
                        static_cast<uint8_t>(version >> 16), static_cast<uint8_t>(version >> 24)};
    isave->Write(bytes, 4, nullptr);
    isave->EndChunk();
  }
  // Reads the 4-byte version of the open chunk; a shorter chunk leaves the version as it was.
  void readVersion(ILoad* iload) {
    uint8_t bytes[4] = {};
    ULONG got = 0;
    if (iload->Read(bytes, 4, &got) != IO_OK || got != 4) return;
    version = static_cast<int>(static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                               static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24);
  }
  void registerPostLoad(ILoad* iload) { iload->RegisterPostLoadCallback(new PostLoad(this)); }
};
