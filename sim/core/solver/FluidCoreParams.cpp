/*
 * Turns named settings, given as doubles, into the parameter block the solvers read. A table maps
 * each key to a field offset, a storage kind and a conversion, and a second table holds the
 * accepted ranges; set() walks through lookup, checks, conversion and store. Settings that combine
 * several inputs have setters of their own, which check their arguments before writing. The order
 * of calls matters: reset() comes first, then the scale, because lengths are converted with the
 * gridScale held at that moment and are not converted again when it changes.
 */
#include "sim/core/solver/FluidCoreParams.h"

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <type_traits>

#include "kyxutils/Log.h"

// Standard layout is what makes offsetof dependable, and trivial copyability is what allows the
// memset and memcpy on the block.
static_assert(std::is_standard_layout_v<FluidCoreParams> && std::is_trivially_copyable_v<FluidCoreParams>,
              "the block is zeroed and addressed by field offsets");

namespace {

// Decides how many bytes set() writes, so it has to agree with the declared type of the field. A
// kInt64 entry on a 32-bit field would overwrite its neighbour.
enum class Kind { kInt, kInt64, kFloat, kBool };

// Applied to the double after the range check and before the store, so ranges are in the user's
// units and fields in the solver's.
enum class Conversion {
  kNone,
  // Clamped to 1 .. 2000.
  kStepsPerFrame,
  // Pulls an outside value to the nearer end instead of refusing it: 1.7 is stored as 1.
  kClamp01,
  // Scene units to cells: times gridScale.
  kTimesGridScale,
  // Per cent to fraction.
  kTimesHundredth,
  // For example, 600 is stored as 2.
  kDividedBy300,
  // 1 / (value + 1).
  kShrinkFactor,
  // setScale's refresh.
  kCellSize,
};

// One row per key. The offset is relative to the start of the block and is used without any type
// check.
struct KeyField {
  const char* key;
  size_t offset;
  Kind kind;
  Conversion conversion;
};

// The offset follows the struct when fields are moved, but the compiler does not compare the kind
// with the field's type; that stays with whoever adds a row.
#define KYX_FIELD(key, field, kind, conversion) \
  { key, offsetof(FluidCoreParams, field), Kind::kind, Conversion::conversion }

// The ranges the simulator's parameter block gives its parameters, in the
// parameter's own units, before any conversion; "lqdens" has none there but must be above 0. A value outside
// is refused, as a non-finite value of any key is. Left out on purpose: keys whose conversion clamps ("spf",
// "vorticity_low"), "cellsz" (setScale checks it), "spshrink" (its conversion checks it),
// "grid_treshold" (the block's control edits one of four per-channel thresholds that have no range, and the
// set-up passes the chosen one), and "limit" (the solver's limit is in millions of voxels when "limitby" is
// 2, not the block's per cent).
struct KeyRange {
  const char* key;
  double low;
  double high;
  // The low end itself is outside.
  bool lowExcluded;
};

// A key without a row here is only checked for being finite, plus whatever its conversion checks.
// The rows are matched by key text, so a key renamed in one table has to be renamed in the other
// or its range silently stops applying.
const KeyRange kRanges[] = {
    {"reflprec", 0, 2000, false},
    {"vorticity", 0, 1, false},
    {"vorticitySurfSm", 0, 1, false},
    {"vorticitySurfT", 0, 1, false},
    {"pressdec", 0, 1e6, false},
    {"cooling", 0, 1e6, false},
    {"smoke_bcy", -100, 100, false},
    {"fuel_bcy", -100, 100, false},
    {"fl_energy", 0, 1000, false},
    {"fl_propg", 0, 10000, false},
    {"fl_ignition", 0, 10000, false},
    {"fl_fueldepletion", 0, 30, false},
    {"fl_smokeamount", 0, 10, false},
    {"fl_smokethres", 0, 1, false},
    {"lqsurft", 0, 10, false},
    {"lqstdropbreak", 0, 1, false},
    {"lqstdroprad", 0, 10, false},
    {"dsurf", 0, 1, false},
    {"lqdens", 0, DBL_MAX, true},
    {"rand", 0, 10000, false},
    {"rndfrq", 0, 30, false},
    {"lqvisc", 0, 1, false},
    {"fbirth", 0, 1e6, false},
    {"fbthres", 0, 1e7, false},
    {"fbconfgeomfade", 0, 1e7, false},
    {"fhlf", 0, 1e5, false},
    {"foutlife", 0, 1e5, false},
    {"fsize", 0, 10000, false},
    {"fsizevar", 0, 10000, false},
    {"fshrink", 0, 10000, false},
    {"fszdstrb", 1, FLT_MAX, false},
    {"fcycles", 0, 1e6, false},
    {"frise", 0, 1e5, false},
    {"ffall", 0, 1e5, false},
    {"fsticky", 0, 1e5, false},
    {"fstickydst", 0, 1e7, false},
    {"fptrn", 0, 10, false},
    {"fptrnsz", 0, 1e6, false},
    {"spbirth", 0, 1e6, false},
    {"spbthres", 0, 100, false},
    {"spbconfgeomfade", 0, 1e7, false},
    {"spsplit", 0, 1, false},
    {"spmistmult", 1, 1000, false},
    {"mistbconfgeomfade", 0, 1e7, false},
    {"airfr", 0, 10000, false},
    {"sp2foam", 0, 1e5, false},
    {"timeout", 0, 1e5, false},
    {"spvmult", 0, 10000, false},
    {"spvrand", 0, 1, false},
    {"spstick", 0, 1000, false},
    {"spfohminage", 0, 10000, false},
    {"affectlq", 0, 1, false},
    {"fohdepth", 0, 1000, false},
    {"spfreefall", 0, 1, false},
    {"mistdrag", 0, 10000, false},
    {"mist2air", 0, 1, false},
    {"inert_mul", -1, 1, false},
    {"adapt_margin", -1000, 1000, false},
    {"nonnewt", 0, 1, false},
    {"smdiss", 0, 1, false},
    {"fsrflock", 0, 1, false},
    {"rgbdiff", 0, 1, false},
    {"viscdiff", 0, 1, false},
    {"texuvw_interpol_influence", 0, 1, false},
    {"texuvw_interpol_step", 1, 1000, false},
    {"texuvw_antitear_influence", 0, 1, false},
    {"texuvw_antitear_iterations", 1, 100, false},
    {"drying", 0, 10000, false},
    {"lq2wet", 0, 1, false},
    {"wetdyn", 0, 1, false},
};

// The block's ranges of "timescale", "cellsz" and "scenescale".
constexpr double kMaxTimeScale = 10.0;
constexpr double kMinCellSize = 1e-5;
constexpr double kMaxCellSize = 1000.0;
// A floor rather than a limit: setScale raises smaller scene scales to it, while larger ones than
// the maximum are refused.
constexpr double kMinSceneScale = 0.0001;
constexpr double kMaxSceneScale = 1e6;

// A value as the parameter block stores it, a float. Ranges hold inclusively for stored values: the lowest
// cell size, 1e-05, is stored as 9.99999975e-06, below the double 1e-05. Values beyond the floats are left as
// they are.
double asStored(double v) {
  // The test before the cast matters: converting a double beyond the float range is undefined. It
  // also lets DBL_MAX pass through unchanged as an open upper end, and NaN comes back as NaN.
  return std::fabs(v) <= double(FLT_MAX) ? double(float(v)) : v;
}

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
  // For int64_t the largest value has no exact double and rounds up to 2^63. The >= below
  // therefore catches 2^63 itself, whose cast would be undefined.
  constexpr double hi = double(std::numeric_limits<T>::max());
  if (std::isnan(value)) return 0;
  if (value <= lo) return std::numeric_limits<T>::min();
  if (value >= hi) return std::numeric_limits<T>::max();
  // The cast drops the fraction towards zero: 2.9 becomes 2 and -2.9 becomes -2.
  return T(value);
}

}  // namespace

