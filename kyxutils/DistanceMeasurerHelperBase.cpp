/*
 * Creates the owner's measurer when it is missing, runs it once through an empty begin and build,
 * then clears the helper's memory of a mesh.
 */
#include "kyxutils/DistanceMeasurerHelperBase.h"

#include "kyxutils/MeshDistanceMeasurerDll.h"

namespace KYXUtils {

void DistanceMeasurerHelperBase::initMeasurer(MeshDistanceMeasurer** measurer) {
  if (*measurer == nullptr) {
    *measurer = MeshDistanceMeasurerDll::create();
    if (*measurer == nullptr) return;
  }
  if (!initialised) {
    (*measurer)->begin(0, 0);
    (*measurer)->build();
    initialised = true;
  }
  reset();
}

}  // namespace KYXUtils
