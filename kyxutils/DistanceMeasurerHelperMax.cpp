/*
 * Gives the constructor and later resets one common empty state for the remembered mesh.
 */
#include "kyxutils/DistanceMeasurerHelperMax.h"

namespace KYXUtils {

void DistanceMeasurerHelperMax::reset() {
  validStart = kNeverTime;
  validEnd = kNeverTime;
  node = nullptr;
  for (auto& row : transform) row[0] = row[1] = row[2] = 0.0f;
}

}  // namespace KYXUtils
