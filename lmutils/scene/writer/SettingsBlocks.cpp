/*
 * Turns the renderer parameters and the settings record into the text of the settings blocks,
 * appended to one string in a fixed order. Each block is a scoped SettingsBlock object: its
 * constructor writes the header, its methods one "name=value;" line each and its destructor the
 * closing brace, so a block must go out of scope before the next begins. Most values are copied
 * straight from a parameter group; the frame list, the focal distance, the frame rate and the
 * field of view are worked out here.
 */
#include "lmutils/scene/writer/SettingsBlocks.h"

#include <cmath>
#include <cstdio>

#include "lmutils/scene/writer/LmsceneNumbers.h"
#include "lmutils/scene/writer/LumoParams.h"
#include "lmutils/scene/writer/LumoSettingsHolder.h"

namespace LmUtils {

namespace {

// The single-precision 1e-6, widened: frame starts a rounding error below a whole frame count as that frame.
constexpr double kFrameBias = static_cast<double>(1e-6f);

// One block, open as long as the object lives. It holds references to the output string and the
// number formatter, so both must outlive it, and anything else appended to the string in that time
// lands inside the braces.
class SettingsBlock {
 public:
  SettingsBlock(std::string& out, LmsceneNumbers& numbers, const char* header) : out(out), numbers(numbers) {
    out += header;
    out += " {\n";
  }
  ~SettingsBlock() { out += "}\n"; }

  void i(const char* name, int value) {
    begin(name);
    numbers.appendInt(out, value);
    end();
  }
  void f(const char* name, double value) {
    begin(name);
    numbers.appendG(out, value);
    end();
  }
  // A null pointer gives an empty pair of quotes: t("file", nullptr) writes the line file=""; so
  // the parameter still appears in the block.
  void t(const char* name, const char* value) {
    begin(name);
    out += '"';
    if (value != nullptr) out += value;
    out += '"';
    end();
  }
  // For values that are already scene syntax, such as the List(...) of frames, which t would turn
  // into a quoted string.
  void raw(const char* name, const char* text) {
    begin(name);
    out += text;
    end();
  }

 private:
  void begin(const char* name) {
    out += "  ";
    out += name;
    out += '=';
  }
  void end() { out += ";\n"; }

