/*
 * Turns render settings and a grid into the state one mesh build works from. setValues must come
 * first, because setGrid reads the render mode, the pure ocean flag, the ocean level and the
 * stretch zone it stored. detectMonochromeDisplacement depends on both, as it samples inside
 * gridSize and rescales the multiplier through worldToGrid. Transforms compose in reading order,
 * so the first argument of mesherTransformProduct is applied first. The camera is tied to a
 * separately allocated use count, through which setCamera, releaseCamera and the destructor manage
 * its lifetime.
 */
#include "sim/mesher/MesherParams.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "kyxutils/VectorOps.h"
#include "sim/core/bodies/SceneRigidBody.h"
#include "sim/core/frame/KestrixFrameData.h"
#include "sim/mesher/DisplacementFade.h"

namespace {

LmUtils::Transform inverted(const LmUtils::Transform& t) {
  LmUtils::Transform r = t;
  r.makeInverse();
  return r;
}

// The largest component of the unit vector: y when |y| > |x|, else x; z when |z| beats that one.
int dominantAxis(const LmUtils::Vector& v) {
  // The comparisons are strict, so a tie goes to the lower axis: (1, 1, 0) gives 0. The zero
  // vector gives 0 as well, so the result can be used as an index without a check.
  int axis = std::fabs(v.y) > std::fabs(v.x) ? 1 : 0;
  const float chosen = axis == 1 ? std::fabs(v.y) : std::fabs(v.x);
  if (std::fabs(v.z) > chosen) axis = 2;
  return axis;
}

}  // namespace

LmUtils::Transform mesherTransformProduct(const LmUtils::Transform& a, const LmUtils::Transform& b) {
  using KYXUtils::VectorOps::transformPoint;
  using KYXUtils::VectorOps::transformVector;
  LmUtils::Transform r;
  // The rows of a are directions, so b's translation must not touch them; only the offset is
  // mapped as a point. If a moves by (1, 0, 0) and b doubles and then moves by (0, 3, 0), the
  // product's offset is (2, 3, 0).
  for (int i = 0; i < 3; ++i) r.matrix.col[i] = transformVector(b, a.matrix.col[i]);
  r.offset = transformPoint(b, a.offset);
  return r;
}

MesherParams::MesherParams()
    : worldToGrid(identityTransform()),
      gridToWorld(identityTransform()),
      nodeToGrid(identityTransform()),
      gridToNode(identityTransform()) {}

MesherParams::~MesherParams() {
  releaseCamera();
}

void MesherParams::releaseCamera() {
  if (camera.useCount != nullptr) {
    // The last reference deletes the object and frees the count, which setCamera obtained with
    // malloc. The count is a plain integer, so references must not be dropped from several threads
    // at once.
    if (*camera.useCount == 1) {
      delete camera.object;
      free(camera.useCount);
    } else {
      --*camera.useCount;
    }
  }
  // Clearing both pointers makes a second release do nothing, so the destructor may follow an
  // explicit releaseCamera.
  camera.object = nullptr;
  camera.useCount = nullptr;
}

LmUtils::Vector MesherParams::getDisplacement(int, const LmUtils::Vector&, float, int) {
  if (monochromeDisplacement) return {0, 0, 0};
  return {0.5f, 0.5f, 0};
}

void MesherParams::getDisplacements(int upAxis, LmUtils::Vector* points, const float* filterSizes, int count,
                                    int jobIndex) {
  // Goes through the virtual getDisplacement, so a subclass that overrides only the single-point
  // version gets matching batch results.
  for (int i = 0; i < count; ++i)
    points[i] = getDisplacement(upAxis, points[i], filterSizes ? filterSizes[i] : 0.0f, jobIndex);
}

bool MesherParams::supportsBatchSampling() {
  return false;
}

