/*
 * Declares the simulation parameters of a simulator's parameter block: frame range, dynamics,
 * cache output, fuel, resimulation and scene interaction. One SectionRows is built over the
 * caller's descriptor and passed through two helpers, so the rows land in call order. Defaults
 * that differ between simulator kinds are looked up by key while a row is declared, with a literal
 * as fallback; storing a key afterwards has no effect on that row. The map id places a control in
 * its rollout, and rows without one declare no control.
 */
#include <cfloat>
#include <string>

#include "cache/CacheIO.h"
#include "max/simulator/KestrixIds.h"
#include "max/simulator/SharedParamObjects.h"
#include "max/simulator/SimBlocks.h"
#include "max/simulator/SimParamBuilders.h"
#include "max/simulator/SimParamIds.h"
#include "max/simulator/SimParamStrings.h"
#include "platform/host/WideFormat.h"

using namespace SimPB;

namespace {

// The stored cache-path templates: a new simulator writes beside the scene and reads what it writes.
constexpr const MCHAR* kScenePath = u"$(scene_path)";
// Both templates are stored as plain text with the macro unexpanded, so code that opens a path has
// to expand it first.
constexpr const MCHAR* kSameAsOutputText = u"$(same_as_output)";

// The two buttons of the include/exclude mode.
enum : int { IDC_IEMODE_INCLUDE = 3301, IDC_IEMODE_EXCLUDE, IDC_IELIST };

// Frame range and threads, dynamics, the active-body link and the cache output.
void addSimulationDynamicsOutput(SectionRows& rows, KestrixDefaults& defaults) {
  rows.add(rend_sim_frame, u"rend_sim_frame", TYPE_BOOL, 0, kMapSimulation, TYPE_SINGLECHEKBOX)
      .Default(false);
  rows.add(nearstr, u"nearstr", TYPE_FLOAT, P_ANIMATABLE).DisplayName(u"Liquid attraction");
  rows.add(farstr, u"farstr", TYPE_FLOAT, P_ANIMATABLE).DisplayName(u"Liquid constrain");
  rows.add(nearzone, u"nearzone", TYPE_INT);
  rows.add(hold, u"hold", TYPE_FLOAT);
  // Clearing the box disables gmul but leaves its value stored.
  rows.add(grav, u"grav", TYPE_BOOL, P_ANIMATABLE, kMapDynamics, TYPE_SINGLECHEKBOX)
      .Default(true)
      .DisplayName(u"Gravity")
      .EnableCtrls({gmul});
  // The range is symmetric, so a negative multiplier reverses gravity and 0 cancels it.
  rows.add(gmul, u"gmul", TYPE_FLOAT, P_ANIMATABLE, kMapDynamics, TYPE_SPINNER)
      .Default(1.0f)
      .Range(-1000.0f, 1000.0f)
      .DisplayName(u"Gravity Multiplier");
  // The name has a space where the id has an underscore, as with "adv step", "keep t" and "keep
  // sm". A lookup by name needs the exact string.
  rows.add(ext_wind, u"ext wind", TYPE_BOOL, 0, kMapDynamics, TYPE_SINGLECHEKBOX)
      .Default(true)
      .EnableCtrls({inert_mul});
  rows.add(inert_mul, u"inert_mul", TYPE_FLOAT, P_ANIMATABLE, kMapDynamics, TYPE_SPINNER)
      .Default(1.0f)
      .Range(-1.0f, 1.0f)
      .DisplayName(u"Inertial Multiplier");
  rows.add(use_activeBodySolverNode, u"use_activeBodySolverNode", TYPE_BOOL, 0, kMapDynamics,
           TYPE_SINGLECHEKBOX)
      .Default(false);
  // Filters by exact class id, so only an active-body solver node can be picked. The switch above
  // is a separate row, and a picked node stays stored while the switch is off.
  rows.add(activeBodySolverNode, u"activeBodySolverNode", TYPE_INODE, 0, kMapDynamics, TYPE_PICKNODEBUTTON)
      .PickClassID(KestrixIds::kActiveBodySolver3dsMaxClassId);
  rows.add(activeBodiesLayerName, u"activeBodiesLayerName", TYPE_STRING).Default(u"");
  rows.add(activeBodiesNamedSelection, u"activeBodiesNamedSelection", TYPE_STRING).Default(u"");
  rows.add(cacheless, u"cacheless", TYPE_BOOL, P_ANIMATABLE, kMapOutput, TYPE_SINGLECHEKBOX)
      .Default(false)
      .DisplayName(u"Cacheless Simulation");
  // Shares its template with resim_outpath, so both start with the same path text.
  rows.add(simoutput, u"simoutput", TYPE_STRING, 0, kMapOutput, TYPE_EDITBOX).Default(kScenePath);
  rows.add(prtcompress, u"prtcompress", TYPE_BOOL, 0, kMapOutput, TYPE_SINGLECHEKBOX).Default(true);
  rows.add(export_rgb_as_int, u"export_rgb_as_int", TYPE_BOOL).Default(true);
  rows.add(keep_t, u"keep t", TYPE_BOOL, 0, kMapOutput, TYPE_SINGLECHEKBOX).Default(true);
  // The fallback 1 keeps this channel in the output; setLiquidSimDefaults stores 0 under the same
  // key, which starts it unticked.
  rows.add(keep_sm, u"keep sm", TYPE_BOOL, 0, kMapOutput, TYPE_SINGLECHEKBOX)
      .Default(defaults.getInt("keep sm", 1));
  rows.add(keep_rgb, u"keep rgb", TYPE_BOOL, 0, kMapOutput, TYPE_SINGLECHEKBOX).Default(false);
  rows.add(keep_wavelet, u"keep wavelet", TYPE_BOOL, 0, kMapOutput, TYPE_SINGLECHEKBOX).Default(false);
  rows.add(keep_v, u"keep_v", TYPE_BOOL, 0, kMapOutput, TYPE_SINGLECHEKBOX).Default(false);
  rows.add(keep_vxyz, u"keep_vxyz", TYPE_BOOL, 0, kMapOutput, TYPE_SINGLECHEKBOX).Default(true);
  rows.add(keep_fl, u"keep_fl", TYPE_BOOL, 0, kMapOutput, TYPE_SINGLECHEKBOX).Default(false);
  rows.add(oadvpos, u"oadvpos", TYPE_BOOL, 0, kMapOutput, TYPE_SINGLECHEKBOX).Default(false);
  rows.add(keep_viscosity, u"keep_viscosity", TYPE_BOOL, 0, kMapOutput, TYPE_SINGLECHEKBOX).Default(false);
  rows.add(keep_texuvw, u"keep_texuvw", TYPE_BOOL, 0, kMapOutput, TYPE_SINGLECHEKBOX).Default(false);
  // No value list is given, so a saved number depends on the entry's position. Inserting an entry
  // in the middle would change what existing scenes select.
  rows.add(zmr, u"zmr", TYPE_INT, 0, kMapOutput, TYPE_INTLISTBOX)
      .Default(0)
      .Items({IDS_SIM_NONE, IDS_ZMR_SOLID_VOXELS, IDS_ZMR_SYMMETRIC_DIVERGENCE, IDS_ZMR_DIVERGENCE_SMOOTHING,
              IDS_ZMR_VORTICITY, IDS_ZMR_VORTICITY_SMOOTHING, IDS_ZMR_VELOCITY_STEPS, IDS_ZMR_INJECTORS,
              IDS_ZMR_LIQUID_SURFACE, IDS_ZMR_SOLID_GEOMETRY_TYPE, IDS_ZMR_HYDROSTATIC_PRESSURE,
              IDS_ZMR_VOXELIZATION_PROBLEMS});
  rows.add(flush_file_buffers, u"flush_file_buffers", TYPE_BOOL).Default(false);
  rows.add(cutinside, u"cutinside", TYPE_BOOL).Default(false);
  // With no stored key the default is 8; the liquid defaults raise it to 30. Both lie inside the
  // range.
  rows.add(reflprec, u"reflprec", TYPE_INT, P_ANIMATABLE, kMapDynamics, TYPE_SPINNER)
      .Default(defaults.getInt("reflprec", 8))
      .Range(0, 2000)
      .DisplayName(u"Fluidity Quality");
  rows.add(uniform_mass, u"uniform_mass", TYPE_BOOL, 0, kMapDynamics, TYPE_SINGLECHEKBOX)
      .Default(defaults.getInt("uniform_mass", 1));
  // The explicit values leave out 3: the fourth entry, IDS_REFL_PCG_SYMMETRIC, stores 4. The two
  // lists are matched by position and must stay equally long and in the same order.
  rows.add(refltype, u"refltype", TYPE_INT, 0, kMapDynamics, TYPE_INTLISTBOX)
      .Default(defaults.getInt("refltype", 0))
      .Items({IDS_REFL_DIRECT_SYMMETRIC, IDS_REFL_DIRECT_SMOOTH, IDS_REFL_BUFFERED, IDS_REFL_PCG_SYMMETRIC},
             {0, 1, 2, 4})
      .Accessor(&simChangeAccessor);
  rows.add(reflopt, u"reflopt", TYPE_INT).Default(0);
  // The upper limit is the largest 32-bit signed integer, so the type itself is the only cap on
  // the thread count.
  rows.add(maxthreads, u"maxthreads", TYPE_INT, 0, kMapSimulation, TYPE_SPINNER)
      .Default(0)
      .Range(0, 2147483647);
  rows.add(adv_step, u"adv step", TYPE_FLOAT).Default(0.0f);
  // Values skip 1, so the second entry stores 2. The fallback 3 selects IDS_ADV_MULTI_PASS and the
  // liquid default 4 selects IDS_ADV_FLIP; renumbering the list would break both.
  rows.add(advtype, u"advtype", TYPE_INT, 0, kMapDynamics, TYPE_INTLISTBOX)
      .Default(defaults.getInt("advtype", 3))
      .Items({IDS_ADV_BACK_TRACING, IDS_ADV_FORWARD_TRANSPORT, IDS_ADV_MULTI_PASS, IDS_ADV_FLIP},
             {0, 2, 3, 4});
  rows.add(texuvw_interpol_influence, u"texuvw_interpol_influence", TYPE_FLOAT, P_ANIMATABLE, kMapDynamics,
           TYPE_SPINNER)
      .Default(0.0f)
      .Range(0.0f, 1.0f)
      .DisplayName(u"Texture UVW Interpolation");
  // The lower limit of 1 keeps the step from being zero. The influence above starts at 0 and is
  // set separately.
  rows.add(texuvw_interpol_step, u"texuvw_interpol_step", TYPE_INT, P_ANIMATABLE, kMapDynamics, TYPE_SPINNER)
      .Default(1)
      .Range(1, 1000)
      .DisplayName(u"Texture UVW Interpolation Step");
  rows.add(texuvw_antitear_influence, u"texuvw_antitear_influence", TYPE_FLOAT, P_ANIMATABLE, kMapDynamics,
           TYPE_SPINNER)
      .Default(0.0f)
      .Range(0.0f, 1.0f)
      .DisplayName(u"Texture UVW Antitear");
  rows.add(texuvw_antitear_iterations, u"texuvw_antitear_iterations", TYPE_INT, P_ANIMATABLE, kMapDynamics,
           TYPE_SPINNER)
      .Default(1)
      .Range(1, 100)
      .DisplayName(u"Texture UVW Antitear Iterations");
  // The minimum of 1 guarantees a step in each frame, and a division of the frame time by this
  // value is defined.
  rows.add(spf, u"spf", TYPE_INT, P_ANIMATABLE, kMapDynamics, TYPE_SPINNER)
      .Default(defaults.getInt("spf", 1))
      .Range(1, 2000)
      .DisplayName(u"Steps Per Frame");
  // Two independent limits, 2 and 10 by default. Neither row checks the other, so their order is
  // not enforced here.
  rows.add(spflimit0, u"spflimit0", TYPE_FLOAT, P_ANIMATABLE).Default(2.0f).DisplayName(u"Steps Per Frame");
  rows.add(spflimit1, u"spflimit1", TYPE_FLOAT, P_ANIMATABLE).Default(10.0f).DisplayName(u"Maximum SPF");
  rows.add(storage_quality, u"storage_quality", TYPE_INT, P_ANIMATABLE, kMapOutput, TYPE_SPINNER)
      .Default(14)
      .Range(8, 20)
      .DisplayName(u"Storage Quality");
  rows.add(backup, u"backup", TYPE_INT, 0, kMapOutput, TYPE_SPINNER).Default(15).Range(0, 10000);
  // Zero is a legal value, so code that divides by the time scale must handle it.
  rows.add(timescale, u"timescale", TYPE_FLOAT, P_ANIMATABLE, kMapDynamics, TYPE_SPINNER)
      .Default(1.0f)
      .Range(0.0f, 10.0f)
      .DisplayName(u"Time Scale");
  // FLT_MAX leaves the multiplier without a practical upper limit, while the lower limit of 0
  // rules out negative factors.
  rows.add(fluidToSolidInteractionMult, u"fluidToSolidInteractionMult", TYPE_FLOAT, P_ANIMATABLE)
      .Default(1.0f)
      .Range(0.0f, FLT_MAX)
      .DisplayName(u"Active Bodies Interaction Multiplier");
  rows.add(velvort, u"velvort", TYPE_BOOL, 0, kMapDynamics, TYPE_SINGLECHEKBOX)
      .Default(true)
      .Accessor(&simChangeAccessor);
  // The vorticity strengths are separate fractions from 0 to 1, each animatable by itself; nothing
  // ties their sum to 1.
  rows.add(vorticity, u"vorticity", TYPE_FLOAT, P_ANIMATABLE, kMapDynamics, TYPE_SPINNER)
      .Default(0.3f)
      .Range(0.0f, 1.0f)
      .DisplayName(u"Classic Vorticity");
  rows.add(vorticity_low, u"vorticity_low", TYPE_FLOAT, P_ANIMATABLE, kMapDynamics, TYPE_SPINNER)
      .Default(0.5f)
      .Range(0.0f, 1.0f)
      .DisplayName(u"Large Scale Vorticity");
  rows.add(vorticitySurfSm, u"vorticitySurfSm", TYPE_FLOAT, P_ANIMATABLE, kMapDynamics, TYPE_SPINNER)
      .Default(0.3f)
      .Range(0.0f, 1.0f)
      .DisplayName(u"Smoke Surface Vorticity");
  rows.add(vorticitySurfT, u"vorticitySurfT", TYPE_FLOAT, P_ANIMATABLE, kMapDynamics, TYPE_SPINNER)
      .Default(0.1f)
      .Range(0.0f, 1.0f)
      .DisplayName(u"Large Scale Vorticity");
  // The qualifier is needed: with the using directive above, a plain rand would be ambiguous with
  // the C library's global function of that name.
  rows.add(SimPB::rand, u"rand", TYPE_FLOAT, P_ANIMATABLE, kMapDynamics, TYPE_SPINNER)
      .Default(0.0f)
      .Range(0.0f, 10000.0f)
      .DisplayName(u"Randomize Amount");
  rows.add(rndfrq, u"rndfrq", TYPE_FLOAT, P_ANIMATABLE, kMapDynamics, TYPE_SPINNER)
      .Default(1.0f)
      .Range(0.0f, 30.0f)
      .DisplayName(u"Randomize Dynamics");
  rows.add(rndinj, u"rndinj", TYPE_BOOL).Default(false);
  rows.add(pressdec, u"pressdec", TYPE_FLOAT, P_ANIMATABLE)
      .Default(0.0f)
      .Range(0.0f, 1000000.0f)
      .DisplayName(u"Pressure Decay");
  // Buoyancy is signed and starts at 0, so smoke and fuel get no lift or sink from these rows
  // until a value is entered.
  rows.add(smoke_bcy, u"smoke_bcy", TYPE_FLOAT, P_ANIMATABLE, kMapDynamics, TYPE_SPINNER)
      .Default(0.0f)
      .Range(-100.0f, 100.0f)
      .DisplayName(u"Smoke Buoyancy");
  rows.add(fuel_bcy, u"fuel_bcy", TYPE_FLOAT, P_ANIMATABLE, kMapDynamics, TYPE_SPINNER)
      .Default(0.0f)
      .Range(-100.0f, 100.0f)
      .DisplayName(u"Fuel Buoyancy");
  rows.add(fmm, u"fmm", TYPE_FLOAT, P_ANIMATABLE).DisplayName(u"Forces mass mult.");
  rows.add(cooling, u"cooling", TYPE_FLOAT, P_ANIMATABLE, kMapDynamics, TYPE_SPINNER)
      .Default(0.05f)
      .Range(0.0f, 1000000.0f)
      .DisplayName(u"Cooling");
  rows.add(smdiss, u"smdiss", TYPE_FLOAT, P_ANIMATABLE, kMapDynamics, TYPE_SPINNER)
      .Default(0.0f)
      .Range(0.0f, 1.0f)
      .DisplayName(u"Smoke Dissipation");
  rows.add(datapath, u"datapath", TYPE_STRING);
  // Negative frames are allowed, and SpinScale(1.0f) steps by whole frames. The two rows do not
  // check each other, so a start after the stop can be stored.
  rows.add(startframe, u"startframe", TYPE_INT, 0, kMapSimulation, TYPE_SPINNER)
      .Default(0)
      .Range(-1000000, 1000000)
      .SpinScale(1.0f);
  rows.add(stopframe, u"stopframe", TYPE_INT, 0, kMapSimulation, TYPE_SPINNER)
      .Default(100)
      .Range(-1000000, 1000000)
      .SpinScale(1.0f);
  // Each end of the range has its own flag, so one can follow the timeline while the other is
  // fixed. Changing either flag goes through simChangeAccessor, as the list and path rows that
  // carry it do.
  rows.add(start_from_timeline, u"start_from_timeline", TYPE_BOOL, 0, kMapSimulation, TYPE_SINGLECHEKBOX)
      .Default(true)
      .Accessor(&simChangeAccessor);
  rows.add(stop_from_timeline, u"stop_from_timeline", TYPE_BOOL, 0, kMapSimulation, TYPE_SINGLECHEKBOX)
      .Default(true)
      .Accessor(&simChangeAccessor);
}

// Fuel burning, resimulation, initial state and attraction, the script and scene interaction.
void addFuelResimScriptInteraction(SectionRows& rows, KestrixDefaults& defaults) {
  // Fuel starts switched off, so the six controls listed here are disabled at first. Their
  // defaults below apply as soon as the box is ticked.
  rows.add(burning, u"burning", TYPE_BOOL, 0, kMapFuel, TYPE_SINGLECHEKBOX)
      .Default(false)
      .EnableCtrls({fl_energy, fl_ignition, fl_propg, fl_fueldepletion, fl_smokeamount, fl_smokethres});
  rows.add(fl_ignition, u"fl_ignition", TYPE_FLOAT, P_ANIMATABLE, kMapFuel, TYPE_SPINNER)
      .Default(600.0f)
      .Range(0.0f, 10000.0f)
      .DisplayName(u"Ignition");
  rows.add(fl_energy, u"fl_energy", TYPE_FLOAT, P_ANIMATABLE, kMapFuel, TYPE_SPINNER)
      .Default(10.0f)
      .Range(0.0f, 1000.0f)
      .DisplayName(u"Energy");
  rows.add(fl_fueldepletion, u"fl_fueldepletion", TYPE_FLOAT, P_ANIMATABLE, kMapFuel, TYPE_SPINNER)
      .Default(1.0f)
      .Range(0.0f, 30.0f)
      .DisplayName(u"Fuel Consumption");
  rows.add(fl_smokeamount, u"fl_smokeamount", TYPE_FLOAT, P_ANIMATABLE, kMapFuel, TYPE_SPINNER)
      .Default(1.0f)
      .Range(0.0f, 10.0f)
      .DisplayName(u"Smoke Amount");
  // The default 0 is the lowest threshold the range allows; raising it can only make the condition
  // stricter.
  rows.add(fl_smokethres, u"fl_smokethres", TYPE_FLOAT, P_ANIMATABLE, kMapFuel, TYPE_SPINNER)
      .Default(0.0f)
      .Range(0.0f, 1.0f)
      .DisplayName(u"Smoke Threshold");
  rows.add(fl_propg, u"fl_propg", TYPE_FLOAT, P_ANIMATABLE, kMapFuel, TYPE_SPINNER)
      .Default(10.0f)
      .Range(0.0f, 10000.0f)
      .DisplayName(u"Propagation");
  // Turning this on enables three checkboxes that start ticked, so splash, foam and wet are all
  // selected unless the user clears some.
  rows.add(resim_resimulate_particles, u"resim_resimulate_particles", TYPE_BOOL, 0, kMapResimulation,
           TYPE_SINGLECHEKBOX)
      .Default(false)
      .EnableCtrls({resim_splash, resim_foam, resim_wet})
      .Accessor(&simChangeAccessor);
  rows.add(resim_splash, u"resim_splash", TYPE_BOOL, 0, kMapResimulation, TYPE_SINGLECHEKBOX).Default(true);
  rows.add(resim_foam, u"resim_foam", TYPE_BOOL, 0, kMapResimulation, TYPE_SINGLECHEKBOX).Default(true);
  rows.add(resim_wet, u"resim_wet", TYPE_BOOL, 0, kMapResimulation, TYPE_SINGLECHEKBOX).Default(true);
  // Grid resimulation has its own switch beside the particle one, so either can run without the
  // other being ticked. It enables the amplification and wavelet controls.
  rows.add(resim_resimulate_grid, u"resim_resimulate_grid", TYPE_BOOL, 0, kMapResimulation,
           TYPE_SINGLECHEKBOX)
      .Default(false)
      .EnableCtrls({resim_ampres, resim_ampmeth, resim_wvstr, resim_wvcut, resim_consq})
      .Accessor(&simChangeAccessor);
  rows.add(resim_cachewaiting, u"resim_cachewaiting", TYPE_BOOL, 0, kMapResimulation, TYPE_SINGLECHEKBOX)
      .Default(false);
  // The default refers to the output path instead of repeating it. This row reports changes
  // through the accessor, while the output path below has none.
  rows.add(resim_inpath, u"resim_inpath", TYPE_STRING, 0, kMapResimulation, TYPE_EDITBOX)
      .Default(kSameAsOutputText)
      .Accessor(&simChangeAccessor);
  rows.add(resim_outpath, u"resim_outpath", TYPE_STRING, 0, kMapResimulation, TYPE_EDITBOX)
      .Default(kScenePath);
  // Negative values are accepted down to -0.95, so the value never reaches -1. Code that reads it
  // must expect both signs.
  rows.add(resim_ampres, u"resim_ampres", TYPE_FLOAT, P_ANIMATABLE, kMapResimulation, TYPE_SPINNER)
      .Default(1.0f)
      .Range(-0.95f, 50.0f)
      .DisplayName(u"Amplify Resolution")
      .Accessor(&simChangeAccessor);
  // Counted from zero, the default 2 is the last entry, IDS_AMP_WAVELET_TURBULENCE. The meaning of
  // a saved value depends on this order.
  rows.add(resim_ampmeth, u"resim_ampmeth", TYPE_INT, 0, kMapResimulation, TYPE_INTLISTBOX)
      .Default(2)
      .Items({IDS_SIM_INTERPOLATION, IDS_AMP_WAVELET_FAST, IDS_AMP_WAVELET_TURBULENCE});
  // The lower limit of 0.01 keeps the strength above zero, whereas the cut-off below may be
  // exactly 0.
  rows.add(resim_wvstr, u"resim_wvstr", TYPE_FLOAT, P_ANIMATABLE, kMapResimulation, TYPE_SPINNER)
      .Default(3.0f)
      .Range(0.01f, 10.0f)
      .DisplayName(u"Wavelet Strength")
      .Accessor(&simChangeAccessor);
  rows.add(resim_wvcut, u"resim_wvcut", TYPE_FLOAT, P_ANIMATABLE, kMapResimulation, TYPE_SPINNER)
      .Default(0.001f)
      .Range(0.0f, 1.0f)
      .DisplayName(u"Wavelet Cut-Off")
      .Accessor(&simChangeAccessor);
  rows.add(resim_consq, u"resim_consq", TYPE_INT).Default(2).Accessor(&simChangeAccessor);
  // The method list is usable only while this box is ticked; its choice stays stored otherwise.
  rows.add(resim_grid_timebend, u"resim_grid_timebend", TYPE_BOOL, 0, kMapResimulation, TYPE_SINGLECHEKBOX)
      .Default(false)
      .EnableCtrls({resim_grid_timebend_method});
  rows.add(resim_grid_timebend_method, u"resim_grid_timebend_method", TYPE_INT, 0, kMapResimulation,
           TYPE_INTLISTBOX)
      .Default(0)
      .Items({IDS_TIMEBEND_GENERAL, IDS_TIMEBEND_SLOW_DOWN});
  // Counted from zero, the default 2 is IDS_TMPCHAN_UVW_WAVELET; IDS_SIM_NONE is the last entry,
  // not the first as in the zmr list.
  rows.add(resim_tmpchan, u"resim_tmpchan", TYPE_INT, 0, kMapResimulation, TYPE_INTLISTBOX)
      .Default(2)
      .Items({IDS_TMPCHAN_UVW_WAVELET_VELOCITY, IDS_TMPCHAN_WAVELET_VELOCITY, IDS_TMPCHAN_UVW_WAVELET,
              IDS_TMPCHAN_WAVELET, IDS_SIM_NONE});
  // The converted text is held in a named local because Default takes a raw pointer, which stays
  // valid until this function returns. The UTF-8 temporary lives long enough for the conversion,
  // since it lasts to the end of the statement.
  const std::u16string mapping = HostText::fromUtf8(CacheIO::getDefaultExportMapping().c_str());
  rows.add(usrchmapresim, u"usrchmapresim", TYPE_STRING).Default(mapping.c_str());

  // Per channel: initial state and attraction switches, attraction factors and maps.
  rows.add(init_t, u"init_t", TYPE_BOOL);
  rows.add(init_sm, u"init_sm", TYPE_BOOL);
  rows.add(init_v, u"init_v", TYPE_BOOL);
  rows.add(init_uvw, u"init_uvw", TYPE_BOOL);
  rows.add(init_fl, u"init_fl", TYPE_BOOL);
  // Spelling separates two groups: ATTRACT_ names are switches, attr_ names are the animatable
  // factors. A channel takes one row in each group, for example init_sm, ATTRACT_sm, attr_sm and
  // sm_map, so a new channel needs four rows.
  rows.add(ATTRACT_t, u"ATTRACT_t", TYPE_BOOL);
  rows.add(ATTRACT_sm, u"ATTRACT_sm", TYPE_BOOL);
  rows.add(ATTRACT_v, u"ATTRACT_v", TYPE_BOOL);
  rows.add(ATTRACT_uvw, u"ATTRACT_uvw", TYPE_BOOL);
  rows.add(ATTRACT_fl, u"ATTRACT_fl", TYPE_BOOL);
  rows.add(attr_t, u"attr_t", TYPE_FLOAT, P_ANIMATABLE).DisplayName(u"Attract T factor");
  rows.add(attr_sm, u"attr_sm", TYPE_FLOAT, P_ANIMATABLE).DisplayName(u"Attract SM factor");
  rows.add(attr_v, u"attr_v", TYPE_FLOAT, P_ANIMATABLE).DisplayName(u"Attract V factor");
  rows.add(attr_uvw, u"attr_uvw", TYPE_FLOAT, P_ANIMATABLE).DisplayName(u"Attract UVW factor");
  rows.add(attr_fl, u"attr_fl", TYPE_FLOAT, P_ANIMATABLE).DisplayName(u"Attract Fuel factor");
  rows.add(t_map, u"t_map", TYPE_TEXMAP);
  rows.add(sm_map, u"sm_map", TYPE_TEXMAP);
  rows.add(v_map, u"v_map", TYPE_TEXMAP);
  rows.add(uvw_map, u"uvw_map", TYPE_TEXMAP);
  rows.add(fl_map, u"fl_map", TYPE_TEXMAP);

  // Only the switch has a control; the script text below is a row without one and starts from a
  // template, so it holds text even while the switch is off.
  rows.add(use_script, u"use_script", TYPE_BOOL, 0, kMapSimulation, TYPE_SINGLECHEKBOX).Default(false);
  rows.add(script, u"script", TYPE_STRING).Default(simulationScriptTemplate());
  rows.add(extgrav, u"extgrav", TYPE_POINT3).Default(Point3(0.0f, 0.0f, 0.0f));

  // A radio row needs a control id for each button, so the ids are passed explicitly. Button
  // values count from zero in 3ds Max, which makes the default 1 the second button, Exclude.
  rows.add(iemode_new, u"iemode_new", TYPE_INT, 0, kMapSceneInteraction, TYPE_RADIO,
           {IDC_IEMODE_INCLUDE, IDC_IEMODE_EXCLUDE})
      .Default(1);
  // The user adds and removes nodes, so the list's length changes at run time.
  rows.add(ielist_new, u"ielist_new", TYPE_INODE_TAB, P_VARIABLE_SIZE, kMapSceneInteraction, TYPE_NODELISTBOX,
           {IDC_IELIST})
      .Validator(&simulatorIEValidator)
      .Accessor(&simulatorParticleExpander);
  rows.add(exclhidden_new, u"exclhidden_new", TYPE_BOOL, 0, kMapSceneInteraction, TYPE_SINGLECHEKBOX)
      .Default(true);
  // The fallback 0 is the first entry, IDS_OBJVOX_CIRCUMSCRIBED; the liquid defaults store 2,
  // counted from zero the last one, IDS_OBJVOX_INSCRIBED.
  rows.add(objvox, u"objvox", TYPE_INT, 0, kMapSceneInteraction, TYPE_INTLISTBOX)
      .Default(defaults.getInt("objvox", 0))
      .Items({IDS_OBJVOX_CIRCUMSCRIBED, IDS_OBJVOX_CENTRE, IDS_OBJVOX_INSCRIBED});
  rows.add(mt_forces, u"mt_forces", TYPE_BOOL).Default(false);
  // A factor of 1 leaves the scaled quantity unchanged, so both multipliers are neutral by
  // default.
  rows.add(spacewarpmult, u"spacewarpmult", TYPE_FLOAT).Default(1.0f);
  rows.add(spacewarpvelmult, u"spacewarpvelmult", TYPE_FLOAT).Default(1.0f);
}

}  // namespace

void addSimulationParams(ParamBlockDesc2& pbd, KestrixDefaults& defaults) {
  SectionRows rows(pbd);
  // Both helpers write to the same descriptor, so a ParamID may be used only once across the two.
  // Each one reads defaults by key, so the object must already hold its final values here.
  addSimulationDynamicsOutput(rows, defaults);
  addFuelResimScriptInteraction(rows, defaults);
}
