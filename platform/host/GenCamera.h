// The host's general camera, the base of its camera classes (the least camera of CameraObject.h with the
// class identity of a free camera), and the physical camera, which adds the two lens values that the fluid
// mesher reads: its zoom and its focus distance.
// Left out: targets, depth of field, exposure, the camera's viewport display.
#pragma once

#include "platform/host/CameraObject.h"

// The classes of the host's free camera (the script class "Freecamera") and physical camera.
constexpr Class_ID FREE_CAMERA_CLASS_ID(0x00001001, 0);
constexpr Class_ID PHYSICAL_CAMERA_CLASS_ID(0x46697218, 0x28e8008d);

class GenCamera : public CameraObject {
 public:
  Class_ID ClassID() override { return FREE_CAMERA_CLASS_ID; }
};

class PhysicalCamera : public GenCamera {
 public:
  Class_ID ClassID() override { return PHYSICAL_CAMERA_CLASS_ID; }
  virtual float GetZoom(TimeValue t) {
    (void)t;
    return zoom;
  }
  virtual float GetFocusDistance(TimeValue t) {
    (void)t;
    return focusDistance;
  }

  float zoom = 1.0f;
  float focusDistance = 1000.0f;
};
