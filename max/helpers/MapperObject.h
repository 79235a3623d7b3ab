// The channel mapper, which writes a texture map's value into one grid channel or particle channel of a
// simulation, at the start or blending towards it over a build-up time, limited by a mask map. The object is
// the solver's mapper operator: it reads its block once per step and samples its maps for every voxel and
// particle the solver hands it.
#pragma once

#include "max/simulator/CBaseComponent.h"
#include "max/simulator/ObjectIcon.h"
#include "sim/operators/MapperBase.h"

class Texmap;

enum MapperParamId : ParamID {
  mp_channel = 0,
  mp_map = 1,
  mp_mask = 2,
  mp_influence = 3,
  mp_init = 4,
  mp_active = 5,
  mp_iconsize = 6,
  mp_affectpartsys = 7,
};

constexpr BlockID kMapperBlockId = 0;

ClassDesc2* getMapperMaxDesc();

class MapperMax : public CBaseComponent, public MapperBase {
 public:
  class Descriptor;
  MapperMax();
  ClassDesc2* getClassDesc() override { return getMapperMaxDesc(); }
  void* GetInterface(ULONG id) override;
  int Display(TimeValue t, INode* inode, ViewExp* vpt, int flags) override;
  int HitTest(TimeValue t, INode* inode, int type, int crossing, int flags, IPoint2* p,
              ViewExp* vpt) override;
  void GetLocalBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box) override;
  void loadIcon();

  // The particle channel a grid channel code stands for: velocity 1, colour 4, viscosity 17, else none (-1).
  static int targetCode(int channel);
  // 1 - e^(-2c/b) through the fast power of two, or 1 when the build-up time b is no longer than c.
  static float blendWeight(float b, float c);

  // Takes part when a map is set and a grid channel or a particle target is chosen; brings the maps up to the
  // step's time.
  bool prepareStep(FluidCoreBase* core, double time, float dt, int step, float gridScale, const int* gridSize,
                   const LmUtils::Transform& worldToGrid, const LmUtils::Transform& gridToWorld,
                   const LmUtils::Transform& nodeTransform, INode* node) override;
  // The start stage with "init", the velocity stage for velocities, else the general one.
  int getPassMask() override;
  // "active" at the host's current time.
  bool isEnabled() override;
  void applyToVoxel(FluidCoreBase* core, const LmUtils::Vector& voxelPosition, int64_t cell,
                    const float* channels, float weight, int thread) override;
  // stride: floats between two particle channels in channels.
  void applyToParticle(FluidCoreBase* core, SimParticleSystemBase* system, uint32_t index,
                       const float* channels, int stride, float weight, int thread) override;
  // The map's colour at a grid point and the weight to blend it with, for the solver's weight x; false when
  // x is not positive or the mask leaves the point alone. Runs on the simulation threads: reads only.
  bool sampleMap(FluidCoreBase* core, const LmUtils::Vector& p, float x, LmUtils::Vector& value,
                 float& weight);

  ObjectIcon icon;
  // The step's state, written by prepareStep.
  Texmap* map = nullptr;
  Texmap* mask = nullptr;
  float buildUpTime = 0.0f;
  int32_t stepTime = 0;
  bool initialOnly = false;
};
