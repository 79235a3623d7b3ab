// The distance-measurer helper of the host objects (three per simulator, one per render component): it
// remembers which node's mesh, valid over which time interval and under which transform, its measurer holds,
// so that the mesh is handed over again only when one of them changes.
//
// Only the remembered state and its reset live here; handing a node's mesh to the measurer belongs to the
// host side.
#pragma once

#include <climits>
#include <cstdint>

#include "kyxutils/DistanceMeasurerHelperBase.h"

class INode;

namespace KYXUtils {

class DistanceMeasurerHelperMax : public DistanceMeasurerHelperBase {
 public:
  // The host's earliest time: an interval from it to itself holds no time.
  static constexpr int32_t kNeverTime = INT_MIN;

  DistanceMeasurerHelperMax() { reset(); }

  // An empty validity interval, no node and a zero transform: the next hand-over rebuilds the mesh.
  void reset() override;

  int32_t validStart;
  int32_t validEnd;
  INode* node;
  // Rows of the 3 x 4 transform the mesh was handed over with.
  float transform[4][3];
};

}  // namespace KYXUtils
