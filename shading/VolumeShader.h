// The renderer-independent volume of one simulator for one render: handles to the grid channels of a cache
// frame, the render settings, the look-up tables that turn channel values into colours and transmittances,
// the node transforms over the motion interval, and the grids the render builds for itself (light cache,
// self-illumination map, motion-blur velocities).
//
// Transforms are 12 floats: three axis rows, then the translation row; a point p maps to p * axes +
// translation. Voxel coordinates put the centre of cell (i, j, k) at (i, j, k).
//
// After the set-up (setupVolumeShader) a shader is read-only for any number of render threads, except for
// its grid light cache, which they fill lazily without a lock. Set-up, grid builds and release run on one
// thread. Host hooks (textures, progress, velocities) are virtual; the base answers null, false or zeros.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "kyxutils/FastExp.h"
#include "kyxutils/KyxArray.h"
#include "lmutils/base/InterlockedCounter.h"
#include "lmutils/base/MathTypes.h"
#include "sim/core/grid/GridChannelProxy.h"

namespace KYXUtils {
class KyxKDTree;
}
namespace LmUtils {
class ProgressCallback;
}
class KestrixFrameData;
class VolumeShader;
class QuietBricks;
class ChannelBricks;
struct FireLightProps;
struct RaySegment;

// The result of point sampling.
struct VolumeSample {
  // Channel slots 0 .. 6: emission source, diffuse source, transparency source, surface, colour r, g, b.
  // Values 0 .. 2 are mapped through lutInputMap, value 3 through surfaceMap (unless asked raw).
  float values[7];
  // The grid-space point that was sampled (after displacement and motion offset).
  float position[3];
  float uvw[3];
};

// The displacement of a sample point (displacementAt).
struct DisplacementSample {
  // What is added to the point.
  float offset[3];
  // Where the displacement was evaluated (in the backward-vector mode the displaced point).
  float base[3];
  // The unit direction of a scalar displacement; in the vector modes the offset again.
  float direction[3];
  // The length of a scalar displacement; 1 in the vector modes.
  float amount;
};

// A ray in voxel coordinates for the isosurface intersection; tMin and tMax are narrowed by it.
struct VolumeRay {
  float origin[3];
  float direction[3];
  float inverseDirection[3];
  // Bit k: direction k is negative.
  uint32_t signBits;
  float tMin;
  float tMax;
};

// The render settings of a shader, read from the simulator's render parameters (setupVolumeShader).
struct VolumeShaderSettings {
  VolumeShaderSettings();

  int32_t sampler;
  float simpleColor[3];
  float surfaceLevel;
  float heatHazeFactor;
  // ln-transmittance of smoke per unit value and length.
  float smokeExtinction;
  float absorption[3];
  float stopTransparency;
  float skipTransparency;
  float renderStep;
  float shadowStep;
  float diffuseMultiplier;
  float externalShadowTransparency;
  float ownShadowTransparency;
  int32_t fireOpacityMode;
  float borderFade;
  float displacementMultiplier;
  float playSpeed;
  float frameDuration;
  float motionBlurMultiplier;
  float bias;
  int32_t scatterMode;
  float brdfScatter;
  float brdfScatterNoGI;
  uint8_t brdfScatterSet;
  float reservedA;
  // Colour and emission weight of a step on secondary rays.
  float secondaryRayWeight;
  // Opacity and step-length factor of segments without full shading.
  float shadowOpacityFactor;
  // The length of one voxel along x, y and z.
  float cellLengthFactors[3];
  float motionBlurDuration;
  float motionBlurCenter;
  int32_t maxBounces;
  int32_t displacement2D;
  int32_t volumeNormals;
  int32_t volumeZDepth;
  int32_t reservedWord;
  float subtractReduction;
  bool lightCacheSelfShadow;
  float gridReductionScale;
  float selfIllumMapMinPower;
  int32_t lightDecay;
  bool velocityAvailable;
  float reservedB;
  uint32_t channelUseMask;
  bool diffuseFromRgb;
  float shadowStrength;
  float reservedC;
  bool useMotionBlurGrid;
  int32_t motionBlurSmooth;
  int32_t optimizeVolumePasses;
  bool fadeByLevel;
  float displacementFade;
  bool fadeByVelocity;
  float displacementVelocityFade;
  bool useFadeObject;
  float displacementGeometryFade;
  bool motionBlurOn;
  float emissionMultiplier;
  float fireOpacityMultiplier;
};

