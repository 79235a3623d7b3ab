/*
 * Declares the grid parameters of a simulator's parameter block: cell size and counts, boundaries,
 * adaptive resizing and expansion limits. The builder appends rows through a SectionRows laid over
 * the caller's ParamBlockDesc2, and the chained calls refine the row just added. Rows refer to one
 * another by ParamID, so a checkbox may list controls whose rows come later. The channel passed in
 * decides whether adaptivity is a plain switch or a list of channels.
 */
#include "max/simulator/SharedParamObjects.h"
#include "max/simulator/SimBlocks.h"
#include "max/simulator/SimParamBuilders.h"
#include "max/simulator/SimParamIds.h"
#include "max/simulator/SimParamStrings.h"

using namespace SimPB;

namespace {

// Shared by the three boundary rows, which pass no value list, so a saved number finds its entry
// by position; new entries belong at the end. The vector is filled during static initialisation,
// so addGridParams must run after that.
const std::vector<StringResID> kBoundItems{IDS_BOUND_OPEN, IDS_BOUND_JAMMED_NEG, IDS_BOUND_JAMMED_POS,
                                           IDS_BOUND_JAMMED_BOTH, IDS_BOUND_WRAP};

// An expansion limit in cells towards one side of one axis.
void addExpansionLimit(SectionRows& rows, ParamID id, const MCHAR* name, const MCHAR* displayName) {
  // One helper keeps default, range and accessor the same for all six sides. SpinScale(1.0f) moves
  // the spinner by whole cells.
  rows.add(id, name, TYPE_INT, P_ANIMATABLE, kMapGrid, TYPE_SPINNER)
      .Default(100)
      .Range(0, 10000)
      .SpinScale(1.0f)
      .DisplayName(displayName)
      .Accessor(&simChangeAccessor);
}

}  // namespace

