/*
 * Fills a VolumeShader from named parameters, the holder's tables and ranges and, when there is
 * one, the frame's grid channels. The numbered steps build on one another: the source selectors
 * settle the flags, these decide which tables, input maps and channel slots are used, and the
 * channel request mask and the bricks follow from the result. Flags and settings are written in
 * place through references, so a step sees what earlier ones left. The tables are pointed to, not
 * copied, so the holder's must stay in place while the shader is in use.
 */
#include "shading/VolumeShaderSetup.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "shading/KestrixParams.h"
#include "shading/KestrixVolumeRenderLUTholder.h"
#include "shading/Transform12.h"
#include "shading/VolumeShader.h"
#include "sim/core/frame/KestrixFrameData.h"

namespace {

// Grid channel ids of the colour and texture-coordinate slots.
const int kColourChannels[3] = {7, 8, 9};
const int kUvwChannels[3] = {23, 24, 25};

// Just the lowest bit counts, so a parameter of 2 reads as off.
bool bit0(KestrixParams& p, const char* name) {
  return (p.getInt(name, 0.0, 0) & 1) != 0;
}

// Clears the bit when `on` is false, so a call settles the flag whatever it held before.
void setFlag(uint32_t& flags, uint32_t bit, bool on) {
  if (on)
    flags |= bit;
  else
    flags &= ~bit;
}

// The (offset, scale) that maps a channel range onto table positions 0 .. 1.
void inputMap(const float range[2], float pair[2]) {
  // range[1] is a width, not an upper end: a value v lands at (v - range[0]) / range[1]. With the
  // range {300, 1200} the pair is (-0.25, 1/1200), so 900 maps to 0.5. A width of zero or less
  // gives scale 0, which sends values to position 0 instead of dividing by it.
  const float scale = range[1] > 0.0f ? 1.0f / range[1] : 0.0f;
  pair[0] = -scale * range[0];
  pair[1] = scale;
}

}  // namespace

