// Materials' and maps' common base, texture maps and their coordinate generators.
// MtlBase: a reference target with a name that it saves and loads in its own chunks. Texmap: a map of the
// texture-map super class evaluated at a shade context (ShadeContext.h) into a colour, a mono value and a
// normal perturbation, with its validity at a time, its sub-maps and the update and map-file loading the host
// does before evaluating it. The base map is transparent black, valid for all times, without sub-maps; its
// mono value is the luminance of its colour (0.299 r + 0.587 g + 0.114 b). XYZGen/StdXYZGen: the standard
// three-dimensional coordinates of a map (the point in object space, in a map channel or in world space, then
// moved by offsets, turned by angles and scaled by tilings); UVGen: the two-dimensional coordinates of a map
// channel. The host's own maps are in HostMaps.h.
// Left out: filtering (the derivative dp is always zero), blur, the coordinates rollouts (the generator's
// dialog has none), bitmaps.
#pragma once

#include "platform/host/ReferenceTarget.h"
#include "platform/host/ShadeContext.h"

class ISave;
class ILoad;
class IMtlParams;
class ParamDlg;

constexpr SClass_ID UVGEN_CLASS_ID = 0xC20;
constexpr SClass_ID XYZGEN_CLASS_ID = 0xC30;
constexpr Class_ID STDXYZGEN_CLASS_ID(0x00000100, 0);
constexpr Class_ID STDUVGEN_CLASS_ID(0x00000100, 0);

// Chunks of MtlBase::Save: the name (wide text) and the flags (32 bits).
constexpr USHORT MTLBASE_NAME_CHUNK = 0x4000;
constexpr USHORT MTLBASE_FLAGS_CHUNK = 0x4010;

// Where a map's coordinates come from (Texmap::GetUVWSource).
constexpr int UVWSRC_EXPLICIT = 0;
constexpr int UVWSRC_OBJXYZ = 1;
constexpr int UVWSRC_EXPLICIT2 = 2;
constexpr int UVWSRC_WORLDXYZ = 3;

class MtlBase : public ReferenceTarget {
 public:
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) override {
    return REF_SUCCEED;
  }
  const MSTR& GetName() const { return name; }
  void SetName(const MSTR& s) { name = s; }
  // The name and flag chunks; a subclass calls these inside its own save and load.
  IOResult Save(ISave* isave) override;
  // Reads the chunks of this level up to the end of the level; unknown chunks are skipped.
  IOResult Load(ILoad* iload) override;
  // The object's parameter dialog in the material editor (IMtlParams.h); null: none.
  virtual ParamDlg* CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) {
    (void)hwMtlEdit, (void)imp;
    return nullptr;
  }
  // The editor shows this object in a dialog made for another one of its class: TRUE when this object (or
  // one of its sub-objects) took the dialog dlg, which the dialog made for the other object added.
  virtual BOOL SetDlgThing(ParamDlg* dlg) {
    (void)dlg;
    return FALSE;
  }
  ULONG mtlFlags = 0;

 private:
  MSTR name;
};

class Texmap : public MtlBase {
 public:
  SClass_ID SuperClassID() override { return TEXMAP_CLASS_ID; }
  virtual AColor EvalColor(ShadeContext& sc) {
    (void)sc;
    return AColor(0.0f, 0.0f, 0.0f, 0.0f);
  }
  virtual float EvalMono(ShadeContext& sc) {
    AColor c = EvalColor(sc);
    return 0.299f * c.r + 0.587f * c.g + 0.114f * c.b;
  }
  virtual Point3 EvalNormalPerturb(ShadeContext& sc) {
    (void)sc;
    return Point3(0.0f, 0.0f, 0.0f);
  }
  // The times around t for which the map stays as it is at t.
  virtual Interval Validity(TimeValue t) {
    (void)t;
    return FOREVER;
  }
  virtual int NumSubTexmaps() { return 0; }
  virtual Texmap* GetSubTexmap(int i) {
    (void)i;
    return nullptr;
  }
  // Brings the map to time t and narrows valid to the times it stays as it is.
  virtual void Update(TimeValue t, Interval& valid) { valid &= Validity(t); }
  // Loads the files (bitmaps) the map reads at t.
  virtual void LoadMapFiles(TimeValue t) { (void)t; }
  virtual int GetUVWSource() { return UVWSRC_EXPLICIT; }
  virtual int GetMapChannel() { return 1; }
};

