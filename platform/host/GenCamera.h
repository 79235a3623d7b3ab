// The least camera object: a scene object of the camera super class with a field of view, an orthographic
// flag and near and far clip distances (each holds one value at all times). The physical camera adds the two
// lens values that the fluid mesher reads: its zoom and its focus distance.
// Left out: targets, depth of field, exposure, the camera's viewport display.
#pragma once

#include "platform/host/Object.h"

// The class of the host's physical camera.
constexpr Class_ID PHYSICAL_CAMERA_CLASS_ID(0x46697218, 0x28e8008d);

constexpr int CAM_HITHER_CLIP = 0;
constexpr int CAM_YON_CLIP = 1;

class GenCamera : public Object {
 public:
  SClass_ID SuperClassID() override { return CAMERA_CLASS_ID; }
  void InitNodeName(MSTR& s) override { s = u"Camera"; }
  // Radians.
  virtual float GetFOV(TimeValue t) {
    (void)t;
    return fov;
  }
  virtual int IsOrtho() { return ortho ? TRUE : FALSE; }
  virtual float GetClipDist(TimeValue t, int which) {
    (void)t;
    return which == CAM_YON_CLIP ? farClip : nearClip;
  }

  float fov = 0.7853982f;
  bool ortho = false;
  float nearClip = 1.0f;
  float farClip = 1000.0f;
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