void MesherParams::setValues(int renderModeArg, int surfaceChannelArg, float surfaceLevelArg,
                             int solidBelowArg, int smoothMeshArg, int useParticlesArg, float particleSizeArg,
                             float oceanLevelArg, float oceanHorizonRoughnessArg, int pureOceanArg,
                             float oceanMinPolySizeArg, float oceanExtraMarginPercent,
                             float oceanTransitionZoneArg, float cacheStretchZoneArg, bool fadeByLevelArg,
                             float displacementFadeArg, bool fadeByVelocityArg,
                             float displacementVelocityFadeArg, bool useFadeObjectsArg,
                             float displacementGeometryFadeArg, int displacementArg,
                             float displacementMultiplierArg) {
  renderMode = renderModeArg;
  surfaceChannel = surfaceChannelArg;
  surfaceLevel = surfaceLevelArg;
  solidBelow = solidBelowArg;
  smoothMesh = smoothMeshArg;
  useParticles = useParticlesArg;
  particleSize = particleSizeArg;
  oceanLevel = oceanLevelArg;
  oceanHorizonRoughness = oceanHorizonRoughnessArg;
  // The pure ocean flag survives only in modes 5 and 6. Mode 3 with pureOceanArg 1 stores 0, and
  // setGrid may then still use the frame's grid.
  pureOcean = (renderModeArg == 5 || renderModeArg == 6) ? pureOceanArg : 0;
  oceanMinPolySize = oceanMinPolySizeArg;
  // Stored as a fraction of the image size: 20 percent becomes 0.2.
  oceanExtraMargin = oceanExtraMarginPercent * 0.01f;
  oceanTransitionZone = oceanTransitionZoneArg;
  cacheStretchZone = cacheStretchZoneArg;
  fadeByLevel = fadeByLevelArg;
  displacementFade = displacementFadeArg;
  // Tests the field and not the argument, so it has to stay after the assignment of pureOcean.
  fadeByVelocity = pureOcean == 0 ? fadeByVelocityArg : 0;
  displacementVelocityFade = displacementVelocityFadeArg;
  useFadeObjects = useFadeObjectsArg;
  displacementGeometryFade = displacementGeometryFadeArg;
  displacement = displacementArg;
  displacementMultiplier = displacementMultiplierArg;
}

void MesherParams::setGrid(KestrixFrameData* gridFrame, const int32_t* defaultGridSize,
                           const LmUtils::Transform& defaultNodeToGrid,
                           const LmUtils::Transform& nodeTransform, bool stretchVdb,
                           bool underwaterGlassesArg, float detailScaleArg, DisplacementFade* fadeArg,
                           const LmUtils::Vector& upVector) {
  using KYXUtils::VectorOps::normaliseUnlessVanishing;
  using KYXUtils::VectorOps::transformVector;
  bool useFrame = false;
  if (pureOcean == 0 && gridFrame != nullptr) {
    const int32_t* box = gridFrame->gridBox;
    // Widened to 64 bits before multiplying: a box of 2000 cells a side holds 8,000,000,000 cells,
    // beyond 32 bits. The separate side tests below are needed too, since two negative sides would
    // still give a positive volume.
    const int64_t volume = int64_t(box[3] - box[0]) * (box[4] - box[1]) * (box[5] - box[2]);
    useFrame = box[3] > box[0] && box[4] > box[1] && box[5] > box[2] && volume > 0;
  }
  if (useFrame) {
    for (int i = 0; i < 3; ++i) gridSize[i] = gridFrame->gridBox[3 + i] - gridFrame->gridBox[i];
    // Copied as raw bytes, so gridTransform must have the memory layout of LmUtils::Transform.
    memcpy(&nodeToGrid, gridFrame->gridTransform, sizeof nodeToGrid);
    frame = gridFrame;
  } else {
    for (int i = 0; i < 3; ++i) gridSize[i] = defaultGridSize[i];
    nodeToGrid = defaultNodeToGrid;
    frame = nullptr;
  }
  // The order matters: gridToWorld is built from gridToNode, and worldToGrid is the inverse of
  // gridToWorld.
  gridToNode = inverted(nodeToGrid);
  gridToWorld = mesherTransformProduct(gridToNode, nodeTransform);
  worldToGrid = inverted(gridToWorld);

  oceanMode = renderMode == 5 || renderMode == 6;
  oceanExtend = renderMode == 5;

  const LmUtils::Vector up = normaliseUnlessVanishing(upVector);
  worldUpAxis = dominantAxis(up);
  gridUpAxis = dominantAxis(normaliseUnlessVanishing(transformVector(nodeToGrid, up)));

  for (int i = 0; i < 3; ++i) {
    // A minimum above the maximum marks an empty stretch box; it stays that way outside ocean mode
    // or without stretchVdb.
    stretchMin[i] = INT_MAX;
    stretchMax[i] = INT_MIN;
  }
  if (oceanMode) {
    if (stretchVdb) {
      for (int i = 0; i < 3; ++i) {
        // With 200 cells and a zone of 0.25 the box runs from 50 to 149. Along the up axis the
        // upper end is then moved to the last cell, so only the lower margin remains there.
        stretchMin[i] = int32_t(float(gridSize[i]) * cacheStretchZone);
        stretchMax[i] = gridSize[i] - stretchMin[i] - 1;
      }
      stretchMax[gridUpAxis] = gridSize[gridUpAxis] - 1;
    }
    // oceanLevel is a percentage of the grid height: 50 in a grid 80 cells high gives 40 cells.
    oceanLevelCells = float(gridSize[gridUpAxis]) * 0.01f * oceanLevel;
  } else {
    oceanLevelCells = solidBelow == 1 ? 10000.0f : -10000.0f;
  }
  underwaterGlasses = underwaterGlassesArg;
  fade = fadeArg;
  detailScale = detailScaleArg;
  insideAbove = solidBelow == 0;
  borderInsideBelow = solidBelow == 0;
}

