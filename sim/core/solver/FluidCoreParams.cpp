#include "sim/core/solver/FluidCoreParams.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <type_traits>

#include "kyxutils/Log.h"

static_assert(std::is_standard_layout_v<FluidCoreParams> && std::is_trivially_copyable_v<FluidCoreParams>,
              "the block is zeroed and addressed by field offsets");

namespace {

enum class Kind { kInt, kInt64, kFloat, kBool };

enum class Conversion {
  kNone,
  // Clamped to 1 .. 2000.
  kStepsPerFrame,
  kClamp01,
  // Scene units to cells: times gridScale.
  kTimesGridScale,
  // Per cent to fraction.
  kTimesHundredth,
  kDividedBy300,
  // 1 / (value + 1).
  kShrinkFactor,
  // setScale's refresh.
  kCellSize,
};

struct KeyField {
  const char* key;
  size_t offset;
  Kind kind;
  Conversion conversion;
};

#define KYX_FIELD(key, field, kind, conversion) \
  { key, offsetof(FluidCoreParams, field), Kind::kind, Conversion::conversion }

// The parameters whose conversion needs nothing beyond the value and the block itself. Settings made of
// several parameters or of host values (the cell size in metres, the frame duration, gravity, the reflection
// option, the initial fill and the expansion limits) are computed by the parameter setters.
const KeyField kKeys[] = {
    KYX_FIELD("cellsz", gridScale, kFloat, kCellSize),
    KYX_FIELD("strongsurf", strongSurface, kInt, kNone),
    KYX_FIELD("refltype", reflectionType, kInt, kNone),
    KYX_FIELD("reflprec", reflectionPrecision, kInt, kNone),
    KYX_FIELD("spf", stepsPerFrame, kInt, kStepsPerFrame),
    KYX_FIELD("velvort", velocityVorticity, kInt, kNone),
    KYX_FIELD("vorticity", vorticity, kFloat, kNone),
    KYX_FIELD("vorticitySurfSm", surfaceVorticitySmoke, kFloat, kNone),
    KYX_FIELD("vorticitySurfT", surfaceVorticityTemperature, kFloat, kNone),
    KYX_FIELD("vorticity_low", lowVorticity, kFloat, kClamp01),
    KYX_FIELD("pressdec", pressureDecay, kFloat, kNone),
    KYX_FIELD("adaptive", adaptive, kInt, kNone),
    KYX_FIELD("grid_treshold", adaptiveThreshold, kFloat, kNone),
    KYX_FIELD("cooling", cooling, kFloat, kNone),
    KYX_FIELD("smoke_bcy", smokeBuoyancy, kFloat, kNone),
    KYX_FIELD("fuel_bcy", fuelBuoyancy, kFloat, kNone),
    KYX_FIELD("fl_energy", burningEnergy, kFloat, kNone),
    KYX_FIELD("fl_propg", burningPropagation, kFloat, kNone),
    KYX_FIELD("fl_ignition", ignitionTemperature, kFloat, kDividedBy300),
    KYX_FIELD("fl_fueldepletion", fuelDepletion, kFloat, kNone),
    KYX_FIELD("fl_smokeamount", smokeAmount, kFloat, kNone),
    KYX_FIELD("fl_smokethres", smokeThreshold, kFloat, kNone),
    KYX_FIELD("liquid", liquid, kInt, kNone),
    KYX_FIELD("lqsteps", liquidSteps, kInt, kNone),
    KYX_FIELD("lqad", liquidAdvection, kInt, kNone),
    KYX_FIELD("lqsharpness", sharpness, kFloat, kNone),
    KYX_FIELD("lqsurft", surfaceTension, kFloat, kNone),
    KYX_FIELD("lqstdropbreak", dropletBreak, kFloat, kNone),
    KYX_FIELD("lqstdroprad", dropletRadius, kFloat, kNone),
    KYX_FIELD("dsurf", surfaceDensity, kFloat, kNone),
    KYX_FIELD("lqdens", liquidDensity, kFloat, kNone),
    KYX_FIELD("advtype", advectionType, kInt, kNone),
    KYX_FIELD("limitby", memoryLimitKind, kInt, kNone),
    KYX_FIELD("limit", memoryLimit, kInt64, kNone),
    KYX_FIELD("rand", randomness, kFloat, kNone),
    KYX_FIELD("rndfrq", randomFrequency, kFloat, kNone),
    KYX_FIELD("zmr", zeroMassRange, kInt, kNone),
    KYX_FIELD("lqvisc", viscosity, kFloat, kNone),
    KYX_FIELD("fbirth", foamBirth, kFloat, kNone),
    KYX_FIELD("fbthres", foamBirthThreshold, kFloat, kTimesGridScale),
    KYX_FIELD("usefbconfgeom", foamBirthByGeometry, kBool, kNone),
    KYX_FIELD("fbconfgeomfade", foamGeometryFade, kFloat, kTimesGridScale),
    KYX_FIELD("fhlf", foamHalfLife, kFloat, kNone),
    KYX_FIELD("foutlife", foamOutsideLife, kFloat, kNone),
    KYX_FIELD("fsize", foamSize, kFloat, kTimesGridScale),
    KYX_FIELD("fsizevar", foamSizeVariation, kFloat, kNone),
    KYX_FIELD("fshrink", foamShrink, kFloat, kNone),
    KYX_FIELD("fszdstrb", foamSizeDistribution, kFloat, kNone),
    KYX_FIELD("fcycles", foamCycles, kInt, kNone),
    KYX_FIELD("frise", foamRise, kFloat, kTimesGridScale),
    KYX_FIELD("ffall", foamFall, kFloat, kTimesGridScale),
    KYX_FIELD("fsticky", foamStickiness, kFloat, kNone),
    KYX_FIELD("fstickydst", foamStickyDistance, kFloat, kTimesGridScale),
    KYX_FIELD("fptrn", foamPattern, kFloat, kNone),
    KYX_FIELD("fptrnsz", foamPatternSize, kFloat, kTimesGridScale),
    KYX_FIELD("hlvary", halfLifeVariation, kInt, kNone),
    KYX_FIELD("spbirth", splashBirth, kFloat, kNone),
    KYX_FIELD("spbthres", splashBirthThreshold, kFloat, kTimesHundredth),
    KYX_FIELD("usespbconfgeom", splashBirthByGeometry, kBool, kNone),
    KYX_FIELD("spbconfgeomfade", splashGeometryFade, kFloat, kTimesGridScale),
    KYX_FIELD("spsplit", splashSplit, kFloat, kNone),
    KYX_FIELD("spmistmult", splashToMist, kFloat, kNone),
    KYX_FIELD("usemistbconfgeom", mistBirthByGeometry, kBool, kNone),
    KYX_FIELD("mistbconfgeomfade", mistGeometryFade, kFloat, kTimesGridScale),
    KYX_FIELD("spsize", splashSize, kFloat, kTimesGridScale),
    KYX_FIELD("spsizevar", splashSizeVariation, kFloat, kNone),
    KYX_FIELD("spshrink", splashShrinkFactor, kFloat, kShrinkFactor),
    KYX_FIELD("spszdstrb", splashSizeDistribution, kFloat, kNone),
    KYX_FIELD("airfr", airFriction, kFloat, kNone),
    KYX_FIELD("sp2foam", splashToFoam, kFloat, kNone),
    KYX_FIELD("timeout", splashTimeout, kFloat, kNone),
    KYX_FIELD("spvmult", splashVelocityMultiplier, kFloat, kNone),
    KYX_FIELD("spvrand", splashVelocityRandomness, kFloat, kNone),
    KYX_FIELD("spstick", splashStickiness, kFloat, kNone),
    KYX_FIELD("spfohminage", foamOnSplashMinAge, kFloat, kNone),
    KYX_FIELD("affectlq", splashAffectsLiquid, kFloat, kNone),
    KYX_FIELD("fohdepth", foamDepth, kFloat, kNone),
    KYX_FIELD("spfreefall", splashFreeFall, kFloat, kNone),
    KYX_FIELD("mistdrag", mistDrag, kFloat, kNone),
    KYX_FIELD("mist2air", mistToAir, kFloat, kNone),
    KYX_FIELD("objvox", objectVoxelization, kInt, kNone),
    KYX_FIELD("inert_mul", inertiaMultiplier, kFloat, kNone),
    KYX_FIELD("adapt_margin", adaptiveMargin, kInt, kNone),
    KYX_FIELD("REYNOLDS", reynolds, kFloat, kNone),
    KYX_FIELD("nonnewt", nonNewtonian, kFloat, kNone),
    KYX_FIELD("smdiss", smokeDissipation, kFloat, kNone),
    KYX_FIELD("fsrflock", foamSurfaceLock, kFloat, kNone),
    KYX_FIELD("simair", simulateAir, kBool, kNone),
    KYX_FIELD("rgbdiff", colourDiffusion, kFloat, kNone),
    KYX_FIELD("viscdiff", viscosityDiffusion, kFloat, kNone),
    KYX_FIELD("texuvw_interpol_influence", textureInterpolationInfluence, kFloat, kNone),
    KYX_FIELD("texuvw_interpol_step", textureInterpolationStep, kInt, kNone),
    KYX_FIELD("texuvw_antitear_influence", textureAntiTearInfluence, kFloat, kNone),
    KYX_FIELD("texuvw_antitear_iterations", textureAntiTearIterations, kInt, kNone),
    KYX_FIELD("drying", drying, kFloat, kNone),
    KYX_FIELD("lq2wet", liquidToWet, kFloat, kNone),
    KYX_FIELD("wetdyn", wetDynamics, kFloat, kNone),
    KYX_FIELD("resim_foam", resimulateFoam, kBool, kNone),
    KYX_FIELD("resim_splash", resimulateSplashes, kBool, kNone),
    KYX_FIELD("resim_wet", resimulateWetMap, kBool, kNone),
};

#undef KYX_FIELD

// Integer parameters arrive as doubles; values beyond the field's range are clamped rather than wrapped.
template <class T>
T toInteger(double value) {
  constexpr double lo = double(std::numeric_limits<T>::min());
  constexpr double hi = double(std::numeric_limits<T>::max());
  if (std::isnan(value)) return 0;
  if (value <= lo) return std::numeric_limits<T>::min();
  if (value >= hi) return std::numeric_limits<T>::max();
  return T(value);
}

}  // namespace

