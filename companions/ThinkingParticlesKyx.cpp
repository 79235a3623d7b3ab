// The project's own thinkingParticles companion library, behind the five names the plug-in's bridge binds.
// The host it runs in offers only a double of thinkingParticles, so its three operator classes make no
// objects and are not offered for creation; it keeps the frame loader it is handed and records every call, so
// that a test can read what the bridge did (thinkingParticlesKyxCalls). Whether it finds the installed
// thinkingParticles supported is what the environment variable KYX_TP_VERSION_SUPPORTED says: "0" no,
// anything else or unset yes.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/host/ClassDesc.h"
#include "platform/host/Notify.h"

#define KYX_EXPORT extern "C" __attribute__((visibility("default")))

class BasicFrameLoader;

namespace {

std::string& tpCompanionLog() {
  static std::string log;
  return log;
}

void tpCompanionRecord(const char* name, long long value = 0) {
  char line[128];
  snprintf(line, sizeof line, "%s %lld\n", name, value);
  tpCompanionLog() += line;
}

BasicFrameLoader* tpCompanionLoader = nullptr;

class TPOperatorDesc : public ClassDesc {
 public:
  TPOperatorDesc(const MCHAR* name, ULONG id) : name(name), id(id) {}
  int IsPublic() override { return 0; }
  void* Create(BOOL) override { return nullptr; }
  const MCHAR* ClassName() override { return name; }
  SClass_ID SuperClassID() override { return HELPER_CLASS_ID; }
  Class_ID ClassID() override { return Class_ID(id, 0x5450ca11); }
  const MCHAR* Category() override { return u"Kestrix thinkingParticles"; }

 private:
  const MCHAR* name;
  ULONG id;
};

TPOperatorDesc tpSourceOperator(u"KestrixTPSource", 0x5450c001);
TPOperatorDesc tpForceOperator(u"KestrixTPForce", 0x5450c002);
TPOperatorDesc tpTestOperator(u"KestrixTPTest", 0x5450c003);

}  // namespace

KYX_EXPORT void getTPOperatorsClassDesc(ClassDesc** first, ClassDesc** second, ClassDesc** third) {
  tpCompanionRecord("getTPOperatorsClassDesc");
  if (first) *first = &tpSourceOperator;
  if (second) *second = &tpForceOperator;
  if (third) *third = &tpTestOperator;
}

KYX_EXPORT void registerTPOperators() {
  tpCompanionRecord("registerTPOperators");
}

KYX_EXPORT void setFrameLoader(BasicFrameLoader* loader) {
  tpCompanionLoader = loader;
  tpCompanionRecord("setFrameLoader", loader ? 1 : 0);
}

KYX_EXPORT bool isTPVersionSupported() {
  const char* answer = std::getenv("KYX_TP_VERSION_SUPPORTED");
  const bool supported = !(answer && std::string(answer) == "0");
  tpCompanionRecord("isTPVersionSupported", supported ? 1 : 0);
  return supported;
}

KYX_EXPORT void releaseCachedFrames(void* param, NotifyInfo* info) {
  (void)param;
  tpCompanionRecord("releaseCachedFrames", info ? info->intcode : -1);
}

KYX_EXPORT const char* thinkingParticlesKyxCalls() {
  return tpCompanionLog().c_str();
}

KYX_EXPORT void thinkingParticlesKyxClear() {
  tpCompanionLog().clear();
}
