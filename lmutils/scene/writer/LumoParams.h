// The renderer parameters of a scene, filled completely by the caller of an lmscene export. Each group feeds
// the settings block of the same name; members are named after the parameters they feed.
#pragma once

#include <cstdint>

namespace LmUtils {

// Holds the render settings as plain numbers and string pointers, grouped by value into one block
// of memory. There are no default values: a LumoParams made without an initialiser holds
// indeterminate numbers and pointers, while LumoParams{} starts with zeros and null pointers. The
// struct owns none of its strings, so whoever fills it must keep them alive for as long as an
// export may read them.
struct LumoParams {
  struct ImageSampler {
    // The fixed_, dmc_ and subdivision_ settings lie side by side, not in a union, so filling one
    // set leaves the others as they were and each needs a value.
    int32_t type;
    int32_t fixed_subdivs;
    int32_t dmc_minSubdivs;
    int32_t dmc_maxSubdivs;
    float dmc_threshold;
    int32_t subdivision_minRate;
    int32_t subdivision_maxRate;
    float subdivision_threshold;
    int32_t subdivision_jitter;
    int32_t subdivision_edges;
    int32_t subdivision_normals;
    float subdivision_normals_threshold;
  };
  struct Camera {
    int32_t type;
  };
  struct Dof {
    int32_t on;
    int32_t subdivs;
    float center_bias;
    int32_t sides_on;
    int32_t sides_num;
    float anisotropy;
  };
  struct MotionBlur {
    int32_t on;
    int32_t geom_samples;
    int32_t subdivs;
    float duration;
    float interval_center;
    float bias;
  };
  struct GI {
    // Switches here and in the other groups are int32_t and not bool, which keeps each field four
    // bytes wide.
    int32_t on;
    int32_t refract_caustics;
    int32_t reflect_caustics;
    float saturation;
    float contrast;
    float contrast_base;
    // Each of the two engines is a plain integer with a multiplier of its own next to it; the
    // struct itself does not check the range or the combination.
    int32_t primary_engine;
    float primary_multiplier;
    int32_t secondary_engine;
    float secondary_multiplier;
    // The DMC GI engine's own settings sit inside the group.
    int32_t dmcgi_subdivs;
    int32_t dmcgi_depth;
    int32_t ray_distance_on;
    float ray_distance;
  };
  struct IrradianceMap {
    int32_t min_rate;
    int32_t max_rate;
    int32_t subdivs;
    int32_t interp_samples;
    int32_t calc_interp_samples;
    float color_threshold;
    float normal_threshold;
    float distance_threshold;
    int32_t show_samples;
    int32_t interpolation_mode;
    int32_t mode;
    int32_t dont_delete;
    int32_t randomize_samples;
    int32_t show_calc_phase;
    int32_t show_direct_light;
    int32_t multipass;
    int32_t auto_save;
    // A borrowed pointer, like the other const char* fields of these groups: copying the struct
    // copies the address and not the text, and destroying it frees nothing.
    const char* auto_save_file;
    int32_t lookup_mode;
    int32_t check_sample_visibility;
    const char* file;
    int32_t detail_enhancement;
    float detail_radius;
    float detail_subdivs_mult;
    int32_t detail_scale;
    int32_t interp_frames;
  };
  struct PhotonMap {
    int32_t bounces;
    float search_distance;
    int32_t max_photons;
    int32_t prefilter;
    int32_t prefilter_samples;
    int32_t mode;
    float multiplier;
    int32_t auto_search_distance;
    int32_t convex_hull_estimate;
    int32_t dont_delete;
    int32_t auto_save;
    const char* auto_save_file;
    float retrace_corners;
    int32_t retrace_bounces;
    int32_t store_direct_light;
    float max_density;
    const char* file;
  };
  struct LightCache {
    int32_t subdivs;
    float sample_size;
    int32_t filter_type;
    float filter_size;
    int32_t depth;
    int32_t show_calc_phase;
    int32_t store_direct_light;
    int32_t world_scale;
    int32_t mode;
    const char* file;
    int32_t auto_save;
    const char* auto_save_file;
    int32_t filter_samples;
    int32_t prefilter;
    int32_t prefilter_samples;
    int32_t use_for_glossy_rays;
    int32_t num_passes;
    int32_t adaptive_sampling;
  };
  struct Caustics {
    int32_t on;
    float search_distance;
    int32_t max_photons;
    float multiplier;
    float max_density;
    int32_t mode;
    int32_t dont_delete;
    int32_t auto_save;
    const char* auto_save_file;
    const char* file;
  };
  struct Raycaster {
    int32_t maxLevels;
    float minLeafSize;
    float faceLevelCoef;
    int32_t dynMemLimit;
  };
  struct RegionsGenerator {
    int32_t xc;
    int32_t yc;
    int32_t xymeans;
    int32_t seqtype;
    int32_t reverse;
  };
  struct DMCSampler {
    int32_t time_dependent;
    float adaptive_amount;
    float adaptive_threshold;
    int32_t adaptive_min_samples;
    float subdivs_mult;
  };
  struct ColorMapping {
    int32_t type;
    int32_t clamp_output;
    int32_t subpixel_mapping;
    float gamma;
    int32_t adaptation_only;
    float clamp_level;
  };
  struct Options {
    int32_t geom_displacement;
    int32_t geom_doHidden;
    int32_t light_doLights;
    int32_t light_doShadows;
    int32_t light_doDefaultLights;
    int32_t light_onlyGI;
    int32_t light_doHiddenLights;
    int32_t mtl_reflectionRefraction;
    int32_t mtl_limitDepth;
    int32_t mtl_maxDepth;
    int32_t mtl_doMaps;
    int32_t mtl_filterMaps;
    int32_t mtl_transpMaxLevels;
    float mtl_transpCutoff;
    int32_t mtl_glossy;
    int32_t gi_dontRenderImage;
    int32_t mtl_override_on;
    float ray_bias;
  };
  struct DefaultDisplacement {
    int32_t override_on;
    float edgeLength;
    int32_t viewDependent;
    int32_t maxSubdivs;
    int32_t tightBounds;
    float amount;
    int32_t relative;
  };

  // The groups are direct members, so one allocation holds them all and one delete releases them;
  // SceneInfoWithPlugMan does that when its ownsParams is set. The order of groups and fields
  // matters to code that fills the struct with a positional brace list: a field inserted in the
  // middle shifts the values after it.
  ImageSampler imageSampler;
  Camera camera;
  Dof dof;
  MotionBlur moblur;
  GI gi;
  IrradianceMap irradmap;
  PhotonMap photonMap;
  LightCache lightcache;
  Caustics caustics;
  Raycaster raycaster;
  RegionsGenerator regionsGenerator;
  DMCSampler dmcSampler;
  ColorMapping colorMapping;
  Options options;
  DefaultDisplacement defaultDisplacement;
};

}  // namespace LmUtils
