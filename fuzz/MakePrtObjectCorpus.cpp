// Writes the seed files of the PRT reader object's fuzz target with the PRT export: particles with every
// channel the export writes, ids that particles share, positions only, no particles, and 70,000 particles of
// distinct ids, so that the reader's id map grows past 2^16 keys. Usage: make_prt_object_corpus <folder>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cache/PrtIO.h"
#include "sim/core/frame/IKyxCache.h"

namespace {

// Particles on a helix; ids step by `idStep` and repeat after `idCycle` particles (0: never).
class SeedSystem : public IKyxCacheParticleSystem {
 public:
  SeedSystem(int count, int64_t idStep, int idCycle) : count(count), idStep(idStep), idCycle(idCycle) {}
  const char* getName() override { return "Seed"; }
  int getCount() override { return count; }
  int getParticleValue(int index, int channel, void* destination) override {
    if (index < 0 || index >= count) return 0;
    float* f = static_cast<float*>(destination);
    const float t = float(index) * 0.01f;
    switch (channel) {
      case 0:
        f[0] = float(index % 40) * 0.25f;
        f[1] = float(index / 40 % 40) * 0.25f;
        f[2] = t;
        return 1;
      case 1:
        f[0] = 1.0f;
        f[1] = -0.5f;
        f[2] = 0.25f;
        return 1;
      case 2:
        f[0] = 0.5f + float(index % 3) * 0.25f;
        return 1;
      case 3:
        f[0] = float(index % 50) * 0.04f;
        return 1;
      case 4:
        f[0] = 1.0f;
        f[1] = float(index % 2);
        f[2] = 0.5f;
        return 1;
      case 10: {
        const int64_t id = (idCycle > 0 ? index % idCycle : index) * idStep;
        std::memcpy(destination, &id, 8);
        return 1;
      }
      default:
        return 0;
    }
  }
  bool hasChannel(int channel) override { return channel <= 4 || channel == 10; }
  int getChannelElementSize(int channel) override {
    return channel == 10 ? 8 : (channel == 0 || channel == 1 || channel == 4) ? 12 : 4;
  }
  int findParticleById(int64_t) override { return -1; }
  int getChannelDataType(int) override { return 0; }
  int getChannelComponents(int channel) override {
    return (channel == 0 || channel == 1 || channel == 4) ? 3 : 1;
  }

  int count;
  int64_t idStep;
  int idCycle;
};

bool writeSeed(const std::string& folder, const char* name, SeedSystem system,
               const std::vector<int32_t>& ids) {
  KYXUtils::KyxArray<int32_t> list;
  for (int32_t id : ids) list.append(id);
  const float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  uint8_t errors[18] = {};
  const std::string path = folder + "/" + name + ".prt";
  return PrtIO::exportPRT(path.c_str(), &system, list, identity, errors);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  PrtIO::initInterleaveJob();
  const bool ok = writeSeed(folder, "every_channel", SeedSystem(200, 3, 0), {0, 1, 2, 3, 4, 10}) &&
                  writeSeed(folder, "shared_ids", SeedSystem(120, 1, 7), {10, 0, 3}) &&
                  writeSeed(folder, "positions", SeedSystem(16, 1, 0), {0}) &&
                  writeSeed(folder, "no_particles", SeedSystem(0, 1, 0), {0, 10}) &&
                  writeSeed(folder, "ids_past_65536", SeedSystem(70000, 1, 0), {10});
  PrtIO::releaseInterleaveJob();
  if (!ok) fprintf(stderr, "a seed could not be written\n");
  return ok ? 0 : 1;
}