// The sampling interface that renderers call.
class IRedodarEVVolRendSampler {
 public:
  // sampler -1: the shader's own. time: position inside the motion interval (0 .. 1).
  virtual void sample(const float point[3], VolumeSample* out, int request,
                      DisplacementSample* outDisplacement, float time, int sampler) = 0;
  virtual LmUtils::Color selfIllumination(const float point[3]) = 0;
  // Emitted radiance over a step of `step` world units, fire opacity applied.
  virtual LmUtils::Color emission(const VolumeSample& s, float step) = 0;
  virtual LmUtils::Color diffuseColor(const VolumeSample& s) = 0;
  // Opacity of a step per colour channel.
  virtual LmUtils::Color transparency(const VolumeSample& s, float step) = 0;
  virtual bool fireOpacity(const VolumeSample& s, float step, LmUtils::Color& out) = 0;
  virtual void getGridSize(int out[3]) = 0;
  virtual void getInverseTransforms(float start[12], float end[12]) = 0;

 protected:
  ~IRedodarEVVolRendSampler() = default;
};

class VolumeShader : public IRedodarEVVolRendSampler {
 public:
  // flags
  static constexpr uint32_t kEmission = 0x1;
  static constexpr uint32_t kDiffuse = 0x2;
  static constexpr uint32_t kHeatHaze = 0x4;
  static constexpr uint32_t kIsosurface = 0x8;
  static constexpr uint32_t kPlainVolumetric = 0x10;
  static constexpr uint32_t kDisplacementComputed = 0x20;
  static constexpr uint32_t kEmissionTexture = 0x40;
  static constexpr uint32_t kFireOpacityTexture = 0x80;
  static constexpr uint32_t kDiffuseTexture = 0x100;
  static constexpr uint32_t kTransparencyTexture = 0x200;
  static constexpr uint32_t kSurfaceTexture = 0x400;
  static constexpr uint32_t kLightCache = 0x800;
  static constexpr uint32_t kJitter = 0x1000;
  static constexpr uint32_t kGridBoxSet = 0x2000;
  static constexpr uint32_t kEmissionModulated = 0x4000;
  static constexpr uint32_t kFireOpacityModulated = 0x8000;
  static constexpr uint32_t kDiffuseModulated = 0x10000;
  static constexpr uint32_t kTransparencyModulated = 0x20000;
  static constexpr uint32_t kProbabilisticBounces = 0x40000;
  static constexpr uint32_t kIdentityTransforms = 0x80000;
  static constexpr uint32_t kInvertedCut = 0x100000;
  static constexpr uint32_t kStepColorHook = 0x200000;
  static constexpr uint32_t kNoLiquidShadowsOnParticles = 0x400000;
  static constexpr uint32_t kProbabilisticPrimary = 0x1000000;
  static constexpr uint32_t kAdditionalLights = 0x4000000;
  static constexpr uint32_t kTexturePerPoint = 0x10000000;
  static constexpr uint32_t kAbsorptionTexture = 0x20000000;
  static constexpr uint32_t kAbsorptionColored = 0x40000000;
  // The state of a released shader.
  static constexpr uint32_t kReleasedFlags = 0x201800;

  static constexpr int kChannelSlots = 15;
  static constexpr int kLutSize = 8000;
  // Request bits of sample beyond the slot bits 0 .. 14.
  static constexpr int kRequestNoDisplacement = 0x8000;
  static constexpr int kRequestRaw = 0x10000;

  class Illuminator;

  // One light arriving at a point, as illuminate may list them.
  struct LightSample {
    LmUtils::Color colour;
    LmUtils::Vector direction;
  };
  // Its entries are malloc'd: the owner frees them with free().
  struct LightSampleTable {
    // Grows the table to hold n entries by its growth step (doubling without one); false when memory fails.
    bool reserve(int n);
    // False when memory fails; the table is then as it was.
    bool append(const LightSample& sample);

    int32_t count = 0;
    int32_t growth = 100;
    int32_t capacity = 0;
    LightSample* entries = nullptr;
  };

