// libFuzzer target: the input as a preset or parameter-log file, read the ways a user reads one: as a
// simulation preset and as a render preset into a fire simulator, as a log applied to the scene's nodes by
// their names, and by the bare line reader with every section taken. A refused file must say why.
//
// One simulator (node "Sim") serves every input: making and deleting one took most of an input's time. What
// an input can change is put back after it, and checked: the simulator's parameter blocks (stored values,
// table lengths, references and the transient values the blocks do not store), the node's transform and user
// properties, and the scene's atmospherics. A change that outlived its input would make the next input's run
// depend on it, so it ends the run.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gui/params/BaseParamLogger.h"
#include "max/render/Atmos.h"
#include "max/simulator/FireSimObjMax.h"
#include "max/simulator/ParamLogMax.h"
#include "max/simulator/SimObjMaxDescriptors.h"
#include "platform/host/ClassDirectory.h"
#include "platform/host/INode.h"
#include "platform/host/IParamBlock2.h"
#include "platform/host/Interface.h"
#include "platform/host/SaveLoad.h"

namespace {

// Takes every section and every value, so that the grammar is read to its end whatever the names say.
class TakeEverything : public KYXUtils::BaseParamLogger {
 public:
  bool beginSection(const KYXUtils::KyxString&, int) override { return true; }
  void setArraySize(const KYXUtils::KyxString&, int count) override {
    if (count < 0) std::abort();
  }
};

const std::string& inputPath() {
  static const std::string path = "/tmp/kyx-fuzz-preset-" + std::to_string(getpid()) + ".tpr";
  return path;
}

// Everything of the simulator and its node that reading a file may change.
struct SimState {
  std::vector<std::vector<uint8_t>> stored;
  std::vector<std::vector<int>> counts;
  std::vector<std::vector<RefTargetHandle>> references;
  std::vector<std::vector<float>> transient;
  Matrix3 transform;
  MSTR userProps;
  int atmospherics = 0;

  bool operator==(const SimState& o) const {
    for (int row = 0; row < 4; ++row)
      if (!(transform.GetRow(row) == o.transform.GetRow(row))) return false;
    return stored == o.stored && counts == o.counts && references == o.references &&
           transient == o.transient && userProps == o.userProps && atmospherics == o.atmospherics;
  }
};

// Each transient parameter's values; the blocks hold transient floats only, anything else ends the run so
// that this list learns it.
std::vector<float> transientValues(IParamBlock2* block) {
  std::vector<float> values;
  ParamBlockDesc2* desc = block->GetDesc();
  for (int i = 0; i < desc->Count(); ++i) {
    const ParamDef& def = desc->GetParamDefByIndex(i);
    if (!(def.flags & P_TRANSIENT)) continue;
    if (base_type(def.type) != TYPE_FLOAT) std::abort();
    const int n = is_tab(def.type) ? block->Count(def.ID) : 1;
    for (int t = 0; t < n; ++t) values.push_back(block->GetFloat(def.ID, 0, t));
  }
  return values;
}

SimState stateOf(FireSimObjMax* sim, INode* node) {
  SimState state;
  for (int b = 0; b < sim->NumParamBlocks(); ++b) {
    IParamBlock2* block = sim->GetParamBlock(b);
    state.stored.emplace_back();
    state.counts.emplace_back();
    state.references.emplace_back();
    state.transient.emplace_back();
    if (!block || !block->GetDesc()) continue;
    ISave save;
    if (block->Save(&save) != IO_OK) std::abort();
    state.stored.back() = save.Bytes();
    ParamBlockDesc2* desc = block->GetDesc();
    for (int i = 0; i < desc->Count(); ++i) {
      const ParamDef& def = desc->GetParamDefByIndex(i);
      state.counts.back().push_back(is_tab(def.type) ? block->Count(def.ID) : 1);
    }
    const int references = block->NumRefs();
    for (int r = 0; r < references; ++r) state.references.back().push_back(block->GetReference(r));
    state.transient.back() = transientValues(block);
  }
  state.transform = node->GetNodeTM(0);
  node->GetUserPropBuffer(state.userProps);
  state.atmospherics = GetCOREInterface()->NumAtmospheric();
  return state;
}

// Puts back the node, the atmospherics and the blocks marked in blocks (every block when it is null).
void restoreState(FireSimObjMax* sim, INode* node, const SimState& state, const std::vector<bool>* blocks) {
  for (int b = 0; b < sim->NumParamBlocks(); ++b) {
    if (blocks && !(size_t(b) < blocks->size() && (*blocks)[size_t(b)])) continue;
    IParamBlock2* block = sim->GetParamBlock(b);
    if (!block || !block->GetDesc()) continue;
    ParamBlockDesc2* desc = block->GetDesc();
    for (int i = 0; i < desc->Count(); ++i) {
      const ParamDef& def = desc->GetParamDefByIndex(i);
      if (is_tab(def.type) && block->Count(def.ID) != state.counts[b][i])
        block->SetCount(def.ID, state.counts[b][i]);
    }
    ILoad load(state.stored[b]);
    if (block->Load(&load) != IO_OK) std::abort();
    const auto& references = state.references[b];
    // Each count of the references walks the block's parameters, so it is taken once.
    const int count = std::min(block->NumRefs(), int(references.size()));
    for (int r = 0; r < count; ++r)
      if (block->GetReference(r) != references[r]) block->ReplaceReference(r, references[r], FALSE);
    size_t v = 0;
    for (int i = 0; i < desc->Count(); ++i) {
      const ParamDef& def = desc->GetParamDefByIndex(i);
      if (!(def.flags & P_TRANSIENT)) continue;
      const int n = is_tab(def.type) ? block->Count(def.ID) : 1;
      for (int t = 0; t < n && v < state.transient[b].size(); ++t, ++v)
        block->SetValue(def.ID, 0, state.transient[b][v], t);
    }
  }
  node->SetNodeTM(0, state.transform);
  node->SetUserPropBuffer(state.userProps);
  Interface* ip = GetCOREInterface();
  while (ip->NumAtmospheric() > state.atmospherics) {
    ReferenceTarget* effect = ip->GetAtmospheric(ip->NumAtmospheric() - 1);
    ip->DeleteAtmosphere(ip->NumAtmospheric() - 1);
    delete effect;
  }
}

// A dependent of the simulator's blocks that notes which of them announced anything: a block tells its
// dependents of every value and table length set, so a block that announced nothing was left as it was.
class BlockWatcher : public ReferenceMaker {
 public:
  void watch(FireSimObjMax* sim) {
    blocks.assign(size_t(sim->NumParamBlocks()), nullptr);
    changed.assign(blocks.size(), false);
    for (int b = 0; b < sim->NumParamBlocks(); ++b) ReplaceReference(b, sim->GetParamBlock(b), FALSE);
  }
  int NumRefs() override { return int(blocks.size()); }
  RefTargetHandle GetReference(int i) override {
    return i >= 0 && i < NumRefs() ? blocks[size_t(i)] : nullptr;
  }
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&, RefMessage, BOOL) override {
    ++announced;
    for (size_t b = 0; b < blocks.size(); ++b)
      if (blocks[b] == target) changed[b] = true;
    return REF_SUCCEED;
  }
  void forget() {
    announced = 0;
    changed.assign(blocks.size(), false);
  }