void FluidCoreParams::reset() {
  memset(static_cast<void*>(this), 0, sizeof(*this));
  reserved0 = -1;
  cellSize = 1.0f;
  gridScale = 1.0f;
  scaleMultiplier = 1.0f;
  nodeScale = 1.0f;
  gravity = {0.0f, 0.0f, -9.8f};
  reflectionPrecision = 30;
  stepsPerFrame = 1;
  vorticity = 0.3f;
  surfaceVorticitySmoke = 0.3f;
  surfaceVorticityTemperature = 0.3f;
  lowVorticity = 0.5f;
  frameDuration = 1.0f / 30.0f;
  adaptiveThreshold = 700.0f;
  burningEnergy = 10.0f;
  burningPropagation = 10.0f;
  liquidSteps = 1;
  sharpness = 1.0f;
  dropletRadius = 3.0f;
  liquidDensity = 1000.0f;
  foamBirth = 4.0f;
  foamBirthThreshold = 50.0f;
  foamGeometryFade = 30.0f;
  foamHalfLife = 1.0f;
  foamSizeDistribution = 100.0f;
  foamStickyDistance = 1.0f;
  foamPatternSize = 10.0f;
  splashBirth = 4.0f;
  splashBirthThreshold = 40.0f;
  splashGeometryFade = 30.0f;
  mistGeometryFade = 30.0f;
  airFriction = 1.0f;
  splashVelocityMultiplier = 1.0f;
  splashVelocityRandomness = 0.1f;
  tuningA = 3.0f;
  tuningB = 0.001f;
  for (int32_t& limit : expansionLimits) limit = kNoExpansionLimit;
  inertiaMultiplier = 1.0f;
  foamSurfaceLock = 0.5f;
  wetDynamics = 1.0f;
  reserved2 = true;
}