void MesherParams::detectMonochromeDisplacement(KestrixFrameData* sampleFrame, int upAxisIndex,
                                                bool setUpFade) {
  if (displacement != 1) return;
  auto unit = [](uint32_t s) { return float(double(s) / 4294967295.0); };
  bool monochrome = true;
  int nonZero = 0;
  for (uint32_t i = 0; i < 1000 && nonZero < 10; ++i) {
    // The points depend on the loop index alone, so repeated calls sample the same places.
    // Unsigned arithmetic wraps by definition, and index 1 hashes to 9217.
    const uint32_t h = (i >> 7) ^ (i >> 23) ^ (((i << 3) ^ i) << 10) ^ i;
    const uint32_t s0 = h * 1103515245u - 865315532u;
    const uint32_t s1 = s0 * 1103515245u + 12345u;
    const uint32_t s2 = s1 * 1103515245u + 12345u;
    const LmUtils::Vector point = {unit(s2) * float(gridSize[0] - 1), unit(s1) * float(gridSize[1] - 1),
                                   unit(s0) * float(gridSize[2] - 1)};
    const LmUtils::Color c = sampleDisplacementMap(point, sampleFrame);
    const float l = std::fabs(c.r) + std::fabs(c.g) + std::fabs(c.b);
    // Black samples say nothing about colour and do not count. Ten coloured or grey samples end
    // the search, and a map that is black at all 1000 points passes as monochrome.
    if (l > 1e-6f) {
      ++nonZero;
      // The channels may differ by 1% of their summed magnitude. (0.5, 0.5, 0.51) is grey, as 0.01
      // is below 0.0151, while (0.5, 0.5, 0.52) is not, as 0.02 exceeds 0.0152.
      if (std::fabs(c.r - c.g) > 0.01f * l || std::fabs(c.b - c.g) > 0.01f * l) {
        monochrome = false;
        break;
      }
    }
  }
  monochromeDisplacement = monochrome;
  if (monochrome) {
    // The length of the first row is the number of cells per world unit along x, taken for all
    // directions. With a length of 10 a multiplier of 2 becomes 20. The field is changed in place,
    // so another call without setValues scales it again.
    const LmUtils::Vector& row = worldToGrid.matrix.col[0];
    displacementMultiplier *= std::sqrt(row.x * row.x + row.y * row.y + row.z * row.z);
  }
  if (setUpFade && fade != nullptr) {
    fade->setup(sampleFrame, oceanLevel, displacementFade, displacementVelocityFade, displacementGeometryFade,
                fadeByLevel, fadeByVelocity, gridSize, nodeToGrid,
                mesherTransformProduct(nodeToGrid, gridToWorld), upAxisIndex);
  }
}

void MesherParams::setCamera(MesherCamera* object) {
  // Releasing comes before the null test, so passing null clears the camera. The object must not
  // be the one already held, because the release could delete it first.
  releaseCamera();
  if (object == nullptr) return;
  camera.useCount = static_cast<int32_t*>(malloc(sizeof(int32_t)));
  if (camera.useCount == nullptr) {
    delete object;
    return;
  }
  *camera.useCount = 1;
  camera.object = object;
}
