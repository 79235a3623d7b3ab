// libFuzzer target: the input is walked as a change buffer ("LUMO", record count, end index, then records of
// a 32-byte header and a payload, each payload bounded by the bytes left), and every parameter-change record
// is applied through the sized indirectParamValueChange to a fresh scene whose type has a parameter of every
// type. The record's plug-in identifier picks the target by its remainder of 3: a plug-in made with its
// defaults, one made without parameters (its values are made on demand), or an identifier no plug-in has.
// After each record the value is read back through the readers a renderer uses.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lmutils/base/MathTypes.h"
#include "lmutils/scene/model/LumoScene.h"
#include "lmutils/scene/params/LumoParameterList.h"
#include "lmutils/scene/params/LumoParameterListDesc.h"
#include "lmutils/scene/plugins/DefaultPluginManager.h"
#include "lmutils/scene/plugins/LumoPlugin.h"

namespace {

using namespace LmUtils;

// newPlugin and newPluginWithoutParams ask the manager for this identifier and getPluginID answers
// with it, so the two uses must stay equal or neither target can be made.
constexpr uint64_t kTypeID = 0x5CE0;
constexpr size_t kHeaderSize = 32;
constexpr uint8_t kParamValueChange = 3;

// The descriptor owns the parameter definitions. They are registered once, in the constructor, and
// each plug-in takes its own value list from them. Single values pass -1 where the names ending in
// _list pass 0.
class EveryParamDesc : public PluginDesc {
 public:
  EveryParamDesc() {
    static const Transform kIdentity{{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, {0, 0, 0}};
    params.addParamInt("p_int", 1, -1, nullptr, nullptr);
    params.addParamFloat("p_float", 0.5f, -1, nullptr, nullptr);
    params.addParamDouble("p_double", 2.5, -1, nullptr, nullptr);
    params.addParamBool("p_bool", true, -1, nullptr, nullptr);
    params.addParamVector("p_vector", Vector{1, 2, 3}, -1, nullptr, nullptr);
    params.addParamColor("p_color", Color{0.1f, 0.2f, 0.3f}, -1, nullptr, nullptr);
    params.addParamAColor("p_acolor", AColor{0.1f, 0.2f, 0.3f, 0.4f}, -1, nullptr, nullptr);
    params.addParamMatrix("p_matrix", kIdentity.matrix, -1, nullptr, nullptr);
    params.addParamTransform("p_transform", 0, kIdentity, -1, nullptr, nullptr);
    params.addParamString("p_string", "text", -1, nullptr, nullptr);
    params.addParamPlugin("p_object", 0, -1, nullptr, nullptr);
    params.addParamTexture("p_texture", AColor{1, 1, 1, 1}, -1, nullptr, nullptr);
    params.addParam("p_list", paramtype_list, 0, nullptr, nullptr);
    params.addParamTextureFloat("p_texture_float", 1.0f, -1, nullptr, nullptr);
    params.addParamTextureInt("p_texture_int", 1, -1, nullptr, nullptr);
    params.addParamTextureVector("p_texture_vector", Vector{0, 0, 1}, -1, nullptr, nullptr);
    params.addParamTextureMatrix("p_texture_matrix", kIdentity.matrix, -1, nullptr, nullptr);
    params.addParamTextureTransform("p_texture_transform", kIdentity, -1, nullptr, nullptr);
    params.addOutputParamTexture("out_texture", nullptr, nullptr);
    params.addParamInt("p_int_list", 0, 0, nullptr, nullptr);
    params.addParamFloat("p_float_list", 0, 0, nullptr, nullptr);
    params.addParamVector("p_vector_list", Vector{}, 0, nullptr, nullptr);
    params.addParamTransform("p_transform_list", 0, kIdentity, 0, nullptr, nullptr);
    params.addParamString("p_string_list", nullptr, 0, nullptr, nullptr);
  }
  uint64_t getPluginID() override { return kTypeID; }
  Plugin* newPluginInstance(void*) override;
  void deletePluginInstance(Plugin* plugin) override;
  const char* getName() override { return "every"; }

  LumoParameterListDesc params;
};

class EveryParamPlugin : public LumoPlugin {
 public:
  // The value list comes from the descriptor's definitions, and the destructor hands it back
  // through deleteParameterList. The descriptor must therefore outlive the plug-in, which holds
  // because the target keeps it static.
  explicit EveryParamPlugin(EveryParamDesc* desc) : desc(desc) {
    paramList = desc->params.newParameterList();
  }
  ~EveryParamPlugin() override { LumoParameterListDesc::deleteParameterList(paramList); }
  PluginDesc* getPluginDesc() override { return desc; }
  EveryParamDesc* desc;
};

Plugin* EveryParamDesc::newPluginInstance(void*) {
  return new EveryParamPlugin(this);
}

// The downcast is valid because newPluginInstance makes nothing but EveryParamPlugin objects.
void EveryParamDesc::deletePluginInstance(Plugin* plugin) {
  delete static_cast<EveryParamPlugin*>(plugin);
}

// Calls each reader whatever type the parameter has, so mismatched reads such as getString on a
// float are run as well. The results are dropped. A null parameter means that the look-up found
// nothing under the record's name, and there is nothing to read.
void readBack(LumoPluginParameter* p) {
  if (p == nullptr) return;
  for (double t : {0.0, 0.5, 7.0}) {
    p->getCount(t);
    p->getDouble(0, t);
    p->getAColor(0, t);
    p->getString(0, t);
    p->getObject(0, t, nullptr);
    p->getType(0, t);
  }
  p->getIntList(0.0);
  p->getVectorList(0.0);
  p->getTransformList(0.0);
  p->getStringList(0.0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The descriptor and the manager are shared by all inputs and hold no scene state. The manager
  // is given the descriptor's address, so the descriptor is static too. The scene below is local,
  // so no value carries over from one input to the next.
  static EveryParamDesc desc;
  static DefaultPluginManager* manager = [] {
    auto* m = new DefaultPluginManager();
    m->addPluginDesc(&desc, nullptr);
    return m;
  }();
  // The prologue is 16 bytes: the tag, the record count at offset 4, and eight more bytes that the
  // walk steps over unread.
  if (size < 16 || memcmp(data, "LUMO", 4) != 0) return 0;
  uint32_t records = 0;
  memcpy(&records, data + 4, 4);

  LumoScene scene(manager, nullptr, 0);
  Plugin* targets[2] = {scene.newPlugin(kTypeID, "a", 0), scene.newPluginWithoutParams(kTypeID, "b", 0)};
  const uint64_t unknownID = targets[1]->pluginID + 1000;

  size_t at = 16;
  // The loop keeps at <= size, so size - at cannot wrap below zero. The record count is only an
  // upper limit; the walk also ends when fewer than 32 bytes remain.
  for (uint32_t r = 0; r < records && size - at >= kHeaderSize; ++r) {
    const uint8_t* header = data + at;
    int32_t payloadSize = 0;
    uint64_t pluginID = 0;
    memcpy(&payloadSize, header + 4, 4);
    memcpy(&pluginID, header + 16, 8);
    at += kHeaderSize;
    // A payload that does not fit ends the walk, since the next header could not be located. In a
    // 60-byte input the first payload starts at 16 + 32 = 48, so a size of 12 is taken and 13
    // stops the loop.
    if (payloadSize < 0 || static_cast<size_t>(payloadSize) > size - at) break;
    const uint8_t* payload = data + at;
    at += static_cast<size_t>(payloadSize);
    // Only the low six bits of this byte give the record kind. The position has already moved past
    // the payload, so skipping a record leaves the walk aligned on the next header.
    if ((header[24] & 0x3F) != kParamValueChange) continue;
    // The name must end inside its own payload, because it is passed on as a C string.
    const void* nul = memchr(payload, 0, static_cast<size_t>(payloadSize));
    if (nul == nullptr) continue;
    const char* name = reinterpret_cast<const char*>(payload);
    const size_t nameBytes = static_cast<size_t>(static_cast<const uint8_t*>(nul) - payload) + 1;
    // After the name come a 4-byte type and at least 4 bytes of value. For "p_int" the name takes
    // 6 bytes with its terminator, so the payload needs 14: the type lies at 6, the value at 10,
    // and valueSize is 14 - 6 - 4 = 4.
    if (static_cast<size_t>(payloadSize) < nameBytes + 8) continue;
    int32_t type = 0;
    memcpy(&type, payload + nameBytes, 4);
    const uint8_t* value = payload + nameBytes + 4;
    const size_t valueSize = static_cast<size_t>(payloadSize) - nameBytes - 4;
    const int pick = static_cast<int>(pluginID % 3);
    const uint64_t id = pick < 2 ? targets[pick]->pluginID : unknownID;
    // The type is the raw number from the record and may match neither the parameter nor any known
    // type. The size passed with it is what tells the scene how many value bytes it may read.
    scene.indirectParamValueChange(id, name, value, valueSize, static_cast<LumoParameterType>(type));
    // The look-up is made again by name after the change, so it also finds a value that the change
    // itself created. The unknown identifier has no plug-in to read from.
    if (pick < 2) readBack(scene.findPluginParameter(LumoPlugin::fromObject(targets[pick]), name));
  }
  return 0;
}
