// A grid channel of a frame: a small value object (the handle) that points to reference-counted voxel storage
// and carries the channel's voxel box, its transform and its cached value range. Copying a handle shares the
// storage. The reference count is a plain integer: handles sharing storage are made, copied and released by
// one thread at a time (the producer, or a thread holding the frame's channel lock).
#pragma once

#include <cstdint>

#include "kyxutils/KyxArray.h"
#include "kyxutils/KyxParallel.h"
#include "lmutils/base/MathTypes.h"

// Shared voxel storage of one channel: x fastest, then y, then z over the handle's box. Value (x, y, z) is
// values[baseOffset + (z * ny + y) * nx + x], nx and ny the box extents. A channel that the OpenVDB library
// holds (external) keeps the library's grid handle and word instead (sim/core/frame/OpenVDBIO.h).
struct GridChannelData {
  // Frees the values: an external grid through the library's DeleteVDBgridData, else the own array.
  void freeValues();
  // The second argument of the library's voxel entries.
  int32_t externalWord() const { return int32_t(externalSize); }

  bool external = false;
  int32_t referenceCount = 1;
  KYXUtils::KyxArray<float, int64_t> values;
  int64_t baseOffset = 0;
  void* externalBlock = nullptr;
  int64_t externalSize = 0;
};

template <class T>
class GridChannelProxy;

template <>
class GridChannelProxy<float> {
 public:
  static const float kIdentity[12];

  GridChannelProxy();
  // Shares the other handle's storage.
  GridChannelProxy(const GridChannelProxy& other);
  ~GridChannelProxy();

  // Makes new storage for the box (min x, y, z, max x, y, z; max exclusive), one value per voxel, not
  // initialised. The box and transform are taken only when the handle has none yet. False when memory runs
  // out; the handle is then without storage.
  bool allocate(const int (&box)[6], const float (&transform)[12]);
  // Drops the handle's share of the storage (the last one frees it) and resets box, transform and range.
  void release();
  // Shares the other handle's storage; nothing happens when both already share it.
  GridChannelProxy& operator=(const GridChannelProxy& other);

  // Number of voxels of the box.
  int64_t getVoxelCount() const;
  // The values as one dense array over the box, x fastest; null without dense storage.
  float* getDenseData() const;
  // The same for any storage: a channel held by the OpenVDB library is copied into the scratch array (sized to
  // the box's voxel count) by parallel jobs. Null when there is no storage or the scratch cannot be sized.
  const float* getDenseData(KYXUtils::KyxArray<float, int64_t>& scratch) const;
  bool isExternal() const { return data && data->external; }
  // The value of the cell with the absolute coordinates (x, y, z), which must lie inside the box: dense, or
  // read through the OpenVDB library.
  float getValueAt(int32_t x, int32_t y, int32_t z) const;

  // Parallel jobs that run a functor over the voxels of a handle: the functor's
  // operator()(handle, jobIndex, jobCount) handles its share (for example every jobCount-th z layer), and its
  // static name() names the jobs. ParallelConstIter hands the handle out read-only.
  template <class Func>
  class ParallelIter : public KYXUtils::KyxParallel {
   public:
    ParallelIter(GridChannelProxy& target, Func& functor) : handle(target), func(functor) {}
    void doParallelJob(KYXUtils::Job* job) override {
      func(handle, job->index, jobSet && jobSet->count > 0 ? jobSet->count : 1);
    }
    const char* getName() override { return Func::name(); }
    // Runs the functor on the jobs of the given set (null: own jobs) and waits.
    void runOn(KYXUtils::JobSet* shared, int threads) {
      createJobs(shared, threads, nullptr, nullptr);
      run(0, nullptr);
    }

    GridChannelProxy& handle;
    Func& func;
  };
  template <class Func>
  class ParallelConstIter : public KYXUtils::KyxParallel {
   public:
    ParallelConstIter(const GridChannelProxy& source, Func& functor) : handle(source), func(functor) {}
    void doParallelJob(KYXUtils::Job* job) override {
      func(handle, job->index, jobSet && jobSet->count > 0 ? jobSet->count : 1);
    }
    const char* getName() override { return Func::name(); }
    void runOn(KYXUtils::JobSet* shared, int threads) {
      createJobs(shared, threads, nullptr, nullptr);
      run(0, nullptr);
    }

    const GridChannelProxy& handle;
    Func& func;
  };

  // Reduces the dense values of a handle to their minimum and maximum, starting from the two values it is given.
  // Job i of m handles the z layers min z + i, min z + i + m, ...; one functor serves one job.
  class CalcDataMinMaxFunc {
   public:
    CalcDataMinMaxFunc(float startMin, float startMax) : min(startMin), max(startMax) {}
    static const char* name() { return "CalcDataMinMaxFunc"; }
    void operator()(const GridChannelProxy& source, int job, int jobs);

    float min;
    float max;
  };

  GridChannelData* data;
  bool hasBox;
  bool allocated;
  int32_t box[6];
  float transform[12];
  float min;
  float max;

 private:
  void resetFields();
};

// The handle of a grid of three floats per cell (x, y, z one after the other), built densely by the shading
// core (motion-blur velocities, the self-illumination map). Same fields and sharing as the float handle; the
// cached range is a pair of vectors.
template <>
class GridChannelProxy<LmUtils::Vector> {
 public:
  struct Data {
    bool external = false;
    int32_t referenceCount = 1;
    KYXUtils::KyxArray<LmUtils::Vector, int64_t> values;
    int64_t baseOffset = 0;
    void* externalBlock = nullptr;
    int64_t externalSize = 0;
  };

  GridChannelProxy();
  GridChannelProxy(const GridChannelProxy& other);
  ~GridChannelProxy();

  // As the float handle's: new storage for the box, the box and transform taken when the handle has none yet.
  bool allocate(const int (&box)[6], const float (&transform)[12]);
  void release();
  GridChannelProxy& operator=(const GridChannelProxy& other);
  // Null without dense storage.
  LmUtils::Vector* getDenseData() const { return data && !data->external ? data->values.data : nullptr; }

  Data* data;
  bool hasBox;
  bool allocated;
  int32_t box[6];
  float transform[12];
  LmUtils::Vector min;
  LmUtils::Vector max;

 private:
  void resetFields();
};
