/*
 * Translates a condition's channel code into a channel and component, names that pair for display,
 * and reads the matching number from a channel array. Component -1 stands for a vector's length in
 * all three functions.
 */
#include "max/simulator/ChannelCodes.h"

#include <cmath>

#include "cache/FrameInfoText.h"

void splitChannelCode(int code, int mode, int& channel, int& component) {
  channel = code;
  component = 0;
  if (mode != kParticleChannelCodes) return;
  if (code >= 100 && code <= 102) {
    channel = 4;
    component = code - 100;
  } else if (code >= 106 && code <= 109) {
    channel = 1;
    // Code 107 gives component 1, the Y velocity; 109 would give 3 and is mapped to -1 instead.
    component = code == 109 ? -1 : code - 106;
  }
}

KYXUtils::KyxString& channelDisplayName(KYXUtils::KyxString& text, bool particle, int channel,
                                        int component) {
  if (!particle) {
    text = gridChannelName(channel);
    return text;
  }
  static const char* const kVelocity[3] = {"Velocity X", "Velocity Y", "Velocity Z"};
  static const char* const kColour[3] = {"Color Red", "Color Green", "Color Blue"};
  const bool xyz = component >= 0 && component < 3;
  if (channel == 1 && component == -1) {
    text = "Velocity";
  } else if (channel == 1 && xyz) {
    text = kVelocity[component];
  } else if (channel == 4 && xyz) {
    text = kColour[component];
  } else if (channel == 2 || channel == 3 || channel == 17) {
    text = particleChannelName(channel);
  } else {
    text = "";
  }
  return text;
}

float pickChannelValue(int mode, const float* values, int64_t element, int stride, int component) {
  if (!values) return 0.0f;
  // Element 2 with stride 3 and component 1 reads values[7].
  if (component != -1) return values[component + element * stride];
  // Here element is a plain float index, so the caller must pass the position of the X value, with
  // two more floats after it.
  if (mode == kParticleChannelCodes && stride == 1) {
    const float x = values[element], y = values[element + 1], z = values[element + 2];
    return std::sqrt(x * x + y * y + z * z);
  }
  return 0.0f;
}
