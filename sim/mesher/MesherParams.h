// The settings of one mesh build: the render parameters of the mesher, the grid that is meshed and the
// transforms between grid cells, the simulator node and the world. The render component fills them with
// setValues and setGrid; the host-side subclass samples the displacement map.
#pragma once

#include <climits>
#include <cstdint>

#include "kyxutils/KyxArray.h"
#include "lmutils/base/MathTypes.h"
#include "sim/mesher/MesherCamera.h"

class KestrixFrameData;
class DisplacementFade;

class MesherParams {
 public:
  MesherParams();
  // Not virtual: the subclass forwards to it.
  ~MesherParams();
  MesherParams(const MesherParams&) = delete;
  MesherParams& operator=(const MesherParams&) = delete;

  // The displacement map's colour at a point in grid cells.
  virtual LmUtils::Color sampleDisplacementMap(const LmUtils::Vector& point,
                                               KestrixFrameData* sampleFrame) = 0;
  // The displacement at a point; this class has no map: (0, 0, 0) for a monochrome map, else (0.5, 0.5, 0).
  virtual LmUtils::Vector getDisplacement(int upAxis, const LmUtils::Vector& point, float filterSize,
                                          int jobIndex);
  // getDisplacement for count points in order, each overwritten with its result; absent filter sizes read 0.
  virtual void getDisplacements(int upAxis, LmUtils::Vector* points, const float* filterSizes, int count,
                                int jobIndex);
  virtual bool supportsBatchSampling();

  void setValues(int renderModeArg, int surfaceChannelArg, float surfaceLevelArg, int solidBelowArg,
                 int smoothMeshArg, int useParticlesArg, float particleSizeArg, float oceanLevelArg,
                 float oceanHorizonRoughnessArg, int pureOceanArg, float oceanMinPolySizeArg,
                 float oceanExtraMarginPercent, float oceanTransitionZoneArg, float cacheStretchZoneArg,
                 bool fadeByLevelArg, float displacementFadeArg, bool fadeByVelocityArg,
                 float displacementVelocityFadeArg, bool useFadeObjectsArg, float displacementGeometryFadeArg,
                 int displacementArg, float displacementMultiplierArg);
  // Takes the grid of the frame (unless a pure ocean or a frame without volume: then the defaults) and
  // derives the transforms, the up axes, the stretch box and the ocean level in cells.
  void setGrid(KestrixFrameData* gridFrame, const int32_t* defaultGridSize,
               const LmUtils::Transform& defaultNodeToGrid, const LmUtils::Transform& nodeTransform,
               bool stretchVdb, bool underwaterGlassesArg, float detailScaleArg, DisplacementFade* fadeArg,
               const LmUtils::Vector& upVector);
  // Samples the displacement map at up to 1000 scattered cells and tells whether it is grey; a grey map's
  // multiplier is rescaled from world units to cells. With setUpFade the fade record (when there is one) is
  // prepared for the frame.
  void detectMonochromeDisplacement(KestrixFrameData* sampleFrame, int upAxisIndex, bool setUpFade);

  // Takes sole ownership of a new camera (null for none), releasing the previous reference; a camera whose
  // use count cannot be allocated is deleted and none is held.
  void setCamera(MesherCamera* object);
  // Drops this record's reference to the camera, deleting it with the last one.
  void releaseCamera();

  // The float grid to mesh (x fastest): 0 failure, 1 ready, 2 ready with the velocity channels in the frame,
  // 3 no surface channel selected.
  int prepareSurfaceGrid(KestrixFrameData* sourceFrame, bool loadVelocity,
                         KYXUtils::KyxArray<float, int64_t>& out);
  // The channel branch of prepareSurfaceGrid (results 0, 1, 2).
  int copySurfaceChannel(KestrixFrameData* sourceFrame, bool loadVelocity,
                         KYXUtils::KyxArray<float, int64_t>& out);

  int32_t solidBelow = 0;
  int32_t useParticles = 0;
  int32_t pureOcean = 0;
  int32_t displacement = 0;
  int32_t smoothMesh = 0;
  int32_t renderMode = 6;
  int32_t surfaceChannel = 22;
  float displacementMultiplier = 0.0f;
  float particleSize = 0.5f;
  float oceanLevel = 50.0f;
  float surfaceLevel = 0.5f;
  float oceanHorizonRoughness = 1.0f;
  uint8_t fadeByLevel = 1;
  float displacementFade = 20.0f;
  uint8_t fadeByVelocity = 0;
  float displacementVelocityFade = 20.0f;
  float displacementGeometryFade = 20.0f;
  uint8_t useFadeObjects = 0;
  float oceanMinPolySize = 0.0f;
  float oceanExtraMargin = 0.0f;
  float oceanTransitionZone = 0.1f;
  float cacheStretchZone = 0.06f;
  struct CameraRef {
    MesherCamera* object = nullptr;
    int32_t* useCount = nullptr;
  } camera;
  uint8_t underwaterGlasses = 1;
  uint8_t oceanMode = 0;
  uint8_t oceanExtend = 0;
  int32_t gridSize[3] = {0, 0, 0};
  int32_t stretchMin[3] = {0, 0, 0};
  int32_t stretchMax[3] = {0, 0, 0};
  int32_t worldUpAxis = 0;
  int32_t gridUpAxis = 0;
  LmUtils::Transform worldToGrid;
  LmUtils::Transform gridToWorld;
  LmUtils::Transform nodeToGrid;
  LmUtils::Transform gridToNode;
  float detailScale = 1.0f;
  float oceanLevelCells = 0.0f;
  uint8_t monochromeDisplacement = 0;
  DisplacementFade* fade = nullptr;
  KestrixFrameData* frame = nullptr;
  uint8_t insideAbove = 0;
  uint8_t borderInsideBelow = 0;
};

// 4x3 transforms of the mesher (rows: the images of x, y, z, then the translation): a followed by b.
LmUtils::Transform mesherTransformProduct(const LmUtils::Transform& a, const LmUtils::Transform& b);