// Fields not named after the memset start as zero, false or null. The defaults are written
// straight into the fields, without the conversions of set(), so they are in stored units.
void FluidCoreParams::reset() {
  memset(static_cast<void*>(this), 0, sizeof(*this));
  reserved0 = -1;
  cellSize = 1.0f;
  // With a scale of 1, lengths set before setScale are stored unconverted. nodeScale must not stay
  // 0 either, as setScale divides by it.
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
  // Replaces the zeros left by the memset with the same marker setExpansionLimits uses for an
  // unlimited side.
  for (int32_t& limit : expansionLimits) limit = kNoExpansionLimit;
  inertiaMultiplier = 1.0f;
  foamSurfaceLock = 0.5f;
  wetDynamics = 1.0f;
  reserved2 = true;
}

// Returns false, with a message unless the key is null, and leaves the block untouched when a
// value is refused. Keys are compared exactly, including case. The field is written only after the
// last check has passed.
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
  // A non-finite value would reach the solvers' arithmetic (a NaN surface tension turns every liquid
  // particle's velocity NaN), or be clamped into an arbitrary end of an integer's range.
  if (!std::isfinite(value)) {
    KYXUtils::logMessage(2, "Solver parameter \"%s\" must be a finite number, got %g\n", key, value);
    return false;
  }
  for (const KeyRange& range : kRanges) {
    if (strcmp(range.key, key) != 0) continue;
    // Value and limits are rounded alike before they are compared. A vorticity of 1.00000001
    // rounds to 1 and is accepted; it would be stored as 1 in any case.
    const double stored = asStored(value), low = asStored(range.low);
    // Rounding also matters for the excluded low end: a liquid density of 1e-50 is above 0 as a
    // double but becomes 0 as a float, so it is refused.
    const bool belowLow = range.lowExcluded ? !(stored > low) : !(stored >= low);
    if (belowLow || stored > asStored(range.high)) {
      // DBL_MAX stands for no upper limit, and printing it as one would only confuse the message.
      if (range.high == DBL_MAX) {
        KYXUtils::logMessage(2, "Solver parameter \"%s\" must be above %g, got %g\n", key, range.low, value);
      } else {
        KYXUtils::logMessage(2, "Solver parameter \"%s\" must be from %g to %g, got %g\n", key, range.low,
                             range.high, value);
      }
      return false;
    }
    break;
  }

  switch (field->conversion) {
    case Conversion::kNone:
      break;
    case Conversion::kStepsPerFrame:
      // Clamping comes before the integer store: 0 gives 1, 5000 gives 2000, and 2.7 stays and is
      // then cut to 2.
      value = std::fmin(std::fmax(value, double(kMinStepsPerFrame)), double(kMaxStepsPerFrame));
      break;
    case Conversion::kClamp01:
      value = std::fmin(std::fmax(value, 0.0), 1.0);
      break;
    case Conversion::kTimesGridScale:
      // Uses the scale of this moment. With gridScale 2 a length of 3 is stored as 6, and it stays
      // 6 if the cell size is changed later.
      value *= gridScale;
      break;
    case Conversion::kTimesHundredth:
      // A per cent value of 40 is stored as 0.4.
      value *= 0.01;
      break;
    case Conversion::kDividedBy300:
      value /= 300.0;
      break;
    case Conversion::kShrinkFactor:
      // At -1 the division below would be by zero, and beyond it the factor would be negative. A
      // value of 0 gives a factor of 1, and 1 gives 0.5.
      if (!(value > -1.0)) {
        KYXUtils::logMessage(2, "Solver parameter \"%s\" must be above -1, got %g\n", key, value);
        return false;
      }
      value = 1.0 / (value + 1.0);
      break;
    case Conversion::kCellSize:
      // setScale writes gridScale itself, so the store below is skipped. Without the full set-up
      // the two unit arguments are not used and cellSize keeps its old value.
      return setScale(value, 1.0, 1.0, false);
  }

  // The field is reached as raw bytes and filled by memcpy, which avoids writing through a pointer
  // of the wrong type.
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
      // A converted value beyond the largest float has no float to become.
      if (!(std::fabs(value) <= double(FLT_MAX))) {
        KYXUtils::logMessage(2, "Solver parameter \"%s\" is out of range, got %g\n", key, value);
        return false;
      }
      const float v = float(value);
      memcpy(at, &v, sizeof(v));
      break;
    }
    case Kind::kBool: {
      // Any non-zero number counts as true, so 0.5 and -1 do as well.
      const bool v = value != 0.0;
      memcpy(at, &v, sizeof(v));
      break;
    }
  }
  return true;
}