  // The light arriving at the cells of the grid box, computed on demand and interpolated.
  class IKyxGridLightCache {
   public:
    virtual ~IKyxGridLightCache() = default;
    // Marks every entry not computed.
    virtual void clearGridLightCache() = 0;
    // Sizes the cache to exactly sx * sy * sz entries; false (logged) when memory fails.
    virtual bool allocateGridLightCache(const int size[3]) = 0;
    // The light at a grid point for a unit diffuse colour: r, g, b and b again.
    virtual void getGridLight(float out[4], VolumeShader& shader, const float point[3],
                              Illuminator& illum) = 0;
  };
  class KyxGridLightCacheBasic;

  virtual ~VolumeShader();
  VolumeShader(const VolumeShader&) = delete;
  VolumeShader& operator=(const VolumeShader&) = delete;

  // IRedodarEVVolRendSampler. Where a shader has a brick copy of its channels, the steps of its rays read
  // the copy without calling sample() (sampleBrickedStep): a shader that overrides sample() must not build
  // one.
  void sample(const float point[3], VolumeSample* out, int request, DisplacementSample* outDisplacement,
              float time, int sampler) override;
  LmUtils::Color selfIllumination(const float point[3]) override;
  LmUtils::Color emission(const VolumeSample& s, float step) override;
  LmUtils::Color diffuseColor(const VolumeSample& s) override;
  // Final: the stepping calls stepOpacity itself, so an override would not be seen there.
  LmUtils::Color transparency(const VolumeSample& s, float step) final;
  bool fireOpacity(const VolumeSample& s, float step, LmUtils::Color& out) override;
  void getGridSize(int out[3]) override;
  void getInverseTransforms(float start[12], float end[12]) override;

  virtual IKyxGridLightCache* createGridLightCache();
  virtual LmUtils::ProgressCallback* progressBegin() { return nullptr; }
  virtual void progressMessage(const char* /*text*/) {}
  virtual bool progressUpdate(int /*done*/, int /*total*/) { return false; }
  virtual void progressEnd() {}
  virtual void sampleTexture(float out[4], int /*textureIndex*/, const float* /*uvw*/,
                             const float* /*position*/) {
    out[0] = out[1] = out[2] = out[3] = 0.0f;
  }
  virtual bool hasTexture(int /*textureIndex*/) { return false; }
  virtual void sampleAbsorptionTexture(float out[4], const float* /*uvw*/, const float* /*position*/) {
    out[0] = out[1] = out[2] = out[3] = 0.0f;
  }
  virtual bool hasAbsorptionTexture() { return false; }
  virtual bool ignoresShadowsOf(VolumeShader* /*other*/) { return false; }
  virtual LmUtils::Vector velocityAt(const float* /*point*/) { return {0.0f, 0.0f, 0.0f}; }
  // One step of a ray segment: 1 when a step was shaded, 0 when the segment has no further step.
  virtual int shadeSegmentStep(RaySegment& segment, Illuminator& illum, float time, bool first,
                               LmUtils::Color* diffuseOut);
  // Samples the segment's last sample point again and lights it.
  virtual void shadeSegmentSample(RaySegment& segment, Illuminator& illum, float time);
  // Marches until the transmittance falls to the illuminator's jitter value: 1 at the event, 0 at the end.
  virtual int findSegmentEvent(RaySegment& segment, Illuminator& illum, float time, bool first);
  virtual void* hostObject(int /*index*/) { return nullptr; }
  // Frees everything the shader holds for a render and restores the defaults.
  virtual void releaseVolumeShaderInternal();

