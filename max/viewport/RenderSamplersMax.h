// The shading samplers of the render component: a power curve and a colour gradient of one part (0 fire,
// 1 smoke colour, 2 smoke opacity) as its render parameters hold them for one time, for the table builders.
#pragma once

#include "kyxutils/ramps/EkvRamps.h"
#include "shading/KestrixVolumeRenderLUTholder.h"

class RenderDiagramSamplerMax : public IRenderDiagramSampler {
 public:
  // channelArg: the part's source parameter ("earg", "darg" or "targ").
  RenderDiagramSamplerMax(double time, int part, const char* channelArg, KestrixParams& params);
  bool prepare() override;
  float evaluate(float x, int mode) override { return curve.evaluate(x, mode); }
  int channel() const override { return channelCode; }

  double time;
  int part;
  int channelCode;
  KestrixParams& params;
  EkvRamps::MultiCurve curve;
};

class RenderGradientSamplerMax : public IRenderGradientSampler {
 public:
  RenderGradientSamplerMax(double time, int part, const char* channelArg, KestrixParams& params);
  bool prepare() override;
  LmUtils::Color evaluate(float x) override { return ramp.evaluate(x); }

  double time;
  int part;
  int channelCode;
  KestrixParams& params;
  EkvRamps::ColorRamp ramp;
};
