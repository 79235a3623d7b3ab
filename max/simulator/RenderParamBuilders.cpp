/*
 * Declares the parameters of the simulator's rendering, empty-grid and preview settings on
 * descriptors that the caller supplies. Each builder appends its entries through chained calls
 * that set the type, default, limits, rollout control and helper objects. Two of the builders also
 * ask the user's stored defaults for some start values and fall back to constants. The builders
 * share no state and do not call each other, so a descriptor gets just the groups whose builder is
 * called on it. Parameters refer to each other by id, which lets a switch name controls declared
 * further down.
 */
#include "max/simulator/RenderParamBuilders.h"

#include <string>

#include "cache/CacheIO.h"
#include "max/simulator/KestrixDefaultsMax.h"
#include "max/simulator/SharedParamObjects.h"
#include "max/simulator/SimRenderParamIds.h"
#include "platform/host/WideFormat.h"

namespace {

// Fallback for both input paths. It is stored as plain text: nothing in these builders expands the
// "$(...)" form, so code that reads the paths has to recognise it.
constexpr const char* kSameAsOutput = "$(same_as_output)";

// Looks a text up in the stored defaults and converts it from UTF-8 to the UTF-16 text the
// descriptor takes. A null answer becomes an empty string before the conversion. The result is
// returned by value, so the caller decides how long its characters live.
std::u16string textDefault(KestrixDefaultsMax& defaults, const char* name, const char* fallback) {
  const char* text = defaults.getString(name, fallback);
  return HostText::fromUtf8(text ? text : "");
}

}  // namespace

