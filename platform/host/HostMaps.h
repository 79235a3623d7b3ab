// The host's own texture maps and its standard material, script classes from the start.
// Maps (each with a parameter block in reference 0 and a standard XYZ generator in reference 1, object XYZ
// to begin with; p below is the generator's point):
// - "Checker": `color1`, `color2`, `size`: one period of the pattern (two squares) per `size` along each
//   axis: color1 where floor(2 px / size) + floor(2 py / size) + floor(2 pz / size) is even, else color2.
// - "Gradient": `color1`, `color2`, `color3` along x: color1 at x <= 0, color2 at 0.5, color3 at x >= 1,
//   linear between.
// - "Noise": `color1`, `color2`, `size`, `seed`, `type`, `thresholdLow`, `thresholdHigh`, `levels`, `phase`:
//   value noise (a pseudo-random value per lattice point of spacing `size` and per whole phase, drawn from
//   the seed, interpolated in the three axes and the phase) mixing color1 (0) and color2 (1). Type 0 regular;
//   1 fractal: `levels` octaves of doubled frequency and halved weight (a fractional last octave weighs by
//   its fraction), normalised; 2 turbulence: the same over |2 v - 1|. The result is then stretched from
//   [thresholdLow, thresholdHigh] onto [0, 1] (a step at thresholdLow when the two are equal or reversed).
// Material: "Standardmaterial" with `diffuse`, `opacity` (percent) and `diffuseMap` (replaces the diffuse
// colour when set); it shades by the Lambert sum over the context's lights, and its update updates that map.
// Colours are 0 to 1.
// Left out: every other map and material parameter, specular shading, map amounts, the editors.
#pragma once

#include "platform/host/IParamBlock2.h"
#include "platform/host/Texmap.h"

class ClassDesc2;

constexpr Class_ID CHECKER_CLASS_ID(0x00000200, 0);
constexpr Class_ID GRADIENT_CLASS_ID(0x00000270, 0);
constexpr Class_ID NOISE_CLASS_ID(0x00000234, 0);
constexpr Class_ID DMTL_CLASS_ID(0x00000002, 0);

enum : ParamID {
  hostmap_color1 = 0,
  hostmap_color2 = 1,
  hostmap_color3 = 2,
  hostmap_size = 3,
  hostmap_seed = 4,
  hostmap_noise_type = 5,
  hostmap_threshold_low = 6,
  hostmap_threshold_high = 7,
  hostmap_levels = 8,
  hostmap_phase = 9
};
enum : ParamID { stdmtl_diffuse = 0, stdmtl_opacity = 1, stdmtl_diffuse_map = 2 };

ClassDesc2* GetCheckerDesc();
ClassDesc2* GetGradientDesc();
ClassDesc2* GetNoiseDesc();
ClassDesc2* GetStdMtlDesc();

// The base of the three maps: the block and the coordinate generator.
class HostMap : public Texmap {
 public:
  IParamBlock2* pblock = nullptr;
  XYZGen* xyzGen = nullptr;
  int NumRefs() override { return 2; }
  RefTargetHandle GetReference(int i) override {
    return i == 0 ? static_cast<RefTargetHandle>(pblock) : (i == 1 ? xyzGen : nullptr);
  }
  int NumParamBlocks() override { return 1; }
  IParamBlock2* GetParamBlock(int i) override { return i == 0 ? pblock : nullptr; }
  IParamBlock2* GetParamBlockByID(BlockID id) override {
    return pblock && pblock->ID() == id ? pblock : nullptr;
  }
  int GetUVWSource() override;

 protected:
  // Makes the block of desc and a standard XYZ generator.
  explicit HostMap(ClassDesc2* desc);
  void SetReference(int i, RefTargetHandle rtarg) override;
  // The generator's point for sc.
  Point3 mapPoint(ShadeContext& sc);
  Color colorParam(ParamID id, ShadeContext& sc) { return pblock->GetColor(id, sc.CurTime()); }
};

class CheckerMap : public HostMap {
 public:
  CheckerMap();
  Class_ID ClassID() override { return CHECKER_CLASS_ID; }
  AColor EvalColor(ShadeContext& sc) override;
};

class GradientMap : public HostMap {
 public:
  GradientMap();
  Class_ID ClassID() override { return GRADIENT_CLASS_ID; }
  AColor EvalColor(ShadeContext& sc) override;
};

class NoiseMap : public HostMap {
 public:
  NoiseMap();
  Class_ID ClassID() override { return NOISE_CLASS_ID; }
  AColor EvalColor(ShadeContext& sc) override;
};

// A material: what a surface's point looks like, written to sc.out (colour and transparency).
class Mtl : public MtlBase {
 public:
  SClass_ID SuperClassID() override { return MATERIAL_CLASS_ID; }
  virtual Color GetDiffuse(int mtlNum = 0, BOOL backFace = FALSE) {
    (void)mtlNum, (void)backFace;
    return Color(0.5f, 0.5f, 0.5f);
  }
  virtual void Shade(ShadeContext& sc) {
    sc.out.c = Color(0.0f, 0.0f, 0.0f);
    sc.out.t = Color(0.0f, 0.0f, 0.0f);
  }
  // Brings the material and its maps to time t before a render shades with it.
  virtual void Update(TimeValue t, Interval& valid) { (void)t, (void)valid; }
};

// The diffuse light at sc's point for a surface of colour diffuse: the sum over sc's lights of
// diffuse * light colour * diffuse coefficient, plus diffuse * sc's ambient light.
Color LambertShade(ShadeContext& sc, const Color& diffuse);

class StdMat : public Mtl {
 public:
  IParamBlock2* pblock = nullptr;
  StdMat();
  Class_ID ClassID() override { return DMTL_CLASS_ID; }
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int i) override { return i == 0 ? pblock : nullptr; }
  int NumParamBlocks() override { return 1; }
  IParamBlock2* GetParamBlock(int i) override { return i == 0 ? pblock : nullptr; }
  IParamBlock2* GetParamBlockByID(BlockID id) override {
    return pblock && pblock->ID() == id ? pblock : nullptr;
  }
  Color GetDiffuse(int mtlNum = 0, BOOL backFace = FALSE) override;
  void Shade(ShadeContext& sc) override;
  // Updates the diffuse map.
  void Update(TimeValue t, Interval& valid) override;

 protected:
  void SetReference(int i, RefTargetHandle rtarg) override {
    if (i == 0) pblock = static_cast<IParamBlock2*>(rtarg);
  }
};
