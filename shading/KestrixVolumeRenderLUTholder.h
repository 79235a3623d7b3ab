// The look-up tables of a volume render: the user's curves and gradients sampled into 8000 entries spread
// evenly over the value range of the channel that drives them, so that the shader never evaluates a curve
// while rendering. Entry i stands for the channel value min + range * i / 8000.
//
// The render component is its own holder (one per simulator); it builds missing tables before a frame is
// shaded and frees them at the end of the render. Built and freed on the render-preparation thread, read by
// render threads in between.
#pragma once

#include <cstdint>

#include "lmutils/base/MathTypes.h"

class KestrixFrameData;
class KestrixParams;

// A power curve of a render for one time, kind and driving channel (the render component reads it from its
// parameters with readPowerCurve).
class IRenderDiagramSampler {
 public:
  virtual ~IRenderDiagramSampler() = default;
  // Reads the curve and builds its evaluation cache; false when it cannot be read.
  virtual bool prepare() = 0;
  // Mode 2 clamps to the end values outside the curve's range.
  virtual float evaluate(float x, int mode) = 0;
  // The driving channel code (1 temperature, 2 smoke, 3 speed, 10 fuel).
  virtual int channel() const = 0;
};

// A colour gradient of a render for one time, kind and driving channel.
class IRenderGradientSampler {
 public:
  virtual ~IRenderGradientSampler() = default;
  virtual bool prepare() = 0;
  virtual LmUtils::Color evaluate(float x) = 0;
};

// A grid size (each at least 1) and the transform from object space to voxel coordinates.
class KestrixContainerViewBase {
 public:
  KestrixContainerViewBase();
  virtual ~KestrixContainerViewBase() = default;

  // Counts below 2 become 1, the cell size is at least 0.001.
  void setGrid(int nx, int ny, int nz, float cellSize, int upAxis);

  int32_t gridSize[3];
  float gridTransform[12];
};

class KestrixVolumeRenderLUTholder : public KestrixContainerViewBase {
 public:
  static constexpr int kTableSize = 8000;
  // Range index of updateLutRange.
  enum { kEmissionRange = 0, kDiffuseRange = 1, kTransparencyRange = 2 };

  KestrixVolumeRenderLUTholder();
  ~KestrixVolumeRenderLUTholder() override;
  KestrixVolumeRenderLUTholder(const KestrixVolumeRenderLUTholder&) = delete;
  KestrixVolumeRenderLUTholder& operator=(const KestrixVolumeRenderLUTholder&) = delete;

  // The owner constructs its samplers for the time and calls the matching builder below.
  virtual void buildEmissionTablesAt(double time) = 0;
  virtual void buildDiffuseColorTableAt(double time) = 0;
  virtual void buildTransparencyTableAt(double time) = 0;

  void freeTables();
  // The range of table 0, 1 or 2 from the channel its parameter selects: the frame's (min, max - min), (0, 0)
  // without frame or data; (0, 1) for no or the colour channels unless `keepWhenNoChannel`.
  void updateLutRange(int table, KestrixParams& params, KestrixFrameData* frame, bool keepWhenNoChannel);

  void buildEmissionTables(IRenderDiagramSampler& power, IRenderGradientSampler& colour, bool normalised,
                           int fireOpacityMode, float blackbody, float lightScale, float unitScale,
                           float emissionMultiplier, float fireOpacityMultiplier);
  void buildDiffuseColorTable(IRenderGradientSampler& colour, bool normalised);
  void buildTransparencyTable(IRenderDiagramSampler& power, bool normalised, float unitScale, bool invert);

  // RGB triples.
  float* emissionColorTable;
  // ln-transmittance per unit length (fire-opacity mode 2 only).
  float* fireOpacityTable;
  float* diffuseColorTable;
  float* transparencyTable;
  // (minimum, range) of the driving channel.
  float emissionRange[2];
  float diffuseRange[2];
  float transparencyRange[2];

 private:
  static bool allocFloatTable(float*& table, int n);
  static bool allocColorTable(float*& table, int n);
};

// The render settings object of a simulator; the render component derives from it.
class VolumeShaderConfig : public KestrixVolumeRenderLUTholder {};

// The channel codes of "earg", "darg", "targ" (read at time 0): -1 no channel, -2 the colour channels, else a
// grid channel id.
void readShaderChannelArgs(KestrixParams& params, int codes[3]);
