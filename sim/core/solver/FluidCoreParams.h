// The solver parameter block of a core: the settings both solvers read during a simulation. The core zeroes
// it and gives it its defaults; before the first step the simulator's parameter setters write it, either
// field by field or through set, which applies the conversion that belongs to a parameter key.
#pragma once

#include <cstdint>

#include "lmutils/base/MathTypes.h"

struct FluidCoreParams {
  // Limits of "spf".
  static constexpr int32_t kMinStepsPerFrame = 1;
  static constexpr int32_t kMaxStepsPerFrame = 2000;
  // No adaptive-grid limit on a side.
  static constexpr int32_t kNoExpansionLimit = 2147483647;
  // Initial fill level meaning "no initial fill".
  static constexpr float kNoFill = -1e9f;

  FluidCoreParams() { reset(); }

  // Zeroes every field, then writes the defaults.
  void reset();
  // Stores the value of a simulator parameter key with its conversion (clamping, scene units to cells, per
  // cent to fraction, ...). False, with an error logged and the block unchanged, for an unknown key and for a
  // value the key cannot take: any value that is not a finite number, a value outside the range the
  // simulator's parameter block gives the key ("lqdens" above 0), "spshrink" not
  // above -1, a float that the conversion takes beyond the largest float. "spf" and "vorticity_low" clamp
  // instead, as their conversion always has. Scene-unit distances are converted with gridScale, so "cellsz" goes first.
  // "cellsz" alone is setScale's refresh: the cell size in metres stays.
  bool set(const char* key, double value);
  // "cellsz" (scene units per cell) with the host's system unit in metres and "scenescale": cells per scene
  // unit and, for the full set-up before a run, the cell size in metres; a refresh during the simulation
  // keeps the cell size. False, with an error logged and the block unchanged, when "cellsz" is not from 1e-5
  // to 1000 or, for the full set-up, the system unit is not a finite length above 0 or "scenescale" is no
  // number or above 1e6 (below 0.0001 it counts as 0.0001).
  bool setScale(double cellSize, double systemUnitMetres, double sceneScale, bool fullSetUp);
  // Seconds per frame for the full set-up: the time-bend factor times "timescale" over the host's frame
  // rate; a refresh keeps the duration. False, with an error logged and the duration unchanged, when the
  // time-bend factor is not a finite number above 0, "timescale" is not above 0 and at most 10, or (full
  // set-up) the frame rate is not a finite number above 0 or the duration is not a float above 0.
  bool setFrameDuration(double timeBend, double timeScale, double frameRate, bool fullSetUp);
  // "initfill", "flevel" (per cent of the grid height, given in scene units) and "oceanfill".
  void setInitialFill(bool initialFill, double fillLevelPercent, double gridHeight, bool oceanFill);
  // The simulator's derived growth limits (low x, y, z, high x, y, z) apply only to an adaptive grid with
  // "maxexp" on outside a grid resimulation; otherwise no side is limited.
  void setExpansionLimits(bool adaptiveGrid, bool maxExpansion, bool gridResimulation, const int32_t* limits);
  // "lq_default_rgb".
  void setDefaultLiquidColour(const LmUtils::Vector& colour) { defaultLiquidColour = colour; }

  int32_t strongSurface;
  int32_t reflectionOption;
  int32_t reflectionType;
  // Sides with wrap-around boundaries: bits 0-2 low x, y, z, bits 3-5 high x, y, z (both sides of an axis).
  uint32_t wrapMask;
  int32_t reserved0;
  // Sides closed by container walls, same bit order.
  uint32_t wallMask;
  // Metres per cell.
  float cellSize;
  // Cells per scene unit.
  float gridScale;
  float scaleMultiplier;
  float nodeScale;
  LmUtils::Vector gravity;
  float gravityMagnitude;
  int32_t reflectionPrecision;
  int32_t stepsPerFrame;
  int32_t velocityVorticity;
  float vorticity;
  float surfaceVorticitySmoke;
  float surfaceVorticityTemperature;
  float lowVorticity;
  float pressureDecay;
  // Seconds per frame.
  float frameDuration;
  int32_t adaptive;
  float adaptiveThreshold;
  float cooling;
  float smokeBuoyancy;
  float fuelBuoyancy;
  float burningEnergy;
  float burningPropagation;
  float ignitionTemperature;
  float fuelDepletion;
  float smokeAmount;
  float smokeThreshold;
  int32_t liquid;
  int32_t liquidSteps;
  int32_t liquidAdvection;
  float sharpness;
  float surfaceTension;
  float dropletBreak;
  float dropletRadius;
  float surfaceDensity;
  float liquidDensity;
  int32_t advectionType;
  // 2: the limit is in millions of voxels.
  int32_t memoryLimitKind;
  int64_t memoryLimit;
  float randomness;
  float randomFrequency;
  int32_t zeroMassRange;
  float viscosity;
  LmUtils::Vector defaultLiquidColour;
  float foamBirth;
  float foamBirthThreshold;
  bool foamBirthByGeometry;
  float foamGeometryFade;
  float foamHalfLife;
  float foamOutsideLife;
  float foamSize;
  float foamSizeVariation;
  float foamShrink;
  float foamSizeDistribution;
  int32_t foamCycles;
  float foamRise;
  float foamFall;
  int32_t reserved1;
  float foamStickiness;
  float foamStickyDistance;
  float foamPattern;
  float foamPatternSize;
  int32_t halfLifeVariation;
  float splashBirth;
  float splashBirthThreshold;
  bool splashBirthByGeometry;
  float splashGeometryFade;
  float splashSplit;
  float splashToMist;
  bool mistBirthByGeometry;
  float mistGeometryFade;
  float splashSize;
  float splashSizeVariation;
  float splashShrinkFactor;
  float splashSizeDistribution;
  float airFriction;
  float splashToFoam;
  float splashTimeout;
  float splashVelocityMultiplier;
  float splashVelocityRandomness;
  float splashStickiness;
  float foamOnSplashMinAge;
  float splashAffectsLiquid;
  float foamDepth;
  float splashFreeFall;
  float mistDrag;
  float mistToAir;
  int32_t objectVoxelization;
  float tuningA;
  float tuningB;
  // Cells the adaptive grid may grow per side: low x, y, z, high x, y, z.
  int32_t expansionLimits[6];
  float inertiaMultiplier;
  int32_t adaptiveMargin;
  // In cells; kNoFill without an initial fill.
  float initialFillLevel;
  bool fillAsOcean;
  float reynolds;
  float nonNewtonian;
  float smokeDissipation;
  float foamSurfaceLock;
  bool simulateAir;
  float colourDiffusion;
  float viscosityDiffusion;
  float textureInterpolationInfluence;
  int32_t textureInterpolationStep;
  float textureAntiTearInfluence;
  int32_t textureAntiTearIterations;
  float drying;
  float liquidToWet;
  float wetDynamics;
  bool resimulateFoam;
  bool resimulateSplashes;
  bool resimulateWetMap;
  bool reserved2;
};
