// The Field3D cache library, "field3dio_kyx.dll" (here libfield3dio_kyx.so). Field3D is not available on this
// platform, so the library offers its entries but answers that it cannot initialise: the plug-in then treats
// Field3D as not ready and every .f3d path answers that the library is not ready.
#include <cstdint>

#define KYX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Initialize's answer: the Field3D library is missing.
constexpr int kNoField3D = 1;
// ImportFrameF3D's answer: the file could not be read.
constexpr int kReadFailed = 6;

}  // namespace

KYX_EXPORT int Initialize() { return kNoField3D; }

KYX_EXPORT int ImportFrameF3D(const char* /*path*/, void* /*frame*/, uint8_t /*headerOnly*/, const void* /*mappings*/,
                              int /*mappingCount*/) {
  return kReadFailed;
}

KYX_EXPORT void GetAvailableChannels(const char* /*path*/, void* /*out*/) {}
