// Stage 9 in fire/smoke mode, one cell: fuel burns into smoke and heat, hot gas cools by radiation towards
// the ambient 1.0, and the volume changes of both, with the expansion of gas rising into lower pressure,
// go into the discharge the conservation solve asks for. Cells do not interact, so the stage needs no
// barrier inside its loop.
#include <algorithm>
#include <cmath>

#include "sim/grid/FluidCoreGrid.h"

namespace {

constexpr int kSmoke = 2;
constexpr int kFuel = 10;
// 1 / 300^3: the inverse cube of the ambient temperature in kelvin.
constexpr float kInvAmbientCube = 3.7037037e-8f;

}  // namespace

void FluidCoreGrid::burnAndCoolCell(const GridVoxelRef& cell, float dt, float expansionRate,
                                    float coolingRate, float invDt, bool noSources) {
  BaseGrid3D& g = *cell.grid;
  const int64_t i = cell.index;
  const BaseVoxel& voxel = g.voxels.data[i];
  if (isSolid(voxel.flags)) return;
  float& t = g.floatA.data[i];
  float& discharge = g.floatB.data[i];
  const uint32_t f = loadFlags();

  float* smoke = channels[kSmoke].count > i ? channels[kSmoke].data : nullptr;
  float* fuel = channels[kFuel].count > i ? channels[kFuel].data : nullptr;
  if (!noSources && smoke != nullptr && fuel != nullptr && (f & kBurning)) {
    const float fv = fuel[i];
    float room = 1.0f - fv - smoke[i];
    if (room > 0.0f && fv > 0.0f && t > params.ignitionTemperature) {
      room = std::min(room, 1.0f);
      const float threshold = params.smokeThreshold;
      float p = std::max(std::min(fv - threshold * room, room) * (threshold + 1.0f), 0.0f);
      p = p * dt * 30.0f * params.smokeAmount;
      smoke[i] += 2.0f * p;
      const float b = std::min(fv, room) * dt * 30.0f;
      fuel[i] = std::max(fv - b * params.fuelDepletion, 0.0f);
      const float heat = b * params.burningEnergy;
      // A cell at absolute zero (an ignition setting at or below 0) has no volume to expand relative to:
      // it takes the heat but asks for no divergence rather than an infinite one.
      const float q = t > 0.0f ? heat / t : 0.0f;
      t += heat;
      discharge += q * params.burningPropagation * 12.0f;
    }
  }

  if ((f & kCooling) && t > 1.0f && coolingRate >= 0.0f) {
    const float T = t * kTemperatureScale;
    const float x = T * T * T;
    const float y = x * T;
    const float e = kInvAmbientCube - 1.0f / x;
    const float r = std::exp(-coolingRate * (y - 1.0f) / (y * e));
    float cooled = std::pow((1.0f - r) * e + 1.0f / x, -1.0f / 3.0f);
    // Rounding must not let radiation push a cell past either end of its way to ambient.
    cooled = std::clamp(cooled, kTemperatureScale, T);
    if (!noSources) discharge += (cooled / kTemperatureScale / t - 1.0f) * invDt;
    t = cooled * 0.0033333334f;
    if (t < 1.0f) t = 1.0f;
  }

  if (!noSources && params.pressureDecay != 0.0f)
    discharge += (std::exp(expansionRate * voxel.vz) - 1.0f) * invDt;
}
