// The simulation parameters of a simulator saved by an older version, brought up to date one version step at
// a time (the object's upgrade loop calls this for every step from the saved version + 1 on, in order).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "cache/CacheSequenceSearch.h"
#include "gui/win32/MessageBox.h"
#include "kyxutils/EnumFiles.h"
#include "kyxutils/KyxString.h"
#include "max/runcontrol/SceneHelperObjects.h"
#include "max/runcontrol/scene/NodeProperties.h"
#include "max/runcontrol/ui/SimParamUpgrade.h"
#include "max/simulator/BaseObjMax.h"
#include "max/simulator/ObjectRoutines.h"
#include "max/simulator/SceneNodeServices.h"
#include "max/simulator/SimComponentMax.h"
#include "platform/host/INode.h"
#include "platform/host/Interface.h"
#include "platform/host/Texmap.h"
#include "platform/win32/Dialogs.h"
#include "shading/ParticleSystemNames.h"

using KYXUtils::KyxString;

namespace {

// The super class of texture maps.
constexpr SClass_ID kTexmapSuperClass = 0xC10;
// The largest "influence" (buildup time) a mapper takes.
constexpr float kMaxMapperInfluence = 1000000.0f;

// Shown by wholeStepsPerFrame when rounding up has changed the saved value.
constexpr const char kStepsPerFrameMessage[] =
    "Converted from an old Kestrix format.\nThe Steps per Frame setting is now an integer.";

// The first test is written as v >= lo because a comparison with NaN is false, which sends NaN to
// lo. mapperInfluence relies on that for negative strengths.
float clampTo(float v, float lo, float hi) {
  // A NaN comes out as the lower end.
  return v >= lo ? (v <= hi ? v : hi) : lo;
}

// A node that yields no property block is left as it is.
void setSolidOff(INode* node) {
  if (IParamBlock2* block = getNodePropertyBlock(node, true)) block->SetValue(kyxfdObjSolid, 0, 0);
}

// Size variations became relative to their sizes; a zero size has nothing to be relative to.
void makeRelative(SimComponentMax& sim, const char* variation, const char* size) {
  // A size of 2 with a variation of 0.5 gives 0.25. With a size of 0 the saved variation stays,
  // which also avoids the division by zero.
  const float s = sim.getFloat(size, 0, 0);
  if (s != 0.0f) sim.setFloat(variation, 0, sim.getFloat(variation, 0, 0) / s, 0);
}

// The old initial-state maps become mapper helpers in the scene.
void mapInitialStates(SimComponentMax& sim) {
  // One row per old map: its parameter, the switch and strength that go with it, and the channel
  // handed to the mapper.
  struct Channel {
    const char* map;
    const char* enabled;
    const char* strength;
    int channel;
  };
  static const Channel channels[4] = {{"t_map", "init_t", "attr_t", 1},
                                      {"sm_map", "init_sm", "attr_sm", 2},
                                      {"v_map", "init_v", "attr_v", 100},
                                      {"uvw_map", "init_uvw", "attr_uvw", 101}};
  for (const Channel& c : channels) {
    Texmap* map = sim.getTexmap(c.map, 0, 0);
    // An empty slot, or a map that is not a texture map, gets no helper and its parameter is not
    // cleared.
    if (!map || map->SuperClassID() != kTexmapSuperClass) continue;
    Object* mapper = createMapperObject();
    if (!mapper) continue;
    INode* node = GetCOREInterface()->CreateObjectNode(mapper);
    if (node) {
      Matrix3 tm = node->GetNodeTM(0);
      tm.Scale(Point3(10.0f, 10.0f, 10.0f));
      node->SetNodeTM(0, tm);
    }
    const int enabled = sim.getInt(c.enabled, 0, 0);
    // An enabled channel gets an influence of 0. Otherwise the strength is converted, so 0.5
    // becomes about 2.89.
    configureMapperObject(mapper, map, c.channel, enabled,
                          enabled ? 0.0f : mapperInfluence(sim.getFloat(c.strength, 0, 0)));
    // The simulation lets go of the map after the mapper has been given it. With the slot empty,
    // another pass would find nothing to convert.
    sim.setTexmap(c.map, 0, nullptr, 0);
  }
}

// Copies the include/exclude settings from the render parameters to the "_new" parameters of the
// simulation. Without render parameters the simulation keeps the values it has.
void moveIncludeExclude(SimComponentMax& sim, KestrixParams* rend) {
  if (!rend) return;
  sim.setInt("exclhidden_new", 0, rend->getInt("exclhidden", 0, 0), 0);
  const int count = rend->getCount("ielist");
  // The list is sized first so that the entries 0 to count - 1 exist when setNode writes them.
  sim.setCount("ielist_new", count);
  for (int i = 0; i < count; ++i) sim.setNode("ielist_new", 0, rend->getNode("ielist", 0, i), i);
  sim.setInt("iemode_new", 0, rend->getInt("iemode", 0, 0), 0);
}

// Emitter geometry of the sources that work on this simulator becomes part of the simulation, as bodies that
// are not solid.
void includeEmitters(SimComponentMax& sim, BaseObjMax* object) {
  // Reads and edits the "_new" list that step 5 has filled, so it has to run after
  // moveIncludeExclude.
  INode* simNode = object ? getFirstNodeOf(object) : nullptr;
  INodeTab nodes;
  getSceneNodes(nodes);
  for (INode* node : nodes) {
    Object* nodeObject = node->GetObjectRef();
    // Skips nodes without an object, the simulator's own nodes and nodes that already take part,
    // so nothing is added twice.
    if (!nodeObject || nodeObject->FindBaseObject() == object || sim.isNodeIncluded(simNode, node)) continue;
    bool emitter = false;
    DependentIterator it(node);
    // A source refers to its emitter node through a parameter block. The search therefore goes
    // from the node to the blocks that depend on it, and from each block to its owner, and ends at
    // the first owner that is a source included in this simulation.
    for (ReferenceMaker* maker = it.Next(); maker && !emitter; maker = it.Next()) {
      auto* block = dynamic_cast<IParamBlock2*>(maker);
      if (!block) continue;
      auto* owner = dynamic_cast<ReferenceTarget*>(block->GetOwner());
      emitter = owner && isSourceClassId(owner->ClassID()) && sim.areAllInstancesIncluded(simNode, owner);
    }
    if (!emitter) continue;
    setSolidOff(node);
    // With mode 0 the list names what is included, so the node is appended. With other modes the
    // list names what is left out, so the node's entry is removed from it.
    if (sim.getInt("iemode_new", 0, 0) == 0) {
      sim.appendNode("ielist_new", 1, node);
      continue;
    }
    for (int i = sim.getCount("ielist_new") - 1; i >= 0; --i) {
      if (sim.getNode("ielist_new", 0, i) == node) {
        sim.deleteItems("ielist_new", i, 1);
        break;
      }
    }
  }
}

// An empty result from completeOldCachePath means there is nothing better to store, so the saved
// path is kept.
void completeCachePaths(SimComponentMax& sim) {
  for (const char* name : {"simoutput", "resim_inpath", "resim_outpath"}) {
    const KyxString completed = completeOldCachePath(sim.getString(name, 0, 0));
    if (completed.length() > 0) sim.setString(name, 0, completed.c_str(), 0);
  }
}

// Nodes that hold a simulation are passed over, even if they also count as particle systems.
void particleSystemsNotSolid() {
  INodeTab nodes;
  getSceneNodes(nodes);
  for (INode* node : nodes)
    if (!getSimComponent(node) && isParticleSystemNode(node)) setSolidOff(node);
}

// Splits one packed number into a type and an option value. Below 4 it was the type alone. From 4
// on, bits 1 and 2 hold the type, bit 0 becomes option 4, and bit 3 becomes option 1 or, failing
// that, bit 4 option 2. For example 13 (binary 01101) gives type 2 and option 5.
void splitReflectionType(SimComponentMax& sim) {
  const int f = sim.getInt("refltype", 0, 0);
  if (f < 4) {
    sim.setInt("refltype", 0, f & 3, 0);
    sim.setInt("reflopt", 0, 0, 0);
    return;
  }
  sim.setInt("refltype", 0, (f >> 1) & 3, 0);
  sim.setInt("reflopt", 0, ((f & 1) << 2) + ((f & 8) ? 1 : (f & 16) ? 2 : 0), 0);
}

// Rounds up, so the simulation never gets fewer steps than before: 2.5 becomes 3 and the user is
// told, while 2.0 becomes 2 silently.
void wholeStepsPerFrame(SimComponentMax& sim) {
  const float old = sim.getFloat("spflimit0", 0, 0);
  const int steps = int(std::ceil(old));
  sim.setInt("spf", 0, steps, 0);
  if (std::fabs(float(steps) - old) > 1e-6f) showMessageBox(kStepsPerFrameMessage, MB_ICONINFORMATION);
}

// Packs the separate export switches into one text of hexadecimal masks. Bit 0 is always set for
// liquid, foam and splashes. Foam with id and velocity on, and age and size off, gives 80000403.
void exportMask(SimComponentMax& sim) {
  auto on = [&sim](const char* name) { return sim.getInt(name, 0, 0) != 0; };
  auto mask = [&](const char* id, const char* vel, const char* age) {
    return 1u | (on(id) ? 0x400u : 0u) | (on(vel) ? 2u : 0u) | (on(age) ? 8u : 0u);
  };
  const unsigned foam = mask("fmid", "fmvel", "fmage") | (on("fmszexp") ? 4u : 0u) | 0x80000000u;
  const unsigned splashes = mask("spid", "spvel", "spage") | (on("spszexp") ? 4u : 0u) | 0x80000000u;
  // Unlike foam and splashes, liquid gets its top bit from a switch. Step 55 later tests the
  // 0x20000 bit of this mask, so the "Liquid" token and that bit must stay as they are.
  const unsigned liquid = mask("lqid", "lqvel", "lqage") | (on("lqrgb") ? 0x10u : 0u) |
                          (on("lqvisc") ? 0x20000u : 0u) | (on("lqprt") ? 0x80000000u : 0u);
  const unsigned wetMap = on("exportwmap") ? 0x80000005u : 0u;
  const KyxString text = KYXUtils::formatString("Liquid %08x Foam %08x Splashes %08x Mist %08x WetMap %08x",
                                                liquid, foam, splashes, splashes, wetMap);
  sim.setString("prt_expmask", 0, text.c_str(), 0);
}

// The new value is the product of both parameters, but at least the old value squared, with that
// floor capped at 0.01. With 0.5 and a viscosity of 0.1 the floor is 0.01 and the product 0.05, so
// 0.05 is stored.
void wetnessFromViscosity(SimComponentMax& sim) {
  const float b = sim.getFloat("wetdyn", 0, 0), c = sim.getFloat("lqvisc", 0, 0);
  sim.setFloat("wetdyn", 0, std::max(std::min(b * b, 0.01f), c * b), 0);
}

// Works on the value step 54 has left and on the mask text step 25 has written. With both inputs
// at 0.01 and the viscosity bit off, the first term is sqrt(0.0001) * 10 = 0.1 and the second
// 0.01, so 0.1 is stored. The result does not exceed 1.
void wetnessFromExportedViscosity(SimComponentMax& sim) {
  float b = sim.getFloat("wetdyn", 0, 0), c = sim.getFloat("lqvisc", 0, 0);
  const int m = getIntAfterToken(sim.getString("prt_expmask", 0, 0), "Liquid");
  if (m & 0x20000) {
    // Step 54 stored a product with the viscosity, so dividing by it and multiplying by 0.5
    // restates that product for a viscosity of 0.5. For a viscosity near 0 the division is
    // avoided, and the root undoes the square that step 54 stored instead.
    b = clampTo(c > 1e-6f ? b * 0.5f / c : std::sqrt(b), 0.0f, 1.0f);
    c = 0.5f;
  }
  const float wet = std::max(std::min(std::max(std::sqrt(c * b) * 10.0f, 0.0f), 1.0f),
                             std::min(std::sqrt(b) * b * 10.0f, 0.01f));
  sim.setFloat("wetdyn", 0, wet, 0);
}

}  // namespace

