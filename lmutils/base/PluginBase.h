// Optional capabilities of renderer-SDK objects.
//
// A capability is an object derived from PluginInterface, named by a 64-bit identifier. Callers ask an object
// for one with getInterface(id) and convert the pointer by that identifier only, never by a run-time type
// test. An object offers capabilities either built in (a class overrides getInterface, answers its own
// sub-objects and falls back to the base) or registered at run time in the object's interface list.
#pragma once

#include <cstdint>

class PluginBase;

class PluginInterface {
 public:
  virtual ~PluginInterface() = default;
  // The identifier of the interface class.
  virtual uint64_t getInterfaceID() const = 0;
  // The object that carries the interface, or null.
  virtual PluginBase* getPlugin() const = 0;
  // The interface's name text; null in the base.
  virtual const char* getInterfaceName() const { return nullptr; }
  // Called by an owner that goes away. Asks the carrying object to drop this interface; an interface that
  // lives on the heap on its own overrides it to destroy itself.
  virtual void release();
};

class PluginBase {
 public:
  struct InterfaceNode {
    PluginInterface* interface;
    int32_t owned;  // exactly 1: released when the object is destroyed
    InterfaceNode* next;
  };

  PluginBase() = default;
  PluginBase(const PluginBase&) = delete;
  PluginBase& operator=(const PluginBase&) = delete;

  // Frees the interface list, releasing the owned interfaces from the oldest registration to the newest.
  virtual ~PluginBase();
  // The most recently registered interface with this identifier, or null.
  virtual PluginInterface* getInterface(uint64_t id);
  // Hook through which a carried interface says that it is being released; nothing to do here.
  virtual void releaseInterface(PluginInterface* interface);
  // Registers an interface at the head of the list (duplicates allowed). False only when the list record
  // cannot be allocated; the list is unchanged then.
  virtual bool addInterface(PluginInterface* interface, int owned);
  // Unregisters the newest registration of the interface without releasing it; false when there is none.
  virtual bool removeInterface(PluginInterface* interface);

 private:
  InterfaceNode* interfaces = nullptr;
};
