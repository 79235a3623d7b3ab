// The illuminator of the host's scanline renderer: built on the stack for every ray segment the atmospheric
// effect shades, bound to the host's shade context of that segment. It answers the shading core's light
// queries from the host's lights (through a nested sampling context that carries the sample point), its
// random numbers from a sequence seeded by the segment's end points, and its camera queries from the
// render's camera.
#pragma once

#include "max/render/TextureSampler.h"
#include "shading/VolumeShader.h"

class INode;
class Object;

class IlluminatorScanline : public VolumeShader::Illuminator {
 public:
  // The nested context: a sampling context with its own class identifier, so that a host map evaluated
  // from inside the volume shading can tell it apart.
  class SC : public TextureSampler {
   public:
    static constexpr Class_ID kClassId{0x53fa5f08, 0x242a3f91};
    Class_ID ClassID() override { return kClassId; }
  };

  // flags
  static constexpr uint32_t kNestedContext = 0x10;
  static constexpr uint32_t kShadowMode = 0x200;

  // p0 and p1: the segment's end points.
  IlluminatorScanline(ShadeContext& sc, const float p0[3], const float p1[3]);

  void illuminate(float out[4], const float point[3], const float diffuse[4], VolumeShader::LightSampleTable* samples,
                  int reserved) override;
  float nextRandom(int index) override;
  void rayWeight(float out[4]) override;
  void setShader(VolumeShader* shader) override;
  void cameraQuery(LmUtils::Vector out[4]) override;

  // Fills the camera description from the render's camera.
  void fillCameraDescription();

  ShadeContext& host;
  RenderGlobalContext* globals;
  SC nested;
  INode* shaderNode = nullptr;
  Object* shaderObject = nullptr;
  uint32_t flags = 0;
  float whiteColour[2][4] = {{1, 1, 1, 1}, {1, 1, 1, 1}};
  LmUtils::Vector differentials[4] = {};
  bool differentialsValid = false;
  struct CameraDescription {
    bool valid = false;
    LmUtils::Vector xAxis{0, 0, 0};
    LmUtils::Vector yAxis{0, 0, 0};
    LmUtils::Vector viewDirection{0, 0, 0};
    LmUtils::Vector position{0, 0, 0};
    float angularPixelSize = 0.0f;
    float pixelSize = 0.0f;
  } camera;
};
