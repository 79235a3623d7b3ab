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
  // The interface's name text: the one the renderer SDK's table gives its identifier
  // (LmUtils::interfaceName), null for an identifier outside the table.
  virtual const char* getInterfaceName() const;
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

namespace LmUtils {

// Identifiers of the renderer SDK's interfaces, named by their name texts. Other Parts and the host library
// refer to interfaces by these numbers; an identifier is always compared as a whole 64-bit number.
inline constexpr uint64_t EXT_TEXTURE = 2004353026;
inline constexpr uint64_t EXT_TEXTURE_FLOAT = 2005072101;
inline constexpr uint64_t EXT_TEXTURE_VECTOR = 2005072102;
inline constexpr uint64_t EXT_TEXTURE_MATRIX = 2005072103;
inline constexpr uint64_t EXT_TEXTURE_TRANSFORM = 2005072105;
inline constexpr uint64_t EXT_TEXTURE_INT = 2005072106;
inline constexpr uint64_t EXT_RTTEX = 2010120102;
inline constexpr uint64_t EXT_SETTABLE_PARAM = 0xBABADED3;
inline constexpr uint64_t EXT_CLONEABLE_PARAM = 2011041500;
inline constexpr uint64_t EXT_DONTEXPORT = 0x2008071201;
inline constexpr uint64_t EXT_EXPORTED_INTERFACE = 2006121501;
inline constexpr uint64_t EXT_LUMO_PLUGINS_EXPORTER_EXTENDED = 0x2015112319;
inline constexpr uint64_t EXT_LUMO_PLUGINS_EXPORTER_STREAM = 0x2019072801;
inline constexpr uint64_t EXT_INTERPOLATING = 0xBABADED00001;
inline constexpr uint64_t EXT_PATH_PARAM = 0x1212131721;
inline constexpr uint64_t EXT_PARAM_VALUE = 2011040700;
inline constexpr uint64_t EXT_PARAM_VALUE_ANIMATED = 2015042299;
inline constexpr uint64_t EXT_PROGRESS_CALLBACK_ONCE = 0x2020113014;

struct InterfaceIdentity {
  uint64_t id;
  const char* name;
};

// Every interface of the table, in the order of the interface classes' Parts.
inline constexpr InterfaceIdentity kInterfaceIdentities[] = {
    {EXT_TEXTURE, "EXT_TEXTURE"},
    {EXT_TEXTURE_FLOAT, "EXT_TEXTURE_FLOAT"},
    {EXT_TEXTURE_VECTOR, "EXT_TEXTURE_VECTOR"},
    {EXT_TEXTURE_MATRIX, "EXT_TEXTURE_MATRIX"},
    {EXT_TEXTURE_TRANSFORM, "EXT_TEXTURE_TRANSFORM"},
    {EXT_TEXTURE_INT, "EXT_TEXTURE_INT"},
    {EXT_RTTEX, "EXT_RTTEX"},
    {EXT_SETTABLE_PARAM, "EXT_SETTABLE_PARAM"},
    {EXT_CLONEABLE_PARAM, "EXT_CLONEABLE_PARAM"},
    {EXT_DONTEXPORT, "EXT_DONTEXPORT"},
    {EXT_EXPORTED_INTERFACE, "EXT_EXPORTED_INTERFACE"},
    {EXT_LUMO_PLUGINS_EXPORTER_EXTENDED, "EXT_LUMO_PLUGINS_EXPORTER_EXTENDED"},
    {EXT_LUMO_PLUGINS_EXPORTER_STREAM, "EXT_LUMO_PLUGINS_EXPORTER_STREAM"},
    {EXT_INTERPOLATING, "EXT_INTERPOLATING"},
    {EXT_PATH_PARAM, "EXT_PATH_PARAM"},
    {EXT_PARAM_VALUE, "EXT_PARAM_VALUE"},
    {EXT_PARAM_VALUE_ANIMATED, "EXT_PARAM_VALUE_ANIMATED"},
    {EXT_PROGRESS_CALLBACK_ONCE, "EXT_PROGRESS_CALLBACK_ONCE"},
};

// The name text of an interface identifier of the table, or null.
const char* interfaceName(uint64_t id);

}  // namespace LmUtils
