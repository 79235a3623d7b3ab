// The camera, depth-of-field, colour-mapping, output and animation settings that a full lmscene write carries
// next to the renderer parameters, together with the writer's own switches (list compression, hexadecimal
// lists, frame number in the file name, path stripping).
#pragma once

#include <cstdint>

#include "lmutils/base/CharString.h"
#include "lmutils/base/MathTypes.h"

namespace LmUtils {

class LumoSettingsHolder {
 public:
  LumoSettingsHolder();
  ~LumoSettingsHolder();
  LumoSettingsHolder(const LumoSettingsHolder&) = default;
  LumoSettingsHolder& operator=(const LumoSettingsHolder&) = default;

  // The members nothing in this library reads keep their places so that the record's layout stays the one
  // callers fill.
  double unused0 = 0.4;
  uint8_t animationOn = 0;
  float frameStart = 0.0f;
  float frameEnd = 1.0f;
  float frameDuration = 1.0f;
  double animStart = 0.0;
  double animEnd = 1.0;
  int32_t animFramePadding = 4;
  uint8_t animRenumberOn = 0;
  float animRenumberStart = 0.0f;
  float animRenumberStep = 1.0f;
  float animRenFrameStart = 0.0f;
  uint8_t unusedBytes[5] = {0, 1, 1, 1, 1};
  uint8_t compressLists = 1;
  uint8_t frameNumberInFileName = 0;
  uint8_t stripPaths = 0;
  int32_t hexFormat = 1;
  uint8_t relementsSeparateFolders = 0;
  CharString relementsDivider;
  int32_t imgWidth = 640;
  int32_t imgHeight = 480;
  CharString imgFile;
  CharString imgDir;
  float imgPixelAspect = 1.0f;
  double darkMult = 1.0;
  double brightMult = 1.0;
  int32_t unusedInts[4] = {0, 639, 479, 0};
  float dofFocalDist = 200.0f;
  float dofRotation = 0.0f;
  float dofAperture = 5.0f;
  uint8_t dofFocusFromPoints = 0;
  uint8_t fovOverride = 0;
  double fovOverrideValue = static_cast<double>(0.785398f);
  double fov = static_cast<double>(0.95f);
  float cameraHeight = 400.0f;
  float cameraDist = 2.0f;
  float cameraCurve = 1.0f;
  int32_t cameraAutoFit = 1;
  Transform unusedTransform;
  float unusedVectors[2][3] = {{0, 0, 0}, {0, 0, 0}};
  float dofPointA[3];
  float dofPointB[3];
};

}  // namespace LmUtils
