// The least camera: a scene object of the camera super class with a horizontal field of view, a projection
// and clipping distances (a parameter holds one value at all times). Left out: targets, multi-pass effects,
// environment ranges.
#pragma once

#include "platform/host/Object.h"

// Which clipping distance GetClipDist answers.
constexpr int CAM_HITHER_CLIP = 0;
constexpr int CAM_YON_CLIP = 1;

class CameraObject : public Object {
 public:
  SClass_ID SuperClassID() override { return CAMERA_CLASS_ID; }
  void InitNodeName(MSTR& s) override { s = u"Camera"; }
  // Horizontal, in radians.
  virtual float GetFOV(TimeValue t) {
    (void)t;
    return fov;
  }
  virtual int IsOrtho() { return ortho; }
  virtual int GetManualClip() { return manualClip; }
  virtual float GetClipDist(TimeValue t, int which) {
    (void)t;
    return which == CAM_YON_CLIP ? yon : hither;
  }
  float fov = 0.785398f;
  BOOL ortho = FALSE;
  BOOL manualClip = FALSE;
  float hither = 1.0f;
  float yon = 1000.0f;
};
