// The particle shader: the particles of simulations and scene particle systems rendered as bubbles, cellular
// foam, splashes, points or fog.
//
// ParticleShaderCommon owns the gathered particles, their trees, the per-frame passes and the shading
// statistics; it is a parallel job object, so the passes over the particles run on the global workers.
// ParticleShaderBasic is the VolumeShader that carries it and hands the particles to renderers through
// IRedodarEVParticleRendData. Per frame the render integration clears the data, gathers every particle system
// (gatherParticles), optionally multiplies the count and optimises the bubble sizes, and builds the tree;
// afterwards the shader is read-only for the render threads except its light caches and statistics.
#pragma once

#include <cstdint>

#include "kyxutils/KyxArray.h"
#include "kyxutils/KyxKDTree.h"
#include "kyxutils/KyxParallel.h"
#include "lmutils/base/CriticalSection.h"
#include "lmutils/base/MathTypes.h"
#include "shading/RaySegment.h"
#include "shading/VolumeShader.h"
#include "sim/core/grid/GridChannelProxy.h"

class MesherParams;
class ParticleShaderBasic;

// The render integration's reader of one scene particle system. The announcements and the has-queries run on
// one thread; the per-particle reads may come from every gather job at once and only read what the
// announcements prepared. Announcement times are ticks; ages are ticks.
class IParticleDataReader {
 public:
  virtual ~IParticleDataReader() = default;
  virtual void requestPositions(double time) = 0;
  virtual void requestSizes(double time) = 0;
  virtual void requestVelocities(double time) = 0;
  virtual void requestIds(double time) = 0;
  virtual void requestAges(double time) = 0;
  virtual bool hasPositions() = 0;
  virtual bool hasSizes() = 0;
  virtual bool hasVelocities() = 0;
  virtual bool hasIds() = 0;
  virtual bool hasAges() = 0;
  // Each answers whether the value is valid.
  virtual bool getPosition(int index, float out[3]) = 0;
  virtual bool getSize(int index, float& out) = 0;
  // Units per frame.
  virtual bool getVelocity(int index, float out[3]) = 0;
  virtual bool getId(int index, int32_t& out) = 0;
  virtual bool getAge(int index, float& out) = 0;
};

// The particle data as renderers read it.
class IRedodarEVParticleRendData {
 public:
  virtual ~IRedodarEVParticleRendData() = default;
  virtual int getCount() = 0;
  virtual bool hasChannel(const char* name) = 0;
  // The caller sized out for getCount (or velocities) entries of the channel.
  virtual int getChannel(const char* name, void* out) = 0;
};

// Transforms of the fog grid: tm, the reference, and rel = tm after the inverse of the reference.
struct ParticleTransformSet {
  ParticleTransformSet();
  // Answers the scale of rel (the length of its first axis row).
  float set(const float tmIn[12], const float refIn[12]);

  float tm[12];
  float tm2[12];
  float tmInverse[12];
  float tmInverse2[12];
  float refInverse[12];
  float ref[12];
  float rel[12];
  float rel2[12];
  float relInverse[12];
  float relInverse2[12];
  float scale;
  uint32_t reserved[5];
};

// The 32-bit hash that starts every per-particle random stream.
uint32_t particleHash(uint32_t x);
// s / (2^32 - 1) nearly: s * (2^-32 + 2^-64), so 2^32 - 1 gives exactly 1.
inline double particleRandom(uint32_t s) { return double(s) * (1.0 / 4294967296.0 + 1.0 / 18446744073709551616.0); }
inline uint32_t particleLcg(uint32_t s) { return s * 1103515245u + 12345u; }

class ParticleShaderCommon : public KYXUtils::KyxParallel {
 public:
  enum RenderMode { kBubbles = 0, kCellular = 1, kSplashes = 2, kPoints = 3, kFog = 4 };
  // shaderFlags
  static constexpr uint32_t kOutsideLiquidOnly = 0x1;
  static constexpr uint32_t kInsideLiquidOnly = 0x2;
  static constexpr uint32_t kLargerThanLimitOnly = 0x4;
  static constexpr uint32_t kNotLargerThanLimitOnly = 0x8;
  static constexpr uint32_t kSpheresAtRandomTime = 0x10;
  static constexpr uint32_t kReflectionMap = 0x20;
  static constexpr uint32_t kEnvironmentMap = 0x40;
  static constexpr uint32_t kColorMap = 0x80;
  // Saved-segment entries made at construction; setRenderThreadCount makes room for more render threads.
  static constexpr int kDefaultThreads = 256;
  // RaySegment flags of the particle shading beyond the segment's own.
  static constexpr uint32_t kSegmentVelocity = 0x4;
  static constexpr uint32_t kSegmentReplay = 0x10;