int setupVolumeShader(KestrixVolumeRenderLUTholder& holder, KestrixParams& params, VolumeShader& shader,
                      KestrixFrameData* frame, const float nodeTm[12], double time, bool skipDisplacement,
                      bool displacementOption, bool tablesRebuilt) {
  using VS = VolumeShader;
  VolumeShaderSettings& s = shader.settings;

  // 1.
  shader.flags = VS::kStepColorHook;
  shader.releaseChannels();
  // Inverted on purpose: lower ends above upper ends mean an empty box until setGridBox supplies
  // the extent.
  shader.gridBox[0] = shader.gridBox[1] = shader.gridBox[2] = INT_MAX;
  shader.gridBox[3] = shader.gridBox[4] = shader.gridBox[5] = INT_MIN;

  // 2. World -> object -> voxels.
  if (!frame) shader.releaseVolumeShaderInternal();
  const float* gridTm = frame ? frame->gridTransform : holder.gridTransform;
  float worldToGrid[12];
  Transform12::invert(nodeTm, worldToGrid);
  // The product overwrites its first operand, so multiply has to accept an output that aliases an
  // input.
  Transform12::multiply(worldToGrid, gridTm, worldToGrid);
  shader.setTransforms(worldToGrid, worldToGrid, gridTm);

  // 3.
  const int mode = params.getInt("rendMode", 0.0, 0);
  uint32_t& f = shader.flags;
  // Mode 1 sets none of these three flags, and neither does mode 3 when the tables were just
  // rebuilt. Values outside 1 to 3, 0 included, mean plain volumetric.
  setFlag(f, VS::kHeatHaze, mode == 2);
  setFlag(f, VS::kPlainVolumetric, mode != 1 && mode != 2 && mode != 3);
  setFlag(f, VS::kIsosurface, mode == 3 && !tablesRebuilt);
  setFlag(f, VS::kLightCache, bit0(params, "lightcache"));
  setFlag(f, VS::kProbabilisticBounces, bit0(params, "pmbounces"));
  setFlag(f, VS::kProbabilisticPrimary, bit0(params, "pmprimary"));
  setFlag(f, VS::kJitter, bit0(params, "jitter"));
  setFlag(f, VS::kInvertedCut, bit0(params, "invgizmo"));
  s.heatHazeFactor = params.getFloat("hhfactor", 0.0, 0) * -0.000293f * 0.0033333334f;

  // 4.
  int box[6] = {0, 0, 0, holder.gridSize[0], holder.gridSize[1], holder.gridSize[2]};
  // The box is rebased to start at 0: a frame box running from -10 to 30 along an axis becomes 0
  // to 40.
  if (frame)
    for (int a = 0; a < 3; ++a) box[3 + a] = frame->gridBox[3 + a] - frame->gridBox[a];
  shader.setGridBox(box);

  // 5.
  s.maxBounces = params.getInt("bounces", 0.0, 0);
  // Zero bounces means no limit.
  if (s.maxBounces == 0) s.maxBounces = INT_MAX;
  // Steps come as whole percentages: 50 becomes 0.5. The stepping takes this as the distance, in
  // voxels, covered along the ray's dominant axis.
  s.renderStep = float(params.getInt("rendstep", time, 0)) * 0.01f;
  s.shadowStep = float(params.getInt("rendshadstep", time, 0)) * 0.01f;
  s.borderFade = params.getFloat("borderFade", time, 0);
  s.displacementMultiplier = params.getFloat("displmul", time, 0);
  s.fadeByLevel = params.getInt("fadebylevel", 0.0, 0) != 0;
  s.displacementFade = params.getFloat("displfade", time, 0);
  s.fadeByVelocity = params.getInt("fadebyvel", 0.0, 0) != 0;
  s.displacementVelocityFade = params.getFloat("displvelfade", time, 0);
  s.useFadeObject = params.getInt("usefadeobj", 0.0, 0) != 0;
  s.displacementGeometryFade = params.getFloat("displgeomfade", time, 0);
  s.surfaceLevel = params.getFloat("surflevel", time, 0);
  s.diffuseMultiplier = params.getFloat("difmul", 0.0, 0);
  s.externalShadowTransparency = params.getFloat("transfext", time, 0);
  s.ownShadowTransparency = params.getFloat("transfown", time, 0);
  s.shadowStrength = params.getFloat("shad_strength", time, 0);
  s.subtractReduction = std::clamp(params.getFloat("subred", time, 0), 0.0f, 0.999f);
  // Clamped where it enters: readers index the sampler table by it without checking.
  s.sampler = std::clamp(params.getInt("sampler", 0.0, 0), 0, 2);
  s.smokeExtinction = params.getFloat("smoketransp", time, 0);
  s.stopTransparency = params.getFloat("stoptransp", time, 0);
  s.skipTransparency = params.getFloat("skiptransp", time, 0);
  s.playSpeed = params.getFloat("play_speed", time, 0);
  s.frameDuration = 0.033333335f;
  s.bias = params.getInt("usebias", 0.0, 0) != 0 ? params.getFloat("bias", 0.0, 0) : 0.0f;
  s.scatterMode = params.getInt("noscatter", 0.0, 0);
  s.brdfScatter = params.getFloat("brdfscatter", 0.0, 0);
  s.brdfScatterNoGI = params.getFloat("brdfscatternogi", 0.0, 0);
  s.brdfScatterSet = 1;
  s.lightCacheSelfShadow =
      params.getInt("al_enable", 0.0, 0) != 0 && params.getInt("selfshadow", 0.0, 0) == 2;
  // A percentage turned into its reciprocal: 50 gives 2, 100 gives 1.
  s.gridReductionScale = 1.0f / (params.getFloat("gridreduct", time, 0) * 0.01f);
  s.selfIllumMapMinPower = params.getFloat("self_illum_map_min_pow", 0.0, 0);
  s.lightDecay = params.getInt("al_decay", 0.0, 0);
  s.useMotionBlurGrid = params.getInt("mbgrid", 0.0, 0) != 0;
  s.motionBlurSmooth = params.getInt("mbsmooth", 0.0, 0);
  s.optimizeVolumePasses = params.getInt("optvolpass", 0.0, 0);
  s.emissionMultiplier = params.getFloat("emult", 0.0, 0);
  s.fireOpacityMultiplier = params.getFloat("etmult", 0.0, 0);

  // 6.
  const LmUtils::Vector ac = params.getPoint3("absorption_color", 0.0, 0);
  const float acs[3] = {ac.x, ac.y, ac.z};
  // Turns the colour into a per-channel absorption factor through a logarithm: 1 gives 0, 0.5
  // gives about 0.707. The floor of 1e-6 keeps the logarithm of black finite, and the outer max
  // stops channels above 1 from turning negative.
  for (int c = 0; c < 3; ++c)
    s.absorption[c] = std::max(0.0f, -1.0195454f * std::log(std::max(acs[c], 1e-6f)));
  const float amax = std::max({s.absorption[0], s.absorption[1], s.absorption[2]});
  const float amin = std::min({s.absorption[0], s.absorption[1], s.absorption[2]});
  // Without this flag the stepping computes the exponential for one channel and copies it to the
  // other two.
  setFlag(f, VS::kAbsorptionColored, amax - amin > 1e-6f);

  // 7.
  float t;
  // The mode says whether the three parameters are opacities (nonzero) or transparencies (0).
  // Either way, afterwards stopTransparency is a transparency, skipTransparency is an opacity
  // threshold, whatever its name, and t is what a unit of smoke lets through. In mode 0 a
  // skiptransp of 0.999 becomes a threshold of 0.001.
  if (params.getInt("transpmode", 0.0, 0) != 0) {
    s.stopTransparency = 1.0f - s.stopTransparency;
    t = 1.0f - s.smokeExtinction;
  } else {
    s.skipTransparency = 1.0f - s.skipTransparency;
    t = s.smokeExtinction;
  }
  // The logarithm makes the extinction zero or negative before the density scale, which is the
  // sign the exponential in the step opacity expects: t = 0.5 gives -0.693, t = 1 gives 0. The
  // lower clamp keeps t = 0 finite.
  s.smokeExtinction = std::log(std::min(std::max(t, 1e-12f), 1.0f)) * params.getDensityScale(frame);

  // 8.
  s.fireOpacityMode = params.getInt("fire_opacity_mode", 0.0, 0);
  if (s.fireOpacityMode == 2) s.selfIllumMapMinPower *= s.selfIllumMapMinPower;

  // 9.
  const int e = params.getInt("earg", 0.0, 0);
  const int d = params.getInt("darg", 0.0, 0);
  int tr = params.getInt("targ", 0.0, 0);
  const int sa = params.getInt("sarg", 0.0, 0);
  const int modEt = params.getInt("mod_et", 0.0, 0);
  const bool tex0 = shader.hasTexture(0), tex1 = shader.hasTexture(1), tex2 = shader.hasTexture(2);
  const bool tex3 = shader.hasTexture(3), tex11 = shader.hasTexture(11);
  // A texture flag needs both the map and the selector that asks for it. A selector whose map is
  // absent leaves its flag clear and is dealt with in step 11.
  setFlag(f, VS::kEmissionTexture, tex0 && e == 4);
  setFlag(f, VS::kFireOpacityTexture, tex11 && modEt == 2);
  setFlag(f, VS::kDiffuseTexture, tex1 && d == 4);
  setFlag(f, VS::kTransparencyTexture, tex2 && tr == 4);
  setFlag(f, VS::kSurfaceTexture, tex3 && sa == 0);
  setFlag(f, VS::kAbsorptionTexture,
          shader.hasAbsorptionTexture() && params.getInt("absorption_arg", 0.0, 0) == 1);
  setFlag(f, VS::kEmissionModulated, tex0 && params.getInt("mod_e", 0.0, 0) != 0);
  setFlag(f, VS::kFireOpacityModulated, tex11 && modEt == 1);
  setFlag(f, VS::kDiffuseModulated, tex1 && params.getInt("mod_d", 0.0, 0) != 0);
  setFlag(f, VS::kTransparencyModulated, tex2 && params.getInt("mod_t", 0.0, 0) != 0);

  // 10.
  shader.emissionColorLut = e == 5 ? nullptr : holder.emissionColorTable;
  shader.fireOpacityLut = e == 5 ? nullptr : holder.fireOpacityTable;
  shader.diffuseColorLut =
      (d == 5 || d == 6 || (f & VS::kDiffuseTexture)) ? nullptr : holder.diffuseColorTable;
  shader.transparencyLut = tr == 0 ? nullptr : holder.transparencyTable;

  // 11.
  setFlag(f, VS::kDiffuse, d != 0 && !(d == 4 && !tex1));
  setFlag(f, VS::kEmission,
          e != 0 && !(e == 4 && !tex0) && !(s.fireOpacityMode == 2 && modEt == 2 && !tex11));
  // Transparency from an absent map falls back to source 0, the direct use of the channel value.
  // The table was already chosen with tr at 4, so it has to be dropped here too.
  if (tr == 4 && !tex2) {
    shader.transparencyLut = nullptr;
    tr = 0;
  }

  // 12.
  setFlag(f, VS::kAdditionalLights, bit0(params, "al_enable"));
  s.diffuseFromRgb = d == 6;

  // 13.
  setFlag(f, VS::kTexturePerPoint,
          (f & (VS::kTransparencyModulated | VS::kTransparencyTexture)) ||
              ((f & VS::kEmission) && (f & (VS::kFireOpacityModulated | VS::kFireOpacityTexture))) ||
              (f & (VS::kAbsorptionTexture | VS::kAbsorptionColored)));

  // 14.
  if (shader.diffuseColorLut) {
    // With a table, the simple colour is its first entry.
    for (int c = 0; c < 3; ++c) s.simpleColor[c] = shader.diffuseColorLut[c];
  } else {
    const LmUtils::Vector sc = params.getPoint3("simple_color", time, 0);
    s.simpleColor[0] = sc.x;
    s.simpleColor[1] = sc.y;
    s.simpleColor[2] = sc.z;
  }

  // 15.
  inputMap(holder.emissionRange, shader.lutInputMap[0]);
  inputMap(holder.diffuseRange, shader.lutInputMap[1]);
  inputMap(holder.transparencyRange, shader.lutInputMap[2]);
  // Source 0 has no table, so its value must pass unscaled: offset 0, scale 1. Then tr becomes
  // channel id 2 for the binding in step 17. This has to come after the table choice, which tested
  // tr against 0.
  if (tr == 0) {
    shader.lutInputMap[2][0] = 0.0f;
    shader.lutInputMap[2][1] = 1.0f;
    tr = 2;
  }

  // 16.
  if (params.getInt("solidbelow", time, 0) != 0) {
    // Mirrors the channel about the surface level by an offset and a negative scale: with a level
    // of 0.5, a value of 0.3 becomes 0.7, so what lay below the level now lies above it.
    shader.surfaceMap[0] = 2.0f * s.surfaceLevel;
    shader.surfaceMap[1] = -1.0f;
  } else {
    shader.surfaceMap[0] = 0.0f;
    shader.surfaceMap[1] = 1.0f;
  }

  // 17.
  const bool emissionSlot = (f & (VS::kEmissionTexture | VS::kFireOpacityTexture)) !=
                                (VS::kEmissionTexture | VS::kFireOpacityTexture) &&
                            shader.emissionColorLut && (f & VS::kEmission);
  const bool diffuseSlot =
      !(f & VS::kDiffuseTexture) && shader.diffuseColorLut && (f & VS::kDiffuse) && d != 6;
  // The three colour channels serve as a direct source (d of 6, e of 5) and are also bound when a
  // replacing texture is in use.
  const bool colourWanted =
      d == 6 || e == 5 ||
      (f & (VS::kEmissionTexture | VS::kFireOpacityTexture | VS::kDiffuseTexture | VS::kTransparencyTexture));
  if (frame) {
    // An isosurface leaves slots 0 to 2 unbound and takes its shape from slot 3 or the surface
    // texture.
    if (!(f & VS::kIsosurface)) {
      if (emissionSlot) shader.bindChannel(frame, 0, *frame->getGridChannel(e));
      if (diffuseSlot) shader.bindChannel(frame, 1, *frame->getGridChannel(d));
      if (!(f & VS::kTransparencyTexture)) shader.bindChannel(frame, 2, *frame->getGridChannel(tr));
    }
    if (!(f & VS::kSurfaceTexture)) shader.bindChannel(frame, 3, *frame->getGridChannel(sa));
    for (int c = 0; c < 3; ++c) shader.bindChannel(frame, 12 + c, *frame->getGridChannel(kUvwChannels[c]));
    if (colourWanted)
      for (int c = 0; c < 3; ++c)
        shader.bindChannel(frame, 4 + c, *frame->getGridChannel(kColourChannels[c]));
  }

  // 18.
  if (!skipDisplacement && params.getInt("displacement", 0.0, 0) != 0 && s.displacementMultiplier != 0.0f) {
    s.displacement2D = params.getInt("displ2d", 0.0, 0);
    // A nonzero result ends the set-up early: the settings below, the channel mask and the bricks
    // are then not brought up to date for this frame.
    if (shader.calcDisplacements(displacementOption)) return 1;
  }

  // 19.
  s.volumeNormals = params.getInt("volnorm", 0.0, 0);
  s.volumeZDepth = params.getInt("volzdepth", 0.0, 0);

  // 20.
  uint32_t use = 0;
  // Bit n requests slot n: 1 is emission, 2 is diffuse and 0x70 is the colour slots 4 to 6, so
  // emission, diffuse and colour together give 0x73. The transparency bit, 4, is absent because
  // the stepping adds it per request.
  if ((f & VS::kDiffuse) && shader.diffuseColorLut && !(f & VS::kDiffuseTexture)) use = 2;
  if ((f & VS::kEmission) && (f & (VS::kEmissionTexture | VS::kFireOpacityTexture)) !=
                                 (VS::kEmissionTexture | VS::kFireOpacityTexture))
    use += 1;
  if (colourWanted) use += 0x70;
  s.channelUseMask = use;

  // 21.
  shader.buildQuietBricks();
  shader.buildChannelBricks(-1);
  return 0;
}
