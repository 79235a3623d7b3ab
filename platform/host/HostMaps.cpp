/*
 * Implements three procedural texture maps and a simple material on top of parameter blocks. Each
 * class has a descriptor built on first use and registered during static initialisation;
 * constructors ask it to make their parameter block, so the block description must exist before
 * any object does. When shading, the material evaluates its diffuse map, if it has one, which
 * turns the shading point into map coordinates and picks or blends colours from its block. The
 * result then goes through Lambert shading.
 */
#include "platform/host/HostMaps.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/host/ClassDirectory.h"
#include "platform/host/HostClassDesc.h"

namespace {

// Descriptors and block descriptions live as long as the process: maps may outlive any static destructor.
HostClassDesc* makeHostMapDesc(const MCHAR* name, Class_ID id, std::function<Animatable*()> make, bool three,
                               bool sized, bool seeded) {
  auto* desc = new HostClassDesc(name, TEXMAP_CLASS_ID, id, u"Maps", std::move(make));
  // The block belongs to reference 0, which HostMap::SetReference stores as pblock.
  // P_AUTO_CONSTRUCT is what lets MakeAutoParamBlocks create it in the constructors.
  auto* block = new ParamBlockDesc2(0, u"parameters", 0, desc, P_AUTO_CONSTRUCT, 0);
  block->AddParam(hostmap_color1, u"color1", TYPE_RGBA, P_ANIMATABLE).Default(Color(0.0f, 0.0f, 0.0f));
  block->AddParam(hostmap_color2, u"color2", TYPE_RGBA, P_ANIMATABLE)
      .Default(three ? Color(0.5f, 0.5f, 0.5f) : Color(1.0f, 1.0f, 1.0f));
  if (three)
    block->AddParam(hostmap_color3, u"color3", TYPE_RGBA, P_ANIMATABLE).Default(Color(1.0f, 1.0f, 1.0f));
  // A size of 0 would put every point into one infinite cell.
  if (sized)
    block->AddParam(hostmap_size, u"size", TYPE_WORLD, P_ANIMATABLE).Default(1.0f).Range(1.0e-6f, 1.0e9f);
  if (seeded) {
    block->AddParam(hostmap_seed, u"seed", TYPE_INT, 0).Default(0).Range(0, 2147483647);
    block->AddParam(hostmap_noise_type, u"type", TYPE_INT, 0).Default(0).Range(0, 2);
    block->AddParam(hostmap_threshold_low, u"thresholdLow", TYPE_FLOAT, P_ANIMATABLE)
        .Default(0.0f)
        .Range(0.0f, 1.0f);
    block->AddParam(hostmap_threshold_high, u"thresholdHigh", TYPE_FLOAT, P_ANIMATABLE)
        .Default(1.0f)
        .Range(0.0f, 1.0f);
    block->AddParam(hostmap_levels, u"levels", TYPE_FLOAT, P_ANIMATABLE).Default(3.0f).Range(1.0f, 10.0f);
    block->AddParam(hostmap_phase, u"phase", TYPE_FLOAT, P_ANIMATABLE).Default(0.0f);
  }
  return desc;
}

// f is not clamped here; callers keep it between 0 and 1.
Color mixHostMapColors(const Color& a, const Color& b, float f) {
  return Color(a.r + (b.r - a.r) * f, a.g + (b.g - a.g) * f, a.b + (b.b - a.b) * f);
}

// A value in [0, 1] per lattice point, phase slice and seed; slice 0 is the three-dimensional lattice.
float noiseLatticeValue(int64_t x, int64_t y, int64_t z, int64_t w, int seed) {
  // Unsigned arithmetic, so overflow wraps by definition and equal inputs give equal values.
  uint64_t h = static_cast<uint64_t>(seed) * 0x9E3779B97F4A7C15ull;
  auto mix = [&h](int64_t v) {
    h ^= static_cast<uint64_t>(v) + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 31;
  };
  for (int64_t v : {x, y, z}) mix(v);
  if (w != 0) mix(w);
  // The top 24 bits fit a float exactly, so the largest result is 16777215/16777216, just below 1.
  return static_cast<float>(h >> 40) / static_cast<float>(1u << 24);
}

// Value noise at p (in lattice cells) and phase, interpolated in all four; false for a point or phase that
// lies in no cell (not finite, or beyond the lattice's integers).
bool noiseValueAt(const Point3& p, float phase, int seed, float& out) {
  const float q[4] = {p.x, p.y, p.z, phase};
  int64_t cell[4];
  float f[4];
  for (int k = 0; k < 4; ++k) {
    // The negated test also rejects NaN, for which a plain "greater or equal" test would be false.
    // The bound lies below the int64_t limit, so the cast and the later step to the next cell
    // cannot overflow.
    if (!(std::fabs(q[k]) < 1.0e18f)) return false;
    // Floor rather than truncation keeps the fraction non-negative: -0.25 gives cell -1 and
    // fraction 0.75.
    const double fl = std::floor(static_cast<double>(q[k]));
    cell[k] = static_cast<int64_t>(fl);
    f[k] = static_cast<float>(q[k] - fl);
  }
  float n = 0.0f;
  for (int corner = 0; corner < 16; ++corner) {
    float w = 1.0f;
    int64_t c[4];
    for (int k = 0; k < 4; ++k) {
      // Bit k of corner chooses the lower or upper neighbour on axis k. Corner 5 (binary 0101) is
      // upper in x and z and lower in y and phase, with weight f[0]·(1 - f[1])·f[2]·(1 - f[3]).
      const int bit = (corner >> k) & 1;
      c[k] = cell[k] + bit;
      w *= bit ? f[k] : 1.0f - f[k];
    }
    // A whole-numbered phase gives zero weight to the eight corners of the next slice, so they are
    // not hashed.
    if (w != 0.0f) n += w * noiseLatticeValue(c[0], c[1], c[2], c[3], seed);
  }
  out = n;
  return true;
}

}  // namespace

