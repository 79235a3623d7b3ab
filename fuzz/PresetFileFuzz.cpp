// libFuzzer target: the input as a preset or parameter-log file, read the ways a user reads one: as a
// simulation preset and as a render preset into a fire simulator, as a log applied to the scene's nodes by
// their names, and by the bare line reader with every section taken. Every input meets a fresh simulator
// (node "Sim") in an emptied scene. A refused file must say why.
#include <unistd.h>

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
#include "platform/host/Interface.h"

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

void emptyScene() {
  Interface* ip = GetCOREInterface();
  while (ip->NumAtmospheric() > 0) {
    ReferenceTarget* effect = ip->GetAtmospheric(0);
    ip->DeleteAtmosphere(0);
    delete effect;
  }
  HostTest::resetScene();
}

void checkRead(CBaseComponent::ParamLogMax& logger, bool read) {
  if (!read && logger.errorText.length() == 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = [] {
    ClassDirectory& dir = ClassDirectory::GetClassDirectory();
    for (ClassDesc* cd : std::vector<ClassDesc*>{getFireSimObjMaxDesc(), getLiquidSimObjMaxDesc(),
                                                 getMixedSimObjMaxDesc(), getAtmosDesc()})
      dir.AddClass(cd);
    return true;
  }();
  (void)registered;
  const std::string& input = inputPath();
  FILE* f = fopen(input.c_str(), "wb");
  if (!f) return 0;
  const bool written = size == 0 || fwrite(data, 1, size, f) == size;
  fclose(f);
  if (!written) return 0;

  auto* sim = new FireSimObjMax(false);
  GetCOREInterface()->CreateObjectNode(sim, u"Sim");
  {
    CBaseComponent::ParamLogMax logger;
    checkRead(logger, logger.loadFromFile(input.c_str(), sim, "SIM_PRESET"));
  }
  {
    CBaseComponent::ParamLogMax logger;
    checkRead(logger, logger.loadFromFile(input.c_str(), sim, "REND_PRESET"));
  }
  {
    CBaseComponent::ParamLogMax logger;
    checkRead(logger, logger.loadFromFile(input.c_str(), nullptr, nullptr));
  }
  {
    TakeEverything logger;
    if (!logger.readFile(input.c_str()) && logger.errorText.length() == 0) std::abort();
  }
  emptyScene();
  unlink(input.c_str());
  return 0;
}