// Appends the rendering, fire, smoke and cache-input parameters. firstChannel is the label for the
// channel stored as 1 in the lists earg, darg, targ, sarg and sm_ch, so one builder can serve
// simulators that name that channel differently. The stored values do not depend on the label.
void addRenderingParams(ParamBlockDesc2& pb, KestrixDefaultsMax& defaults, StringResID firstChannel) {
  // Kept in a named variable because its c_str() pointer is handed on as the fallback in the next
  // statement.
  KYXUtils::KyxString exportMapping = CacheIO::getDefaultExportMapping();
  // The three converted texts are named locals, not temporaries, since Default receives bare
  // character pointers. They stay valid until this function returns, which covers the AddParam
  // chains that use them.
  const std::u16string channelMapping = textDefault(defaults, "usrchmap", exportMapping.c_str());
  const std::u16string rendinputDefault = textDefault(defaults, "rendinput", kSameAsOutput);
  const std::u16string inpathrawDefault = textDefault(defaults, "inpathraw", kSameAsOutput);

  // The id identifies the parameter in saved scenes, as usual for a ParamBlockDesc2, so an
  // existing id must keep its meaning. The label gives the unit as percent: the default 90 is a
  // step of 90 %, and the shadow step below starts at 200 %.
  pb.AddParam(RendPB::rendstep, u"rendstep", TYPE_INT, P_ANIMATABLE)
      .Default(90)
      .Range(1, 10000)
      .Ui(kMapRendering, TYPE_SPINNER)
      .DisplayName(u"Render Step %");
  pb.AddParam(RendPB::rendshadstep, u"rendshadstep", TYPE_INT, P_ANIMATABLE)
      .Default(200)
      .Range(1, 10000)
      .Ui(kMapRendering, TYPE_SPINNER)
      .DisplayName(u"Shadow Step %");
  // Has neither a range nor a control here, yet it can be keyed, so it carries a label for its
  // animation track.
  pb.AddParam(RendPB::softb, u"softb", TYPE_FLOAT, P_ANIMATABLE).DisplayName(u"Soft boundaries");
  // A TYPE_WORLD value is a length in scene units, which the host shows in the user's display
  // units. The default 0 is also the lower limit, so the spinner cannot go negative.
  pb.AddParam(RendPB::borderFade, u"borderFade", TYPE_WORLD, P_ANIMATABLE)
      .Default(0.0f)
      .Range(0.0f, 10000.0f)
      .Ui(kMapRendering, TYPE_SPINNER)
      .DisplayName(u"Border Opacity Fade");
  // Items pairs labels and stored values by position: box 0, linear 1, spherical 2. The start
  // value comes from the user's defaults, with linear as the fallback, and is not checked here
  // against the list.
  pb.AddParam(RendPB::sampler, u"sampler", TYPE_INT)
      .Default(defaults.getInt("sampler", 1))
      .Ui(kMapRendering, TYPE_INTLISTBOX)
      .Items({IDS_SIM_BOX, IDS_SIM_LINEAR, IDS_SIM_SPHERICAL}, {0, 1, 2});
  // Chosen by value 5 of darg further down, which is also the start value there, so a fresh block
  // uses this dark grey.
  pb.AddParam(RendPB::simple_color, u"simple_color", TYPE_RGBA, P_ANIMATABLE)
      .Default(Point3(0.2f, 0.2f, 0.2f))
      .Ui(kMapSmokeColor, TYPE_COLORSWATCH)
      .DisplayName(u"Constant Colour");
  // The stored value is not the position in the list. Fuel is the seventh entry but is stored as
  // 10, so code that reads earg must compare values and not list indices. The default 1 selects
  // the entry labelled by firstChannel.
  pb.AddParam(RendPB::earg, u"earg", TYPE_INT)
      .Default(1)
      .Ui(kMapFire, TYPE_INTLISTBOX)
      .Items({IDS_SIM_DISABLED, firstChannel, IDS_SIM_SMOKE, IDS_SIM_SPEED, IDS_SIM_TEXTURE, IDS_SIM_RGB,
              IDS_SIM_FUEL},
             {0, 1, 2, 3, 4, 5, 10});
  // Its numbering differs from earg after 4: here 5 is the constant colour and RGB is 6, while in
  // earg 5 is RGB. A value must therefore not be copied from one list to the other without
  // translation.
  pb.AddParam(RendPB::darg, u"darg", TYPE_INT)
      .Default(5)
      .Ui(kMapSmokeColor, TYPE_INTLISTBOX)
      .Items({IDS_SIM_DISABLED, firstChannel, IDS_SIM_SMOKE, IDS_SIM_SPEED, IDS_SIM_TEXTURE,
              IDS_SIM_CONSTANT_COLOR, IDS_SIM_RGB, IDS_SIM_FUEL},
             {0, 1, 2, 3, 4, 5, 6, 10});
  // Here 0 means simple smoke, not "disabled" as it does in earg and darg. A test for zero cannot
  // be shared between the three source selectors.
  pb.AddParam(RendPB::targ, u"targ", TYPE_INT)
      .Default(0)
      .Ui(kMapSmokeOpacity, TYPE_INTLISTBOX)
      .Items(
          {IDS_SIM_SIMPLE_SMOKE, firstChannel, IDS_SIM_SMOKE, IDS_SIM_SPEED, IDS_SIM_TEXTURE, IDS_SIM_FUEL},
          {0, 1, 2, 3, 4, 10});
  // Has no item list and no control, so the meaning of its values is not fixed in this
  // declaration; the colour and the texture belonging to it do have controls in the opacity
  // rollout.
  pb.AddParam(RendPB::absorption_arg, u"absorption_arg", TYPE_INT).Default(0);
  pb.AddParam(RendPB::absorption_color, u"absorption_color", TYPE_RGBA, P_ANIMATABLE)
      .Default(Point3(0.375f, 0.375f, 0.375f))
      .Ui(kMapSmokeOpacity, TYPE_COLORSWATCH)
      .DisplayName(u"Absorption Colour");
  // The range runs from 0 to 1 and the label presents the value as an opacity, so 0.5 is the
  // middle of the scale.
  pb.AddParam(RendPB::smoketransp, u"smoketransp", TYPE_FLOAT, P_ANIMATABLE)
      .Default(0.5f)
      .Range(0.0f, 1.0f)
      .Ui(kMapSmokeOpacity, TYPE_SPINNER)
      .DisplayName(u"Simple Smoke Opacity");
  pb.AddParam(RendPB::alphaunitscale, u"alphaunitscale", TYPE_BOOL)
      .Default(true)
      .Ui(kMapSmokeOpacity, TYPE_SINGLECHEKBOX);
  // No range is set, so this declaration does not limit values written by a script or by code.
  pb.AddParam(RendPB::basedensityscale, u"basedensityscale", TYPE_FLOAT).Default(1.0f);
  pb.AddParam(RendPB::optvolpass, u"optvolpass", TYPE_BOOL)
      .Default(true)
      .Ui(kMapSmokeOpacity, TYPE_SINGLECHEKBOX);
  // The fallback is the cache layer's default export mapping, used when the user's defaults have
  // no "usrchmap" entry. There is no control for it in the rollouts.
  pb.AddParam(RendPB::usrchmap, u"usrchmap", TYPE_STRING).Default(channelMapping.c_str());
  // Start values of this limit and the next lie at opposite ends of the 0 to 1 scale: 0.999 is as
  // far below 1 as 0.001 is above 0. Both can be keyed, but the stop limit has no spinner.
  pb.AddParam(RendPB::stoptransp, u"stoptransp", TYPE_FLOAT, P_ANIMATABLE)
      .Default(0.999f)
      .Range(0.0f, 1.0f)
      .DisplayName(u"Stop Opacity");
  pb.AddParam(RendPB::skiptransp, u"skiptransp", TYPE_FLOAT, P_ANIMATABLE)
      .Default(0.001f)
      .Range(0.0f, 1.0f)
      .Ui(kMapSmokeOpacity, TYPE_SPINNER)
      .DisplayName(u"Minimal Visible Opacity");
  // This value and the next three are marked read-only and get no default, range or control, so
  // users are not meant to edit them.
  pb.AddParam(RendPB::ex, u"ex", TYPE_FLOAT, P_READ_ONLY);
  pb.AddParam(RendPB::ey, u"ey", TYPE_FLOAT, P_READ_ONLY);
  pb.AddParam(RendPB::tx, u"tx", TYPE_FLOAT, P_READ_ONLY);
  pb.AddParam(RendPB::ty, u"ty", TYPE_FLOAT, P_READ_ONLY);
  // From here to tpower_f_i come the curve tables. They are of variable size and no size is set,
  // so their entries have to be supplied by other code. None has a control of its own, and readers
  // must cope with tables that hold no entries yet.
  pb.AddParam(RendPB::epower_t, u"epower_t", TYPE_POINT3_TAB, P_ANIMATABLE | P_VARIABLE_SIZE)
      .DisplayName(u"Emissive Power");
  pb.AddParam(RendPB::epower_s, u"epower_s", TYPE_POINT3_TAB, P_ANIMATABLE | P_VARIABLE_SIZE)
      .DisplayName(u"Emissive Power");
  pb.AddParam(RendPB::epower_v, u"epower_v", TYPE_POINT3_TAB, P_ANIMATABLE | P_VARIABLE_SIZE)
      .DisplayName(u"Emissive Power");
  pb.AddParam(RendPB::epower_f, u"epower_f", TYPE_POINT3_TAB, P_ANIMATABLE | P_VARIABLE_SIZE)
      .DisplayName(u"Emissive Power");
  // The colour curves come in pairs: a float table with "x" in its name and a Point3 table with
  // "y". They are separate parameters, so the block does not keep their lengths equal; code that
  // inserts or removes a point has to change both.
  pb.AddParam(RendPB::ecolorx_t, u"ecolorx_t", TYPE_FLOAT_TAB, P_ANIMATABLE | P_VARIABLE_SIZE)
      .DisplayName(u"Emissive Color");
  pb.AddParam(RendPB::ecolory_t, u"ecolory_t", TYPE_POINT3_TAB, P_ANIMATABLE | P_VARIABLE_SIZE)
      .DisplayName(u"Emissive Color");
  pb.AddParam(RendPB::ecolorx_s, u"ecolorx_s", TYPE_FLOAT_TAB, P_ANIMATABLE | P_VARIABLE_SIZE)
      .DisplayName(u"Emissive Color");
  pb.AddParam(RendPB::ecolory_s, u"ecolory_s", TYPE_POINT3_TAB, P_ANIMATABLE | P_VARIABLE_SIZE)
      .DisplayName(u"Emissive Color");
  pb.AddParam(RendPB::ecolorx_v, u"ecolorx_v", TYPE_FLOAT_TAB, P_ANIMATABLE | P_VARIABLE_SIZE)
      .DisplayName(u"Emissive Color");
  pb.AddParam(RendPB::ecolory_v, u"ecolory_v", TYPE_POINT3_TAB, P_ANIMATABLE | P_VARIABLE_SIZE)
      .DisplayName(u"Emissive Color");
  pb.AddParam(RendPB::ecolorx_f, u"ecolorx_f", TYPE_FLOAT_TAB, P_ANIMATABLE | P_VARIABLE_SIZE)
      .DisplayName(u"Emissive Color");
  pb.AddParam(RendPB::ecolory_f, u"ecolory_f", TYPE_POINT3_TAB, P_ANIMATABLE | P_VARIABLE_SIZE)
      .DisplayName(u"Emissive Color");
  // The smoke-side colour tables follow the same pairing as the "ecolor" ones, float first and
  // Point3 second, for the same four suffixes.
  pb.AddParam(RendPB::dcolorx_t, u"dcolorx_t", TYPE_FLOAT_TAB, P_ANIMATABLE | P_VARIABLE_SIZE)
      .DisplayName(u"Diffuse Color");
  pb.AddParam(RendPB::dcolory_t, u"dcolory_t", TYPE_POINT3_TAB, P_ANIMATABLE | P_VARIABLE_SIZE)
      .DisplayName(u"Diffuse Color");
  pb.AddParam(RendPB::dcolorx_s, u"dcolorx_s", TYPE_FLOAT_TAB, P_ANIMATABLE | P_VARIABLE_SIZE)
      .DisplayName(u"Diffuse Color");
  pb.AddParam(RendPB::dcolory_s, u"dcolory_s", TYPE_POINT3_TAB, P_ANIMATABLE | P_VARIABLE_SIZE)
      .DisplayName(u"Diffuse Color");
  pb.AddParam(RendPB::dcolorx_v, u"dcolorx_v", TYPE_FLOAT_TAB, P_ANIMATABLE | P_VARIABLE_SIZE)
      .DisplayName(u"Diffuse Color");
  pb.AddParam(RendPB::dcolory_v, u"dcolory_v", TYPE_POINT3_TAB, P_ANIMATABLE | P_VARIABLE_SIZE)
      .DisplayName(u"Diffuse Color");
  pb.AddParam(RendPB::dcolorx_f, u"dcolorx_f", TYPE_FLOAT_TAB, P_ANIMATABLE | P_VARIABLE_SIZE)
      .DisplayName(u"Diffuse Color");
  pb.AddParam(RendPB::dcolory_f, u"dcolory_f", TYPE_POINT3_TAB, P_ANIMATABLE | P_VARIABLE_SIZE)
      .DisplayName(u"Diffuse Color");
  // These four are single Point3 tables without a float companion, like the epower tables above.
  pb.AddParam(RendPB::transp_t, u"transp_t", TYPE_POINT3_TAB, P_ANIMATABLE | P_VARIABLE_SIZE)
      .DisplayName(u"Transparency");
  pb.AddParam(RendPB::transp_s, u"transp_s", TYPE_POINT3_TAB, P_ANIMATABLE | P_VARIABLE_SIZE)
      .DisplayName(u"Transparency");
  pb.AddParam(RendPB::transp_v, u"transp_v", TYPE_POINT3_TAB, P_ANIMATABLE | P_VARIABLE_SIZE)
      .DisplayName(u"Transparency");
  pb.AddParam(RendPB::transp_f, u"transp_f", TYPE_POINT3_TAB, P_ANIMATABLE | P_VARIABLE_SIZE)
      .DisplayName(u"Transparency");
  // From here the curves are stored as groups of three tables. For colours they are a float table
  // (ending in p), a Point3 table (c) and an int table (i). The part before the dot belongs to the
  // parameter's name string, so a lookup by name needs the whole text "ecolor_t.ecolor_tp", while
  // the id uses the last part alone.
  pb.AddParam(RendPB::ecolor_tp, u"ecolor_t.ecolor_tp", TYPE_FLOAT_TAB, P_ANIMATABLE | P_VARIABLE_SIZE)
      .DisplayName(u"Emissive Color");
  pb.AddParam(RendPB::ecolor_tc, u"ecolor_t.ecolor_tc", TYPE_POINT3_TAB, P_ANIMATABLE | P_VARIABLE_SIZE)
      .DisplayName(u"Emissive Color");
  pb.AddParam(RendPB::ecolor_ti, u"ecolor_t.ecolor_ti", TYPE_INT_TAB, P_ANIMATABLE | P_VARIABLE_SIZE)
      .DisplayName(u"Emissive Color");
  pb.AddParam(RendPB::ecolor_sp, u"ecolor_s.ecolor_sp", TYPE_FLOAT_TAB, P_ANIMATABLE | P_VARIABLE_SIZE)
      .DisplayName(u"Emissive Color");
  pb.AddParam(RendPB::ecolor_sc, u"ecolor_s.ecolor_sc", TYPE_POINT3_TAB, P_ANIMATABLE | P_VARIABLE_SIZE)
      .DisplayName(u"Emissive Color");
  pb.AddParam(RendPB::ecolor_si, u"ecolor_s.ecolor_si", TYPE_INT_TAB, P_ANIMATABLE | P_VARIABLE_SIZE)
      .DisplayName(u"Emissive Color");
  pb.AddParam(RendPB::ecolor_vp, u"ecolor_v.ecolor_vp", TYPE_FLOAT_TAB, P_ANIMATABLE | P_VARIABLE_SIZE)
      .DisplayName(u"Emissive Color");
  pb.AddParam(RendPB::ecolor_vc, u"ecolor_v.ecolor_vc", TYPE_POINT3_TAB, P_ANIMATABLE | P_VARIABLE_SIZE)
      .DisplayName(u"Emissive Color");
  pb.AddParam(RendPB::ecolor_vi, u"ecolor_v.ecolor_vi", TYPE_INT_TAB, P_ANIMATABLE | P_VARIABLE_SIZE)
      .DisplayName(u"Emissive Color");
  pb.AddParam(RendPB::ecolor_fp, u"ecolor_f.ecolor_fp", TYPE_FLOAT_TAB, P_ANIMATABLE | P_VARIABLE_SIZE)
      .DisplayName(u"Emissive Color");
  pb.AddParam(RendPB::ecolor_fc, u"ecolor_f.ecolor_fc", TYPE_POINT3_TAB, P_ANIMATABLE | P_VARIABLE_SIZE)
      .DisplayName(u"Emissive Color");
  pb.AddParam(RendPB::ecolor_fi, u"ecolor_f.ecolor_fi", TYPE_INT_TAB, P_ANIMATABLE | P_VARIABLE_SIZE)
      .DisplayName(u"Emissive Color");
  // Same triple of types as the "ecolor" groups: float, Point3, int. Code that handles one family
  // can handle the other if it takes the three ids as arguments.
  pb.AddParam(RendPB::dcolor_tp, u"dcolor_t.dcolor_tp", TYPE_FLOAT_TAB, P_ANIMATABLE | P_VARIABLE_SIZE)
      .DisplayName(u"Emissive Color");
  pb.AddParam(RendPB::dcolor_tc, u"dcolor_t.dcolor_tc", TYPE_POINT3_TAB, P_ANIMATABLE | P_VARIABLE_SIZE)
      .DisplayName(u"Emissive Color");
  pb.AddParam(RendPB::dcolor_ti, u"dcolor_t.dcolor_ti", TYPE_INT_TAB, P_ANIMATABLE | P_VARIABLE_SIZE)
      .DisplayName(u"Emissive Color");
  pb.AddParam(RendPB::dcolor_sp, u"dcolor_s.dcolor_sp", TYPE_FLOAT_TAB, P_ANIMATABLE | P_VARIABLE_SIZE)
      .DisplayName(u"Emissive Color");
  pb.AddParam(RendPB::dcolor_sc, u"dcolor_s.dcolor_sc", TYPE_POINT3_TAB, P_ANIMATABLE | P_VARIABLE_SIZE)
      .DisplayName(u"Emissive Color");
  pb.AddParam(RendPB::dcolor_si, u"dcolor_s.dcolor_si", TYPE_INT_TAB, P_ANIMATABLE | P_VARIABLE_SIZE)
      .DisplayName(u"Emissive Color");
  pb.AddParam(RendPB::dcolor_vp, u"dcolor_v.dcolor_vp", TYPE_FLOAT_TAB, P_ANIMATABLE | P_VARIABLE_SIZE)
      .DisplayName(u"Emissive Color");
  pb.AddParam(RendPB::dcolor_vc, u"dcolor_v.dcolor_vc", TYPE_POINT3_TAB, P_ANIMATABLE | P_VARIABLE_SIZE)
      .DisplayName(u"Emissive Color");
  pb.AddParam(RendPB::dcolor_vi, u"dcolor_v.dcolor_vi", TYPE_INT_TAB, P_ANIMATABLE | P_VARIABLE_SIZE)
      .DisplayName(u"Emissive Color");
  pb.AddParam(RendPB::dcolor_fp, u"dcolor_f.dcolor_fp", TYPE_FLOAT_TAB, P_ANIMATABLE | P_VARIABLE_SIZE)
      .DisplayName(u"Emissive Color");
  pb.AddParam(RendPB::dcolor_fc, u"dcolor_f.dcolor_fc", TYPE_POINT3_TAB, P_ANIMATABLE | P_VARIABLE_SIZE)
      .DisplayName(u"Emissive Color");
  pb.AddParam(RendPB::dcolor_fi, u"dcolor_f.dcolor_fi", TYPE_INT_TAB, P_ANIMATABLE | P_VARIABLE_SIZE)
      .DisplayName(u"Emissive Color");
  // For the power curves the middle table holds floats (ending in v), not Point3 as in the colour
  // groups. The older epower_t above is a different parameter, a Point3 table, and has its own id.
  pb.AddParam(RendPB::epower_t_p, u"epower_t.epower_t_p", TYPE_FLOAT_TAB, P_ANIMATABLE | P_VARIABLE_SIZE)
      .DisplayName(u"Emissive Color");
  pb.AddParam(RendPB::epower_t_v, u"epower_t.epower_t_v", TYPE_FLOAT_TAB, P_ANIMATABLE | P_VARIABLE_SIZE)
      .DisplayName(u"Emissive Color");
  pb.AddParam(RendPB::epower_t_i, u"epower_t.epower_t_i", TYPE_INT_TAB, P_ANIMATABLE | P_VARIABLE_SIZE)
      .DisplayName(u"Emissive Color");
  pb.AddParam(RendPB::epower_s_p, u"epower_s.epower_s_p", TYPE_FLOAT_TAB, P_ANIMATABLE | P_VARIABLE_SIZE)
      .DisplayName(u"Emissive Color");
  pb.AddParam(RendPB::epower_s_v, u"epower_s.epower_s_v", TYPE_FLOAT_TAB, P_ANIMATABLE | P_VARIABLE_SIZE)
      .DisplayName(u"Emissive Color");
  pb.AddParam(RendPB::epower_s_i, u"epower_s.epower_s_i", TYPE_INT_TAB, P_ANIMATABLE | P_VARIABLE_SIZE)
      .DisplayName(u"Emissive Color");
  pb.AddParam(RendPB::epower_v_p, u"epower_v.epower_v_p", TYPE_FLOAT_TAB, P_ANIMATABLE | P_VARIABLE_SIZE)
      .DisplayName(u"Emissive Color");
  pb.AddParam(RendPB::epower_v_v, u"epower_v.epower_v_v", TYPE_FLOAT_TAB, P_ANIMATABLE | P_VARIABLE_SIZE)
      .DisplayName(u"Emissive Color");
  pb.AddParam(RendPB::epower_v_i, u"epower_v.epower_v_i", TYPE_INT_TAB, P_ANIMATABLE | P_VARIABLE_SIZE)
      .DisplayName(u"Emissive Color");
  pb.AddParam(RendPB::epower_f_p, u"epower_f.epower_f_p", TYPE_FLOAT_TAB, P_ANIMATABLE | P_VARIABLE_SIZE)
      .DisplayName(u"Emissive Color");
  pb.AddParam(RendPB::epower_f_v, u"epower_f.epower_f_v", TYPE_FLOAT_TAB, P_ANIMATABLE | P_VARIABLE_SIZE)
      .DisplayName(u"Emissive Color");
  pb.AddParam(RendPB::epower_f_i, u"epower_f.epower_f_i", TYPE_INT_TAB, P_ANIMATABLE | P_VARIABLE_SIZE)
      .DisplayName(u"Emissive Color");
  // The "tpower" groups have the same types and order as the "epower" ones: float, float, int.
  // Reading the middle table as Point3 would be a type mismatch.
  pb.AddParam(RendPB::tpower_t_p, u"tpower_t.tpower_t_p", TYPE_FLOAT_TAB, P_ANIMATABLE | P_VARIABLE_SIZE)
      .DisplayName(u"Emissive Color");
  pb.AddParam(RendPB::tpower_t_v, u"tpower_t.tpower_t_v", TYPE_FLOAT_TAB, P_ANIMATABLE | P_VARIABLE_SIZE)
      .DisplayName(u"Emissive Color");
  pb.AddParam(RendPB::tpower_t_i, u"tpower_t.tpower_t_i", TYPE_INT_TAB, P_ANIMATABLE | P_VARIABLE_SIZE)
      .DisplayName(u"Emissive Color");
  pb.AddParam(RendPB::tpower_s_p, u"tpower_s.tpower_s_p", TYPE_FLOAT_TAB, P_ANIMATABLE | P_VARIABLE_SIZE)
      .DisplayName(u"Emissive Color");
  pb.AddParam(RendPB::tpower_s_v, u"tpower_s.tpower_s_v", TYPE_FLOAT_TAB, P_ANIMATABLE | P_VARIABLE_SIZE)
      .DisplayName(u"Emissive Color");
  pb.AddParam(RendPB::tpower_s_i, u"tpower_s.tpower_s_i", TYPE_INT_TAB, P_ANIMATABLE | P_VARIABLE_SIZE)
      .DisplayName(u"Emissive Color");
  pb.AddParam(RendPB::tpower_v_p, u"tpower_v.tpower_v_p", TYPE_FLOAT_TAB, P_ANIMATABLE | P_VARIABLE_SIZE)
      .DisplayName(u"Emissive Color");
  pb.AddParam(RendPB::tpower_v_v, u"tpower_v.tpower_v_v", TYPE_FLOAT_TAB, P_ANIMATABLE | P_VARIABLE_SIZE)
      .DisplayName(u"Emissive Color");
  pb.AddParam(RendPB::tpower_v_i, u"tpower_v.tpower_v_i", TYPE_INT_TAB, P_ANIMATABLE | P_VARIABLE_SIZE)
      .DisplayName(u"Emissive Color");
  pb.AddParam(RendPB::tpower_f_p, u"tpower_f.tpower_f_p", TYPE_FLOAT_TAB, P_ANIMATABLE | P_VARIABLE_SIZE)
      .DisplayName(u"Emissive Color");
  pb.AddParam(RendPB::tpower_f_v, u"tpower_f.tpower_f_v", TYPE_FLOAT_TAB, P_ANIMATABLE | P_VARIABLE_SIZE)
      .DisplayName(u"Emissive Color");
  pb.AddParam(RendPB::tpower_f_i, u"tpower_f.tpower_f_i", TYPE_INT_TAB, P_ANIMATABLE | P_VARIABLE_SIZE)
      .DisplayName(u"Emissive Color");
  // The three switches sit in different rollouts: fire for this one, smoke colour for mod_d and
  // smoke opacity for mod_t. All of them start switched off.
  pb.AddParam(RendPB::mod_e, u"mod_e", TYPE_BOOL).Default(false).Ui(kMapFire, TYPE_SINGLECHEKBOX);
  pb.AddParam(RendPB::mod_d, u"mod_d", TYPE_BOOL).Default(false).Ui(kMapSmokeColor, TYPE_SINGLECHEKBOX);
  pb.AddParam(RendPB::mod_t, u"mod_t", TYPE_BOOL).Default(false).Ui(kMapSmokeOpacity, TYPE_SINGLECHEKBOX);
  // A three-way choice and not a switch like the ones before it: 0 uses no opacity texture, 1
  // multiplies the opacity by the texture, 2 takes the opacity from the texture.
  pb.AddParam(RendPB::mod_et, u"mod_et", TYPE_INT)
      .Default(0)
      .Ui(kMapFire, TYPE_INTLISTBOX)
      .Items({IDS_SIM_NO_OPACITY_TEXTURE, IDS_SIM_MULTIPLY_OPACITY_BY_TEXTURE,
              IDS_SIM_EMIT_OPACITY_FROM_TEXTURE},
             {0, 1, 2});
  // Main switch of the fire lights. EnableCtrls makes the host grey out the controls of the ten
  // listed parameters while this box is cleared. The ids may point forward, as they do here. A new
  // fire-light control that should follow the switch has to be added to this list.
  pb.AddParam(RendPB::al_enable, u"al_enable", TYPE_BOOL)
      .Default(true)
      .Ui(kMapFire, TYPE_SINGLECHEKBOX)
      .EnableCtrls({RendPB::al_cutoff, RendPB::lightsmult, RendPB::lightsmultself, RendPB::selfshadow,
                    RendPB::persistlights, RendPB::subdivs, RendPB::csubdivs, RendPB::gisubdivs,
                    RendPB::al_decay, RendPB::gridreduct});
  // No control and no range; a script or other code is the way to change it from 500.
  pb.AddParam(RendPB::lights, u"lights", TYPE_INT).Default(500);
  // Can be keyed within 0 to 1. The default 0.001 lies just above the lower end, and 0 itself is
  // accepted.
  pb.AddParam(RendPB::al_cutoff, u"al_cutoff", TYPE_FLOAT, P_ANIMATABLE)
      .Default(0.001f)
      .Range(0.0f, 1.0f)
      .Ui(kMapFire, TYPE_SPINNER)
      .DisplayName(u"Fire Lights Cut-off");
  // The power on the scene and the power on the smoke itself (the next parameter) are separate
  // multipliers with equal defaults and limits, so one can be changed without the other.
  pb.AddParam(RendPB::lightsmult, u"lightsmult", TYPE_FLOAT, P_ANIMATABLE)
      .Default(1.0f)
      .Range(0.0f, 1000.0f)
      .Ui(kMapFire, TYPE_SPINNER)
      .DisplayName(u"Light Power On Scene");
  pb.AddParam(RendPB::lightsmultself, u"lightsmultself", TYPE_FLOAT, P_ANIMATABLE)
      .Default(1.0f)
      .Range(0.0f, 1000.0f)
      .Ui(kMapFire, TYPE_SPINNER)
      .DisplayName(u"Self-illumination Power");
  // The lower limit is 0.0001 instead of 0, which keeps zero and negative multipliers outside the
  // allowed range.
  pb.AddParam(RendPB::radmult, u"radmult", TYPE_FLOAT, P_ANIMATABLE)
      .Default(1.0f)
      .Range(0.0001f, 100.0f)
      .DisplayName(u"Radius multiplier");
  // As with radmult the range stops short of zero, here at 0.01, but this value has a spinner and
  // starts at 5.
  pb.AddParam(RendPB::gridreduct, u"gridreduct", TYPE_FLOAT, P_ANIMATABLE)
      .Default(5.0f)
      .Range(0.01f, 100.0f)
      .Ui(kMapFire, TYPE_SPINNER)
      .DisplayName(u"Radius multiplier");
  // Unlike most lists here this one can be keyed, so its value may differ between frames; read it
  // at the time being rendered. The default 2 is the grid-based shadow, 1 is ray traced and 0 is
  // none.
  pb.AddParam(RendPB::selfshadow, u"selfshadow", TYPE_INT, P_ANIMATABLE)
      .Default(2)
      .Ui(kMapFire, TYPE_INTLISTBOX)
      .Items({IDS_SIM_NONE, IDS_SIM_RAY_TRACED, IDS_SIM_GRID_BASED}, {0, 1, 2})
      .DisplayName(u"Self-shadowing");
  pb.AddParam(RendPB::al_placing, u"al_placing", TYPE_INT).Default(2);
  // 0 means no decay, 1 inverse and 2, the default, inverse square. For orientation: at twice the
  // distance inverse decay leaves 1/2 of the light and inverse square leaves 1/4.
  pb.AddParam(RendPB::al_decay, u"al_decay", TYPE_INT)
      .Default(2)
      .Ui(kMapFire, TYPE_INTLISTBOX)
      .Items({IDS_SIM_NONE, IDS_SIM_INVERSE, IDS_SIM_INVERSE_SQUARE}, {0, 1, 2});
  pb.AddParam(RendPB::persistlights, u"persistlights", TYPE_BOOL)
      .Default(false)
      .Ui(kMapFire, TYPE_SINGLECHEKBOX);
  // Starts at 0.1 and is reachable by code or script alone, as it has neither control nor range.
  pb.AddParam(RendPB::self_illum_map_min_pow, u"self_illum_map_min_pow", TYPE_FLOAT).Default(0.1f);
  // The three subdivision counts have different scales: this one starts at 8 with a limit of
  // 20000, the next two start at 1000 and 100 with a limit of 2000000. Zero is allowed for each,
  // so users of the counts must accept it.
  pb.AddParam(RendPB::subdivs, u"subdivs", TYPE_INT).Default(8).Range(0, 20000).Ui(kMapFire, TYPE_SPINNER);
  pb.AddParam(RendPB::csubdivs, u"csubdivs", TYPE_INT)
      .Default(1000)
      .Range(0, 2000000)
      .Ui(kMapFire, TYPE_SPINNER);
  pb.AddParam(RendPB::gisubdivs, u"gisubdivs", TYPE_INT)
      .Default(100)
      .Range(0, 2000000)
      .Ui(kMapFire, TYPE_SPINNER);
  pb.AddParam(RendPB::firelightsspec, u"firelightsspec", TYPE_BOOL).Default(false);
  // This switch and fire_has_alpha have no explicit default; their start state is whatever the
  // descriptor gives a TYPE_BOOL. They have no control either.
  pb.AddParam(RendPB::no_alpha_e, u"no_alpha_e", TYPE_BOOL);
  pb.AddParam(RendPB::fire_has_alpha, u"fire_has_alpha", TYPE_BOOL);
  // The default 1 shows the fire fully, 0 ties it to the smoke's opacity, and 2 gives it an
  // opacity of its own.
  pb.AddParam(RendPB::fire_opacity_mode, u"fire_opacity_mode", TYPE_INT)
      .Default(1)
      .Ui(kMapFire, TYPE_INTLISTBOX)
      .Items({IDS_SIM_USE_SMOKE_OPACITY, IDS_SIM_FULLY_VISIBLE, IDS_SIM_USE_OWN_OPACITY}, {0, 1, 2});
  pb.AddParam(RendPB::mbgrid, u"mbgrid", TYPE_BOOL).Default(false);
  pb.AddParam(RendPB::mbsmooth, u"mbsmooth", TYPE_INT).Default(3);
  // The wide upper limit of ten million leaves room for very bright fire, while 0 removes its
  // contribution as a multiplier. Negative values are outside the range.
  pb.AddParam(RendPB::emult, u"emult", TYPE_FLOAT, P_ANIMATABLE)
      .Default(1.0f)
      .Range(0.0f, 10000000.0f)
      .Ui(kMapFire, TYPE_SPINNER)
      .DisplayName(u"Fire Multiplier");
  pb.AddParam(RendPB::etmult, u"etmult", TYPE_FLOAT, P_ANIMATABLE)
      .Default(1.0f)
      .Range(0.0f, 10000000.0f)
      .Ui(kMapFire, TYPE_SPINNER)
      .DisplayName(u"Fire Opacity Mult");
  // A blend amount and not a switch: 0 and 1 are the ends, values between are allowed, and the
  // default is the full effect.
  pb.AddParam(RendPB::blackbody, u"blackbody", TYPE_FLOAT, P_ANIMATABLE)
      .Default(1.0f)
      .Range(0.0f, 1.0f)
      .Ui(kMapFire, TYPE_SPINNER)
      .DisplayName(u"Physically Based Fire");
  pb.AddParam(RendPB::pmbounces, u"pmbounces", TYPE_BOOL).Default(true);
  // Clearing the box greys out the speed-up spinner, subred, since that setting belongs to the
  // light cache.
  pb.AddParam(RendPB::lightcache, u"lightcache", TYPE_BOOL)
      .Default(true)
      .Ui(kMapSmokeColor, TYPE_SINGLECHEKBOX)
      .EnableCtrls({RendPB::subred});
  // The upper limit is 0.999 and not 1, so the remainder 1 - subred stays at least 0.001; at the
  // default 0.9 it is 0.1.
  pb.AddParam(RendPB::subred, u"subred", TYPE_FLOAT, P_ANIMATABLE)
      .Default(0.9f)
      .Range(0.0f, 0.999f)
      .Ui(kMapSmokeColor, TYPE_SPINNER)
      .DisplayName(u"Light Cache Speed-up");
  // Zero is not the off state here: "disabled" is stored as 1, and 0 is ray-traced scattering for
  // global illumination only. The default 3 is the approximate method with shadows. Testing this
  // value as a boolean would give wrong answers.
  pb.AddParam(RendPB::noscatter, u"noscatter", TYPE_INT)
      .Default(3)
      .Ui(kMapSmokeColor, TYPE_INTLISTBOX)
      .Items({IDS_SIM_RAY_TRACED_GI_ONLY, IDS_SIM_DISABLED, IDS_SIM_APPROXIMATE, IDS_SIM_APPROXIMATE_SHADOWS},
             {0, 1, 2, 3});
  pb.AddParam(RendPB::difmul, u"difmul", TYPE_FLOAT, P_ANIMATABLE)
      .Default(1.0f)
      .Range(0.0f, 20.0f)
      .Ui(kMapSmokeColor, TYPE_SPINNER)
      .DisplayName(u"Smoke Color Master Multiplier");
  // The limits 0.1 and 10 lie symmetrically around the default as factors, a tenth and ten times,
  // and keep zero out. The own-light transfer below uses the same scale.
  pb.AddParam(RendPB::transfext, u"transfext", TYPE_FLOAT, P_ANIMATABLE)
      .Default(1.0f)
      .Range(0.1f, 10.0f)
      .Ui(kMapSmokeColor, TYPE_SPINNER)
      .DisplayName(u"External Light Transfer");
  pb.AddParam(RendPB::transfown, u"transfown", TYPE_FLOAT, P_ANIMATABLE)
      .Default(1.0f)
      .Range(0.1f, 10.0f)
      .Ui(kMapSmokeColor, TYPE_SPINNER)
      .DisplayName(u"Own Light Transfer");
  pb.AddParam(RendPB::shad_strength, u"shad_strength", TYPE_FLOAT, P_ANIMATABLE)
      .Default(1.0f)
      .Range(0.0f, 100.0f)
      .Ui(kMapSmokeColor, TYPE_SPINNER)
      .DisplayName(u"Shadow Strength");
  pb.AddParam(RendPB::jitter, u"jitter", TYPE_BOOL).Default(true);
  pb.AddParam(RendPB::usebias, u"usebias", TYPE_BOOL).Default(false);
  // Can be keyed but has no range, so both signs are accepted here. It belongs with usebias, which
  // starts off.
  pb.AddParam(RendPB::bias, u"bias", TYPE_FLOAT, P_ANIMATABLE).Default(1.0f).DisplayName(u"Bias");
  // No default, no control. The visible heat-haze setting is the strength below, and rendMode
  // offers a heat-haze mode of its own.
  pb.AddParam(RendPB::heathaze, u"heathaze", TYPE_BOOL);
  // Negative strengths are allowed, so the sign must survive in any code that uses the factor.
  pb.AddParam(RendPB::hhfactor, u"hhfactor", TYPE_FLOAT, P_ANIMATABLE)
      .Default(1.0f)
      .Range(-1000.0f, 1000.0f)
      .Ui(kMapRendering, TYPE_SPINNER)
      .DisplayName(u"Heat Haze");
  pb.AddParam(RendPB::rendsolid, u"rendsolid", TYPE_BOOL);
  pb.AddParam(RendPB::solidbelow, u"solidbelow", TYPE_BOOL)
      .Default(false)
      .Ui(kMapRendering, TYPE_SINGLECHEKBOX);
  // Source of the surface. In this list 0 is the texture, not a disabled state, and viscosity is
  // stored as 22 although it is the sixth entry. The start value comes from the user's defaults
  // with smoke (2) as the fallback.
  pb.AddParam(RendPB::sarg, u"sarg", TYPE_INT)
      .Default(defaults.getInt("sarg", 2))
      .Ui(kMapRendering, TYPE_INTLISTBOX)
      .Items({IDS_SIM_TEXTURE, firstChannel, IDS_SIM_SMOKE, IDS_SIM_SPEED, IDS_SIM_FUEL, IDS_SIM_VISCOSITY},
             {0, 1, 2, 3, 10, 22})
      .Accessor(&surfaceLevelAccessor);
  // Shares its accessor with sarg, so the same object gets to handle changes of the source and of
  // the level. Its negative range is needed for channels whose values can lie below zero.
  pb.AddParam(RendPB::surflevel, u"surflevel", TYPE_FLOAT, P_ANIMATABLE)
      .Default(defaults.getFloat("surflevel", 0.1f))
      .Range(-10000.0f, 10000.0f)
      .Ui(kMapRendering, TYPE_SPINNER)
      .DisplayName(u"Isosurface Level")
      .Accessor(&surfaceLevelAccessor);
  // The sign is kept: a negative factor turns the blur direction round, and 0 gives no blur from
  // it.
  pb.AddParam(RendPB::mbmult, u"mbmult", TYPE_FLOAT, P_ANIMATABLE)
      .Default(1.0f)
      .Range(-10000.0f, 10000.0f)
      .Ui(kMapRendering, TYPE_SPINNER)
      .DisplayName(u"Motion Blur Multiplier");
  // Six separate levels start here, without controls or ranges, next to the one visible surflevel.
  // There are as many of them as sarg has choices. Their defaults differ with the scale of the
  // quantity, from 0.1 for several of them to 20 for the one labelled "(v)".
  pb.AddParam(RendPB::surflevel_m, u"surflevel_m", TYPE_FLOAT, P_ANIMATABLE)
      .Default(0.5f)
      .DisplayName(u"Isosurface Level (map)");
  pb.AddParam(RendPB::surflevel_t, u"surflevel_t", TYPE_FLOAT, P_ANIMATABLE)
      .Default(0.5f)
      .DisplayName(u"Isosurface Level (T)");
  pb.AddParam(RendPB::surflevel_s, u"surflevel_s", TYPE_FLOAT, P_ANIMATABLE)
      .Default(0.1f)
      .DisplayName(u"Isosurface Level (Sm)");
  pb.AddParam(RendPB::surflevel_v, u"surflevel_v", TYPE_FLOAT, P_ANIMATABLE)
      .Default(20.0f)
      .DisplayName(u"Isosurface Level (v)");
  pb.AddParam(RendPB::surflevel_fl, u"surflevel_fl", TYPE_FLOAT, P_ANIMATABLE)
      .Default(0.1f)
      .DisplayName(u"Kestrix Internal");
  pb.AddParam(RendPB::surflevel_visc, u"surflevel_visc", TYPE_FLOAT, P_ANIMATABLE)
      .Default(0.1f)
      .DisplayName(u"Kestrix Internal");
  // An integer with no default, list or control. The mode that the user picks in the rollout is
  // rendMode, declared next.
  pb.AddParam(RendPB::geommode, u"geommode", TYPE_INT);
  // The seven modes are stored as 0 to 6 in list order, so here the position and the value do
  // agree. The start value is taken from the user's defaults, with volumetric (0) as the fallback;
  // an out-of-range entry is not corrected at this point.
  pb.AddParam(RendPB::rendMode, u"rendMode", TYPE_INT)
      .Default(defaults.getInt("rendMode", 0))
      .Ui(kMapRendering, TYPE_INTLISTBOX)
      .Items({IDS_SIM_VOLUMETRIC, IDS_SIM_VOLUMETRIC_GEOMETRY, IDS_SIM_VOLUMETRIC_HEAT_HAZE,
              IDS_SIM_ISOSURFACE, IDS_SIM_MESH, IDS_SIM_OCEAN_MESH, IDS_SIM_CAP_MESH},
             {0, 1, 2, 3, 4, 5, 6});
  pb.AddParam(RendPB::uwglasses, u"uwglasses", TYPE_BOOL)
      .Default(false)
      .Ui(kMapRendering, TYPE_SINGLECHEKBOX);
  pb.AddParam(RendPB::mbself, u"mbself", TYPE_BOOL).Default(false).Ui(kMapRendering, TYPE_SINGLECHEKBOX);
  // This switch and the next have no default and no control. Mesh and ocean mesh are offered to
  // the user as the rendMode values 4 and 5.
  pb.AddParam(RendPB::mesher, u"mesher", TYPE_BOOL);
  pb.AddParam(RendPB::ocean, u"ocean", TYPE_BOOL);
  // Zero, the default, asks for no smoothing; the spinner accepts up to 1000.
  pb.AddParam(RendPB::smoothmesh, u"smoothmesh", TYPE_INT)
      .Default(0)
      .Range(0, 1000)
      .Ui(kMapRendering, TYPE_SPINNER);
  // Greys out the particle size while the particles are not used for smoothing.
  pb.AddParam(RendPB::useprt, u"useprt", TYPE_BOOL)
      .Default(false)
      .Ui(kMapRendering, TYPE_SINGLECHEKBOX)
      .EnableCtrls({RendPB::prtsz});
  pb.AddParam(RendPB::prtsz, u"prtsz", TYPE_FLOAT, P_ANIMATABLE)
      .Default(0.5f)
      .Range(0.0f, 1.0f)
      .Ui(kMapRendering, TYPE_SPINNER)
      .DisplayName(u"Smooth Liquid Particle Size");
  // Given in percent as the label says, so the default 50 is half way and the limits are 0 and
  // 100.
  pb.AddParam(RendPB::oceanlevel, u"oceanlevel", TYPE_FLOAT, P_ANIMATABLE)
      .Default(50.0f)
      .Range(0.0f, 100.0f)
      .Ui(kMapRendering, TYPE_SPINNER)
      .DisplayName(u"Ocean Level %");
  pb.AddParam(RendPB::meshsubdiv, u"meshsubdiv", TYPE_FLOAT, P_ANIMATABLE)
      .Default(2.0f)
      .Range(0.0f, 100.0f)
      .Ui(kMapRendering, TYPE_SPINNER)
      .DisplayName(u"Ocean Subdivisions");
  pb.AddParam(RendPB::oceanhorizrough, u"oceanhorizrough", TYPE_FLOAT, P_ANIMATABLE)
      .Default(1.0f)
      .Range(0.0f, 1.0f)
      .Ui(kMapRendering, TYPE_SPINNER)
      .DisplayName(u"Ocean Level Roughness");
  // Zero adds nothing beyond the screen edges, and the limit of 500 bounds how far the spinner can
  // extend it.
  pb.AddParam(RendPB::oceanextramargin, u"oceanextramargin", TYPE_FLOAT, P_ANIMATABLE)
      .Default(0.0f)
      .Range(0.0f, 500.0f)
      .Ui(kMapRendering, TYPE_SPINNER)
      .DisplayName(u"Off-screen Margin");
  // The following fine settings have fixed defaults but neither controls nor ranges, down to
  // oceanpriority. Values written to them by scripts are therefore not limited by the descriptor.
  pb.AddParam(RendPB::oceanflickersuppr, u"oceanflickersuppr", TYPE_FLOAT).Default(10.0f);
  pb.AddParam(RendPB::oceanminpolysize, u"oceanminpolysize", TYPE_FLOAT).Default(0.0f);
  pb.AddParam(RendPB::oceantransitionzone, u"oceantransitionzone", TYPE_FLOAT).Default(0.1f);
  pb.AddParam(RendPB::cachestretchzone, u"cachestretchzone", TYPE_FLOAT).Default(0.06f);
  pb.AddParam(RendPB::oceanforcerenddetail, u"oceanforcerenddetail", TYPE_BOOL).Default(false);
  pb.AddParam(RendPB::oceanpriority, u"oceanpriority", TYPE_INT).Default(0);
  pb.AddParam(RendPB::pureocean, u"pureocean", TYPE_BOOL)
      .Default(false)
      .Ui(kMapRendering, TYPE_SINGLECHEKBOX);
  // Main switch of the displacement. The eleven listed ids have their controls greyed out while it
  // is off, among them the fade settings and the fade object. Keep the list in step when a
  // displacement control is added.
  pb.AddParam(RendPB::displacement, u"displacement", TYPE_BOOL)
      .Default(false)
      .Ui(kMapRendering, TYPE_SINGLECHEKBOX)
      .EnableCtrls({RendPB::displ0, RendPB::displ1, RendPB::displ2, RendPB::displmul, RendPB::fadebylevel,
                    RendPB::displfade, RendPB::fadebyvel, RendPB::displvelfade, RendPB::displgeomfade,
                    RendPB::usefadeobj, RendPB::fadeobj});
  // An integer choice with four values in spite of its switch-like name. The default 1 is surface
  // driven; 0 is gradient driven, 2 a vector and 3 horizontal advection.
  pb.AddParam(RendPB::displ2d, u"displ2d", TYPE_INT)
      .Default(1)
      .Ui(kMapRendering, TYPE_INTLISTBOX)
      .Items({IDS_SIM_GRADIENT_DRIVEN, IDS_SIM_SURFACE_DRIVEN, IDS_SIM_VECTOR, IDS_SIM_HORIZONTAL_ADVECTION},
             {0, 1, 2, 3});
  // Of the three displacement maps the first two have no button in the rollout; displ2 is the one
  // the user assigns there.
  pb.AddParam(RendPB::displ0, u"displ0", TYPE_TEXMAP);
  pb.AddParam(RendPB::displ1, u"displ1", TYPE_TEXMAP);
  pb.AddParam(RendPB::displ2, u"displ2", TYPE_TEXMAP).Ui(kMapRendering, TYPE_TEXMAPBUTTON);
  // Negative amounts are allowed, so the displacement can be turned to the opposite direction.
  pb.AddParam(RendPB::displmul, u"displmul", TYPE_FLOAT, P_ANIMATABLE)
      .Default(1.0f)
      .Range(-1000.0f, 1000.0f)
      .Ui(kMapRendering, TYPE_SPINNER)
      .DisplayName(u"Displacement Amount");
  pb.AddParam(RendPB::fadebylevel, u"fadebylevel", TYPE_BOOL)
      .Default(true)
      .Ui(kMapRendering, TYPE_SINGLECHEKBOX);
  pb.AddParam(RendPB::displfade, u"displfade", TYPE_FLOAT, P_ANIMATABLE)
      .Default(20.0f)
      .Range(0.0f, 100.0f)
      .Ui(kMapRendering, TYPE_SPINNER)
      .DisplayName(u"Displacement Vertical Fade");
  // Declared as TYPE_INT although it is shown as a check box, which is why its default is written
  // 0 and not false. Code must read it with the integer accessor of the parameter block.
  pb.AddParam(RendPB::fadebyvel, u"fadebyvel", TYPE_INT).Default(0).Ui(kMapRendering, TYPE_SINGLECHEKBOX);
  pb.AddParam(RendPB::displvelfade, u"displvelfade", TYPE_FLOAT, P_ANIMATABLE)
      .Default(20.0f)
      .Range(0.0f, 10000.0f)
      .Ui(kMapRendering, TYPE_SPINNER)
      .DisplayName(u"Displacement Fade By Velocity");
  pb.AddParam(RendPB::usefadeobj, u"usefadeobj", TYPE_BOOL)
      .Default(false)
      .Ui(kMapRendering, TYPE_SINGLECHEKBOX);
  // The validator decides which scene nodes the pick button accepts. The same validator object is
  // used for the gizmo node below. No default exists, so readers must handle a missing node.
  pb.AddParam(RendPB::fadeobj, u"fadeobj", TYPE_INODE)
      .Ui(kMapRendering, TYPE_PICKNODEBUTTON)
      .Validator(&geometryValidator);
  // A distance in scene units, while the velocity fade above with the same numbers is a plain
  // float. Changing the scene's units affects the two differently.
  pb.AddParam(RendPB::displgeomfade, u"displgeomfade", TYPE_WORLD, P_ANIMATABLE)
      .Default(20.0f)
      .Range(0.0f, 10000.0f)
      .Ui(kMapRendering, TYPE_SPINNER)
      .DisplayName(u"Displacement Volume Fade Distance");
  // Each texture button is placed with the selector it belongs to: this one and sarg in the
  // rendering rollout, etxt with earg in the fire rollout, dtxt with darg under smoke colour, ttxt
  // with targ under smoke opacity.
  pb.AddParam(RendPB::stex, u"stex", TYPE_TEXMAP).Ui(kMapRendering, TYPE_TEXMAPBUTTON);
  pb.AddParam(RendPB::etxt, u"etxt", TYPE_TEXMAP).Ui(kMapFire, TYPE_TEXMAPBUTTON);
  pb.AddParam(RendPB::dtxt, u"dtxt", TYPE_TEXMAP).Ui(kMapSmokeColor, TYPE_TEXMAPBUTTON);
  pb.AddParam(RendPB::ttxt, u"ttxt", TYPE_TEXMAP).Ui(kMapSmokeOpacity, TYPE_TEXMAPBUTTON);
  pb.AddParam(RendPB::ettxt, u"ettxt", TYPE_TEXMAP).Ui(kMapFire, TYPE_TEXMAPBUTTON);
  pb.AddParam(RendPB::absorption_tex, u"absorption_tex", TYPE_TEXMAP).Ui(kMapSmokeOpacity, TYPE_TEXMAPBUTTON);
  pb.AddParam(RendPB::transpmode, u"transpmode", TYPE_INT).Default(1);
  pb.AddParam(RendPB::inDontOfferPresets, u"inDontOfferPresets", TYPE_BOOL).Default(false);
  // This path, inpathraw, ifyz and animmode share renderChangeAccessor, which gives one place that
  // learns of changes to these input settings. rendinput has an edit box; inpathraw has none.
  pb.AddParam(RendPB::rendinput, u"rendinput", TYPE_STRING)
      .Default(rendinputDefault.c_str())
      .Ui(kMapInput, TYPE_EDITBOX)
      .Accessor(&renderChangeAccessor);
  pb.AddParam(RendPB::inpathraw, u"inpathraw", TYPE_STRING)
      .Default(inpathrawDefault.c_str())
      .Accessor(&renderChangeAccessor);
  // An offset may be negative, so frame numbers computed with it can be negative too. The length
  // below starts at 0 and cannot go under it.
  pb.AddParam(RendPB::inpoffset, u"inpoffset", TYPE_INT)
      .Default(0)
      .Range(-1000000, 1000000)
      .Ui(kMapInput, TYPE_SPINNER);
  pb.AddParam(RendPB::inplength, u"inplength", TYPE_INT)
      .Default(0)
      .Range(0, 1000000)
      .Ui(kMapInput, TYPE_SPINNER);
  pb.AddParam(RendPB::playat, u"playat", TYPE_INT)
      .Default(0)
      .Range(-1000000, 1000000)
      .Ui(kMapInput, TYPE_SPINNER);
  // The range includes zero and negative speeds. Code that divides by the speed or assumes frames
  // to run forward must treat those values separately.
  pb.AddParam(RendPB::play_speed, u"play_speed", TYPE_FLOAT)
      .Default(1.0f)
      .Range(-10.0f, 10.0f)
      .Ui(kMapInput, TYPE_SPINNER);
  // How a moment between two cached frames is formed: 0 interpolates, 1 uses the velocity, and 2
  // traces exactly.
  pb.AddParam(RendPB::frmblend, u"frmblend", TYPE_INT)
      .Default(0)
      .Ui(kMapInput, TYPE_INTLISTBOX)
      .Items({IDS_SIM_INTERPOLATION, IDS_SIM_VELOCITY, IDS_SIM_EXACT_TRACING}, {0, 1, 2});
  pb.AddParam(RendPB::ifyz, u"ifyz", TYPE_BOOL)
      .Default(false)
      .Ui(kMapInput, TYPE_SINGLECHEKBOX)
      .Accessor(&renderChangeAccessor);
  pb.AddParam(RendPB::brdfscatter, u"brdfscatter", TYPE_FLOAT).Default(0.25f).Range(0.0f, 1.0f);
  pb.AddParam(RendPB::brdfscatternogi, u"brdfscatternogi", TYPE_FLOAT).Default(0.25f).Range(0.0f, 1.0f);
  // Serves the play mode "cache index", value 1 of animmode below, and can be keyed so that an
  // animation curve chooses the cache frame. It is a float, so it can point between two frames.
  pb.AddParam(RendPB::t2f, u"t2f", TYPE_FLOAT, P_ANIMATABLE)
      .Default(0.0f)
      .Range(-1000000.0f, 1000000.0f)
      .Ui(kMapInput, TYPE_SPINNER)
      .DisplayName(u"Cache Index");
  pb.AddParam(RendPB::loopjnt, u"loopjnt", TYPE_INT).Default(0).Range(0, 1000).Ui(kMapInput, TYPE_SPINNER);
  // Can be keyed like selfshadow, so the play mode has to be read at a given time. 0 plays
  // linearly, 1 follows the cache index and 2 loops.
  pb.AddParam(RendPB::animmode, u"animmode", TYPE_INT, P_ANIMATABLE)
      .Default(0)
      .Ui(kMapInput, TYPE_INTLISTBOX)
      .Items({IDS_SIM_LINEAR, IDS_SIM_CACHE_INDEX, IDS_SIM_LOOP}, {0, 1, 2})
      .DisplayName(u"Play Mode")
      .Accessor(&renderChangeAccessor);
  pb.AddParam(RendPB::loadnearest, u"loadnearest", TYPE_BOOL)
      .Default(false)
      .Ui(kMapInput, TYPE_SINGLECHEKBOX);
  // The values follow the channels and not the list order: 1, 2, 101, 10, 100. RGB is 101 here,
  // whereas earg stores it as 5 and darg as 6, so these numbers must not be mixed with those of
  // the source selectors.
  pb.AddParam(RendPB::sm_ch, u"sm_ch", TYPE_INT)
      .Default(1)
      .Ui(kMapInput, TYPE_INTLISTBOX)
      .Items({firstChannel, IDS_SIM_SMOKE, IDS_SIM_RGB, IDS_SIM_FUEL, IDS_SIM_VELOCITY}, {1, 2, 101, 10, 100})
      .Accessor(&smoothingAccessor);
  // The rollout shows one switch and one set of values, both ending in "_face", while the five
  // switches and five value triples below have no controls. Switches use smoothingSwitchAccessor,
  // and the channel list and the triples use smoothingAccessor, so the order of arguments or ids
  // in those objects matters to this whole group.
  pb.AddParam(RendPB::smoothenable_face, u"smoothenable_face", TYPE_BOOL)
      .Default(false)
      .Ui(kMapInput, TYPE_SINGLECHEKBOX)
      .Accessor(&smoothingSwitchAccessor);
  // One range covers the three components. The default (0, 0.5, 0.1) is repeated in the five
  // triples below; keep them equal, or the visible values and the stored ones disagree in a fresh
  // block.
  pb.AddParam(RendPB::smoothprm_face, u"smoothprm_face", TYPE_POINT3)
      .Default(Point3(0.0f, 0.5f, 0.1f))
      .Range(0.0f, 100000.0f)
      .Ui(kMapInput, TYPE_SPINNER)
      .Accessor(&smoothingAccessor);
  pb.AddParam(RendPB::enablesmoothtemp, u"enablesmoothtemp", TYPE_BOOL)
      .Default(false)
      .Accessor(&smoothingSwitchAccessor);
  pb.AddParam(RendPB::enablesmoothsmoke, u"enablesmoothsmoke", TYPE_BOOL)
      .Default(false)
      .Accessor(&smoothingSwitchAccessor);
  pb.AddParam(RendPB::enablesmoothuvw, u"enablesmoothuvw", TYPE_BOOL)
      .Default(false)
      .Accessor(&smoothingSwitchAccessor);
  pb.AddParam(RendPB::enablesmoothfuel, u"enablesmoothfuel", TYPE_BOOL)
      .Default(false)
      .Accessor(&smoothingSwitchAccessor);
  pb.AddParam(RendPB::enablesmoothvel, u"enablesmoothvel", TYPE_BOOL)
      .Default(false)
      .Accessor(&smoothingSwitchAccessor);
  pb.AddParam(RendPB::smoothtemp, u"smoothtemp", TYPE_POINT3)
      .Default(Point3(0.0f, 0.5f, 0.1f))
      .Accessor(&smoothingAccessor);
  pb.AddParam(RendPB::smoothsmoke, u"smoothsmoke", TYPE_POINT3)
      .Default(Point3(0.0f, 0.5f, 0.1f))
      .Accessor(&smoothingAccessor);
  pb.AddParam(RendPB::smoothuvw, u"smoothuvw", TYPE_POINT3)
      .Default(Point3(0.0f, 0.5f, 0.1f))
      .Accessor(&smoothingAccessor);
  pb.AddParam(RendPB::smoothfuel, u"smoothfuel", TYPE_POINT3)
      .Default(Point3(0.0f, 0.5f, 0.1f))
      .Accessor(&smoothingAccessor);
  pb.AddParam(RendPB::smoothvel, u"smoothvel", TYPE_POINT3)
      .Default(Point3(0.0f, 0.5f, 0.1f))
      .Accessor(&smoothingAccessor);
  // The gizmo settings are three independent parameters: whether to use it, which node it is, and
  // whether to invert it. Switching this on does not guarantee that a node has been picked.
  pb.AddParam(RendPB::usegizmo, u"usegizmo", TYPE_BOOL).Default(false).Ui(kMapRendering, TYPE_SINGLECHEKBOX);
  pb.AddParam(RendPB::gizmo, u"gizmo", TYPE_INODE)
      .Ui(kMapRendering, TYPE_PICKNODEBUTTON)
      .Validator(&geometryValidator);
  pb.AddParam(RendPB::invgizmo, u"invgizmo", TYPE_BOOL).Default(false).Ui(kMapRendering, TYPE_SINGLECHEKBOX);
  pb.AddParam(RendPB::gamma_mult, u"gamma_mult", TYPE_FLOAT).Default(1.0f);
  pb.AddParam(RendPB::exportasvolgrid, u"exportasvolgrid", TYPE_BOOL).Default(false);
  pb.AddParam(RendPB::prob_rend, u"prob_rend", TYPE_BOOL).Default(false);
  // The start value -1 lies outside the possible sample counts, for this parameter and the next,
  // so it must be recognised before it is used as a count.
  pb.AddParam(RendPB::prob_samples, u"prob_samples", TYPE_INT).Default(-1);
  pb.AddParam(RendPB::prob_samples_gi, u"prob_samples_gi", TYPE_INT).Default(-1);
}