ClassDesc2* GetCheckerDesc() {
  // The lambda runs only when an object is created. Calling it while this static is being
  // initialised would re-enter this function through the CheckerMap constructor.
  static HostClassDesc* desc = makeHostMapDesc(
      u"Checker", CHECKER_CLASS_ID, []() -> Animatable* { return new CheckerMap; }, false, true, false);
  return desc;
}

ClassDesc2* GetGradientDesc() {
  static HostClassDesc* desc = makeHostMapDesc(
      u"Gradient", GRADIENT_CLASS_ID, []() -> Animatable* { return new GradientMap; }, true, false, false);
  return desc;
}

ClassDesc2* GetNoiseDesc() {
  static HostClassDesc* desc = makeHostMapDesc(
      u"Noise", NOISE_CLASS_ID, []() -> Animatable* { return new NoiseMap; }, false, true, true);
  return desc;
}

ClassDesc2* GetStdMtlDesc() {
  static HostClassDesc* desc = [] {
    auto* d = new HostClassDesc(u"Standardmaterial", MATERIAL_CLASS_ID, DMTL_CLASS_ID, u"Materials",
                                []() -> Animatable* { return new StdMat; });
    auto* block = new ParamBlockDesc2(0, u"parameters", 0, d, P_AUTO_CONSTRUCT, 0);
    block->AddParam(stdmtl_diffuse, u"diffuse", TYPE_RGBA, P_ANIMATABLE).Default(Color(0.5f, 0.5f, 0.5f));
    block->AddParam(stdmtl_opacity, u"opacity", TYPE_FLOAT, P_ANIMATABLE).Default(100.0f).Range(0.0f, 100.0f);
    block->AddParam(stdmtl_diffuse_map, u"diffuseMap", TYPE_TEXMAP, 0);
    return d;
  }();
  return desc;
}

