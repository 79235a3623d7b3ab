/*
 * Declares the foam, splash and mist parameters of the simulation block, with their defaults,
 * ranges and controls. Both builders work through SectionRows, which appends to the block at once,
 * so the sequence of statements is the order of the parameters. Two local helpers cover the
 * repeated shapes: an animatable float spinner, and a switch with the mesh and fade-out distance
 * it governs. Rows that need an integer type, or have no control, are written out in full.
 */
#include <cfloat>

#include "max/simulator/SharedParamObjects.h"
#include "max/simulator/SimBlocks.h"
#include "max/simulator/SimParamBuilders.h"
#include "max/simulator/SimParamIds.h"

using namespace SimPB;

namespace {

// Every spinner of the two sections is animatable and has a range of its own.
ParamDef& spinner(SectionRows& rows, MapID map, ParamID id, const MCHAR* name, ParamType2 type, float def,
                  float lo, float hi, const MCHAR* displayName) {
  // Returns the new parameter so that a caller can chain further settings. The default and bounds
  // are floats, which is why the integer parameter fcycles does not go through here.
  return rows.add(id, name, type, P_ANIMATABLE, map, TYPE_SPINNER)
      .Default(def)
      .Range(lo, hi)
      .DisplayName(displayName);
}

// A birth confined to a mesh: the switch enables the mesh and its fade-out distance.
void addBirthConfinement(SectionRows& rows, MapID map, ParamID useId, const MCHAR* useName, ParamID geomId,
                         const MCHAR* geomName, ParamID fadeId, const MCHAR* fadeName,
                         const MCHAR* fadeDisplayName) {
  // The switch names the ids of two rows that are added only after it, so it refers to them by id
  // and not by object. It starts off, which leaves the mesh button and the distance disabled until
  // the user turns it on.
  rows.add(useId, useName, TYPE_BOOL, 0, map, TYPE_SINGLECHEKBOX)
      .Default(false)
      .EnableCtrls({geomId, fadeId});
  // The validator decides which scene nodes the pick button accepts.
  rows.add(geomId, geomName, TYPE_INODE, 0, map, TYPE_PICKNODEBUTTON).Validator(&geometryValidator);
  // The distance is a world-unit value and not a plain number, so it follows the scene's units.
  // Its default of 0 is also its lower bound.
  spinner(rows, map, fadeId, fadeName, TYPE_WORLD, 0.0f, 0.0f, 10000000.0f, fadeDisplayName);
}

}  // namespace