// Sets how many cells fit in a scene unit and, in a full set-up, how many metres a cell measures.
// nodeScale has to be in place beforehand because both results use it. The arguments are checked
// before the first write, so a refusal leaves the old scale whole.
bool FluidCoreParams::setScale(double cellSizeParam, double systemUnitMetres, double sceneScale,
                               bool fullSetUp) {
  // Written as a negated pair of comparisons so that NaN, which fails both, is refused too.
  if (!(asStored(cellSizeParam) >= asStored(kMinCellSize) &&
        asStored(cellSizeParam) <= asStored(kMaxCellSize))) {
    KYXUtils::logMessage(2, "Solver parameter \"cellsz\" must be from %g to %g, got %g\n", kMinCellSize,
                         kMaxCellSize, cellSizeParam);
    return false;
  }
  if (fullSetUp) {
    if (!(systemUnitMetres > 0.0) || !std::isfinite(systemUnitMetres)) {
      KYXUtils::logMessage(2, "The system unit must be a finite length above 0 metres, got %g\n",
                           systemUnitMetres);
      return false;
    }
    // Below the range counts as its low end, but a scale that is no number is refused.
    if (!(asStored(sceneScale) <= asStored(kMaxSceneScale))) {
      KYXUtils::logMessage(2, "Solver parameter \"scenescale\" must be at most %g, got %g\n", kMaxSceneScale,
                           sceneScale);
      return false;
    }
  }
  // With a nodeScale of 1, a cell size of 0.05 gives 20 cells per scene unit.
  gridScale = float(double(nodeScale) / cellSizeParam);
  // For example, a cell of 0.5 units, a unit of 0.01 metres, a scene scale of 10 and a nodeScale
  // of 1 give 0.05 metres. A nodeScale of 2 halves that, just as it doubles gridScale.
  if (fullSetUp) {
    // A scene scale of 0 (or less) would make every cell zero metres wide.
    cellSize =
        float(cellSizeParam * systemUnitMetres * std::fmax(sceneScale, kMinSceneScale) / double(nodeScale));
  }
  return true;
}