namespace {
const bool hostMapsRegistered = [] {
  ClassDirectory& dir = ClassDirectory::GetClassDirectory();
  dir.AddClass(GetCheckerDesc());
  dir.AddClass(GetGradientDesc());
  dir.AddClass(GetNoiseDesc());
  dir.AddClass(GetStdMtlDesc());
  return true;
}();
}  // namespace

HostMap::HostMap(ClassDesc2* desc) {
  desc->MakeAutoParamBlocks(this);
  ReplaceReference(1, new StdXYZGen);
}

void HostMap::SetReference(int i, RefTargetHandle rtarg) {
  // The cast is unchecked, so slot 0 must receive nothing but a parameter block or null. Slot 1 is
  // checked: an object of another type leaves xyzGen null, which GetUVWSource and mapPoint both
  // handle.
  if (i == 0) pblock = static_cast<IParamBlock2*>(rtarg);
  if (i == 1) xyzGen = dynamic_cast<XYZGen*>(rtarg);
}

int HostMap::GetUVWSource() {
  static const int sources[4] = {UVWSRC_OBJXYZ, UVWSRC_EXPLICIT, UVWSRC_EXPLICIT2, UVWSRC_WORLDXYZ};
  return xyzGen ? sources[std::clamp(xyzGen->GetCoordSystem(), 0, 3)] : UVWSRC_EXPLICIT;
}

Point3 HostMap::mapPoint(ShadeContext& sc) {
  if (!xyzGen) return sc.PObj();
  Point3 p, dp;
  xyzGen->GetXYZ(sc, p, dp);
  return p;
}

CheckerMap::CheckerMap() : HostMap(GetCheckerDesc()) {}

AColor CheckerMap::EvalColor(ShadeContext& sc) {
  const Point3 p = mapPoint(sc);
  const float size = pblock->GetFloat(hostmap_size, sc.CurTime());
  double cells = 0.0;
  // Cells are half of size wide. With size 1, point (0.6, 0.1, 0) gives 1 + 0 + 0, which is odd
  // and takes the second colour. Floor keeps the cells on both sides of zero distinct.
  for (int k = 0; k < 3; ++k) cells += std::floor(2.0 * p[k] / size);
  // fmod keeps the sign of its argument, so without fabs a sum of -1 would not count as odd.
  const bool odd = std::fmod(std::fabs(cells), 2.0) == 1.0;
  return AColor(colorParam(odd ? hostmap_color2 : hostmap_color1, sc), 1.0f);
}

GradientMap::GradientMap() : HostMap(GetGradientDesc()) {}

AColor GradientMap::EvalColor(ShadeContext& sc) {
  // Only x matters, and points outside 0 to 1 take the end colours. 0.25 lies halfway between the
  // first two colours, 0.75 halfway between the last two, and both halves meet at the second
  // colour.
  const float u = std::clamp(mapPoint(sc).x, 0.0f, 1.0f);
  if (u <= 0.5f)
    return AColor(mixHostMapColors(colorParam(hostmap_color1, sc), colorParam(hostmap_color2, sc), u * 2.0f),
                  1.0f);
  return AColor(
      mixHostMapColors(colorParam(hostmap_color2, sc), colorParam(hostmap_color3, sc), (u - 0.5f) * 2.0f),
      1.0f);
}

NoiseMap::NoiseMap() : HostMap(GetNoiseDesc()) {}