  struct PointPRT {
    float position[3];
    float size;
  };

  // A sphere. `enclosed` and `lock` and the first two of cachedLight serve the bubble-size optimisation
  // first and the sphere's light cache while shading; the optimisation resets them before shading starts.
  struct PRT {
    PRT() = default;
    PRT(const PRT& other);
    PRT& operator=(const PRT& other);
    ~PRT() { freeSamples(); }
    void freeSamples();
    // Grows the table to hold n entries by its growth step; false when memory fails.
    bool reserveSamples(int n);

    float position[3] = {0.0f, 0.0f, 0.0f};
    float radius = 0.0f;
    int32_t enclosed = 0;
    int32_t lock = 0;
    float radiusSq = 0.0f;
    float variedRadius = 0.0f;
    VolumeShader::LightSampleTable lightSamples;
    float cachedLight[3] = {0.0f, 0.0f, 0.0f};
  };

  // The light cache records of the Points mode.
  struct LCpoint {
    float position[3];
    float light[3];
  };
  struct LCprt {
    int32_t index = -1;
  };
  static constexpr int kLCBlock = 1024;
  class PointTC;

  class PointTree : public KYXUtils::KyxKDTree {
   public:
    void getObjectBox(int index, LmUtils::Box& out) override;
    LmUtils::Vector getObjectCenter(int index) override;
    float getDistanceSq(int index, const LmUtils::Vector& p) override;
    void getObjectTransform(int index, LmUtils::Transform& out) override;
    bool checkAbort(int progress) override;

    const PointPRT* points = nullptr;
    ParticleShaderCommon* common = nullptr;
    ParticleShaderBasic* shader = nullptr;
  };

  class SphereTree : public KYXUtils::KyxKDTree {
   public:
    void getObjectBox(int index, LmUtils::Box& out) override;
    void getObjectTransform(int index, LmUtils::Transform& out) override;
    int intersectObject(int index, Ray& ray, float param) override;
    bool checkAbort(int progress) override;

    bool bubbles = false;
    ParticleShaderCommon* common = nullptr;
    ParticleShaderBasic* shader = nullptr;
  };

  // The per-system inputs of gatherParticles, in the order the render integration passes them.
  struct GatherInput {
    VolumeShader* shader = nullptr;
    float time = 0.0f;
    IParticleDataReader* reader = nullptr;
    bool liquidDisplacement = false;
    float vertoffs = 0.0f;
    // The attached liquid's mesher parameters; their map displaces the particles with liquidDisplacement.
    MesherParams* liquidParams = nullptr;
    float defaultSize = 1.0f;
    const KYXUtils::KyxArray<int>* indexList = nullptr;
    float offset[3] = {0.0f, 0.0f, 0.0f};
    int upAxis = 2;
    float ageScale = 1.0f;
    float szlimit = 0.0f;
    bool szmulPa = false;
    float szmul = 1.0f;
    float szadd = 0.0f;
    float cntmul = 1.0f;
    float pvar = 0.0f;
    float szvar = 0.0f;
    float szdist = 1.0f;
    bool ignoresize = false;
    float mbstep = 1.0f;
    int mblimit = 1;
  };
  enum GatherStage { kGatherDirect = 0, kGatherForMultiply = 1, kGatherMultiplied = 2 };

  explicit ParticleShaderCommon(ParticleShaderBasic* owner);
  ~ParticleShaderCommon() override;

  // The job body of a gather run: job->arg is the stage; ranges index the reader's particles (or the list).
  void gatherParticles(KYXUtils::Job* job, const GatherInput& in);
  // Empties every per-frame array and tree and resets the gather box.
  void clearParticleData();
  void freeLightCachePool();
  void buildParticleTree(ParticleShaderBasic& owner);
  // Makes a saved-segment entry for render thread indices 0 .. n-1; called before a render, never during one.
  bool setRenderThreadCount(int n);