// Coordinate systems of XYZGen::GetCoordSystem.
constexpr int XYZ_COORDS = 0;
constexpr int UVW_COORDS = 1;
constexpr int UVW2_COORDS = 2;
constexpr int XYZ_WORLD_COORDS = 3;

class XYZGen : public MtlBase {
 public:
  SClass_ID SuperClassID() override { return XYZGEN_CLASS_ID; }
  // The map point of sc and its change across a pixel.
  virtual void GetXYZ(ShadeContext& sc, Point3& p, Point3& dp) = 0;
  virtual int GetCoordSystem() = 0;
  virtual void SetCoordSystem(int s) = 0;
  virtual void Update(TimeValue t, Interval& valid) { (void)t, (void)valid; }
};

// Offsets, angles (radians) and tilings per axis (0 x, 1 y, 2 z), one value at all times; object XYZ (code 0)
// and map channel 1 to begin with. GetXYZ answers the raw point times the inverse of (translation by the
// offsets, then rotation about x, y and z by the angles, then scaling by the tilings).
class StdXYZGen : public XYZGen {
 public:
  Class_ID ClassID() override { return STDXYZGEN_CLASS_ID; }
  void GetXYZ(ShadeContext& sc, Point3& p, Point3& dp) override;
  int GetCoordSystem() override { return coords; }
  // Codes outside 0 to 3 are refused.
  void SetCoordSystem(int s) override {
    if (s >= XYZ_COORDS && s <= XYZ_WORLD_COORDS) coords = s;
  }
  int GetMapChannel() const { return channel; }
  void SetMapChannel(int c) {
    if (c >= 0) channel = c;
  }
  float GetOffs(int axis, TimeValue t) { return (void)t, offs[clampAxis(axis)]; }
  float GetScl(int axis, TimeValue t) { return (void)t, scl[clampAxis(axis)]; }
  float GetAng(int axis, TimeValue t) { return (void)t, ang[clampAxis(axis)]; }
  void SetOffs(int axis, float v, TimeValue t) { (void)t, offs[clampAxis(axis)] = v; }
  // A tiling of 0 would make every point infinite: refused.
  void SetScl(int axis, float v, TimeValue t) {
    (void)t;
    if (v != 0.0f) scl[clampAxis(axis)] = v;
  }
  void SetAng(int axis, float v, TimeValue t) { (void)t, ang[clampAxis(axis)] = v; }
  // The transform GetXYZ applies at t.
  Matrix3 GetTransform(TimeValue t);
  // A dialog without a rollout that edits this generator (IMtlParams.h).
  ParamDlg* CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) override;

 private:
  static int clampAxis(int a) { return a < 0 ? 0 : (a > 2 ? 2 : a); }
  int coords = XYZ_COORDS;
  int channel = 1;
  float offs[3] = {0.0f, 0.0f, 0.0f};
  float scl[3] = {1.0f, 1.0f, 1.0f};
  float ang[3] = {0.0f, 0.0f, 0.0f};
};

// The coordinates of one map channel (1 to begin with).
class UVGen : public MtlBase {
 public:
  SClass_ID SuperClassID() override { return UVGEN_CLASS_ID; }
  Class_ID ClassID() override { return STDUVGEN_CLASS_ID; }
  virtual void GetUV(ShadeContext& sc, Point2& uv, Point2& duv) {
    Point3 p = sc.UVW(channel);
    uv = Point2(p.x, p.y);
    duv = Point2();
  }
  virtual int GetMapChannel() { return channel; }
  virtual void SetMapChannel(int c) {
    if (c >= 0) channel = c;
  }
  virtual int GetUVWSource() { return UVWSRC_EXPLICIT; }

 private:
  int channel = 1;
};

// The standard XYZ generator's class descriptor (registered in the class directory from the start).
class ClassDesc2;
ClassDesc2* GetStdXYZGenDesc();
