// The particle shader's block "foam desc": its parameter ids, rollout maps and the objects only it uses. The
// class itself is declared with the other render-integration classes (RenderDescriptors.h).
#pragma once

#include "max/simulator/TriMeshValidator.h"
#include "platform/host/ParamBlockDesc2.h"

enum ParticleShaderParamId : ParamID {
  pb_ps_system = 0,
  pb_ps_bounces = 1,
  pb_ps_iconsize = 2,
  pb_ps_color = 3,
  pb_ps_minw = 4,
  pb_ps_ri = 5,
  pb_ps_scattering = 6,
  pb_ps_mode = 7,
  pb_ps_difmul = 8,
  pb_ps_hlwidth = 9,
  pb_ps_pvar = 10,
  pb_ps_hlmult = 11,
  pb_ps_szmul = 12,
  pb_ps_optimize = 13,
  pb_ps_subgroup = 14,
  pb_ps_moblur = 15,
  pb_ps_nolqshadows = 16,
  pb_ps_fogenable = 17,
  pb_ps_szlimit = 18,
  pb_ps_fogres = 19,
  pb_ps_usereflmap = 20,
  pb_ps_reflmap = 21,
  pb_ps_szmul_pa = 22,
  pb_ps_useenvmap = 23,
  pb_ps_envmap = 24,
  pb_ps_usegizmo = 25,
  pb_ps_gizmo = 26,
  pb_ps_useliquid = 27,
  pb_ps_liquid = 28,
  pb_ps_szvar = 29,
  pb_ps_szdist = 30,
  pb_ps_invgizmo = 31,
  pb_ps_useglass = 32,
  pb_ps_glass = 33,
  pb_ps_fogmult = 34,
  pb_ps_mbstep = 35,
  pb_ps_mblimit = 36,
  pb_ps_velmult = 37,
  pb_ps_ignoresize = 38,
  pb_ps_lightcache = 39,
  pb_ps_geommode = 40,
  pb_ps_lockcontent = 41,
  pb_ps_part_systems = 42,
  pb_ps_dontask = 43,
  pb_ps_dontaskresult = 44,
  pb_ps_cntmul = 45,
  pb_ps_tintcolor = 46,
  pb_ps_tintmul = 47,
  pb_ps_turbidity = 48,
  pb_ps_dontshow = 49,
  pb_ps_dontshowresult = 50,
  pb_ps_ptAlpha = 51,
  pb_ps_ptSize = 52,
  pb_ps_ptShadStren = 53,
  pb_ps_subred = 54,
  pb_ps_szadd = 55,
  pb_ps_vertoffs = 56,
  pb_ps_usecolormap = 57,
  pb_ps_colormap = 58,
  pb_ps_ptSizeExtra = 59,
  pb_ps_prob_rend = 60,
  pb_ps_prob_samples = 61,
  pb_ps_prob_samples_gi = 62,
  pb_ps_cntmul_inc_meth = 63,
  pb_ps_cntmul_inc_nbrs = 64,
  pb_ps_fogmult_legacy = 65,
};

constexpr BlockID kParticleShaderBlockId = 0x1234;
// The four rollouts, each on the dialog of the same number: the object opens them itself.
constexpr MapID kParticleShaderGeneralMap = 144;
constexpr MapID kParticleShaderShadingMap = 153;
constexpr MapID kParticleShaderFogMap = 154;
constexpr MapID kParticleShaderPointsMap = 155;

// The geometry validator of `gizmo` and `glass`, an instance of the shader's own.
TriMeshValidator& particleShaderGeometryValidator();
// The validator of `part_systems`.
PBValidator& particleShaderSourceValidator();
