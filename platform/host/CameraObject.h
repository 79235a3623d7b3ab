// The least camera: a scene object of the camera super class with a horizontal field of view, a projection
// and clipping distances (a parameter holds one value at all times). It looks down its node's local -z axis,
// its local +y up. Left out: targets, multi-pass effects, environment ranges.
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
  virtual void SetFOV(TimeValue t, float f) {
    (void)t;
    fov = f;
  }
  virtual int IsOrtho() { return ortho ? TRUE : FALSE; }
  virtual int GetManualClip() { return manualClip; }
  virtual float GetClipDist(TimeValue t, int which) {
    (void)t;
    return which == CAM_YON_CLIP ? farClip : nearClip;
  }
  float fov = 0.7853982f;
  BOOL ortho = FALSE;
  BOOL manualClip = FALSE;
  float nearClip = 1.0f;
  float farClip = 1000.0f;
};