  std::string& out;
  LmsceneNumbers& numbers;
};

// Rounds toward minus infinity where a bare cast goes toward zero, so -0.5 becomes -1 and not 0.
// The result has to fit an int, because the cast is undefined outside that range.
int floorInt(double x) {
  return static_cast<int>(std::floor(x));
}

// Builds the frame list in one of three forms. Without animation it is a flat list of the start
// frame alone: frameStart 3.7 gives List(3). With animation it holds a first-last pair: frameStart
// 0 and frameEnd 10 give List(List(0, 10)). With the frame number in the file name the pair is the
// frame of time twice: time 12 gives List(List(12, 12)). The longest result, with two
// eleven-character integers, takes 36 characters and fits the buffer.
std::string framesText(const LumoSettingsHolder& s, double time) {
  char text[64];
  if (s.animationOn == 0) {
    std::snprintf(text, sizeof text, "List(%d)", floorInt(s.frameStart));
  } else if (s.frameNumberInFileName == 0) {
    // The float is widened to double before the bias is added. In single precision the bias would
    // vanish for a frame such as 100, where neighbouring floats lie about 7.6e-6 apart.
    std::snprintf(text, sizeof text, "List(List(%d, %d))", floorInt(s.frameStart + kFrameBias),
                  floorInt(s.frameEnd + kFrameBias));
  } else {
    // A time of 11.9999995 plus the bias is just over 12, so it counts as frame 12 and not 11.
    const int frame = floorInt(time + kFrameBias);
    std::snprintf(text, sizeof text, "List(List(%d, %d))", frame, frame);
  }
  return text;
}

// Returns the stored distance unless the points switch is on; then it is the straight-line length
// between the two points: (0, 0, 0) and (3, 4, 0) give 9 + 16 = 25 and so 5. The record gives the
// points no initial values, so the caller must fill both before setting the switch.
float focalDistance(const LumoSettingsHolder& s) {
  if (s.dofFocusFromPoints == 0) return s.dofFocalDist;
  float sum = 0.0f;
  for (int k = 0; k < 3; ++k) {
    const float d = s.dofPointA[k] - s.dofPointB[k];
    sum += d * d;
  }
  return std::sqrt(sum);
}

}  // namespace

void writeSettingsBlocks(std::string& out, LmsceneNumbers& numbers, const LumoParams* params,
                         const LumoSettingsHolder& s, const std::function<bool(const char*)>& typePresent,
                         double time) {
  static const LumoParams kZeroParams{};
  // Binding a shared zero record lets the blocks below read through p without testing params
  // again.
  const LumoParams& p = params != nullptr ? *params : kZeroParams;
  // An empty typePresent makes every type wanted. It is tested first because calling an empty
  // std::function throws.
  auto wanted = [&](const char* type) { return !typePresent || !typePresent(type); };

  if (wanted("SettingsGI")) {
    SettingsBlock b(out, numbers, "SettingsGI settingsGI");
    const auto& g = p.gi;
    b.i("on", g.on);
    b.i("reflect_caustics", g.reflect_caustics);
    b.i("refract_caustics", g.refract_caustics);
    b.f("saturation", g.saturation);
    b.f("contrast", g.contrast);
    b.f("contrast_base", g.contrast_base);
    b.i("primary_engine", g.primary_engine);
    b.f("primary_multiplier", g.primary_multiplier);
    b.i("secondary_engine", g.secondary_engine);
    b.f("secondary_multiplier", g.secondary_multiplier);
    b.i("ray_distance_on", g.ray_distance_on);
    b.f("ray_distance", g.ray_distance);
  }
  if (wanted("SettingsCaustics")) {
    SettingsBlock b(out, numbers, "SettingsCaustics settingsCaustics");
    const auto& c = p.caustics;
    b.i("on", c.on);
    b.i("max_photons", c.max_photons);
    b.f("search_distance", c.search_distance);
    b.f("max_density", c.max_density);
    b.f("multiplier", c.multiplier);
    b.i("mode", c.mode);
    b.t("file", c.file);
    b.i("dont_delete", c.dont_delete);
    b.i("auto_save", c.auto_save);
    b.t("auto_save_file", c.auto_save_file);
  }
  // The fixed, dmc and subdivision values are written whatever type says, so the block has the
  // same lines for every sampler type.
  if (wanted("SettingsImageSampler")) {
    SettingsBlock b(out, numbers, "SettingsImageSampler settingsIS");
    const auto& is = p.imageSampler;
    b.i("type", is.type);
    b.i("fixed_subdivs", is.fixed_subdivs);
    b.i("dmc_minSubdivs", is.dmc_minSubdivs);
    b.i("dmc_maxSubdivs", is.dmc_maxSubdivs);
    b.f("dmc_threshold", is.dmc_threshold);
    b.i("subdivision_minRate", is.subdivision_minRate);
    b.i("subdivision_maxRate", is.subdivision_maxRate);
    b.i("subdivision_jitter", is.subdivision_jitter);
    b.f("subdivision_threshold", is.subdivision_threshold);
    b.i("subdivision_edges", is.subdivision_edges);
    b.i("subdivision_normals", is.subdivision_normals);
    b.f("subdivision_normals_threshold", is.subdivision_normals_threshold);
  }
  if (wanted("SettingsLightCache")) {
    SettingsBlock b(out, numbers, "SettingsLightCache settingsLightCache");
    const auto& l = p.lightcache;
    b.i("subdivs", l.subdivs);
    b.f("sample_size", l.sample_size);
    b.i("filter_type", l.filter_type);
    b.i("filter_samples", l.filter_samples);
    b.f("filter_size", l.filter_size);
    b.i("prefilter", l.prefilter);
    b.i("prefilter_samples", l.prefilter_samples);
    b.i("use_for_glossy_rays", l.use_for_glossy_rays);
    b.i("depth", l.depth);
    b.i("show_calc_phase", l.show_calc_phase);
    b.i("store_direct_light", l.store_direct_light);
    b.i("world_scale", l.world_scale);
    b.i("adaptive_sampling", l.adaptive_sampling);
    b.i("mode", l.mode);
    b.t("file", l.file);
    b.i("auto_save", l.auto_save);
    b.i("num_passes", l.num_passes);
    b.t("auto_save_file", l.auto_save_file);
  }
  if (wanted("SettingsIrradianceMap")) {
    SettingsBlock b(out, numbers, "SettingsIrradianceMap settingsIMAP");
    const auto& m = p.irradmap;
    b.i("min_rate", m.min_rate);
    b.i("max_rate", m.max_rate);
    b.i("subdivs", m.subdivs);
    b.i("interp_samples", m.interp_samples);
    b.i("interp_frames", m.interp_frames);
    b.f("color_threshold", m.color_threshold);
    b.f("normal_threshold", m.normal_threshold);
    b.f("distance_threshold", m.distance_threshold);
    b.i("randomize_samples", m.randomize_samples);
    b.i("calc_interp_samples", m.calc_interp_samples);
    b.i("interpolation_mode", m.interpolation_mode);
    b.i("lookup_mode", m.lookup_mode);
    b.i("mode", m.mode);
    b.i("dont_delete", m.dont_delete);
    b.t("file", m.file);
    b.i("show_samples", m.show_samples);
    b.i("show_calc_phase", m.show_calc_phase);
    b.i("show_direct_light", m.show_direct_light);
    b.i("multipass", m.multipass);
    b.i("check_sample_visibility", m.check_sample_visibility);
    b.i("auto_save", m.auto_save);
    b.t("auto_save_file", m.auto_save_file);
    b.i("detail_enhancement", m.detail_enhancement);
    b.f("detail_radius", m.detail_radius);
    b.f("detail_subdivs_mult", m.detail_subdivs_mult);
    b.i("detail_scale", m.detail_scale);
  }
  // These two values live in the gi group instead of one of their own, and they are written
  // whichever engines the SettingsGI block names.
  if (wanted("SettingsDMCGI")) {
    SettingsBlock b(out, numbers, "SettingsDMCGI settingsDMCGI");
    b.i("subdivs", p.gi.dmcgi_subdivs);
    b.i("depth", p.gi.dmcgi_depth);
  }
  if (wanted("SettingsPhotonMap")) {
    SettingsBlock b(out, numbers, "SettingsPhotonMap settingsPhotonMap");
    const auto& m = p.photonMap;
    b.i("bounces", m.bounces);
    b.i("max_photons", m.max_photons);
    b.i("prefilter", m.prefilter);
    b.i("prefilter_samples", m.prefilter_samples);
    b.i("mode", m.mode);
    b.i("auto_search_distance", m.auto_search_distance);
    b.i("convex_hull_estimate", m.convex_hull_estimate);
    b.i("dont_delete", m.dont_delete);
    b.i("auto_save", m.auto_save);
    b.i("retrace_bounces", m.retrace_bounces);
    b.i("store_direct_light", m.store_direct_light);
    b.f("search_distance", m.search_distance);
    b.f("multiplier", m.multiplier);
    b.f("retrace_corners", m.retrace_corners);
    b.f("max_density", m.max_density);
    b.t("file", m.file);
    b.t("auto_save_file", m.auto_save_file);
  }
  if (wanted("SettingsDMCSampler")) {
    SettingsBlock b(out, numbers, "SettingsDMCSampler settingsDMCSampler");
    const auto& d = p.dmcSampler;
    b.i("time_dependent", d.time_dependent);
    b.f("adaptive_amount", d.adaptive_amount);
    b.f("adaptive_threshold", d.adaptive_threshold);
    b.f("subdivs_mult", d.subdivs_mult);
    b.i("adaptive_min_samples", d.adaptive_min_samples);
  }
  if (wanted("SettingsOutput")) {
    SettingsBlock b(out, numbers, "SettingsOutput settingsOutput");
    b.i("img_width", s.imgWidth);
    b.i("img_height", s.imgHeight);
    b.f("img_pixelAspect", s.imgPixelAspect);
    b.t("img_dir", s.imgDir.ptr());
    b.t("img_file", s.imgFile.ptr());
    b.f("anim_start", s.animStart);
    b.f("anim_end", s.animEnd);
    b.i("anim_frame_padding", s.animFramePadding);
    // The record stores the length of a frame, so the rate is its reciprocal: 0.04 gives about 25,
    // and the default of 1 gives 1.
    b.f("frames_per_second", 1.0f / s.frameDuration);
    b.f("frame_start", s.animStart);
    b.i("relements_separateFolders", s.relementsSeparateFolders);
    b.t("relements_divider", s.relementsDivider.ptr());
    b.i("anim_renumber_on", s.animRenumberOn);
    b.f("anim_renumber_start", s.animRenumberStart);
    b.f("anim_renumber_step", s.animRenumberStep);
    b.f("anim_ren_frame_start", s.animRenFrameStart);
    // The temporary string lives until the end of this statement, so its characters stay valid
    // while raw copies them.
    b.raw("frames", framesText(s, time).c_str());
    // A nonzero animationOn is brought to 1 here, while the other switches of this block go out as
    // stored.
    b.i("img_file_needFrameNumber", s.animationOn != 0 ? 1 : 0);
  }
  if (wanted("SettingsCamera")) {
    SettingsBlock b(out, numbers, "SettingsCamera settingsCamera");
    // Only the type comes from params; the rest of the block is read from s, so without params a
    // zero type stands next to the record's camera values.
    b.i("type", p.camera.type);
    b.f("height", s.cameraHeight);
    b.f("dist", s.cameraDist);
    // The override replaces the field of view completely. With the record's defaults 0.95 is
    // written; setting fovOverride alone changes that to 0.785398.
    b.f("fov", s.fovOverride != 0 ? s.fovOverrideValue : s.fov);
    b.i("auto_fit", s.cameraAutoFit);
    b.f("curve", s.cameraCurve);
  }
  // Also fed from two places: aperture, rotation and focal distance come from the settings record,
  // the other values from the dof parameter group.
  if (wanted("SettingsCameraDof")) {
    SettingsBlock b(out, numbers, "SettingsCameraDof settingsCameraDof");
    const auto& d = p.dof;
    b.i("on", d.on);
    b.f("aperture", s.dofAperture);
    b.f("center_bias", d.center_bias);
    b.f("focal_dist", focalDistance(s));
    b.i("sides_on", d.sides_on);
    b.i("sides_num", d.sides_num);
    b.f("rotation", s.dofRotation);
    b.f("anisotropy", d.anisotropy);
    b.i("subdivs", d.subdivs);
  }
  if (wanted("SettingsMotionBlur")) {
    SettingsBlock b(out, numbers, "SettingsMotionBlur settingsMotionBlur");
    const auto& m = p.moblur;
    b.i("on", m.on);
    // When motion blur is off the block consists of its "on" line alone.
    if (m.on != 0) {
      b.i("geom_samples", m.geom_samples);
      b.f("interval_center", m.interval_center);
      b.f("duration", m.duration);
      b.i("subdivs", m.subdivs);
      b.f("bias", m.bias);
    }
  }
  // Unlike the motion blur block, this one writes its values even when override_on is zero.
  if (wanted("SettingsDefaultDisplacement")) {
    SettingsBlock b(out, numbers, "SettingsDefaultDisplacement settingsDefaultDisplacement");
    const auto& d = p.defaultDisplacement;
    b.i("override_on", d.override_on);
    b.f("edgeLength", d.edgeLength);
    b.i("viewDependent", d.viewDependent);
    b.i("maxSubdivs", d.maxSubdivs);
    b.i("tightBounds", d.tightBounds);
    b.f("amount", d.amount);
    b.i("relative", d.relative);
  }
  if (wanted("SettingsRaycaster")) {
    SettingsBlock b(out, numbers, "SettingsRaycaster settingsRaycaster");
    const auto& r = p.raycaster;
    b.i("maxLevels", r.maxLevels);
    b.f("minLeafSize", r.minLeafSize);
    b.f("faceLevelCoef", r.faceLevelCoef);
    b.i("dynMemLimit", r.dynMemLimit);
  }
  if (wanted("SettingsRegionsGenerator")) {
    SettingsBlock b(out, numbers, "SettingsRegionsGenerator settingsRegionsGenerator");
    const auto& r = p.regionsGenerator;
    b.i("xc", r.xc);
    b.i("yc", r.yc);
    b.i("xymeans", r.xymeans);
    b.i("seqtype", r.seqtype);
    b.i("reverse", r.reverse);
  }
  if (wanted("SettingsOptions")) {
    SettingsBlock b(out, numbers, "SettingsOptions settingsOptions");
    const auto& o = p.options;
    b.i("geom_displacement", o.geom_displacement);
    b.i("geom_doHidden", o.geom_doHidden);
    b.i("light_doLights", o.light_doLights);
    b.i("light_doDefaultLights", o.light_doDefaultLights);
    b.i("light_doHiddenLights", o.light_doHiddenLights);
    b.i("light_doShadows", o.light_doShadows);
    b.i("light_onlyGI", o.light_onlyGI);
    b.i("gi_dontRenderImage", o.gi_dontRenderImage);
    b.i("mtl_reflectionRefraction", o.mtl_reflectionRefraction);
    b.i("mtl_limitDepth", o.mtl_limitDepth);
    b.i("mtl_maxDepth", o.mtl_maxDepth);
    b.i("mtl_doMaps", o.mtl_doMaps);
    b.i("mtl_filterMaps", o.mtl_filterMaps);
    b.i("mtl_transpMaxLevels", o.mtl_transpMaxLevels);
    b.f("mtl_transpCutoff", o.mtl_transpCutoff);
    b.i("mtl_override_on", o.mtl_override_on);
    b.i("mtl_glossy", o.mtl_glossy);
    b.f("ray_bias", o.ray_bias);
  }
  // A plug-in of either type suppresses this block. A scene that has only SettingsColorMappingModo
  // therefore gets no generated SettingsColorMapping beside it.
  if (wanted("SettingsColorMapping") && wanted("SettingsColorMappingModo")) {
    SettingsBlock b(out, numbers, "SettingsColorMapping settingsColorMapping");
    const auto& c = p.colorMapping;
    b.i("type", c.type);
    b.i("clamp_output", c.clamp_output);
    b.f("clamp_level", c.clamp_level);
    b.i("subpixel_mapping", c.subpixel_mapping);
    b.i("adaptation_only", c.adaptation_only);
    // The record keeps both multipliers as double; the cast rounds them to single precision before
    // f widens them again, so 0.1 reaches the formatter as about 0.1000000015.
    b.f("dark_mult", static_cast<float>(s.darkMult));
    b.f("bright_mult", static_cast<float>(s.brightMult));
    b.f("gamma", c.gamma);
  }
}

}  // namespace LmUtils