AColor NoiseMap::EvalColor(ShadeContext& sc) {
  const TimeValue t = sc.CurTime();
  const Point3 p = mapPoint(sc) / pblock->GetFloat(hostmap_size, t);
  const int seed = pblock->GetInt(hostmap_seed, t);
  const int type = pblock->GetInt(hostmap_noise_type, t);
  const float phase = pblock->GetFloat(hostmap_phase, t);
  // Type 0 uses a single octave, so levels has no effect on it.
  const float levels = type == 0 ? 1.0f : pblock->GetFloat(hostmap_levels, t);
  // Octaves of doubled frequency and halved weight; the last one weighs by the fraction of levels beyond it.
  float n = 0.0f, weights = 0.0f;
  for (int octave = 0; octave < 10 && float(octave) < levels; ++octave) {
    const float scale = static_cast<float>(1 << octave);
    float v = 0.0f;
    // A point that is not finite (or beyond the lattice's integers) has no cell: the first colour.
    if (!noiseValueAt(p * scale, phase, seed, v)) return AColor(colorParam(hostmap_color1, sc), 1.0f);
    // Folds the value around its middle: 0.5 becomes 0, while 0 and 1 both become 1.
    if (type == 2) v = std::fabs(2.0f * v - 1.0f);
    // With levels 2.5 the weights are 1, 0.5 and 0.5/4 = 0.125. The last octave fades in
    // gradually, so animating levels causes no jump.
    const float weight = std::min(levels - float(octave), 1.0f) / scale;
    n += weight * v;
    weights += weight;
  }
  // Dividing by the summed weights brings the result back to 0 to 1 for any number of octaves, so
  // the thresholds keep their meaning.
  n = weights > 0.0f ? n / weights : 0.0f;
  const float low = pblock->GetFloat(hostmap_threshold_low, t);
  const float high = pblock->GetFloat(hostmap_threshold_high, t);
  // Thresholds 0.25 and 0.75 stretch 0.3 to 0.1 and cut off values outside them. When high does
  // not exceed low the division is avoided, and low becomes a hard edge between the two colours.
  if (high > low)
    n = std::min(std::max((n - low) / (high - low), 0.0f), 1.0f);
  else
    n = n < low ? 0.0f : 1.0f;
  return AColor(mixHostMapColors(colorParam(hostmap_color1, sc), colorParam(hostmap_color2, sc), n), 1.0f);
}

Color LambertShade(ShadeContext& sc, const Color& diffuse) {
  // Starts from the ambient part, so a point that no light reaches still shows diffuse times
  // ambient.
  Color sum(diffuse.r * sc.ambientLight.r, diffuse.g * sc.ambientLight.g, diffuse.b * sc.ambientLight.b);
  Point3 n = sc.Normal();
  for (int i = 0; i < sc.nLights; ++i) {
    LightDesc* light = sc.Light(i);
    Color c;
    Point3 dir;
    float dotNL = 0.0f, coef = 0.0f;
    // The null test must come first. Illuminate fills c, dir, dotNL and coef, and a light for
    // which it returns false adds nothing; of the two factors only coef weighs the sum.
    if (!light || !light->affectDiffuse || !light->Illuminate(sc, n, c, dir, dotNL, coef)) continue;
    sum.r += diffuse.r * c.r * coef;
    sum.g += diffuse.g * c.g * coef;
    sum.b += diffuse.b * c.b * coef;
  }
  return sum;
}

StdMat::StdMat() {
  GetStdMtlDesc()->MakeAutoParamBlocks(this);
}

Color StdMat::GetDiffuse(int, BOOL) {
  return pblock->GetColor(stdmtl_diffuse, 0);
}

void StdMat::Update(TimeValue t, Interval& valid) {
  if (Texmap* map = pblock->GetTexmap(stdmtl_diffuse_map, t)) map->Update(t, valid);
}

void StdMat::Shade(ShadeContext& sc) {
  const TimeValue t = sc.CurTime();
  Color diffuse = pblock->GetColor(stdmtl_diffuse, t);
  // The map's colour replaces the block's diffuse colour rather than tinting it, and its alpha is
  // dropped. With doMaps off the plain colour stays.
  if (Texmap* map = pblock->GetTexmap(stdmtl_diffuse_map, t); map && sc.doMaps) {
    AColor c = map->EvalColor(sc);
    diffuse = Color(c.r, c.g, c.b);
  }
  sc.out.c = LambertShade(sc, diffuse);
  // Opacity is a percentage: 75 gives a transparency of 0.25 in all three channels.
  const float transparency = 1.0f - pblock->GetFloat(stdmtl_opacity, t) / 100.0f;
  sc.out.t = Color(transparency, transparency, transparency);
}
