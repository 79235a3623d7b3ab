#include "max/viewport/RenderSamplersMax.h"

#include "shading/CurveReaders.h"
#include "shading/KestrixParams.h"

namespace {

// The grid channel that drives a part, as the table builders number the channels.
int renderSamplerChannelCode(KestrixParams& params, int part) {
  int codes[3];
  readShaderChannelArgs(params, codes);
  return part >= 0 && part < 3 ? codes[part] : -1;
}

}  // namespace

RenderDiagramSamplerMax::RenderDiagramSamplerMax(double time, int part, const char* channelArg,
                                                 KestrixParams& params)
    : time(time), part(part), channelCode(renderSamplerChannelCode(params, part)), params(params) {
  (void)channelArg;
}

bool RenderDiagramSamplerMax::prepare() {
  // The smoke opacity is the transparency power curve; the fire its emission power curve.
  if (!readPowerCurve(params, curve, time, part == 2 ? 2 : 0, channelCode)) return false;
  curve.updateSplines();
  return true;
}

RenderGradientSamplerMax::RenderGradientSamplerMax(double time, int part, const char* channelArg,
                                                   KestrixParams& params)
    : time(time), part(part), channelCode(renderSamplerChannelCode(params, part)), params(params) {
  (void)channelArg;
}

bool RenderGradientSamplerMax::prepare() {
  if (!readColorCurve(params, ramp, time, part == 1 ? 1 : 0, channelCode)) return false;
  ramp.sortKeys();
  return true;
}
