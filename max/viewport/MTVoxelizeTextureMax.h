// The surface texture's voxelisation: the texture of "stex" evaluated at every cell of the mesher's grid, its
// green component becoming the grid the mesher extracts its surface from. Every worker samples through a
// sampling context of its own and walks its range of cells with incremental coordinates.
#pragma once

#include <cstdint>

#include "kyxutils/KyxParallel.h"
#include "max/viewport/RendComponentMaxGUI.h"

class Texmap;

class RendComponentMaxGUI::MTVoxelizeTextureMax : public KYXUtils::KyxParallel {
 public:
  void doParallelJob(KYXUtils::Job* job) override;

  Texmap* texture = nullptr;
  int32_t gridSize[3] = {0, 0, 0};
  float* output = nullptr;
  int32_t time = 0;
  // Rows of three: the three axes, then the translation.
  float voxelToWorld[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  float voxelToObject[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
};
