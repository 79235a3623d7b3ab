#include "shading/RaySegment.h"
#include "shading/VolumeShader.h"

int VolumeShader::shadeSegmentStep(RaySegment& segment, Illuminator&, float, bool, LmUtils::Color*) {
  segment.flags |= RaySegment::kEndReached;
  return 0;
}
void VolumeShader::shadeSegmentSample(RaySegment&, Illuminator&, float) {}
int VolumeShader::findSegmentEvent(RaySegment&, Illuminator&, float, bool) { return 0; }