  // Shades the next cluster of points along the segment (Points mode); false when the segment is finished.
  bool shadePoints(ParticleShaderBasic& shader, RaySegment& sg, VolumeShader::Illuminator& il, bool saved,
                   LmUtils::Color* diffuseOut);
  // The light of the cluster the control collected, cached per point when the shader's light cache is on.
  void lookupPointLight(RaySegment& sg, VolumeShader::Illuminator& il, PointTC& tc, float reduction,
                        float out[3]);
  // The colour of particles at a point of the shader's space: the colour map, or the shader's plain colour.
  void particleColor(ParticleShaderBasic& shader, const float point[3], float out[3]);
  // A sphere surface found along a segment: its point and unit normal, the spheres on either side (-1 none),
  // the sphere the ray left at the surface before, and the liquid displacement there.
  struct SurfaceHit {
    float point[3] = {0.0f, 0.0f, 0.0f};
    float normal[3] = {0.0f, 0.0f, 0.0f};
    int before = -1;
    int after = -1;
    int previous = -1;
    float nd[3] = {0.0f, 0.0f, 0.0f};
  };
  // The centre of sphere i at ray time `time` (moved by its velocity with motion blur).
  void sphereCentre(int i, float time, float out[3]) const;
  // The sphere of the point's tree leaf with the largest score (1 - d^2 / r^2) * variedRadius above 0; -1 none.
  int findDominantSphere(const float p[3]);
  // The next surface of the segment after its position: pair holds the current and previous spheres on entry
  // and the spheres before and after the surface on return. 0 when the segment holds no further surface.
  int traceSphereBoundary(RaySegment& sg, float point[3], float normal[3], int pair[2], float time);
  // True when the attached liquid hides the surface; may invert n and set `inside`.
  bool liquidBoundaryTest(RaySegment& sg, const SurfaceHit& hit, float& n, bool& inside, float time);
  void lightSphere(ParticleShaderBasic& shader, VolumeShader::Illuminator& il, int i, bool useCache,
                   float reduction, float g, const float c4[4], bool highlights, float L[4],
                   KYXUtils::KyxArray<VolumeShader::LightSample>& samples);
  void shadeSphereSurface(ParticleShaderBasic& shader, RaySegment& sg, VolumeShader::Illuminator& il,
                          const SurfaceHit& hit, float R, const float L[4],
                          const KYXUtils::KyxArray<VolumeShader::LightSample>& samples, int reflection, int depth,
                          bool inside);
  // Shades the next sphere surface of the segment (Bubbles, Cellular, Splashes); 0 when the ray passes it or
  // the segment is finished.
  int shadeSpheres(ParticleShaderBasic& shader, RaySegment& sg, VolumeShader::Illuminator& il, float time,
                   bool first, bool saved, LmUtils::Color* diffuseOut);
  // Adds about m - 1 new particles around every particle of the 64-bit gather arrays, placed and valued from
  // its nearest neighbours; the same new particles for any job count (-1: the default) and on every frame.
  // Answers the new count, 0 after a failure (the positions are then freed).
  int64_t multiplyCount(float m, KYXUtils::KyxArray<LmUtils::Vector, int64_t>& positions,
                        KYXUtils::KyxArray<LmUtils::Vector, int64_t>& vels, KYXUtils::KyxArray<float, int64_t>& sizes,
                        KYXUtils::KyxArray<int64_t, int64_t>& ids, LmUtils::ProgressCallback* callback,
                        int threads = -1);
  void multCountMT(KYXUtils::Job* job);
  // Removes spheres lying inside larger ones and shrinks crowded spheres towards the planes where they meet.
  void optimizeSizes(LmUtils::ProgressCallback* callback, int threads = -1);
  // Fog mode. setupFogGrid sizes the shader's grid to the box (its maximum is enlarged in place), configures
  // the shader for it and answers the scale of fogTransforms. buildFog splats the particles into fogChannel,
  // binds it as the shader's transparency source and optionally builds the transparency map (mapArgument is
  // its thread count); false when the channel cannot be allocated (the fog is off for the frame).
  float setupFogGrid(VolumeShader& shader, float boxMin[3], float boxMax[3], const float offset[3], float voxelSize,
                     float step);
  bool buildFog(VolumeShader& shader, const char* name, float voxelSize, float density,
                const KYXUtils::KyxArray<LmUtils::Vector, int64_t>& positions,
                const KYXUtils::KyxArray<LmUtils::Vector, int64_t>& vels,
                const KYXUtils::KyxArray<float, int64_t>& sizes, LmUtils::ProgressCallback* window,
                bool transparencyMap, int mapArgument);
  // Adds to the statistics counters; render threads do so without a lock, so the counts are approximate.
  static void countUp(uint32_t& counter, uint32_t n);