// Both time factors are checked in either mode, but only the full set-up looks at the frame rate
// and writes frameDuration. Otherwise a true result means no more than that the factors are
// acceptable.
bool FluidCoreParams::setFrameDuration(double timeBend, double timeScale, double frameRate, bool fullSetUp) {
  // A duration that is no number, infinite or not above 0 never lets the step reach a frame's end: the run
  // would step forever without making a frame.
  if (!(timeBend > 0.0) || !std::isfinite(timeBend)) {
    KYXUtils::logMessage(2, "The time-bend factor must be a finite number above 0, got %g\n", timeBend);
    return false;
  }
  // The lower test uses the double itself, while the upper one compares rounded values so that 10
  // is included.
  if (!(timeScale > 0.0 && asStored(timeScale) <= asStored(kMaxTimeScale))) {
    KYXUtils::logMessage(2, "Solver parameter \"timescale\" must be above 0 and at most %g, got %g\n",
                         kMaxTimeScale, timeScale);
    return false;
  }
  if (!fullSetUp) return true;
  if (!(frameRate > 0.0) || !std::isfinite(frameRate)) {
    KYXUtils::logMessage(2, "The frame rate must be a finite number above 0, got %g\n", frameRate);
    return false;
  }
  // A time scale of 0.5 at 25 frames per second, with a time bend of 1, gives 0.02 seconds.
  const double duration = timeBend * timeScale / frameRate;
  // Factors that pass one by one can still combine to a quotient that overflows, or that falls
  // below the smallest normal float and could be stored as 0.
  if (!(duration >= double(FLT_MIN) && duration <= double(FLT_MAX))) {
    KYXUtils::logMessage(2, "The frame duration of %g seconds cannot be simulated\n", duration);
    return false;
  }
  frameDuration = float(duration);
  return true;
}

// The level is stored as a height in the units of gridHeight: 40 per cent of a height of 150 gives
// 60. The per cent is not clamped here. Switching the fill off also clears the ocean mode,
// whatever oceanFill says.
void FluidCoreParams::setInitialFill(bool initialFill, double fillLevelPercent, double gridHeight,
                                     bool oceanFill) {
  initialFillLevel = initialFill ? float(fillLevelPercent * 0.01 * gridHeight) : kNoFill;
  fillAsOcean = initialFill && oceanFill;
}

// Limits hold only when the grid is adaptive, a maximum expansion is wanted and no resimulation
// runs. Otherwise all six sides are rewritten as unlimited, which also removes limits from an
// earlier call. A non-null limits must point to six values; they are copied as they are.
void FluidCoreParams::setExpansionLimits(bool adaptiveGrid, bool maxExpansion, bool gridResimulation,
                                         const int32_t* limits) {
  const bool limited = adaptiveGrid && maxExpansion && !gridResimulation && limits != nullptr;
  for (int side = 0; side < 6; ++side) expansionLimits[side] = limited ? limits[side] : kNoExpansionLimit;
}