  // Sets flag 0x2000, stores the box (negative maxima raised to 0), makes a new light cache.
  void setGridBox(const int box[6]);
  // An unallocated channel leaves the slot empty; a frame gets one reference per bound slot.
  void bindChannel(KestrixFrameData* frame, int slot, const GridChannelProxy<float>& channel);
  void releaseChannels();
  // Judges the bricks of the bound channels and tables (see QuietBricks); set-up calls it last.
  void buildQuietBricks();
  void releaseQuietBricks();
  // The brick copy of the dense channels the point sampling reads (see ChannelBricks); set-up makes it after
  // the quiet bricks, on `threads` parallel jobs (-1: the default count).
  void buildChannelBricks(int threads);
  void releaseChannelBricks();
  void setTransforms(const float start[12], const float end[12], const float extra[12]);
  void setCutTransforms(const float a[12], const float b[12]);
  // World to grid (or grid to world) at t in the motion interval.
  void getTransformAtTime(float t, float out[12]) const;
  void getInverseTransformAtTime(float t, float out[12]) const;
  void toTextureCoordinates(const float point[3], int sampler, float uvw[3]);
  // transparency() into op: a colour returned from another unit is packed through memory, and its reload
  // waits for the stores on every step of a ray.
  void stepOpacity(const VolumeSample& s, float step, float op[3]);
  // The texture reads of stepOpacity, out of line (the rest is compiled into the stepping): the opacity from
  // the transparency texture with the absorption colour a; the absorption colour from its texture into a
  // (true when it is grey); the transparency texture's modulation of op.
  void textureOpacity(const VolumeSample& s, float step, const float a[3], float op[3]);
  bool absorptionFromTexture(const VolumeSample& s, float a[3]);
  void modulateOpacity(const VolumeSample& s, float op[3]);
  // For a request of the steps of a ray: sampleBrickedStep gives what sample() gives with the linear sampler,
  // as the point needs no displacement, motion or texture and the request reads no weighted or wrapped slot
  // and only slots the brick copy holds.
  bool stepSamplesBricks(int request) const;
  // sample() with the linear sampler where stepSamplesBricks holds: the same values and position; the
  // texture coordinates stay 0, as nothing reads them.
  void sampleBrickedStep(const float point[3], VolumeSample* out, int request);
  // Base cell of a point with the fractions and weights of its upper and lower neighbours; borderBits has
  // the bit of every axis along which the point lies in the last cell layer. Answers the cell's index.
  int64_t cellIndexAndWeights(const float point[3], float fraction[3], float weight[3], int cell[3],
                              int& borderBits) const;

  // Displacement (levels 4, 5 and 6 are the displacement textures). calcDisplacements runs every level the
  // textures ask for and answers true when the user stopped it; calcDisplacement builds one level (isFinal
  // for texture 6, whose data the point sampling applies) and answers true on a stop.
  bool calcDisplacements(bool displacementOption);
  bool calcDisplacement(int textureIndex, int isFinal, bool progressOpen);
  void bakeDisplacementLevel(int textureIndex);
  bool splatVectorDisplacement(int textureIndex);

  // The isosurface of the surface value (slot 3 mapped by surfaceMap) against `surfaceLevel`. Mode bit 0
  // accepts hits where the ray leaves the inside, bit 1 where it enters.
  bool intersectIsosurface(VolumeRay& ray, float* outNormal, unsigned mode, float step, int sampler,
                           bool stopAtCellFaces, float time, int* outInside);
  float refineIsosurfaceHit(VolumeRay& ray, float valueAtMin, float valueAtMax, float* outNormal, int sampler,
                            float time);
  // Gradient of the mapped value of a channel slot; with displacement, of the displaced field.
  void channelGradient(float out[3], const float point[3], DisplacementSample* displacement, int slot,
                       float time);
  void displacementAt(const float point[3], DisplacementSample* out, float time);
  // Derivative of a per-cell vector field along x, y and z (three vectors), trilinear between cells.
  void displacementJacobian(const float point[3], const LmUtils::Vector* field, float out[9]) const;

  // Point evaluation helpers.
  LmUtils::Color emissionColor(const VolumeSample& s, float step, bool applyFireOpacity);
  bool borderFadeFactor(const float gridPoint[3], float time, float& factor) const;
  bool isInsideVolume(KestrixFrameData* frame, const float worldPoint[3], float time);

