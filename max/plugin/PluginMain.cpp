// The library's entry points for the host: what it is, its classes, the SDK version it was built for, and
// its process entry.
#include "max/descriptors/ClassRegistry.h"
#include "platform/host/ClassDesc.h"

#define KYX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The host SDK's version word of 3ds Max 2022.
constexpr ULONG kHostSdkVersion = 0x5DC03C00;

}  // namespace

KYX_EXPORT const MCHAR* LibDescription() {
  return u"RedodarEV";
}

KYX_EXPORT int LibNumberClasses() {
  return classDescriptorCount();
}

KYX_EXPORT ClassDesc* LibClassDesc(int i) {
  return classDescriptorAt(i);
}

KYX_EXPORT ULONG LibVersion() {
  return kHostSdkVersion;
}

// The host must not defer loading the library.
KYX_EXPORT ULONG CanAutoDefer() {
  return 0;
}

// Attach (1) and detach (0) bring the library's services up and down once they exist; every reason
// succeeds.
KYX_EXPORT BOOL DllMain(HINSTANCE module, DWORD reason, void* reserved) {
  (void)module, (void)reason, (void)reserved;
  return TRUE;
}