  int announced = 0;
  std::vector<bool> changed;

 protected:
  void SetReference(int i, RefTargetHandle target) override {
    if (i >= 0 && i < NumRefs()) blocks[size_t(i)] = target;
  }

 private:
  std::vector<RefTargetHandle> blocks;
};

struct Session {
  FireSimObjMax* sim = nullptr;
  INode* node = nullptr;
  SimState initial;
  BlockWatcher watcher;
  int inputs = 0;
};

// The simulator and its node in an emptied scene, made on the first input and kept to the end of the process,
// past the host's own objects.
Session& session() {
  static Session& s = *new Session;
  static const bool made = [] {
    ClassDirectory& dir = ClassDirectory::GetClassDirectory();
    for (ClassDesc* cd : std::vector<ClassDesc*>{getFireSimObjMaxDesc(), getLiquidSimObjMaxDesc(),
                                                 getMixedSimObjMaxDesc(), getAtmosDesc()})
      dir.AddClass(cd);
    HostTest::resetScene();
    s.sim = new FireSimObjMax(false);
    s.node = GetCOREInterface()->CreateObjectNode(s.sim, u"Sim");
    s.initial = stateOf(s.sim, s.node);
    s.watcher.watch(s.sim);
    return true;
  }();
  (void)made;
  return s;
}

void checkRead(CBaseComponent::ParamLogMax& logger, bool read) {
  if (!read && logger.errorText.length() == 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Session& s = session();
  const std::string& input = inputPath();
  FILE* f = fopen(input.c_str(), "wb");
  if (!f) return 0;
  const bool written = size == 0 || fwrite(data, 1, size, f) == size;
  fclose(f);
  if (!written) return 0;

  {
    CBaseComponent::ParamLogMax logger;
    checkRead(logger, logger.loadFromFile(input.c_str(), s.sim, "SIM_PRESET"));
  }
  {
    CBaseComponent::ParamLogMax logger;
    checkRead(logger, logger.loadFromFile(input.c_str(), s.sim, "REND_PRESET"));
  }
  {
    CBaseComponent::ParamLogMax logger;
    checkRead(logger, logger.loadFromFile(input.c_str(), nullptr, nullptr));
  }
  {
    TakeEverything logger;
    if (!logger.readFile(input.c_str()) && logger.errorText.length() == 0) std::abort();
  }
  // Most inputs are refused before they change anything, and their blocks announced nothing; every 64th
  // input is compared whole all the same, so that a change no block announced is found too. Putting back
  // what is already as it was changes nothing, so an input that may have changed something has the node,
  // the atmospherics and the blocks that announced a change put back at once, and is compared after; only
  // when that finds another change is everything put back.
  Interface* ip = GetCOREInterface();
  MSTR userProps;
  s.node->GetUserPropBuffer(userProps);
  Matrix3 transform = s.node->GetNodeTM(0);
  bool same = ++s.inputs % 64 != 0 && s.watcher.announced == 0 && userProps == s.initial.userProps &&
              ip->NumAtmospheric() == s.initial.atmospherics;
  for (int row = 0; row < 4 && same; ++row) same = transform.GetRow(row) == s.initial.transform.GetRow(row);
  if (!same) {
    restoreState(s.sim, s.node, s.initial, &s.watcher.changed);
    if (!(stateOf(s.sim, s.node) == s.initial)) {
      restoreState(s.sim, s.node, s.initial, nullptr);
      if (!(stateOf(s.sim, s.node) == s.initial)) std::abort();
    }
  }
  s.watcher.forget();
  unlink(input.c_str());
  return 0;
}
