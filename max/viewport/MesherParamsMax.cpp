/*
 * Evaluates the displacement map at points of the simulation grid and hands the mesher either its
 * colour or an offset in grid cells. For both, a grid point is turned into texture coordinates,
 * put into a sampler together with the grid's transforms and box, and the map is evaluated through
 * that sampler. The offset is also weighted by the fade and the multiplier, and an ocean map gets
 * a filter width measured from the map itself before the real sample is taken.
 */
#include "max/viewport/MesherParamsMax.h"

#include <cmath>

#include "kyxutils/VectorOps.h"
#include "max/render/OceanTextureSampler.h"
#include "max/simulator/KestrixIds.h"
#include "platform/host/Texmap.h"
#include "sim/core/frame/KestrixFrameData.h"
#include "sim/mesher/DisplacementFade.h"

namespace {

constexpr int kTextureCoordinateChannel = 23;

// Column c of the matrix lands at rows[3c] to rows[3c + 2] and the offset in the last three
// floats, so the second column's y is rows[4].
void transformRows(const LmUtils::Transform& t, float rows[12]) {
  for (int c = 0; c < 3; ++c) {
    rows[3 * c] = t.matrix.col[c].x;
    rows[3 * c + 1] = t.matrix.col[c].y;
    rows[3 * c + 2] = t.matrix.col[c].z;
  }
  rows[9] = t.offset.x;
  rows[10] = t.offset.y;
  rows[11] = t.offset.z;
}

}  // namespace

Point3 MesherParamsMax::textureCoordinates(const LmUtils::Vector& point,
                                           KestrixFrameData* sampleFrame) const {
  const float p[3] = {point.x, point.y, point.z};
  float values[3] = {0.0f, 0.0f, 0.0f};
  if (sampleFrame && sampleFrame->getVoxelValues(p, kTextureCoordinateChannel, 3, values))
    return Point3(values[0], values[1], values[2]);
  // In a grid 200 cells wide x = 50 becomes 0.25; a size of zero leaves the coordinate undivided
  // instead of dividing by zero.
  auto over = [](float v, int32_t size) { return size != 0 ? v / static_cast<float>(size) : v; };
  return Point3(over(point.x, gridSize[0]), over(point.y, gridSize[1]), over(point.z, gridSize[2]));
}

void MesherParamsMax::setSamplerSpace(TextureSampler& sampler, const Point3& coords,
                                      const Point3& point) const {
  float toWorld[12], toObject[12];
  transformRows(gridToWorld, toWorld);
  transformRows(gridToNode, toObject);
  const Box3 box(Point3(0.0f, 0.0f, 0.0f),
                 Point3(static_cast<float>(gridSize[0]), static_cast<float>(gridSize[1]),
                        static_cast<float>(gridSize[2])));
  sampler.setSamplePoint(coords, point, 0, toWorld, toObject, &box);
}

LmUtils::Vector MesherParamsMax::displacementAxis(int i) const {
  return worldToGrid.matrix.col[i];
}

LmUtils::Color MesherParamsMax::getMapColor(const LmUtils::Vector& point, KestrixFrameData* sampleFrame) {
  if (!displacementMap) return {0.0f, 0.0f, 0.0f};
  TextureSampler sampler;
  setSamplerSpace(sampler, textureCoordinates(point, sampleFrame), Point3(point.x, point.y, point.z));
  const AColor c = displacementMap->EvalColor(sampler);
  return {c.r, c.g, c.b};
}

LmUtils::Vector MesherParamsMax::getDisplacement(int axisMode, const LmUtils::Vector& point, float distance,
                                                 int) {
  if (displacement == 0 || !displacementMap) return {0.0f, 0.0f, 0.0f};
  // The fade is asked with the world position, while the map below is sampled with the grid point
  // itself.
  const LmUtils::Vector q = KYXUtils::VectorOps::transformPoint(gridToWorld, point);
  const float w = (fade ? fade->factor(q, axisMode) : 1.0f) * displacementMultiplier;
  // A weight this small returns before the map is evaluated, which saves the cost of sampling
  // wherever the displacement has faded out.
  if (std::fabs(w) < 1e-6f) return {0.0f, 0.0f, 0.0f};

  OceanTextureSampler oceanSampler;
  TextureSampler plainSampler;
  TextureSampler* sampler = &plainSampler;
  if (displacementMap->ClassID() == KestrixIds::kOceanTexClassId && distance > 0.0f) {
    // The width of the ocean's filter is how much the map's displacement changes over one distance: a flat
    // map needs no filtering.
    TextureSampler first, second;
    // The two probes lie distance cells apart along x, with 0.01 of texture coordinate per cell: a
    // distance of 5 compares the coordinates 0 and 0.05.
    setSamplerSpace(first, Point3(0.0f, 0.0f, 0.0f), Point3(0.0f, 0.0f, 0.0f));
    setSamplerSpace(second, Point3(distance * 0.01f, 0.0f, 0.0f), Point3(distance, 0.0f, 0.0f));
    const AColor a = displacementMap->EvalColor(first);
    const AColor b = displacementMap->EvalColor(second);
    oceanSampler.filterWidth = Length(Point3(b.r - a.r, b.g - a.g, b.b - a.b)) * oceanFlickerSuppression;
    sampler = &oceanSampler;
  }
  setSamplerSpace(*sampler, textureCoordinates(point, frame), Point3(point.x, point.y, point.z));

  if (monochromeDisplacement) {
    // One grey value fills all three components, without the centring at 0.5 and the turn to the
    // world axes that a colour gets below.
    const float v = displacementMap->EvalMono(*sampler) * w;
    return {v, v, v};
  }
  const AColor c = displacementMap->EvalColor(*sampler);
  // Red is centred, so 0.5 means no movement: red 0.75 with a weight of 2 gives 0.25 * 2 * 2 = 1.
  // The channel used as height is not centred and moves nothing at 0.
  const float a = (c.r - 0.5f) * 2.0f * w;
  float b1, cc;
  // Blue is the height along z, except in axis mode 1, where it goes along y and the centred green
  // along z.
  if (axisMode != 1) {
    b1 = (c.g - 0.5f) * 2.0f * w;
    cc = c.b * w;
  } else {
    b1 = c.b * w;
    cc = (c.g - 0.5f) * 2.0f * w;
  }
  // The three amounts are along world axes; multiplying them by the columns of the world-to-grid
  // matrix gives the sum in cells.
  const LmUtils::Vector x = displacementAxis(0), y = displacementAxis(1), z = displacementAxis(2);
  return {a * x.x + b1 * y.x + cc * z.x, a * x.y + b1 * y.y + cc * z.y, a * x.z + b1 * y.z + cc * z.z};
}