float mapperInfluence(float strength) {
  // A strength of 1 would make it infinite and a negative one not a number: both end inside the
  // parameter's range, the first at its top (where strengths just below 1 go), the second (with every other
  // negative result) at 0.
  if (strength == 1.0f) return kMaxMapperInfluence;
  // Strength 0 has a logarithm of minus infinity and so gives 0. Strength 0.999999 would give
  // about 2000000 and is cut to the maximum.
  return clampTo(-2.0f / std::log(strength), 0.0f, kMaxMapperInfluence);
}

KyxString completeOldCachePath(const KyxString& path) {
  // Empty paths and paths with macros are answered with an empty string, which callers take as
  // "leave it alone".
  if (path.length() == 0 || std::strstr(path.c_str(), "$(")) return KyxString();
  for (const char* extension : {".ekv", ".f3d", ".vdb"}) {
    // Any file of the sequence will do: the one nearest frame 0.
    KestrixEnum::EnumFiles files(0, 0);
    // For "cache/fire" the first search is for "cache/fire#.ekv". The first extension that leads
    // to a sequence wins, so the order of the list is a priority.
    const KyxString pattern = path + "#" + extension;
    if (files.enumerate(pattern.c_str(), KestrixEnum::EnumFiles::kAllFiles) &&
        files.resultName.length() > 0) {
      // The search returns the file of one frame, which is turned back into a path for the
      // sequence. If that fails, the next extension is tried.
      KyxString sequence = findSequenceFramePath(files.resultName.c_str());
      if (sequence.length() > 0) return sequence;
    }
  }
  return KyxString();
}