// Adds the foam section: first the master switch, off by default, then the rows with controls on
// the foam rollout, with one control-less distance among them, and last a group of settings
// without controls.
void addFoamParams(ParamBlockDesc2& pbd) {
  SectionRows rows(pbd);
  rows.add(foam, u"foam", TYPE_BOOL, 0, kMapFoam, TYPE_SINGLECHEKBOX).Default(false);
  spinner(rows, kMapFoam, fbirth, u"fbirth", TYPE_FLOAT, 5.0f, 0.0f, 1000000.0f, u"Foam Amount");
  // This threshold is a world-unit value, whereas the splash section's spbthres is a plain float
  // limited to 0 to 100. The two numbers are therefore not comparable.
  spinner(rows, kMapFoam, fbthres, u"fbthres", TYPE_WORLD, 50.0f, 0.0f, 10000000.0f, u"Foam Birth Threshold");
  addBirthConfinement(rows, kMapFoam, usefbconfgeom, u"usefbconfgeom", fbconfgeom, u"fbconfgeom",
                      fbconfgeomfade, u"fbconfgeomfade", u"Foam Birth Volume Fadeout");
  spinner(rows, kMapFoam, fhlf, u"fhlf", TYPE_FLOAT, 10.0f, 0.0f, 100000.0f, u"Foam Half Life");
  rows.add(hlvary, u"hlvary", TYPE_BOOL, 0, kMapFoam, TYPE_SINGLECHEKBOX).Default(false);
  spinner(rows, kMapFoam, foutlife, u"foutlife", TYPE_FLOAT, 0.0f, 0.0f, 100000.0f, u"Foam Max Outside Age");
  spinner(rows, kMapFoam, fsize, u"fsize", TYPE_WORLD, 0.3f, 0.0f, 10000.0f, u"Foam Size");
  spinner(rows, kMapFoam, fsizevar, u"fsizevar", TYPE_FLOAT, 3.0f, 0.0f, 10000.0f,
          u"Foam Size Variation Large");
  spinner(rows, kMapFoam, fshrink, u"fshrink", TYPE_FLOAT, 0.0f, 0.0f, 10000.0f, u"Foam Variation Small");
  // The lower bound of 1 keeps the value from reaching zero, and FLT_MAX leaves it practically
  // unlimited above.
  spinner(rows, kMapFoam, fszdstrb, u"fszdstrb", TYPE_FLOAT, 200.0f, 1.0f, FLT_MAX,
          u"Foam Size Distribution");
  // Written out because the type is integer, so the default and the range must be integers too.
  rows.add(fcycles, u"fcycles", TYPE_INT, P_ANIMATABLE, kMapFoam, TYPE_SPINNER)
      .Default(100)
      .Range(0, 1000000)
      .DisplayName(u"Foam Bubble-to-Bubble Interaction");
  spinner(rows, kMapFoam, frise, u"frise", TYPE_WORLD, 10.0f, 0.0f, 100000.0f, u"Foam Rising Speed");
  spinner(rows, kMapFoam, ffall, u"ffall", TYPE_WORLD, 100.0f, 0.0f, 100000.0f, u"Foam Rising Speed");
  spinner(rows, kMapFoam, fsticky, u"fsticky", TYPE_FLOAT, 0.0f, 0.0f, 100000.0f, u"Sticky Foam");
  // Has no control and is not animatable, but still keeps a range, so it cannot go through the
  // spinner helper.
  rows.add(fstickydst, u"fstickydst", TYPE_WORLD).Default(4.0f).Range(0.0f, 10000000.0f);
  // A fraction from 0 to 1 that starts in the middle, at 0.5.
  spinner(rows, kMapFoam, fsrflock, u"fsrflock", TYPE_FLOAT, 0.5f, 0.0f, 1.0f, u"Surface Lock");
  spinner(rows, kMapFoam, fptrn, u"fptrn", TYPE_FLOAT, 0.0f, 0.0f, 10.0f, u"Foam Patterns Strength");
  spinner(rows, kMapFoam, fptrnsz, u"fptrnsz", TYPE_WORLD, 10.0f, 0.0f, 1000000.0f, u"Foam Patterns Radius");
  // The rows from here on have no map, so no rollout shows them. Of the four switches only fmszexp
  // starts on.
  rows.add(fmid, u"fmid", TYPE_BOOL).Default(false);
  rows.add(fmvel, u"fmvel", TYPE_BOOL).Default(false);
  rows.add(fmage, u"fmage", TYPE_BOOL).Default(false);
  rows.add(fmszexp, u"fmszexp", TYPE_BOOL).Default(true);
  rows.add(REYNOLDS, u"REYNOLDS", TYPE_FLOAT).Default(0.0f);
}

