/*
 * Each preset is a name and a list of parameter writes. BuiltInPreset::apply first puts the
 * preset's block back to its defaults and then calls setValues, so a preset lists just what
 * differs from the defaults, and a parameter it doesn't mention keeps the default rather than the
 * value of the preset before. The writes go through small helpers that address KestrixParams by
 * name. appendBuiltInPresets creates the objects and hands them to a list in menu order.
 */
#include "max/toolbar/BuiltInPresets.h"

#include <initializer_list>

#include "shading/KestrixParams.h"

namespace PresetManager {

namespace {

// One (position, value, type) point of a curve, or (position, colour, type) of a gradient.
struct PresetCurvePoint {
  float position;
  // Not confined to 0..1: the Fire preset holds both -0.003 and 1.036.
  float value;
  // Handed on to KestrixParams unread. The curves below use 1, 3, 5, 6 and 7, the gradients 3
  // alone.
  int type;
};
struct PresetGradientPoint {
  float position;
  // Components may exceed 1, as in the Maya Fluids gradient, which reaches 1.56.
  LmUtils::Vector colour;
  int type;
};

// The parameter is found by its name at run time, so a misspelt name still compiles. This helper
// and the next two write at time 0.0.
void presetInt(KestrixParams& t, const char* name, int value) {
  t.setInt(name, 0.0, value, 0);
}
void presetFloat(KestrixParams& t, const char* name, float value) {
  t.setFloat(name, 0.0, value, 0);
}
void presetColour(KestrixParams& t, const char* name, float r, float g, float b) {
  t.setPoint3(name, 0.0, LmUtils::Vector{r, g, b}, 0);
}
// The counts are set anew, so no point of an earlier curve stays behind.
void presetCurve(KestrixParams& t, const char* base, std::initializer_list<PresetCurvePoint> points) {
  // The count goes first because the points are then written by index, from 0 to count - 1, in the
  // order listed; the lists below run by rising position.
  t.setCurveCount(base, static_cast<int>(points.size()));
  int i = 0;
  for (const PresetCurvePoint& p : points) t.setCurvePoint(base, i++, p.position, p.value, p.type);
}
void presetGradient(KestrixParams& t, const char* base, std::initializer_list<PresetGradientPoint> points) {
  t.setGradientCount(base, static_cast<int>(points.size()));
  int i = 0;
  for (const PresetGradientPoint& p : points) t.setGradientPoint(base, i++, p.position, p.colour, p.type);
}

}  // namespace

void BuiltInPreset::apply(KestrixParams* target) {
  if (!target) return;
  // The reset must come before setValues, or it would wipe the values just written.
  target->resetParamBlockDefaults(block, 1);
  // The values are meant for block 0; for another block the reset is the whole effect.
  if (block == 0) setValues(*target);
}

KYXUtils::KyxString PresetDefaults::getName() {
  return "Defaults";
}
// Nothing to write: the reset in apply already gives the defaults.
void PresetDefaults::setValues(KestrixParams&) {}

KYXUtils::KyxString PresetFast::getName() {
  return "Fast Rendering";
}
// Writes integers alone, so colours, curves and gradients stay as the reset left them. Its
// rendstep of 300 is the largest that a preset here writes, and it is the one preset that turns
// al_enable to 0.
void PresetFast::setValues(KestrixParams& t) {
  presetInt(t, "rendMode", 0);
  presetInt(t, "sampler", 0);
  presetInt(t, "rendstep", 300);
  presetInt(t, "rendshadstep", 1000);
  presetInt(t, "al_enable", 0);
  presetInt(t, "showmesh", 0);
}

KYXUtils::KyxString PresetFumeFXImport::getName() {
  return "FumeFX Import";
}
void PresetFumeFXImport::setValues(KestrixParams& t) {
  presetInt(t, "rendMode", 0);
  presetFloat(t, "blackbody", 0.0f);
  presetInt(t, "rendstep", 50);
  // In these presets earg 10 comes with the curves and gradients ending in _f, and earg 1 with
  // those ending in _t. A change to earg therefore calls for a change of curve and gradient names
  // too.
  presetInt(t, "earg", 10);
  presetInt(t, "al_enable", 1);
  presetInt(t, "al_decay", 1);
  presetFloat(t, "gridreduct", 1.0f);
  presetInt(t, "fire_opacity_mode", 2);
  presetFloat(t, "transfext", 0.5f);
  presetFloat(t, "transfown", 0.8f);
  presetGradient(t, "ecolor_f.ecolor_f", {{0.1f, {1.0f, 0.33f, 0.0f}, 3}});
  presetFloat(t, "emult", 0.4f);
  // The curve peaks at 0.1, the position of the gradient's single point, then drops to 0.13 at 0.2
  // and 0.1 at 1.0.
  presetCurve(t, "epower_f.epower_f", {{0.01f, 0.0f, 1}, {0.1f, 1.0f, 1}, {0.2f, 0.13f, 1}, {1.0f, 0.1f, 1}});
  presetColour(t, "simple_color", 1.0f, 1.0f, 1.0f);
  presetFloat(t, "smoketransp", 0.5f);
  presetInt(t, "alphaunitscale", 0);
  presetInt(t, "showmesh", 0);
  presetInt(t, "prv_particles", 0);
}

KYXUtils::KyxString PresetHoudiniImportAtmos::getName() {
  return "Houdini Fire/Smoke Import";
}
void PresetHoudiniImportAtmos::setValues(KestrixParams& t) {
  // Both Houdini presets and the Maya one write ifyz; the FumeFX import leaves it at the default.
  presetInt(t, "ifyz", 1);
  presetInt(t, "rendMode", 0);
  presetFloat(t, "blackbody", 0.0f);
  presetInt(t, "earg", 1);
  presetInt(t, "al_enable", 1);
  presetFloat(t, "gridreduct", 1.0f);
  presetInt(t, "fire_opacity_mode", 1);
  presetGradient(t, "ecolor_t.ecolor_t",
                 {{0.0f, {0.0f, 0.0f, 0.0f}, 3},
                  {8.0f, {1.0f, 0.65f, 0.0f}, 3},
                  {13.0f, {1.0f, 0.88f, 0.0f}, 3},
                  {14.0f, {1.0f, 1.0f, 1.0f}, 3}});
  presetFloat(t, "emult", 0.1f);
  // The curve ends at 14, like the gradient above, so the two cover the same span and should be
  // rescaled together.
  presetCurve(t, "epower_t.epower_t", {{0.01f, 0.0f, 3}, {14.0f, 1.0f, 3}});
  presetColour(t, "simple_color", 1.0f, 1.0f, 1.0f);
  presetFloat(t, "smoketransp", 0.02f);
  presetInt(t, "alphaunitscale", 0);
  presetInt(t, "showmesh", 0);
  presetInt(t, "prv_particles", 0);
}

KYXUtils::KyxString PresetHoudiniImportLiquid::getName() {
  return "Houdini Liquid Import";
}
// Unlike the other presets that write them, this one sets rendMode to 4 and showmesh to 1. No
// other preset writes liquid, advtype, sarg or surflevel back, so switching away from this one
// relies on the reset in apply.
void PresetHoudiniImportLiquid::setValues(KestrixParams& t) {
  presetInt(t, "ifyz", 1);
  presetInt(t, "liquid", 1);
  presetInt(t, "advtype", 0);
  presetInt(t, "rendMode", 4);
  presetInt(t, "sarg", 1);
  presetFloat(t, "surflevel", 0.0f);
  presetInt(t, "showmesh", 1);
}

KYXUtils::KyxString PresetMayaFluidsImport::getName() {
  return "Maya Fluids Import";
}
void PresetMayaFluidsImport::setValues(KestrixParams& t) {
  presetInt(t, "ifyz", 1);
  presetInt(t, "rendMode", 0);
  presetFloat(t, "blackbody", 0.0f);
  presetInt(t, "earg", 1);
  presetInt(t, "al_enable", 1);
  presetFloat(t, "gridreduct", 1.0f);
  presetFloat(t, "lightsmultself", 0.1f);
  presetInt(t, "fire_opacity_mode", 0);
  presetGradient(t, "ecolor_t.ecolor_t",
                 {{0.0f, {0.0f, 0.0f, 0.0f}, 3},
                  {3.0f, {1.0f, 0.25f, 0.1f}, 3},
                  {3.5f, {1.37f, 1.0f, 0.0f}, 3},
                  {4.0f, {1.56f, 1.56f, 0.98f}, 3}});
  // The largest emult among the presets, against 0.1 in the Houdini import, whose curve and
  // gradient run to 14 instead of about 4.
  presetFloat(t, "emult", 31.0f);
  presetCurve(t, "epower_t.epower_t", {{0.2f, 0.0f, 3}, {4.5f, 1.0f, 3}});
  presetFloat(t, "transfext", 0.6f);
  // targ follows the same pairing as earg: 2 comes with the tpower_s curve, here and in Clouds,
  // and 1 with tpower_t, in Fire and Candle.
  presetInt(t, "targ", 2);
  presetCurve(t, "tpower_s.tpower_s",
              {{0.002f, 0.0f, 3}, {0.008f, 0.4f, 3}, {0.04f, 0.7f, 3}, {0.11f, 0.83f, 3}, {0.44f, 0.95f, 3}});
  presetInt(t, "alphaunitscale", 0);
  presetInt(t, "showmesh", 0);
  presetInt(t, "prv_particles", 0);
}

KYXUtils::KyxString PresetFire::getName() {
  return "Fire";
}
void PresetFire::setValues(KestrixParams& t) {
  presetInt(t, "rendMode", 0);
  presetFloat(t, "blackbody", 1.0f);
  presetInt(t, "sampler", 2);
  presetInt(t, "rendstep", 20);
  presetInt(t, "earg", 1);
  presetInt(t, "al_enable", 1);
  presetInt(t, "fire_opacity_mode", 0);
  presetGradient(t, "ecolor_t.ecolor_t",
                 {{800.0f, {1.0f, 0.16f, 0.0f}, 3},
                  {1260.0f, {1.0f, 0.22f, 0.0f}, 3},
                  {1670.0f, {1.0f, 0.45f, 0.09f}, 3},
                  {2500.0f, {1.0f, 0.64f, 0.25f}, 3},
                  {3900.0f, {1.0f, 0.94f, 0.57f}, 3}});
  presetFloat(t, "emult", 3.0f);
  // Nearly a step: 0.004 at 735.2 becomes 0.991 at 816.0, then the curve falls slowly to 0.385.
  // The points of types 6, 5 and 7 form triples, evenly spread about the middle one: 992.0 has
  // neighbours about 175 away on either side, with values 0.036 above and 0.037 below. Moving a
  // type 5 point without its neighbours breaks that symmetry.
  presetCurve(t, "epower_t.epower_t",
              {{300.0f, -0.003f, 3},
               {735.2f, 0.004f, 3},
               {816.0f, 0.991f, 3},
               {816.7f, 1.036f, 6},
               {992.0f, 1.0f, 5},
               {1167.2f, 0.963f, 7},
               {1641.3f, 0.774f, 6},
               {2048.0f, 0.705f, 5},
               {2454.6f, 0.636f, 7},
               {3984.0f, 0.385f, 3}});
  presetInt(t, "darg", 0);
  presetInt(t, "targ", 1);
  // A low bump: zero up to 1288.7, a peak of 0.069 at 1513.4 and practically zero again at 1605.9.
  presetCurve(t, "tpower_t.tpower_t",
              {{300.0f, 0.0f, 3}, {1288.7f, 0.0f, 3}, {1513.4f, 0.069f, 3}, {1605.9f, -0.002f, 3}});
  presetInt(t, "showmesh", 0);
}

KYXUtils::KyxString PresetFuelFire::getName() {
  return "Fuel Fire";
}
void PresetFuelFire::setValues(KestrixParams& t) {
  presetInt(t, "rendMode", 0);
  presetFloat(t, "blackbody", 1.0f);
  presetInt(t, "sampler", 2);
  presetInt(t, "rendstep", 40);
  presetInt(t, "earg", 1);
  presetInt(t, "al_enable", 1);
  presetFloat(t, "lightsmultself", 7.0f);
  presetInt(t, "fire_opacity_mode", 1);
  presetGradient(t, "ecolor_t.ecolor_t",
                 {{789.0f, {0.0f, 0.0f, 0.0f}, 3},
                  {1525.0f, {1.0f, 0.16f, 0.0f}, 3},
                  {1575.0f, {1.0f, 0.64f, 0.25f}, 3}});
  // Runs against the gradient: the power falls from 0.993 at 400.4 to 0.026 at 1580.5, while the
  // colours go from black to their brightest at 1575. From 1701.2 on the values are slightly
  // negative. No emult is written, so the default scales it.
  presetCurve(t, "epower_t.epower_t",
              {{400.4f, 0.993f, 3},
               {670.4f, 0.998f, 3},
               {877.4f, 0.953f, 3},
               {1260.9f, 0.634f, 3},
               {1580.5f, 0.026f, 3},
               {1701.2f, -0.029f, 3},
               {2387.5f, -0.054f, 3},
               {2733.1f, -0.054f, 3}});
  presetColour(t, "simple_color", 0.176f, 0.176f, 0.176f);
  presetInt(t, "noscatter", 1);
  presetFloat(t, "smoketransp", 0.1f);
  presetInt(t, "showmesh", 0);
}

KYXUtils::KyxString PresetGasolineExplosion::getName() {
  return "Gasoline Explosion";
}
void PresetGasolineExplosion::setValues(KestrixParams& t) {
  presetInt(t, "rendMode", 0);
  presetFloat(t, "blackbody", 0.0f);
  presetInt(t, "sampler", 1);
  presetInt(t, "rendstep", 90);
  // Pairs with the _f gradient and curve below, as in the FumeFX import.
  presetInt(t, "earg", 10);
  presetInt(t, "al_enable", 1);
  // The largest lightsmultself written here; the other presets that set it range from 0.1 to 7.
  presetFloat(t, "lightsmultself", 100.0f);
  presetFloat(t, "lightsmult", 0.4f);
  presetInt(t, "fire_opacity_mode", 2);
  presetGradient(t, "ecolor_f.ecolor_f",
                 {{0.25f, {1.0f, 0.094f, 0.0f}, 3}, {1.0f, {1.0f, 0.597f, 0.255f}, 3}});
  presetFloat(t, "emult", 5.0f);
  presetFloat(t, "etmult", 0.1f);
  presetCurve(t, "epower_f.epower_f", {{0.04f, 0.02f, 3}, {1.0f, 1.0f, 3}});
  presetColour(t, "simple_color", 0.086f, 0.086f, 0.086f);
  presetFloat(t, "transfown", 0.8f);
  presetFloat(t, "transfext", 0.5f);
  presetFloat(t, "smoketransp", 0.9f);
  presetInt(t, "showmesh", 0);
}

KYXUtils::KyxString PresetExplosion::getName() {
  return "Explosion";
}
// Writes single numbers alone. With no earg, gradient or curve of its own, it takes the defaults
// for all of these and adjusts just their strength through emult.
void PresetExplosion::setValues(KestrixParams& t) {
  presetInt(t, "rendMode", 0);
  presetFloat(t, "emult", 0.2f);
  presetFloat(t, "lightsmultself", 0.5f);
  presetInt(t, "fire_opacity_mode", 0);
  presetInt(t, "darg", 6);
  presetFloat(t, "transfext", 0.35f);
  presetFloat(t, "smoketransp", 0.5f);
  presetInt(t, "showmesh", 0);
}

KYXUtils::KyxString PresetLargeSmoke::getName() {
  return "Large Smoke";
}
void PresetLargeSmoke::setValues(KestrixParams& t) {
  presetInt(t, "rendMode", 0);
  // The three presets with earg 0 (this one, Clouds and Cold Smoke) write no emission gradient,
  // curve or emult.
  presetInt(t, "earg", 0);
  presetColour(t, "simple_color", 0.4f, 0.4f, 0.4f);
  presetFloat(t, "transfext", 0.4f);
  presetFloat(t, "subred", 0.5f);
  presetFloat(t, "smoketransp", 0.3f);
  presetInt(t, "showmesh", 0);
}

KYXUtils::KyxString PresetCandle::getName() {
  return "Candle";
}
void PresetCandle::setValues(KestrixParams& t) {
  presetInt(t, "rendMode", 0);
  presetFloat(t, "blackbody", 0.0f);
  presetInt(t, "sampler", 1);
  presetInt(t, "rendstep", 50);
  presetInt(t, "earg", 1);
  presetInt(t, "al_enable", 1);
  presetInt(t, "fire_opacity_mode", 0);
  // The colour does not simply brighten with position: it passes from orange at 1450 to blue at
  // 1660, where the curve below is close to its top value.
  presetGradient(t, "ecolor_t.ecolor_t",
                 {{1100.0f, {1.0f, 0.19f, 0.0f}, 3},
                  {1450.0f, {1.0f, 0.31f, 0.03f}, 3},
                  {1660.0f, {0.06f, 0.4f, 1.0f}, 3}});
  presetFloat(t, "emult", 12.0f);
  presetCurve(t, "epower_t.epower_t", {{1100.0f, 0.154f, 3}, {1450.0f, 0.417f, 3}, {1700.0f, 0.925f, 3}});
  presetInt(t, "darg", 0);
  presetInt(t, "targ", 1);
  // A narrow bump that peaks at 0.053 at 1500 and is back to about zero at 1775.
  presetCurve(t, "tpower_t.tpower_t",
              {{1349.0f, -0.001f, 3},
               {1417.1f, 0.016f, 3},
               {1500.0f, 0.053f, 3},
               {1529.0f, 0.009f, 3},
               {1775.0f, -0.001f, 3}});
  presetInt(t, "showmesh", 0);
}

KYXUtils::KyxString PresetClouds::getName() {
  return "Clouds";
}
void PresetClouds::setValues(KestrixParams& t) {
  presetInt(t, "rendMode", 0);
  presetInt(t, "earg", 0);
  presetColour(t, "simple_color", 1.0f, 1.0f, 1.0f);
  presetInt(t, "targ", 2);
  // Most of the rise comes early: 0.49 is reached at 0.009 and 0.909 at 0.113, leaving only 0.08
  // for the rest of the span up to 0.949.
  presetCurve(t, "tpower_s.tpower_s",
              {{0.005f, -0.001f, 3},
               {0.009f, 0.49f, 3},
               {0.035f, 0.785f, 3},
               {0.113f, 0.909f, 3},
               {0.949f, 0.989f, 3}});
  presetInt(t, "showmesh", 0);
}

KYXUtils::KyxString PresetColdSmoke::getName() {
  return "Cold Smoke";
}
// The same parameters as Large Smoke without transfext and subred, with a lighter grey and a lower
// smoketransp.
void PresetColdSmoke::setValues(KestrixParams& t) {
  presetInt(t, "rendMode", 0);
  presetInt(t, "earg", 0);
  presetColour(t, "simple_color", 0.6f, 0.6f, 0.6f);
  presetFloat(t, "smoketransp", 0.2f);
  presetInt(t, "showmesh", 0);
}

void appendBuiltInPresets(KYXUtils::KyxArray<IKestrixPreset*>& list) {
  // The position here is the position in the list. A preset beyond kBuiltInCount doesn't compile,
  // but raising the count without adding a preset leaves a null pointer at the end that would be
  // appended too.
  IKestrixPreset* builtIn[PresetTable::kBuiltInCount] = {new PresetDefaults,
                                                         new PresetFast,
                                                         new PresetFumeFXImport,
                                                         new PresetHoudiniImportAtmos,
                                                         new PresetHoudiniImportLiquid,
                                                         new PresetMayaFluidsImport,
                                                         new PresetFire,
                                                         new PresetFuelFire,
                                                         new PresetGasolineExplosion,
                                                         new PresetExplosion,
                                                         new PresetLargeSmoke,
                                                         new PresetCandle,
                                                         new PresetClouds,
                                                         new PresetColdSmoke};
  // Every call appends newly created objects, and no pointer to them is kept here, so the list is
  // what holds them from now on.
  for (IKestrixPreset* preset : builtIn) list.append(preset);
}

}  // namespace PresetManager