void addGridParams(ParamBlockDesc2& pbd, StringResID firstChannel) {
  // The string resource doubles as the simulator kind: IDS_SIM_LIQUID selects the liquid form, and
  // another channel selects the list form.
  const bool liquid = firstChannel == IDS_SIM_LIQUID;
  SectionRows rows(pbd);
  // Recomputed from the cell size and counts, never saved.
  rows.add(boxsz, u"boxsz", TYPE_FLOAT_TAB, P_TRANSIENT | P_INVISIBLE).TabSize(3);
  // P_TRANSIENT keeps these tabs out of the scene file, so a reader needs them filled again after
  // loading.
  rows.add(boxszlimneg, u"boxszlimneg", TYPE_FLOAT_TAB, P_TRANSIENT | P_INVISIBLE).TabSize(3);
  rows.add(boxszlimpos, u"boxszlimpos", TYPE_FLOAT_TAB, P_TRANSIENT | P_INVISIBLE).TabSize(3);
  rows.add(scenescale, u"scenescale", TYPE_FLOAT, P_ANIMATABLE, kMapGrid, TYPE_SPINNER)
      .Default(1.0f)
      .Range(0.0001f, 1000000.0f)
      .DisplayName(u"Scene Scale multiplier");
  // TYPE_WORLD makes 3ds Max show the value in scene units. The lower limit is a shared constant,
  // so change it there.
  rows.add(cellsz, u"cellsz", TYPE_WORLD, 0, kMapGrid, TYPE_SPINNER)
      .Default(1.0f)
      .Range(kLeastCellSize, 1000.0f)
      .Accessor(&simChangeAccessor);
  // Each axis has at least one cell. The limits apply per axis, so the product of the three counts
  // can reach 10^15, too large for a 32-bit integer.
  rows.add(xc, u"xc", TYPE_INT, P_ANIMATABLE, kMapGrid, TYPE_SPINNER)
      .Default(1)
      .Range(1, 100000)
      .DisplayName(u"Grid X Cells")
      .Accessor(&simChangeAccessor);
  rows.add(yc, u"yc", TYPE_INT, P_ANIMATABLE, kMapGrid, TYPE_SPINNER)
      .Default(1)
      .Range(1, 100000)
      .DisplayName(u"Grid Y Cells")
      .Accessor(&simChangeAccessor);
  rows.add(zc, u"zc", TYPE_INT, P_ANIMATABLE, kMapGrid, TYPE_SPINNER)
      .Default(1)
      .Range(1, 100000)
      .DisplayName(u"Grid Z Cells")
      .Accessor(&simChangeAccessor);
  rows.add(x_bound, u"x_bound", TYPE_INT, 0, kMapGrid, TYPE_INTLISTBOX).Default(0).Items(kBoundItems);
  rows.add(y_bound, u"y_bound", TYPE_INT, 0, kMapGrid, TYPE_INTLISTBOX).Default(0).Items(kBoundItems);
  rows.add(z_bound, u"z_bound", TYPE_INT, 0, kMapGrid, TYPE_INTLISTBOX).Default(0).Items(kBoundItems);
  rows.add(usegridgizmo, u"usegridgizmo", TYPE_BOOL, 0, kMapGrid, TYPE_SINGLECHEKBOX).Default(false);
  rows.add(gridgizmo, u"gridgizmo", TYPE_INODE, 0, kMapGrid, TYPE_PICKNODEBUTTON)
      .Validator(&geometryValidator);
  rows.add(usecascade, u"usecascade", TYPE_BOOL, 0, kMapGrid, TYPE_SINGLECHEKBOX).Default(false);
  rows.add(cascade, u"cascade", TYPE_INODE, 0, kMapGrid, TYPE_PICKNODEBUTTON)
      .Validator(&renderSourceValidator);
  rows.add(grid_treshold, u"grid_treshold", TYPE_FLOAT, P_ANIMATABLE, kMapGrid, TYPE_SPINNER)
      .Default(1000.0f)
      .Range(-1000.0f, 3000.0f)
      .DisplayName(u"Adaptive Grid Threshold")
      .Accessor(&adaptivityAccessor1);
  rows.add(adapt_margin, u"adapt_margin", TYPE_INT, P_ANIMATABLE, kMapGrid, TYPE_SPINNER)
      .Default(0)
      .Range(-1000, 1000)
      .DisplayName(u"Extra Margin");
  // An integer shown as a checkbox; it starts at 1, so the limit spinner is enabled with its 90
  // from the outset.
  rows.add(limitby, u"limitby", TYPE_INT, 0, kMapGrid, TYPE_SINGLECHEKBOX).Default(1).EnableCtrls({limit});
  rows.add(limit, u"limit", TYPE_INT, 0, kMapGrid, TYPE_SPINNER).Default(90).Range(0, 100);
  rows.add(prealloc_mem, u"prealloc_mem", TYPE_INT, 0, kMapGrid, TYPE_INTLISTBOX)
      .Default(1)
      .Items({IDS_SIM_DISABLED, IDS_PREALLOC_WHEN_ADAPTIVE, IDS_SIM_ALWAYS});
  rows.add(nbigrid, u"nbigrid", TYPE_BOOL, 0, kMapGrid, TYPE_SINGLECHEKBOX).Default(true);
  rows.add(onlyexpand, u"onlyexpand", TYPE_BOOL, P_ANIMATABLE, kMapGrid, TYPE_SINGLECHEKBOX)
      .Default(false)
      .DisplayName(u"Expand and Don't Shrink")
      .Accessor(&simChangeAccessor);
  // Off by default, which leaves the six side limits and the two camera controls below disabled
  // until the box is ticked.
  rows.add(maxexp, u"maxexp", TYPE_BOOL, 0, kMapGrid, TYPE_SINGLECHEKBOX)
      .Default(false)
      .EnableCtrls({expxneg, expxpos, expyneg, expypos, expzneg, expzpos, usegridfitcamera, grid_fit_camera});
  addExpansionLimit(rows, expxneg, u"expxneg", u"X (-)");
  addExpansionLimit(rows, expxpos, u"expxpos", u"X (+)");
  addExpansionLimit(rows, expyneg, u"expyneg", u"Y (-)");
  addExpansionLimit(rows, expypos, u"expypos", u"Y (+)");
  addExpansionLimit(rows, expzneg, u"expzneg", u"Z (-)");
  addExpansionLimit(rows, expzpos, u"expzpos", u"Z (+)");
  rows.add(adapt_t, u"adapt_t", TYPE_FLOAT, P_ANIMATABLE)
      .Default(1000.0f)
      .DisplayName(u"Adaptive Grid Threshold (T)");
  rows.add(adapt_s, u"adapt_s", TYPE_FLOAT, P_ANIMATABLE)
      .Default(0.02f)
      .DisplayName(u"Adaptive Grid Threshold (Sm)");
  rows.add(adapt_v, u"adapt_v", TYPE_FLOAT, P_ANIMATABLE)
      .Default(20.0f)
      .DisplayName(u"Adaptive Grid Threshold (v)");
  rows.add(adapt_fl, u"adapt_fl", TYPE_FLOAT, P_ANIMATABLE).Default(0.1f).DisplayName(u"Kestrix Internal");
  rows.add(usegridfitcamera, u"usegridfitcamera", TYPE_BOOL, 0, kMapGrid, TYPE_SINGLECHEKBOX).Default(false);
  // Filters by superclass, so a camera of any class can be picked.
  rows.add(grid_fit_camera, u"grid_fit_camera", TYPE_INODE, 0, kMapGrid, TYPE_PICKNODEBUTTON)
      .PickSClassID(CAMERA_CLASS_ID);
  // The liquid simulator follows its one channel or nothing; the others choose the channel, a stored 1 being
  // the first channel in both forms.
  if (liquid) {
    rows.add(adaptive, u"adaptive", TYPE_BOOL, 0, kMapGrid, TYPE_SINGLECHEKBOX)
        .Default(false)
        .DisplayName(u"Adaptive")
        .Accessor(&adaptivityAccessor2);
  } else {
    // Stored values differ from list positions: IDS_SIM_SPEED is fourth and stores 3, while
    // IDS_SIM_FUEL is fifth and stores 10. Code that reads this must compare values, not
    // positions.
    rows.add(adaptive, u"adaptive", TYPE_INT, 0, kMapGrid, TYPE_INTLISTBOX)
        .Default(0)
        .Items({IDS_SIM_DISABLED, firstChannel, IDS_SIM_SMOKE, IDS_SIM_SPEED, IDS_SIM_FUEL}, {0, 1, 2, 3, 10})
        .DisplayName(u"Adaptive")
        .Accessor(&adaptivityAccessor2);
  }
  rows.add(adaptby, u"adaptby", TYPE_STRING, 0, kMapGrid, TYPE_EDITBOX).Default(liquid ? u"Liquid" : u"");
}