  uint32_t steps[2];
  uint32_t collected[2];
  uint32_t cycles[2];
  // One entry per render thread; a thread index outside them shades without saving its step for a replay.
  KYXUtils::KyxArray<RaySegment> threadRays;
  KYXUtils::KyxArray<uint8_t> threadRayFlags;
  KYXUtils::KyxArray<float> threadRayTimes;
  GridChannelProxy<float> fogChannel;
  ParticleTransformSet fogTransforms;
  KYXUtils::KyxArray<LCprt> lcPrts;
  LmUtils::SpinCriticalSection lcPointLock;
  KYXUtils::KyxArray<LCpoint*> lcPointBlocks;
  int32_t lcPointUsed;
  LCpoint* lcPointNewBlock;
  PointTree pointTree;
  SphereTree sphereTree;
  int32_t renderMode;
  uint32_t shaderFlags;
  float fogVoxelSize;
  float minw;
  int32_t bounces;
  float ri;
  float ptAlpha;
  float ptSize;
  float ptShadStren;
  float ptSizeExtra;
  float hlwidth;
  float hlmult;
  KYXUtils::KyxArray<PointPRT> points;
  KYXUtils::KyxArray<PRT> prts;
  KYXUtils::KyxArray<LmUtils::Vector> velocities;
  KYXUtils::KyxArray<LmUtils::Vector> negativeDisplacements;
  KYXUtils::KyxArray<LmUtils::Vector, int64_t> mulPositions;
  KYXUtils::KyxArray<LmUtils::Vector, int64_t> mulVelocities;
  KYXUtils::KyxArray<float, int64_t> mulSizes;
  KYXUtils::KyxArray<int64_t, int64_t> mulIds;
  KYXUtils::KyxArray<float> sizeByAge;
  float bboxMin[3];
  float bboxMax[3];
  VolumeShader* liquidShader;
  KestrixFrameData* liquidFrame;
  KYXUtils::KyxKDTree* glassMesh;
  float glassInvTm[2][12];
  uint8_t cntmulIncMeth;
  int32_t cntmulIncNbrs;
  // 1 (from construction): a particle's distance is measured as its projection on a direction; 0: as the
  // squared distance between points. The renderer's shader sets it back to 1 (resetDistanceMode).
  uint8_t distanceMode;

  struct MultiplyJob;
  // The shared parameters of a running multiplyCount.
  MultiplyJob* multiplyJob = nullptr;

  // Setters that keep the stored ranges.
  void setPtAlpha(float v) { ptAlpha = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }
  void setPtSize(float v) { ptSize = v < 0.0f ? 0.0f : v; }
  void setPtShadStren(float v) { ptShadStren = v < 0.0f ? 0.0f : v; }
  void setPtSizeExtra(float v) { ptSizeExtra = v < 0.0f ? 0.0f : v; }
};

class ParticleShaderBasic : public VolumeShader, public ParticleShaderCommon, public IRedodarEVParticleRendData {
 public:
  ParticleShaderBasic();
  ~ParticleShaderBasic() override;

  LmUtils::Color diffuseColor(const VolumeSample& s) override;
  bool ignoresShadowsOf(VolumeShader* other) override;
  int shadeSegmentStep(RaySegment& segment, Illuminator& illum, float time, bool first,
                       LmUtils::Color* diffuseOut) override;
  void shadeSegmentSample(RaySegment& segment, Illuminator& illum, float time) override;
  int findSegmentEvent(RaySegment& segment, Illuminator& illum, float time, bool first) override;

  int getCount() override;
  bool hasChannel(const char* name) override;
  int getChannel(const char* name, void* out) override;

  // Ends a render: logs the statistics, frees the particle data and trees, drops the liquid frame and
  // releases the shader's internal data; the shader is ready for the next render.
  void releaseParticleData();
};
