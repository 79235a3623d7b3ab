/*
 * Maps the string ids of the simulation parameters to their texts by position in one table.
 */
#include "max/simulator/SimParamStrings.h"

namespace {

// The order must follow the ids: IDS_BOUND_OPEN + 4 gives "Wrap". The assertion below checks the
// number of texts, not their order.
constexpr const MCHAR* kTexts[] = {
    u"Open",
    u"Jammed (-)",
    u"Jammed (+)",
    u"Jammed Both",
    u"Wrap",
    u"When Adaptive",
    u"Solid Voxels",
    u"Symmetric Divergence",
    u"Divergence Smoothing",
    u"Vorticity",
    u"Vorticity Smoothing",
    u"Velocity Steps",
    u"Injectors",
    u"Liquid Surface",
    u"Solid Geometry Type",
    u"Hydrostatic Pressure",
    u"Voxelization Problems",
    u"Direct Symmetric",
    u"Direct Smooth",
    u"Buffered",
    u"PCG Symmetric",
    u"Back-Tracing (Classic)",
    u"Forward Transport",
    u"Multi-Pass",
    u"FLIP (Particle-Based)",
    u"Wavelet Fast",
    u"Wavelet Turbulence",
    u"General Purpose",
    u"Slow-Down",
    u"UVW/Wavelet/Velocity",
    u"Wavelet/Velocity",
    u"UVW/Wavelet",
    u"Wavelet",
    u"Circumscribed",
    u"Centre",
    u"Inscribed",
};
static_assert(sizeof(kTexts) / sizeof(kTexts[0]) == IDS_SIM_PARAM_LAST - IDS_BOUND_OPEN,
              "one text per string id");

}  // namespace

const MCHAR* getSimParamString(StringResID id) {
  // The last id is exclusive. Ids outside the range get an empty text, which the descriptor's
  // GetRsrcString takes as a sign to ask the next table.
  if (id < IDS_BOUND_OPEN || id >= IDS_SIM_PARAM_LAST) return u"";
  return kTexts[id - IDS_BOUND_OPEN];
}
