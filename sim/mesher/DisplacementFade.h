// The fading of the mesh displacement: near chosen scene objects, where the liquid moves fast, and with
// height above the ocean level. The render component owns one record, has it prepared with the frame of the
// request and multiplies the displacement of every point by its factor.
#pragma once

#include <cstdint>

#include "lmutils/base/MathTypes.h"

class KestrixFrameData;
class MeshDistanceMeasurer;

class DisplacementFade {
 public:
  DisplacementFade();
  // Gives fadeObjects back to the distance-measurer library.
  ~DisplacementFade();
  DisplacementFade(const DisplacementFade&) = delete;
  DisplacementFade& operator=(const DisplacementFade&) = delete;

  // Percentages are of the grid's extent along the up axis (upAxisIndex of the node transform).
  void setup(KestrixFrameData* frameArg, float oceanLevelPercent, float levelFadePercent, float velocityFade,
             float geometryFadeArg, bool byLevelArg, bool byVelocityArg, const int32_t* gridSize,
             const LmUtils::Transform& nodeToGrid, const LmUtils::Transform& nodeTransform, int upAxisIndex);
  // The factor in [0, 1] for a world point. The flags are read by no fade yet.
  float factor(const LmUtils::Vector& point, int flags) const;

  LmUtils::Vector up = {0, 0, 1};
  uint8_t byLevel;
  uint8_t byVelocity;
  float levelHeight;
  float levelFade;
  float invLevelFade;
  float invVelocityFade;
  LmUtils::Transform worldToCells;
  LmUtils::Transform cellsToWorld;
  KestrixFrameData* frame;
  MeshDistanceMeasurer* fadeObjects;
  float geometryFade;
};