// Handles one version step per call, and versions without a case need no change. The order matters
// because later steps read what earlier ones wrote: 6 builds on 5, 42 on 37, and 55 on 25 and 54.
// Most steps are not repeatable, since they rescale a value in place.
void SimComponentMax::upgradeParams(int version, BaseObjMax* object, KestrixRendComponentInterface* rend) {
  switch (version) {
    case 2:
      makeRelative(*this, "fsizevar", "fsize");
      makeRelative(*this, "spsizevar", "spsize");
      setFloat("lqsharpness", 0, 1.0f, 0);
      mapInitialStates(*this);
      break;
    case 3:
      setInt("strongsurf", 0, 0, 0);
      break;
    case 5:
      moveIncludeExclude(*this, rend ? rend->getParams() : nullptr);
      break;
    case 6:
      includeEmitters(*this, object);
      break;
    case 8:
      completeCachePaths(*this);
      break;
    case 9:
      particleSystemsNotSolid();
      break;
    case 11:
      splitReflectionType(*this);
      break;
    case 14:
      wholeStepsPerFrame(*this);
      break;
    case 25:
      exportMask(*this);
      break;
    case 31:
      // The threshold is multiplied by the cell size, so 2 with cells of 0.5 becomes 1. Other
      // simulations keep their number.
      if (getInt("liquid", 0, 0) && getInt("advtype", 0, 0) != 4)
        setFloat("fbthres", 0, getFloat("fbthres", 0, 0) * getFloat("cellsz", 0, 0), 0);
      break;
    case 37:
      setFloat("spacewarpmult", 0, 3840.0f, 0);
      setFloat("spacewarpvelmult", 0, 1.0f / 4800.0f, 0);
      break;
    case 38:
      // Mode 1 is replaced by mode 3, and other modes stay.
      if (getInt("advtype", 0, 0) == 1) setInt("advtype", 0, 3, 0);
      break;
    case 40:
      // A frame other than 0 was set explicitly, so the timeline must not override it. With 0 the
      // timeline switch keeps its value.
      if (getInt("startframe", 0, 0) != 0) setInt("start_from_timeline", 0, 0, 0);
      if (getInt("stopframe", 0, 0) != 0) setInt("stop_from_timeline", 0, 0, 0);
      break;
    case 42:
      // Rescales the multipliers in place. The values set by step 37 come out as 3840 / 480 = 8
      // and 4800 / 4800 = 1.
      setFloat("spacewarpmult", 0, getFloat("spacewarpmult", 0, 0) * (1.0f / 480.0f), 0);
      setFloat("spacewarpvelmult", 0, getFloat("spacewarpvelmult", 0, 0) * 4800.0f, 0);
      break;
    case 46:
      // The value is limited before the root because a negative one would give NaN. For example
      // 0.25 becomes 0.5.
      setFloat("wetdyn", 0, std::sqrt(clampTo(getFloat("wetdyn", 0, 0), 0.0f, 1000.0f)), 0);
      break;
    case 54:
      wetnessFromViscosity(*this);
      break;
    case 55:
      wetnessFromExportedViscosity(*this);
      break;
    default:
      break;
  }
}
