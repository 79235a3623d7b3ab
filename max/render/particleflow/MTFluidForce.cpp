/*
 * Blends each particle's speed towards the cached fluid velocity and turns the particle by the
 * local curl. runOver sizes the per-particle arrays and starts the run; doParallelJob then handles
 * one index range per job. The caller must have set the link, frame, channels, step values and
 * influences before runOver.
 */
#include "max/render/particleflow/MTFluidForce.h"

#include <cmath>

#include "max/render/particleflow/FluidFrameLink.h"
#include "sim/core/frame/KestrixFrameData.h"

namespace {

bool mtForceVelocityAt(KestrixFrameData* frame, const FluidFrameLink& link, const Point3& voxel, Point3& v) {
  int32_t cell[3];
  link.cellOf(voxel, cell);
  float values[3] = {0.0f, 0.0f, 0.0f};
  if (!frame->getVoxelValuesAtCell(cell, 4, 3, values)) return false;
  v = Point3(values[0], values[1], values[2]);
  return true;
}

}  // namespace

void MTFluidForce::runOver(int n) {
  // Whole bytes, not packed bits, so that jobs can mark neighbouring particles without writing to
  // the same memory location.
  outside.assign(size_t(n), 0);
  influence.resize(size_t(n), 0.0f);
  distributeRange(n);
  run(0, nullptr);
}

void MTFluidForce::doParallelJob(KYXUtils::Job* job) {
  const float* wind = frame->gridMotion[0];
  for (int64_t k = job->begin; k < job->end; ++k) {
    const int i = int(k);
    const Point3 p = link->toVoxel(position->GetValue(i));
    if (!link->contains(p)) {
      outside[size_t(i)] = 1;
      continue;
    }
    Point3 v;
    if (!mtForceVelocityAt(frame, *link, p, v)) continue;
    // The wind is an affine function of the voxel position, three rows and an offset, and is taken
    // off while the velocity is still in voxel space.
    if (extWind)
      v -= Point3(p.x * wind[0] + p.y * wind[3] + p.z * wind[6] + wind[9],
                  p.x * wind[1] + p.y * wind[4] + p.z * wind[7] + wind[10],
                  p.x * wind[2] + p.y * wind[5] + p.z * wind[8] + wind[11]);
    const Point3 w = link->voxelToWorld.VectorTransform(v);
    const bool fresh = isNew->GetValue(i);
    const float a = influence[size_t(i)];
    // The power makes the pull independent of how time is divided: at influence 0.5, one second
    // keeps 0.5 of the difference, and two half-second steps keep about 0.707 each, again 0.5.
    const float keep = std::pow(1.0f - a, dt);
    const Point3 target = w * f;
    const Point3 speed = speedMade && fresh ? Point3(0.0f, 0.0f, 0.0f) : speedR->GetValue(i);
    // A full pull lands on the fluid's speed exactly.
    speedW->SetValue(i, keep == 0.0f ? target : speed + (target - speed) * (1.0f - keep));

    if (!orientationW || !orientationR) continue;
    Point3 curl(0.0f, 0.0f, 0.0f);
    // Forward differences to the next voxel along each axis; a neighbour outside the grid or
    // without values adds nothing to the curl.
    for (int j = 0; j < 3; ++j) {
      Point3 axis(0.0f, 0.0f, 0.0f);
      axis[j] = 1.0f;
      const Point3 q = p + axis;
      Point3 vj;
      if (!link->contains(q) || !mtForceVelocityAt(frame, *link, q, vj)) continue;
      curl += CrossProd(axis, vj - v);
    }
    Point3 qv = curl * (-0.5f * dt * a * bigF);
    const float len2 = DotProd(qv, qv);
    float qw = 0.0f;
    // qv is the vector part of a unit quaternion, so its length may not exceed 1. Past that it is
    // normalised and qw stays 0, which is a half turn.
    if (len2 > 1.0f)
      qv = qv / std::sqrt(len2);
    else
      qw = std::sqrt(1.0f - len2);
    const Quat current = orientationMade && fresh ? Quat(0.0f, 0.0f, 0.0f, 1.0f) : orientationR->GetValue(i);
    orientationW->SetValue(i, current * Quat(qv.x, qv.y, qv.z, qw));
  }
}