bool FluidCoreParams::set(const char* key, double value) {
  if (key == nullptr) return false;
  const KeyField* field = nullptr;
  for (const KeyField& entry : kKeys) {
    if (strcmp(entry.key, key) == 0) {
      field = &entry;
      break;
    }
  }
  if (field == nullptr) {
    KYXUtils::logMessage(2, "Unknown solver parameter \"%s\"\n", key);
    return false;
  }

  switch (field->conversion) {
    case Conversion::kNone:
      break;
    case Conversion::kStepsPerFrame:
      value = std::isnan(value)
                  ? kMinStepsPerFrame
                  : std::fmin(std::fmax(value, double(kMinStepsPerFrame)), double(kMaxStepsPerFrame));
      break;
    case Conversion::kClamp01:
      value = std::isnan(value) ? 0.0 : std::fmin(std::fmax(value, 0.0), 1.0);
      break;
    case Conversion::kTimesGridScale:
      value *= gridScale;
      break;
    case Conversion::kTimesHundredth:
      value *= 0.01;
      break;
    case Conversion::kDividedBy300:
      value /= 300.0;
      break;
    case Conversion::kShrinkFactor:
      if (!(value > -1.0)) {
        KYXUtils::logMessage(2, "Solver parameter \"%s\" must be above -1, got %g\n", key, value);
        return false;
      }
      value = 1.0 / (value + 1.0);
      break;
    case Conversion::kCellSize:
      return setScale(value, 1.0, 1.0, false);
  }

  char* at = reinterpret_cast<char*>(this) + field->offset;
  switch (field->kind) {
    case Kind::kInt: {
      const int32_t v = toInteger<int32_t>(value);
      memcpy(at, &v, sizeof(v));
      break;
    }
    case Kind::kInt64: {
      const int64_t v = toInteger<int64_t>(value);
      memcpy(at, &v, sizeof(v));
      break;
    }
    case Kind::kFloat: {
      const float v = float(value);
      memcpy(at, &v, sizeof(v));
      break;
    }
    case Kind::kBool: {
      const bool v = value != 0.0;
      memcpy(at, &v, sizeof(v));
      break;
    }
  }
  return true;
}

