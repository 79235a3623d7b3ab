// The part of the host objects' distance-measurer helpers that the product layer handles: making the
// helper's measurer and bringing it into its empty, initialised state.
#pragma once

#include "kyxutils/DistanceMeasurer.h"

namespace KYXUtils {

class DistanceMeasurerHelperBase {
 public:
  // Forgets what the helper knows of the mesh its measurer holds.
  virtual void reset() = 0;
  virtual ~DistanceMeasurerHelperBase() = default;

  // measurer is the owner's measurer pointer. Creates the measurer when there is none (and returns when the
  // library is missing, leaving the pointer null and the helper untouched); the first time, empties it
  // (begin with no vertices and faces, then build) and marks the helper initialised; then resets the helper.
  void initMeasurer(MeshDistanceMeasurer** measurer);

  bool initialised = false;
};

}  // namespace KYXUtils
