// The stretch of one ray inside one shader's grid box, stepped by the shader's segment operations.
#pragma once

#include <cstdint>

#include "shading/QuietBricks.h"

class VolumeShader;

struct RaySegment {
  // flags
  static constexpr uint32_t kEndReached = 0x1;
  static constexpr uint32_t kFullShading = 0x2;
  static constexpr uint32_t kProbabilistic = 0x8;
  // The step constants below hold for this segment's shading kind and request.
  static constexpr uint32_t kStepKnown = 0x100;

  uint32_t flags = 0;
  VolumeShader* shader = nullptr;
  // Grid cells per unit of ray parameter, and its inverse.
  float dirLength = 0.0f;
  float invDirLength = 0.0f;
  // Free for the shader class.
  float scratch[6] = {};
  float stepColor[3] = {};
  float stepOpacity[3] = {};
  // Emission of the current step held back from stepColor in probabilistic mode.
  float heldEmission[3] = {};
  // The ray in the shader's grid space, for one unit of ray parameter.
  float origin[3] = {};
  float direction[3] = {};
  float invDirection[3] = {};
  uint32_t signMask = 0;
  // Ray parameters (world distance from the ray's start) of the current step and of the stretch's exit.
  float position = 0.0f;
  float end = 0.0f;
  float skipAhead = 0.0f;
  float spare[3] = {};
  float lastSamplePoint[3] = {};
  float lastStepLength = 0.0f;
  float opacityReplaced = 0.0f;
  float lastMeanOpacity = 0.0f;
  float lastSampleTime = 0.0f;
  RaySegment* next = nullptr;
  // World length of one grid unit along this ray's direction.
  float worldPerGrid = 0.0f;
  // What every step of the segment shares, worked out by the volume shader at the first: the step in ray
  // parameter and in world length, the channel request they were worked out for and the brick bits that let
  // a step be skipped.
  float stepParameter = 0.0f;
  float stepWorldLength = 0.0f;
  int stepRequest = 0;
  uint8_t stepQuietNeed = 0;
  // The request's samples come from the brick copy (VolumeShader::stepSamplesBricks) at the linear sampler.
  bool stepBricked = false;
  // What the steps of the segment found in the quiet bricks for stepQuietNeed: the last quiet box and the
  // last box without the bits, and the ray parameters whose points surely lie in the quiet box (see
  // QuietBricks::span) with the serial of the box they were found for. The steps of one segment keep finding
  // the same boxes, over many calls.
  QuietBricks::Last stepQuiet;
  QuietBricks::Busy stepBusy;
  float stepSpan[2] = {1.0f, 0.0f};
  uint32_t stepSpanOf = 0;
};
