// The entry points of the distance-measurer library; nothing else is exported.
#include <atomic>
#include <new>

#include "companions/TriangleMeshMeasurer.h"
#include "kyxutils/DistanceMeasurer.h"

#define KYX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::atomic<int> initCount{0};

}  // namespace

KYX_EXPORT MeshDistanceMeasurer* createMeshDistanceMeasurer() {
  return new (std::nothrow) TriangleMeshMeasurer();
}

KYX_EXPORT void destroyMeshDistanceMeasurer(MeshDistanceMeasurer* measurer) {
  delete static_cast<TriangleMeshMeasurer*>(measurer);
}

// The measurers need no process-wide set-up; the calls are counted for the host's tests.
KYX_EXPORT void initDistanceMeasurer() {
  initCount.fetch_add(1);
}

KYX_EXPORT void uninitDistanceMeasurer() {
  initCount.fetch_sub(1);
}

KYX_EXPORT int distanceMeasurerInitCount() {
  return initCount.load();
}
