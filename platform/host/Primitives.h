// The simple primitives that build scenes, script classes of the class directory from the start (category
// "Standard Primitives"): a sphere (pivot at its centre; `radius`, `segs`), a box (pivot at the centre of its
// base, height along +z; `length` along y, `width` along x, `height`) and a plane (centred in the z=0 plane;
// `length`, `width`, `lengthsegs`, `widthsegs`), each a SimpleObject2 whose parameters are its block's, so a
// script writes `ball = Sphere radius:4 segs:24 pos:[0,0,4] name:"Ball"`. Their meshes carry texture
// coordinates in map channel 1 and material ids (the box's sides 0 to 5: top, bottom, front, right, back,
// left). The lights are in Lights.h, and included here for the scenes built with primitives. The class ids
// are this host's own. Left out: slices, hemispheres, base-to-pivot options and real-world map sizes.
#pragma once

#include "platform/host/ClassDesc2.h"
#include "platform/host/Lights.h"
#include "platform/host/SimpleObject2.h"

constexpr Class_ID SPHERE_CLASS_ID(0x00000011, 0);
constexpr Class_ID BOXOBJ_CLASS_ID(0x00000010, 0);
constexpr Class_ID PLANE_CLASS_ID(0x081f1dfc, 0x77566f65);

enum : ParamID { sphere_radius = 0, sphere_segs = 1 };
enum : ParamID { box_length = 0, box_width = 1, box_height = 2 };
enum : ParamID { plane_length = 0, plane_width = 1, plane_lengthsegs = 2, plane_widthsegs = 3 };

ClassDesc2* GetSphereDesc();
ClassDesc2* GetBoxDesc();
ClassDesc2* GetPlaneDesc();
// "Freecamera": the host's general camera (GenCamera.h), aimed by a script with `dir:`.
ClassDesc2* GetFreeCameraDesc();

class SphereObject : public SimpleObject2 {
 public:
  // With its block at the defaults: radius 25, 32 segments around (the rings from pole to pole are half as
  // many; at least 4 around).
  SphereObject();
  Class_ID ClassID() override { return SPHERE_CLASS_ID; }
  void InitNodeName(MSTR& s) override { s = u"Sphere"; }
  void BuildMesh(TimeValue t) override;
};

class BoxObject : public SimpleObject2 {
 public:
  // 25 by 25 by 25.
  BoxObject();
  Class_ID ClassID() override { return BOXOBJ_CLASS_ID; }
  void InitNodeName(MSTR& s) override { s = u"Box"; }
  void BuildMesh(TimeValue t) override;
};

class PlaneObject : public SimpleObject2 {
 public:
  // 25 by 25 in 4 by 4 segments.
  PlaneObject();
  Class_ID ClassID() override { return PLANE_CLASS_ID; }
  void InitNodeName(MSTR& s) override { s = u"Plane"; }
  void BuildMesh(TimeValue t) override;
};