  // Render-preparation builds. Each reports one progress message per pass through the progress hooks and
  // runs its passes as parallel jobs (threads -1: the default count).
  //
  // The bit map of cells whose neighbourhood neither absorbs nor emits, for large grids only: 0 not built
  // (conditions not met, or no memory), 1 built, 2 built but empty (released), 3 cancelled (released).
  int buildTransparencyMap(int threads);
  void releaseTransparencyMap();
  // The motion-blur vector grid from the velocity hook; true when the user cancelled (the grid is released).
  bool buildMotionBlur(int threads);
  // Moves a grid-space point along the motion that belongs to its time fraction in the motion interval.
  void applyMotionOffset(float position[3], float time);
  // The coarse map of the light the fire delivers to its own smoke; true only when the user aborted.
  bool buildSelfIllumMap(float cellReduction, float multiplier, int decay, int threads);
  // The brightest coarse cells of the fire as point lights, brightest first, at most maxCount (0: all); true
  // when cancelled. built (when given) tells whether the list is this frame's: after a failure the list is
  // empty and the error logged.
  bool buildAdditionalLights(int maxCount, KYXUtils::KyxArray<FireLightProps>& out, int threads,
                             bool* built = nullptr);
  // Reduces the grid into a coarse grid of emitted colours (mode 0, Color entries) or log transmittances
  // (mode 2, floats); false when the progress callback reports a cancel.
  bool downsampleGrid(int mode, void* coarseGrid, const float transform[12], const int coarseSize[3],
                      const int fineSize[3], float factor, float cellsPerCoarseCell, float threshold,
                      float multiplier, int threads, LmUtils::ProgressCallback* progress);
  // The colour a grid cell emits over a unit step, and its ln-transmittance per unit length (zero or
  // negative); cutTm maps cell coordinates into the cut geometry's space (used only with cut geometry).
  LmUtils::Color getCellEmittedColor(int64_t index, const int cell[3], const float cutTm[12]);
  float getCellLogTransmittance(int64_t index, const int cell[3], const float cutTm[12]);

  // Table position of a mapped value: floor(v * 8000 + 0.5) clamped to [0, 7999].
  static int lutIndex(float v) {
    const float f = v * float(kLutSize) + 0.5f;
    if (!(f >= 1.0f)) return 0;
    if (f >= float(kLutSize - 1)) return kLutSize - 1;
    return int(f);
  }
  // The box size of an axis.
  int gridExtent(int axis) const { return gridBox[3 + axis] - gridBox[axis]; }

  uint32_t flags;
  uint32_t shadeMask;
  const float* emissionColorLut;
  const float* fireOpacityLut;
  const float* diffuseColorLut;
  const float* transparencyLut;
  VolumeShaderSettings settings;
  float gridBoxF[6];
  int32_t gridBox[6];
  IKyxGridLightCache* lightCache;
  struct TransparencyMap {
    int64_t cellCount = 0;
    KYXUtils::KyxArray<int, int64_t> words;
    KYXUtils::KyxArray<LmUtils::InterlockedCounter, int64_t> locks;
  } transparencyMap;
  GridChannelProxy<LmUtils::Vector> motionBlurGrid;
  GridChannelProxy<LmUtils::Vector> selfIllumMap;
  int32_t selfIllumMapSize[3];
  float selfIllumMapFactor;
  KYXUtils::KyxArray<LmUtils::Vector, int64_t> displacementVectorsA;
  KYXUtils::KyxArray<LmUtils::Vector, int64_t> displacementVectorsB;
  GridChannelProxy<float> auxChannels[4];
  KYXUtils::KyxKDTree* cutGeometry;
  float cutInverseTmA[12];
  float cutInverseTmB[12];
  float cutNormalTmA[9];
  float cutNormalTmB[9];
  float elementColor[3];
  int32_t reservedIndex;
  uint64_t reservedWords[3];
  float worldToGridStart[12];
  float worldToGridEnd[12];
  float gridToWorldStart[12];
  float gridToWorldEnd[12];
  float extraTm[12];
  float gridToWorldTranslationDelta[3];
  float gridToWorldRotationDelta[9];
  float worldToGridScaleStart;
  float worldToGridScaleEnd;
  GridChannelProxy<float> channels[kChannelSlots];
  KestrixFrameData* channelFrames[kChannelSlots];
  void* reservedPointers[3];
  // (offset, scale) for the emission, diffuse and transparency values.
  float lutInputMap[3][2];
  float surfaceMap[2];
  bool lightCacheFailed;
  // The bricks the stepping may skip without sampling; made at set-up, dropped with the channels.
  QuietBricks* quietBricks;
  // The channels in bricks for the point sampling; made at set-up, dropped with the channels.
  ChannelBricks* channelBricks;

 protected:
  // Constructed by subclasses only, in the released state.
  VolumeShader();

