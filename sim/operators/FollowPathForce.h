// A force that drives the fluid along a spline path: towards a target velocity made of a speed along the
// path's tangent, a radial speed towards it and an orbital speed around it, blended in per step.
//
// The owner samples the spline into subsegments, calls setPathCount and fills each measurer's points with
// its subsegment's points in the spline node's own space before prepareStep, which maps them into the
// measurers' half-resolution space and rebuilds only the subsegments whose points or grid size changed.
#pragma once

#include "kyxutils/KyxArray.h"
#include "kyxutils/PointCloudDistanceMeasurer.h"
#include "sim/operators/BaseForce.h"

class FollowPathForce : public BaseForce {
 public:
  // The hash of a subsegment that was never built (or whose last build failed).
  static constexpr int kUnbuilt = INT_MIN;

  FollowPathForce();
  // Deletes every measurer.
  ~FollowPathForce() override;

  // Makes the blend per step, maps the points and rebuilds what changed; false when a rebuild failed.
  bool prepareStep(FluidCoreBase* core, double time, float dt, int step, float gridScale, const int* gridSize,
                   const LmUtils::Transform& worldToGrid, const LmUtils::Transform& gridToWorld,
                   const LmUtils::Transform& nodeTransform, INode* node) override;
  int forceAt(const LmUtils::Vector& position, const LmUtils::Vector& velocity, float weight, float dt,
              LmUtils::Vector* out) override;
  int getGridChannelMask() override;
  int getParticleChannelMask() override;

  // n subsegments: nothing when both lists already have n entries; else n new, empty, unbuilt measurers.
  void setPathCount(int n);

  // The spline node's transform.
  LmUtils::Transform pathTransform;
  // Grid cells per second, and grid cells.
  float axialSpeed;
  float radialSpeed;
  float orbitalSpeed;
  float radius;
  // Blend fraction per frame; prepareStep turns it into the fraction of the step.
  float strength;
  bool fadeAffectsInfluence;
  // Owned, one per subsegment.
  KYXUtils::KyxArray<KYXUtils::PointCloudDistanceMeasurer*> measurers;
  // Per subsegment, the key of its points at its last build.
  KYXUtils::KyxArray<int> pointHashes;

 private:
  void deleteMeasurers();
};