// Appends the size of the grid used while there is no simulation data. With the defaults of 100
// cells per axis at 0.2 units each, it spans 20 units per side and has 1,000,000 cells.
void addEmptyGridParams(ParamBlockDesc2& pb) {
  pb.AddParam(RendPB::empszx, u"empszx", TYPE_INT).Default(100);
  pb.AddParam(RendPB::empszy, u"empszy", TYPE_INT).Default(100);
  pb.AddParam(RendPB::empszz, u"empszz", TYPE_INT).Default(100);
  pb.AddParam(RendPB::empcell_size, u"empcell_size", TYPE_WORLD).Default(0.2f);
  // Holds exactly three entries, as it is not of variable size. P_TRANSIENT keeps it out of saved
  // scenes and P_INVISIBLE out of the track view, so it has to be filled again after a scene is
  // loaded.
  pb.AddParam(RendPB::empboxsz, u"empboxsz", TYPE_FLOAT_TAB, P_TRANSIENT | P_INVISIBLE).TabSize(3);
}

// Appends the viewport preview parameters. The stored defaults are asked for the temperature
// settings, apart from the first colour, and for the particle switch; the rest start from
// constants written here, whatever the user has stored.
void addPreviewParams(ParamBlockDesc2& pb, KestrixDefaultsMax& defaults) {
  // Stored switches are integers, and any value other than 0 counts as on, so both 1 and -1 give
  // true.
  pb.AddParam(PreviewPB::prv_temperature, u"prv_temperature", TYPE_BOOL)
      .Default(defaults.getInt("prv_temperature", 1) != 0)
      .Ui(kMapPreview, TYPE_SINGLECHEKBOX);
  // Temperatures may be below zero, hence the range on both sides. The two thresholds are limited
  // separately, so the block accepts a first one above the second and readers must cope with that
  // order.
  pb.AddParam(PreviewPB::prv_t_threshold, u"prv_t_threshold", TYPE_FLOAT)
      .Default(defaults.getFloat("prv_t_threshold", 1000.0f))
      .Range(-100000.0f, 100000.0f)
      .Ui(kMapPreview, TYPE_SPINNER);
  pb.AddParam(PreviewPB::prv_t_threshold2, u"prv_t_threshold2", TYPE_FLOAT)
      .Default(defaults.getFloat("prv_t_threshold2", 10000.0f))
      .Range(-100000.0f, 100000.0f)
      .Ui(kMapPreview, TYPE_SPINNER);
  pb.AddParam(PreviewPB::prv_plank_t, u"prv_plank_t", TYPE_BOOL)
      .Default(defaults.getInt("prv_plank_t", 1) != 0)
      .Ui(kMapPreview, TYPE_SINGLECHEKBOX);
  pb.AddParam(PreviewPB::prv_t_color, u"prv_t_color", TYPE_RGBA)
      .Default(Point3(0.0f, 0.0f, 0.0f))
      .Ui(kMapPreview, TYPE_COLORSWATCH);
  // The second colour can come from the user's defaults, while the first starts black for
  // everybody.
  pb.AddParam(PreviewPB::prv_t_color2, u"prv_t_color2", TYPE_RGBA)
      .Default(defaults.getPoint3("prv_t_color2", Point3(0.0f, 0.0f, 1.0f)))
      .Ui(kMapPreview, TYPE_COLORSWATCH);
  // Smoke has a fixed start state here, in contrast to the temperature channel above.
  pb.AddParam(PreviewPB::prv_smoke, u"prv_smoke", TYPE_BOOL)
      .Default(true)
      .Ui(kMapPreview, TYPE_SINGLECHEKBOX);
  pb.AddParam(PreviewPB::prv_smoke_color, u"prv_smoke_color", TYPE_RGBA)
      .Default(Point3(0.2f, 0.2f, 0.2f))
      .Ui(kMapPreview, TYPE_COLORSWATCH);
  pb.AddParam(PreviewPB::prv_smoke_color2, u"prv_smoke_color2", TYPE_RGBA)
      .Default(Point3(0.8f, 0.8f, 0.8f))
      .Ui(kMapPreview, TYPE_COLORSWATCH);
  pb.AddParam(PreviewPB::prv_smoke_threshold, u"prv_smoke_threshold", TYPE_FLOAT)
      .Default(0.001f)
      .Range(-10000.0f, 10000.0f)
      .Ui(kMapPreview, TYPE_SPINNER);
  pb.AddParam(PreviewPB::prv_smoke_threshold2, u"prv_smoke_threshold2", TYPE_FLOAT)
      .Default(1.0f)
      .Range(-10000.0f, 10000.0f)
      .Ui(kMapPreview, TYPE_SPINNER);
  pb.AddParam(PreviewPB::prv_uvw, u"prv_uvw", TYPE_BOOL).Default(true).Ui(kMapPreview, TYPE_SINGLECHEKBOX);
  pb.AddParam(PreviewPB::prv_uvw_threshold, u"prv_uvw_threshold", TYPE_FLOAT)
      .Default(0.01f)
      .Range(0.0f, 1000000.0f)
      .Ui(kMapPreview, TYPE_SPINNER);
  pb.AddParam(PreviewPB::prv_uvw_threshold2, u"prv_uvw_threshold2", TYPE_FLOAT)
      .Default(1.0f)
      .Range(0.0f, 10000000.0f)
      .Ui(kMapPreview, TYPE_SPINNER);
  pb.AddParam(PreviewPB::prv_velocity, u"prv_velocity", TYPE_BOOL)
      .Default(false)
      .Ui(kMapPreview, TYPE_SINGLECHEKBOX);
  pb.AddParam(PreviewPB::prv_v_color, u"prv_v_color", TYPE_RGBA)
      .Default(Point3(0.0f, 0.0f, 0.0f))
      .Ui(kMapPreview, TYPE_COLORSWATCH);
  pb.AddParam(PreviewPB::prv_v_color2, u"prv_v_color2", TYPE_RGBA)
      .Default(Point3(0.5f, 0.0f, 0.5f))
      .Ui(kMapPreview, TYPE_COLORSWATCH);
  // Speeds have no sign, so the range starts at 0, unlike that of temperature and smoke.
  pb.AddParam(PreviewPB::prv_v_threshold, u"prv_v_threshold", TYPE_FLOAT)
      .Default(10.0f)
      .Range(0.0f, 100000.0f)
      .Ui(kMapPreview, TYPE_SPINNER);
  // The limit 1e20 leaves the upper threshold practically open, whereas the lower one stops at
  // 100000. The value still fits a 32-bit float, whose largest value is about 3.4e38.
  pb.AddParam(PreviewPB::prv_v_threshold2, u"prv_v_threshold2", TYPE_FLOAT)
      .Default(1000.0f)
      .Range(0.0f, 1e20f)
      .Ui(kMapPreview, TYPE_SPINNER);
  // The streamlines have their own colours and thresholds and do not use those of the velocity
  // channel, although the threshold defaults, 10 and 1000, are the same.
  pb.AddParam(PreviewPB::viewVelStreamlines, u"viewVelStreamlines", TYPE_BOOL)
      .Default(false)
      .Ui(kMapPreview, TYPE_SINGLECHEKBOX);
  pb.AddParam(PreviewPB::viewVelStreamlinesColor, u"viewVelStreamlinesColor", TYPE_RGBA)
      .Default(Point3(1.0f, 1.0f, 0.0f))
      .Ui(kMapPreview, TYPE_COLORSWATCH);
  pb.AddParam(PreviewPB::viewVelStreamlinesColor2, u"viewVelStreamlinesColor2", TYPE_RGBA)
      .Default(Point3(1.0f, 0.0f, 1.0f))
      .Ui(kMapPreview, TYPE_COLORSWATCH);
  pb.AddParam(PreviewPB::viewVelStreamlinesThreshold, u"viewVelStreamlinesThreshold", TYPE_FLOAT)
      .Default(10.0f)
      .Range(0.0f, 100000.0f)
      .Ui(kMapPreview, TYPE_SPINNER);
  pb.AddParam(PreviewPB::viewVelStreamlinesThreshold2, u"viewVelStreamlinesThreshold2", TYPE_FLOAT)
      .Default(1000.0f)
      .Range(0.0f, 1e20f)
      .Ui(kMapPreview, TYPE_SPINNER);
  // At least 2 iterations are required by the range; 0 and 1 cannot be chosen with the spinner.
  pb.AddParam(PreviewPB::viewVelStreamlinesMaxIterations, u"viewVelStreamlinesMaxIterations", TYPE_INT)
      .Default(5)
      .Range(2, 100)
      .Ui(kMapPreview, TYPE_SPINNER);
  pb.AddParam(PreviewPB::viewVelStreamlinesColorCurve, u"viewVelStreamlinesColorCurve", TYPE_BOOL)
      .Default(true)
      .Ui(kMapPreview, TYPE_SINGLECHEKBOX);
  pb.AddParam(PreviewPB::prv_viscosity, u"prv_viscosity", TYPE_BOOL)
      .Default(false)
      .Ui(kMapPreview, TYPE_SINGLECHEKBOX);
  pb.AddParam(PreviewPB::prv_visc_color1, u"prv_visc_color1", TYPE_RGBA)
      .Default(Point3(0.0f, 0.0f, 0.0f))
      .Ui(kMapPreview, TYPE_COLORSWATCH);
  pb.AddParam(PreviewPB::prv_visc_color2, u"prv_visc_color2", TYPE_RGBA)
      .Default(Point3(1.0f, 0.25f, 0.0f))
      .Ui(kMapPreview, TYPE_COLORSWATCH);
  // Both viscosity thresholds are confined to 0 to 1, and by default they span that whole
  // interval.
  pb.AddParam(PreviewPB::prv_visc_threshold1, u"prv_visc_threshold1", TYPE_FLOAT)
      .Default(0.0f)
      .Range(0.0f, 1.0f)
      .Ui(kMapPreview, TYPE_SPINNER);
  pb.AddParam(PreviewPB::prv_visc_threshold2, u"prv_visc_threshold2", TYPE_FLOAT)
      .Default(1.0f)
      .Range(0.0f, 1.0f)
      .Ui(kMapPreview, TYPE_SPINNER);
  // Foam and splashes keep a switch and a colour each, with no default and no control. Their
  // colours are TYPE_POINT3, unlike the TYPE_RGBA swatches around them.
  pb.AddParam(PreviewPB::prv_foam, u"prv_foam", TYPE_BOOL);
  pb.AddParam(PreviewPB::prv_foam_color, u"prv_foam_color", TYPE_POINT3);
  pb.AddParam(PreviewPB::prv_splashes, u"prv_splashes", TYPE_BOOL);
  pb.AddParam(PreviewPB::prv_splashes_color, u"prv_splashes_color", TYPE_POINT3);
  pb.AddParam(PreviewPB::prv_particles, u"prv_particles", TYPE_BOOL)
      .Default(defaults.getInt("prv_particles", 1) != 0)
      .Ui(kMapPreview, TYPE_SINGLECHEKBOX);
  // The particle settings are held in variable-size tables for names, visibility, colours and so
  // on, each beside a "_face" parameter that has the control; the name table has no such partner.
  // The tables are separate parameters, so the block does not keep their lengths equal. Code that
  // adds or removes a particle entry must change all six tables together.
  pb.AddParam(PreviewPB::prv_prt_name, u"prv_prt_name", TYPE_STRING_TAB, P_VARIABLE_SIZE);
  pb.AddParam(PreviewPB::show_prt_face, u"show_prt_face", TYPE_BOOL).Ui(kMapPreview, TYPE_SINGLECHEKBOX);
  pb.AddParam(PreviewPB::show_prt, u"show_prt", TYPE_BOOL_TAB, P_VARIABLE_SIZE);
  pb.AddParam(PreviewPB::prv_prt_color_face, u"prv_prt_color_face", TYPE_RGBA)
      .Ui(kMapPreview, TYPE_COLORSWATCH);
  pb.AddParam(PreviewPB::prv_prt_color, u"prv_prt_color", TYPE_POINT3_TAB, P_VARIABLE_SIZE);
  pb.AddParam(PreviewPB::prv_prt_awspeed_face, u"prv_prt_awspeed_face", TYPE_BOOL)
      .Ui(kMapPreview, TYPE_SINGLECHEKBOX);
  pb.AddParam(PreviewPB::prv_prt_awspeed, u"prv_prt_awspeed", TYPE_BOOL_TAB, P_VARIABLE_SIZE);
  pb.AddParam(PreviewPB::prv_prt_wspeed_face, u"prv_prt_wspeed_face", TYPE_FLOAT)
      .Range(0.0f, 100000.0f)
      .Ui(kMapPreview, TYPE_SPINNER);
  pb.AddParam(PreviewPB::prv_prt_wspeed, u"prv_prt_wspeed", TYPE_FLOAT_TAB, P_VARIABLE_SIZE);
  // -1 stands for no scaling, so the value must not be used as an index without a test. Age is 3
  // and size is 2 although age is listed first, and viscosity is 17.
  pb.AddParam(PreviewPB::prv_prt_colscale_chan_face, u"prv_prt_colscale_chan_face", TYPE_INT)
      .Default(1)
      .Ui(kMapPreview, TYPE_INTLISTBOX)
      .Items({IDS_SIM_NO_SCALING, IDS_SIM_VELOCITY, IDS_SIM_AGE, IDS_SIM_SIZE, IDS_SIM_VISCOSITY},
             {-1, 1, 3, 2, 17});
  pb.AddParam(PreviewPB::prv_prt_colscale_chan, u"prv_prt_colscale_chan", TYPE_INT_TAB, P_VARIABLE_SIZE);
  // Switches the section on and greys out the axis and level controls while it is off.
  pb.AddParam(PreviewPB::prv_sect, u"prv_sect", TYPE_BOOL)
      .Default(false)
      .Ui(kMapPreview, TYPE_SINGLECHEKBOX)
      .EnableCtrls({PreviewPB::prv_sect_axis, PreviewPB::prv_sect_lvl});
  // The values 0 to 2 are those that PreviewGeneralParams::hasSection accepts. Here the off state
  // is a separate switch, while that record expresses it by an axis outside 0 to 2.
  pb.AddParam(PreviewPB::prv_sect_axis, u"prv_sect_axis", TYPE_INT)
      .Default(0)
      .Ui(kMapPreview, TYPE_INTLISTBOX)
      .Items({IDS_SIM_X_AXIS, IDS_SIM_Y_AXIS, IDS_SIM_Z_AXIS}, {0, 1, 2});
  pb.AddParam(PreviewPB::prv_sect_lvl, u"prv_sect_lvl", TYPE_INT)
      .Default(0)
      .Range(-100000, 100000)
      .Ui(kMapPreview, TYPE_SPINNER);
  // Counts skipped voxels, so 0 shows each voxel, 1 every second one along an axis, roughly an
  // eighth of the volume, and the limit 100 every 101st.
  pb.AddParam(PreviewPB::prv_dwnsmp, u"prv_dwnsmp", TYPE_INT)
      .Default(0)
      .Range(0, 100)
      .Ui(kMapPreview, TYPE_SPINNER);
  pb.AddParam(PreviewPB::prv_reduct, u"prv_reduct", TYPE_FLOAT).Default(100.0f);
  // Works with the time budgets kept in PreviewGeneralParams, which has a field of the same name,
  // also on by default.
  pb.AddParam(PreviewPB::prv_autoreduct, u"prv_autoreduct", TYPE_BOOL)
      .Default(true)
      .Ui(kMapPreview, TYPE_SINGLECHEKBOX);
  pb.AddParam(PreviewPB::prv_avonly, u"prv_avonly", TYPE_BOOL)
      .Default(true)
      .Ui(kMapPreview, TYPE_SINGLECHEKBOX);
  pb.AddParam(PreviewPB::prv_and, u"prv_and", TYPE_BOOL).Default(false).Ui(kMapPreview, TYPE_SINGLECHEKBOX);
  pb.AddParam(PreviewPB::prv_autorange, u"prv_autorange", TYPE_BOOL)
      .Default(true)
      .Ui(kMapPreview, TYPE_SINGLECHEKBOX);
  pb.AddParam(PreviewPB::show_only_sel, u"show_only_sel", TYPE_BOOL)
      .Default(false)
      .Ui(kMapPreview, TYPE_SINGLECHEKBOX);
  pb.AddParam(PreviewPB::gridcells, u"gridcells", TYPE_BOOL)
      .Default(false)
      .Ui(kMapPreview, TYPE_SINGLECHEKBOX);
  // Names gridcells, declared just before it; the link is by id, so the order of the two
  // declarations does not matter.
  pb.AddParam(PreviewPB::showgrid, u"showgrid", TYPE_BOOL)
      .Default(true)
      .Ui(kMapPreview, TYPE_SINGLECHEKBOX)
      .EnableCtrls({PreviewPB::gridcells});
  pb.AddParam(PreviewPB::showmesh, u"showmesh", TYPE_BOOL).Default(false).Ui(kMapPreview, TYPE_SINGLECHEKBOX);
  // The mode and the node list that follows are stored apart. The list can be empty, and a node in
  // it can vanish when it is deleted from the scene.
  pb.AddParam(PreviewPB::iemode, u"iemode", TYPE_INT).Default(1);
  pb.AddParam(PreviewPB::ielist, u"ielist", TYPE_INODE_TAB, P_VARIABLE_SIZE);
  // Hidden from the user by P_INVISIBLE but on from the start.
  pb.AddParam(PreviewPB::exclhidden, u"exclhidden", TYPE_BOOL, P_INVISIBLE).Default(true);
  pb.AddParam(PreviewPB::dontask, u"dontask", TYPE_INT).Default(0);
  pb.AddParam(PreviewPB::dontshow, u"dontshow", TYPE_INT_TAB, P_VARIABLE_SIZE);
  // Records the layout version in each new block. A block loaded from a scene has the number it
  // was saved with, so this default should change only together with the code that compares
  // versions.
  pb.AddParam(PreviewPB::version, u"version", TYPE_INT).Default(56);
  pb.AddParam(PreviewPB::prv_forces, u"prv_forces", TYPE_BOOL)
      .Default(false)
      .Ui(kMapPreview, TYPE_SINGLECHEKBOX);
  pb.AddParam(PreviewPB::prv_f_color, u"prv_f_color", TYPE_RGBA)
      .Default(Point3(0.0f, 0.0f, 1.0f))
      .Ui(kMapPreview, TYPE_COLORSWATCH);
  pb.AddParam(PreviewPB::prv_f_color2, u"prv_f_color2", TYPE_RGBA)
      .Default(Point3(1.0f, 0.0f, 0.0f))
      .Ui(kMapPreview, TYPE_COLORSWATCH);
  pb.AddParam(PreviewPB::prv_f_threshold, u"prv_f_threshold", TYPE_FLOAT)
      .Default(10.0f)
      .Range(0.0f, 100000.0f)
      .Ui(kMapPreview, TYPE_SPINNER);
  pb.AddParam(PreviewPB::prv_f_threshold2, u"prv_f_threshold2", TYPE_FLOAT)
      .Default(1000.0f)
      .Range(0.0f, 1e20f)
      .Ui(kMapPreview, TYPE_SPINNER);
  // The list box takes nodes that forceListValidator accepts. The table has variable size, and
  // entries may be null after a node is deleted.
  pb.AddParam(PreviewPB::prv_force_list, u"prv_force_list", TYPE_INODE_TAB, P_VARIABLE_SIZE)
      .Ui(kMapPreview, TYPE_NODELISTBOX)
      .Validator(&forceListValidator);
  // The default 0 always reads the cache, 1 stops reading during a simulation, and 2 does not
  // preview the cache at all.
  pb.AddParam(PreviewPB::prv_read_cache, u"prv_read_cache", TYPE_INT)
      .Default(0)
      .Ui(kMapPreview, TYPE_INTLISTBOX)
      .Items({IDS_SIM_ALWAYS, IDS_SIM_DISABLED_DURING_SIMULATION, IDS_SIM_DONT_PREVIEW_CACHE}, {0, 1, 2});
  // The one parameter here that belongs to the export rollout: 0 is off, 1 exports particles and 2
  // a mesh.
  pb.AddParam(PreviewPB::exportas, u"exportas", TYPE_INT)
      .Default(0)
      .Ui(kMapExport, TYPE_INTLISTBOX)
      .Items({IDS_SIM_DISABLED, IDS_SIM_PARTICLES, IDS_SIM_MESH}, {0, 1, 2});
}

