// The liquid solver's kind of core body. Its per-step voxelisation, particle handling and fluid forces belong
// to the liquid solver; here is what the core's passes give it: a voxelisation of the whole scene body at a
// scale coarse enough that its box holds at most a given number of cells (for the mass properties of a body
// larger than the grid).
#pragma once

#include <cstdint>

#include "sim/core/bodies/CoreRigidBody.h"

class CoreRigidBodyFLIP : public CoreRigidBody {
 public:
  // Cells added on every side of the scene body's box before it is measured.
  static constexpr float kCoarseMargin = 2.501f;

  // Voxelises the scene body over coarseBox, without geometry, at the scale t = (V / cellLimit)^(1/3) for a
  // widened box of V cells above the limit (1 otherwise), and answers t; 0, with coarseBox empty, when the
  // scene body has no box.
  float voxelizeCoarse(int64_t cellLimit);

  // The body's motion over the current step: three axis rows and a translation, carrying a point from the
  // body's previous placement to its current one (the identity until a push computes it).
  float stepTransform[12] = {1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f};

  // What the liquid that an active body carried along in its push this step took from it: the momentum per
  // second (N, core axes) and its moment about the centre of mass (N m), held apart from the other forces so
  // that the hand-over can only let it slow the body.
  double carriedForce[3] = {0.0, 0.0, 0.0};
  double carriedTorque[3] = {0.0, 0.0, 0.0};

  // The key by which the liquid's wet-map particles name their body: a hash of the body's name, refreshed
  // every step, so that it survives the body's removal and return in another place of the body list.
  uint32_t sortKey = 0;
  // 32-bit FNV-1a of the name's bytes; an empty or missing name gives the hash of no bytes.
  static uint32_t keyOfName(const char* name) {
    uint32_t h = 2166136261u;
    for (const char* c = name; c != nullptr && *c != 0; ++c) h = (h ^ uint8_t(*c)) * 16777619u;
    return h;
  }
};
