// Parameter-block reads, writes and name look-ups on a block as large as the simulator's. The host calls them
// on its main thread only, so there is no multi-threaded figure.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "platform/host/ClassDesc2.h"
#include "platform/host/IParamBlock2.h"

namespace {

// Fills a descriptor with 400 parameters, int at even ids and float at odd ones, creates a block
// from it and hangs that block on an owner object. Both benchmarks build this set-up before their
// loop, so only the work on the last entry is timed. One writes and reads its value through the
// owner's reference, the other looks its name up in the descriptor.
constexpr int kParams = 400;

class Owner : public ReferenceTarget {
 public:
  IParamBlock2* block = nullptr;
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int) override { return block; }
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) override {
    return REF_SUCCEED;
  }

 protected:
  // The cast is unchecked, so whatever is set as this object's one reference must be a parameter
  // block or null.
  void SetReference(int, RefTargetHandle r) override { block = static_cast<IParamBlock2*>(r); }
};

struct Block {
  ParamBlockDesc2 desc{0x1235, u"Sim PB", 0, nullptr, P_AUTO_CONSTRUCT, 1};
  std::vector<std::u16string> names;
  Owner* owner = new Owner;
  Block() {
    for (int i = 0; i < kParams; ++i) {
      std::string n = "param" + std::to_string(i);
      names.emplace_back(n.begin(), n.end());
      desc.AddParam(static_cast<ParamID>(i), names.back().c_str(), i % 2 ? TYPE_FLOAT : TYPE_INT, 0)
          .Default(i);
    }
    owner->ReplaceReference(0, CreateParameterBlock2(&desc, owner));
  }
  ~Block() { owner->DeleteMe(); }
};

void BM_SetAndGetLastParameter(benchmark::State& state) {
  Block b;
  // The last id is 399, which is odd and so was added as TYPE_FLOAT; an even kParams keeps it
  // matching the float write and GetFloat below.
  ParamID id = kParams - 1;
  float v = 0.0f;
  for (auto _ : state) {
    b.owner->block->SetValue(id, 0, v);
    v += 1.0f;
    benchmark::DoNotOptimize(b.owner->block->GetFloat(id));
  }
}
BENCHMARK(BM_SetAndGetLastParameter);

void BM_NameToIndexOfLastParameter(benchmark::State& state) {
  Block b;
  const MCHAR* name = b.names.back().c_str();
  for (auto _ : state) benchmark::DoNotOptimize(b.desc.NameToIndex(name));
}
BENCHMARK(BM_NameToIndexOfLastParameter);

}  // namespace