// Adds the splash and mist section, built like the foam one, with its own master switch that is
// off by default. Controls go on the splashes rollout, and the mist settings share it.
void addSplashParams(ParamBlockDesc2& pbd) {
  SectionRows rows(pbd);
  rows.add(splashes, u"splashes", TYPE_BOOL, 0, kMapSplashes, TYPE_SINGLECHEKBOX).Default(false);
  spinner(rows, kMapSplashes, spfreefall, u"spfreefall", TYPE_FLOAT, 0.0f, 0.0f, 1.0f,
          u"Splash Birth By Free Fly");
  spinner(rows, kMapSplashes, spbirth, u"spbirth", TYPE_FLOAT, 10.0f, 0.0f, 1000000.0f,
          u"Splash Birth Amount");
  spinner(rows, kMapSplashes, spbthres, u"spbthres", TYPE_FLOAT, 10.0f, 0.0f, 100.0f,
          u"Splash Birth Threshold");
  addBirthConfinement(rows, kMapSplashes, usespbconfgeom, u"usespbconfgeom", spbconfgeom, u"spbconfgeom",
                      spbconfgeomfade, u"spbconfgeomfade", u"Splash Birth Volume Fadeout");
  // Without controls: scripts and presets set them.
  rows.add(spsize, u"spsize", TYPE_WORLD, P_ANIMATABLE).Default(0.1f).DisplayName(u"Splash size");
  rows.add(spsizevar, u"spsizevar", TYPE_FLOAT, P_ANIMATABLE)
      .Default(1.0f)
      .DisplayName(u"Splash size variation");
  rows.add(spszdstrb, u"spszdstrb", TYPE_FLOAT, P_ANIMATABLE)
      .Default(100.0f)
      .DisplayName(u"Splash size distribution");
  rows.add(spshrink, u"spshrink", TYPE_FLOAT, P_ANIMATABLE)
      .Default(0.0f)
      .DisplayName(u"Splash down variation");
  // The default of 0 is also the lower bound, so the value can only be raised from its starting
  // point.
  spinner(rows, kMapSplashes, sp2foam, u"sp2foam", TYPE_FLOAT, 0.0f, 0.0f, 100000.0f, u"Splash Foam on Hit");
  rows.add(sp2liquid, u"sp2liquid", TYPE_BOOL).Default(false);
  spinner(rows, kMapSplashes, spsplit, u"spsplit", TYPE_FLOAT, 0.5f, 0.0f, 1.0f, u"Splashes to Mist");
  // The range starts at 1, so this multiplier cannot go below one.
  spinner(rows, kMapSplashes, spmistmult, u"spmistmult", TYPE_FLOAT, 3.0f, 1.0f, 1000.0f, u"Splash Mist");
  // Mist gets its own switch, mesh and distance, separate from the splash confinement above, so
  // that the two can use different meshes.
  addBirthConfinement(rows, kMapSplashes, usemistbconfgeom, u"usemistbconfgeom", mistbconfgeom,
                      u"mistbconfgeom", mistbconfgeomfade, u"mistbconfgeomfade",
                      u"Mist Birth Volume Fadeout");
  spinner(rows, kMapSplashes, airfr, u"airfr", TYPE_FLOAT, 1.0f, 0.0f, 10000.0f, u"Splash Air Drag");
  spinner(rows, kMapSplashes, mistdrag, u"mistdrag", TYPE_FLOAT, 1.0f, 0.0f, 10000.0f, u"Mist Drag");
  // The qualifier matters: names from a using directive compete with global ones, so a global
  // function called timeout would make the plain name ambiguous.
  spinner(rows, kMapSplashes, SimPB::timeout, u"timeout", TYPE_FLOAT, 0.0f, 0.0f, 100000.0f,
          u"Splash Max Outside Age");
  spinner(rows, kMapSplashes, spvmult, u"spvmult", TYPE_FLOAT, 1.0f, 0.0f, 10000.0f,
          u"Splash Initial Velocity Multiplier");
  // A fraction from 0 to 1, with a default of 0.1, next to a velocity multiplier whose default of
  // 1 is neutral.
  spinner(rows, kMapSplashes, spvrand, u"spvrand", TYPE_FLOAT, 0.1f, 0.0f, 1.0f,
          u"Splash Initial Velocity Randomization");
  spinner(rows, kMapSplashes, spstick, u"spstick", TYPE_FLOAT, 0.5f, 0.0f, 1000.0f, u"Splash Liquid Shape");
  spinner(rows, kMapSplashes, affectlq, u"affectlq", TYPE_FLOAT, 1.0f, 0.0f, 1.0f, u"Splashes Affect Liquid");
  spinner(rows, kMapSplashes, fohdepth, u"fohdepth", TYPE_FLOAT, 1.0f, 0.0f, 1000.0f,
          u"Splash Foam on Hit Depth");
  spinner(rows, kMapSplashes, spfohminage, u"spfohminage", TYPE_FLOAT, 0.0f, 0.0f, 10000.0f,
          u"Splash Foam on Hit Min. Age");
  // Output-style switches without controls close the section, as in the foam builder. Only spszexp
  // starts on, matching fmszexp there.
  rows.add(spid, u"spid", TYPE_BOOL).Default(false);
  rows.add(spvel, u"spvel", TYPE_BOOL).Default(false);
  rows.add(spage, u"spage", TYPE_BOOL).Default(false);
  rows.add(spszexp, u"spszexp", TYPE_BOOL).Default(true);
}
