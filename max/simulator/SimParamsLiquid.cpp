/*
 * Declares the liquid parameters of a simulator's parameter block and supplies the values a liquid
 * simulator starts from. The builder looks up some defaults by key while it declares the rows, so
 * a defaults object has to be filled before it is handed over. The simulation keys stored at the
 * end of the file are the same ones the liquid and simulation builders look up.
 */
#include "max/simulator/KestrixDefaultsMax.h"
#include "max/simulator/SimParamBuilders.h"
#include "max/simulator/SimParamIds.h"

using namespace SimPB;

namespace {

// A liquid spinner with its own range; all of them are animatable.
ParamDef& liquidSpinner(SectionRows& rows, MapID map, ParamID id, const MCHAR* name, float def, float lo,
                        float hi, const MCHAR* displayName) {
  // The row is returned so that a caller can chain further settings. Animatable rows carry a
  // display name, which 3ds Max shows in Track View.
  return rows.add(id, name, TYPE_FLOAT, P_ANIMATABLE, map, TYPE_SPINNER)
      .Default(def)
      .Range(lo, hi)
      .DisplayName(displayName);
}

}  // namespace

void addLiquidParams(ParamBlockDesc2& pbd, KestrixDefaults& defaults, MapID map) {
  SectionRows rows(pbd);
  rows.add(netenable, u"netenable", TYPE_BOOL).Default(false);
  // The literal 0 is used when the key has no stored value; setLiquidSimDefaults stores 1, which
  // ticks the box.
  rows.add(liquid, u"liquid", TYPE_BOOL, 0, map, TYPE_SINGLECHEKBOX).Default(defaults.getInt("liquid", 0));
  rows.add(lqsteps, u"lqsteps", TYPE_INT).Default(1);
  rows.add(lqsharpness, u"lqsharpness", TYPE_FLOAT, P_ANIMATABLE)
      .Default(defaults.getFloat("lqsharpness", 1.0f))
      .DisplayName(u"Sharpness");
  rows.add(lqad, u"lqad", TYPE_INT).Default(0);
  liquidSpinner(rows, map, lqvisc, u"lqvisc", 0.0f, 0.0f, 1.0f, u"Viscosity");
  // TYPE_RGBA holds three components in 3ds Max, hence a Point3 default without alpha.
  rows.add(lq_default_rgb, u"lq_default_rgb", TYPE_RGBA, P_ANIMATABLE, map, TYPE_COLORSWATCH)
      .Default(Point3(0.0f, 0.0f, 0.0f))
      .DisplayName(u"RGB");
  liquidSpinner(rows, map, nonnewt, u"nonnewt", 0.0f, 0.0f, 1.0f, u"Non-Newtonian");
  liquidSpinner(rows, map, lqsurft, u"lqsurft", 0.0f, 0.0f, 10.0f, u"Surface Tension");
  liquidSpinner(rows, map, lqstdropbreak, u"lqstdropbreak", 0.0f, 0.0f, 1.0f, u"Droplet Breaking");
  liquidSpinner(rows, map, lqstdroprad, u"lqstdroprad", 3.0f, 0.0f, 10.0f, u"Droplet Radius");
  liquidSpinner(rows, map, dsurf, u"dsurf", 0.0f, 0.0f, 1.0f, u"Droplet Surfing");
  // The default equals the upper limit, so a user can only shorten the time.
  liquidSpinner(rows, map, drying, u"drying", 10000.0f, 0.0f, 10000.0f, u"Drying Time (s)");
  // The list works by id, not by row order: drying is declared above, lq2wet and wetdyn further
  // down.
  rows.add(wetting, u"wetting", TYPE_BOOL, 0, map, TYPE_SINGLECHEKBOX)
      .Default(false)
      .EnableCtrls({lq2wet, drying, wetdyn});
  rows.add(flatliquids, u"flatliquids", TYPE_BOOL).Default(true);
  rows.add(lqdens, u"lqdens", TYPE_FLOAT).Default(1000.0f);
  rows.add(strongsurf, u"strongsurf", TYPE_INT).Default(0);
  // While this is off, flevel and oceanfill are disabled but keep their defaults of 50 and true.
  rows.add(initfill, u"initfill", TYPE_BOOL, 0, map, TYPE_SINGLECHEKBOX)
      .Default(false)
      .EnableCtrls({flevel, oceanfill});
  liquidSpinner(rows, map, flevel, u"flevel", 50.0f, 0.0f, 100.0f, u"Initial Fill %");
  rows.add(oceanfill, u"oceanfill", TYPE_BOOL, 0, map, TYPE_SINGLECHEKBOX).Default(true);
  rows.add(lqprt, u"lqprt", TYPE_BOOL).Default(false);
  rows.add(lqid, u"lqid", TYPE_BOOL).Default(false);
  rows.add(lqvel, u"lqvel", TYPE_BOOL).Default(false);
  rows.add(lqage, u"lqage", TYPE_BOOL).Default(false);
  rows.add(lqrgb, u"lqrgb", TYPE_BOOL).Default(false);
  rows.add(prt_expmask, u"prt_expmask", TYPE_STRING)
      .Default(u"Liquid 80000402 Splashes 80000406 Mist 80000404 Foam 80000406 WetMap 80000404");
  liquidSpinner(rows, map, wetdyn, u"wetdyn", 0.0f, 0.0f, 1.0f, u"Viscous Liquid");
  liquidSpinner(rows, map, lq2wet, u"lq2wet", 0.0f, 0.0f, 1.0f, u"Consumed Liquid");
  rows.add(exportwmap, u"exportwmap", TYPE_BOOL).Default(true);
  liquidSpinner(rows, map, rgbdiff, u"rgbdiff", 1.0f, 0.0f, 1.0f, u"RGB Diffusion");
  liquidSpinner(rows, map, viscdiff, u"viscdiff", 0.0f, 0.0f, 1.0f, u"Viscosity Diffusion");
  rows.add(simair, u"simair", TYPE_BOOL, 0, map, TYPE_SINGLECHEKBOX).Default(false);
  rows.add(mist2air, u"mist2air", TYPE_FLOAT).Default(1.0f).Range(0.0f, 1.0f);
}

// Each value is stored in this order; a name stored again takes the later value.
void setLiquidRenderDefaults(KestrixDefaultsMax& defaults) {
  defaults.setInt("rendMode", 4);
  defaults.setInt("sarg", 1);
  defaults.setInt("sampler", 2);
  defaults.setFloat("surflevel", 0.5f);
  defaults.setInt("prv_temperature", 0);
  defaults.setFloat("prv_t_threshold", 0.1f);
  defaults.setFloat("prv_t_threshold2", 0.9f);
  defaults.setInt("prv_plank_t", 0);
}

// The keys must match the lookups letter for letter, including the space in "keep sm". For
// example, advtype 4 replaces the fallback 3 and so selects IDS_ADV_FLIP instead of
// IDS_ADV_MULTI_PASS, and refltype 1 selects IDS_REFL_DIRECT_SMOOTH.
void setLiquidSimDefaults(KestrixDefaultsMax& defaults) {
  defaults.setInt("liquid", 1);
  defaults.setFloat("lqsharpness", 0.5f);
  defaults.setInt("reflprec", 30);
  defaults.setInt("uniform_mass", 0);
  defaults.setInt("keep sm", 0);
  defaults.setInt("objvox", 2);
  defaults.setInt("advtype", 4);
  defaults.setInt("refltype", 1);
}