// Appends the preview settings for fuel and for the GPU viewport. It takes no defaults object, so
// every start value is a constant or the descriptor's own. A descriptor on which it is not called
// has none of these ids, and code must not ask such a block for them.
void addPreviewFuelGpuParams(ParamBlockDesc2& pb) {
  // The fuel switch, colours and thresholds start with the same values as the fuel fields of
  // PreviewChannelParams: on, black to yellow, 0.01 to 1.
  pb.AddParam(PreviewPB::prv_fuel, u"prv_fuel", TYPE_BOOL).Default(true).Ui(kMapPreview, TYPE_SINGLECHEKBOX);
  pb.AddParam(PreviewPB::prv_fuel_color, u"prv_fuel_color", TYPE_RGBA)
      .Default(Point3(0.0f, 0.0f, 0.0f))
      .Ui(kMapPreview, TYPE_COLORSWATCH);
  pb.AddParam(PreviewPB::prv_fuel_color2, u"prv_fuel_color2", TYPE_RGBA)
      .Default(Point3(1.0f, 1.0f, 0.0f))
      .Ui(kMapPreview, TYPE_COLORSWATCH);
  pb.AddParam(PreviewPB::prv_fuel_threshold, u"prv_fuel_threshold", TYPE_FLOAT)
      .Default(0.01f)
      .Range(-10000.0f, 10000.0f)
      .Ui(kMapPreview, TYPE_SPINNER);
  pb.AddParam(PreviewPB::prv_fuel_threshold2, u"prv_fuel_threshold2", TYPE_FLOAT)
      .Default(1.0f)
      .Range(-10000.0f, 10000.0f)
      .Ui(kMapPreview, TYPE_SPINNER);
  // Starts off, so the GPU settings below have no visible effect in a fresh scene until the user
  // switches this on.
  pb.AddParam(PreviewPB::gpu_viewport, u"gpu_viewport", TYPE_BOOL)
      .Default(false)
      .Ui(kMapPreview, TYPE_SINGLECHEKBOX);
  pb.AddParam(PreviewPB::prv_gpu_color, u"prv_gpu_color", TYPE_RGBA)
      .Default(Point3(0.0f, 0.0f, 0.0f))
      .Ui(kMapPreview, TYPE_COLORSWATCH);
  // Greys out the ambient colour while lighting is off. The light nodes below have no controls and
  // so are not in the list.
  pb.AddParam(PreviewPB::gpu_lighting, u"gpu_lighting", TYPE_BOOL)
      .Default(true)
      .Ui(kMapPreview, TYPE_SINGLECHEKBOX)
      .EnableCtrls({PreviewPB::gpu_ambient});
  // A single node and, next, a table of nodes are two separate parameters. Neither has a default,
  // so both can be empty.
  pb.AddParam(PreviewPB::gpu_lightnode, u"gpu_lightnode", TYPE_INODE);
  pb.AddParam(PreviewPB::gpu_lightnodes, u"gpu_lightnodes", TYPE_INODE_TAB, P_VARIABLE_SIZE);
  pb.AddParam(PreviewPB::gpu_light_incl, u"gpu_light_incl", TYPE_BOOL).Default(true);
  pb.AddParam(PreviewPB::gpu_ambient, u"gpu_ambient", TYPE_RGBA)
      .Default(Point3(0.0f, 0.0f, 0.0f))
      .Ui(kMapPreview, TYPE_COLORSWATCH);
  pb.AddParam(PreviewPB::gpudown, u"gpudown", TYPE_INT).Default(1);
  pb.AddParam(PreviewPB::gpu_save, u"gpu_save", TYPE_BOOL).Default(true).Ui(kMapPreview, TYPE_SINGLECHEKBOX);
  pb.AddParam(PreviewPB::gpu_img_rend_sz, u"gpu_img_rend_sz", TYPE_BOOL)
      .Default(false)
      .Ui(kMapPreview, TYPE_SINGLECHEKBOX);
  pb.AddParam(PreviewPB::gpu_alpha, u"gpu_alpha", TYPE_BOOL)
      .Default(true)
      .Ui(kMapPreview, TYPE_SINGLECHEKBOX);
  // The lower limit 0.01 keeps gamma above zero, so its reciprocal stays finite; at the default
  // 2.2 it is about 0.45.
  pb.AddParam(PreviewPB::gpu_gamma, u"gpu_gamma", TYPE_FLOAT)
      .Default(2.2f)
      .Range(0.01f, 10.0f)
      .Ui(kMapPreview, TYPE_SPINNER);
  // The first and last frame are limited independently and both start at 0. Negative frames are
  // allowed, and nothing in the declaration makes the first one come before the last.
  pb.AddParam(PreviewPB::gpu_save_from, u"gpu_save_from", TYPE_INT)
      .Default(0)
      .Range(-10000, 10000)
      .Ui(kMapPreview, TYPE_SPINNER);
  pb.AddParam(PreviewPB::gpu_save_to, u"gpu_save_to", TYPE_INT)
      .Default(0)
      .Range(-10000, 10000)
      .Ui(kMapPreview, TYPE_SPINNER);
}