bool FluidCoreParams::setScale(double cellSizeParam, double systemUnitMetres, double sceneScale,
                               bool fullSetUp) {
  if (!(cellSizeParam > 0.0)) {
    KYXUtils::logMessage(2, "Solver parameter \"cellsz\" must be above 0, got %g\n", cellSizeParam);
    return false;
  }
  gridScale = float(double(nodeScale) / cellSizeParam);
  if (fullSetUp) {
    // A scene scale of 0 (or less) would make every cell zero metres wide.
    cellSize = float(cellSizeParam * systemUnitMetres * std::fmax(sceneScale, 0.0001) / double(nodeScale));
  }
  return true;
}

void FluidCoreParams::setFrameDuration(double timeBend, double timeScale, double frameRate, bool fullSetUp) {
  if (!fullSetUp || !(frameRate > 0.0)) return;
  frameDuration = float(timeBend * timeScale / frameRate);
}

void FluidCoreParams::setInitialFill(bool initialFill, double fillLevelPercent, double gridHeight,
                                     bool oceanFill) {
  initialFillLevel = initialFill ? float(fillLevelPercent * 0.01 * gridHeight) : kNoFill;
  fillAsOcean = initialFill && oceanFill;
}

void FluidCoreParams::setExpansionLimits(bool adaptiveGrid, bool maxExpansion, bool gridResimulation,
                                         const int32_t* limits) {
  const bool limited = adaptiveGrid && maxExpansion && !gridResimulation && limits != nullptr;
  for (int side = 0; side < 6; ++side) expansionLimits[side] = limited ? limits[side] : kNoExpansionLimit;
}
