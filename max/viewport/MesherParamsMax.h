// The mesher settings inside the host: the displacement map of "displ2" and the ocean flicker suppression,
// and the two sampling operations the mesher calls, evaluated through a texture sampling context.
#pragma once

#include "max/render/TextureSampler.h"
#include "sim/mesher/MesherParams.h"

class Texmap;

class MesherParamsMax final : public MesherParams {
 public:
  MesherParamsMax() = default;

  // The displacement map's colour at a point of the grid (cells); frame may be null.
  LmUtils::Color getMapColor(const LmUtils::Vector& point, KestrixFrameData* sampleFrame);
  LmUtils::Color sampleDisplacementMap(const LmUtils::Vector& point, KestrixFrameData* sampleFrame) override {
    return getMapColor(point, sampleFrame);
  }
  // The displaced offset of a grid point in cells: axis mode 1 swaps the roles of green and blue; distance is
  // the ocean sampling distance (0 or less: no ocean filtering).
  LmUtils::Vector getDisplacement(int axisMode, const LmUtils::Vector& point, float distance,
                                  int jobIndex) override;

  // The texture coordinates of a grid point: the frame's texture-coordinate channels when it has them, else
  // the point over the grid size.
  Point3 textureCoordinates(const LmUtils::Vector& point, KestrixFrameData* sampleFrame) const;
  // Sets the sampler's transforms (grid to world, grid to object) and its box (the grid's cells).
  void setSamplerSpace(TextureSampler& sampler, const Point3& coords, const Point3& point) const;
  // The world axis i in grid cells: the directions a colour displacement moves along.
  LmUtils::Vector displacementAxis(int i) const;

  Texmap* displacementMap = nullptr;
  float oceanFlickerSuppression = 0.0f;
};