 private:
  void releaseVectorGrid(GridChannelProxy<LmUtils::Vector>& grid);
};

// The per-ray shading context that the render integration hands to the shading; one per thread and ray.
class VolumeShader::Illuminator {
 public:
  // rayFlags
  static constexpr uint32_t kNoLightCache = 0x1;
  static constexpr uint32_t kLightCacheFill = 0x6;
  static constexpr uint32_t kSecondaryRay = 0x8;
  static constexpr uint32_t kMarkedRay = 0x10;
  static constexpr uint32_t kTransmittanceQuery = 0x200;

  virtual ~Illuminator() = default;
  // The light arriving at a grid point of the current shader, with shadows, times the diffuse colour.
  virtual void illuminate(float out[4], const float point[3], const float diffuse[4],
                          LightSampleTable* samples, int reserved) = 0;
  virtual int rayDepth() { return 0; }
  // LCG draw in [0, 1); the base ignores the index.
  virtual float nextRandom(int /*index*/) {
    seed = seed * 1103515245u + 12345u;
    return float(double(seed) * (1.0 / 4294967296.0) * 0.999999);
  }
  virtual void rayWeight(float out[4]) { out[0] = out[1] = out[2] = out[3] = 1.0f; }
  virtual void setShader(VolumeShader* shader) { currentShader = shader; }
  virtual void hookA() {}
  virtual void hookB() {}
  // May change a step's colour in place.
  virtual void stepColor(float* /*colour*/, RaySegment& /*segment*/) {}
  // Offered every sphere surface before it is shaded, with the glass object (its mesh tree and its inverse
  // transforms at the start and end of the motion interval), the linked liquid and the negative
  // displacement at the surface, so that a renderer which refracts through glass or liquid itself can take
  // the surface over; declining skips it. Outputs: the reflection switch, the bounce depth, a third value.
  virtual bool acceptSurface(VolumeShader* /*shader*/, float /*time*/, bool /*first*/, RaySegment& /*segment*/,
                             KYXUtils::KyxKDTree* /*glassMesh*/, const float (*/*glassInvTm*/)[12],
                             VolumeShader* /*liquidShader*/, KestrixFrameData* /*liquidFrame*/,
                             const float* /*nd*/, int& reflection, int& depth, int& third) {
    reflection = depth = third = 0;
    return true;
  }
  virtual bool traceReflection() { return false; }
  virtual void suppressColor(bool& /*colour*/, bool& /*alpha*/) {}
  // The image-plane basis for the velocity element; nothing in the base.
  virtual void cameraQuery(LmUtils::Vector /*out*/[4]) {}
  virtual void hookC() {}
  virtual bool skipSphereLight() { return false; }
  virtual void samplesAveraged(float /*factor*/) {}
  virtual void stepWeight(const float* /*weight*/) {}
  virtual void sampleCount(int /*n*/) {}

  uint32_t elementMask = 0;
  uint32_t rayFlags = 0;
  uint32_t exclusionMask = 0;
  float pixelX = 0.0f;
  float pixelY = 0.0f;
  int32_t sampleCounter = 0;
  int32_t threadIndex = 0;
  float frameTimeFactor = 1.0f;
  float jitter = 0.0f;
  uint32_t seed = 7;
  int32_t chosenChannel = 0;
  float channelWeights[4] = {1.0f, 0.0f, 0.0f, 0.0f};
  VolumeShader* currentShader = nullptr;
  float transmittance[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  float diffuseColor[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  float elements[15][4] = {};
  LmUtils::Vector viewDirection = {0.0f, 0.0f, 1.0f};
  LmUtils::Vector viewPosition = {0.0f, 0.0f, 0.0f};
  float pixelSizePerDistance = 0.0f;
  float sizeOffset = 0.0f;
};

// The cache of the grid box's cells, x fastest; an entry whose red is exactly -1 is not computed yet.
class VolumeShader::KyxGridLightCacheBasic : public VolumeShader::IKyxGridLightCache {
 public:
  void clearGridLightCache() override;
  bool allocateGridLightCache(const int size[3]) override;
  void getGridLight(float out[4], VolumeShader& shader, const float point[3], Illuminator& illum) override;

  KYXUtils::KyxArray<LmUtils::Color, int64_t> entries;
};
