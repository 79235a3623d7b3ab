/*
 * Holds the shader programs that march through a voxel volume on the GPU, as text to be compiled
 * at run time. One is complete Direct3D 9 assembly; the other is an effect body that needs one of
 * the two technique strings put behind it. Both programs go front to back and carry the light
 * still let through, adding each sample's colour weighted by it. They stop at the cube's border or
 * once less than 0.001 gets through.
 */
#include "max/viewport/VolumeShaderSources.h"

// A sample of light 1, no emission and transmittance 0.5 adds 0.5 and leaves 0.5; a second one
// adds 0.25, so colour and alpha both reach 0.75 before gamma. The cmp takes the ray from the
// camera when the first marker is 1 and the fixed axis when it is 0. The table is read at y = 0.5,
// between its two rows, which must therefore be equal. Markers count in text order, so a new one
// shifts the bits of those behind it.
const char* const kVolumeShaderPsSource = R"(// Marches the unit cube from the drawn face, front to back.
// i0.x steps; c10 the camera in texture space (perspective: its position; orthographic: the viewing axis
// scaled by the step); c11 size / step; c14 step; c15 (0, 0, 0, 1); c16 reciprocal gamma; b0 jitter.
// s0 volume (r emission, b transparency); s1 table (rgb emission colour, a step transmittance);
// s2 illumination; s3 light cache (rgb colour / scale, a scale / 1000); s4 emission transmittance.
// One step moves one step size in cells: the direction d is scaled so that |d * c11| = 1.
ps_3_0
def c0, @0, @1, @2, @3
def c1, @4, @5, 0, 1000
def c2, 0, 1, 0.5, 0.001
dcl_texcoord0 v0.xyz
dcl_volume s0
dcl_2d s1
dcl_volume s2
dcl_volume s3
dcl_2d s4
add r0.xyz, v0, -c10
mul r1.xyz, r0, c11
dp3 r1.w, r1, r1
rsq r1.w, r1.w
mul r0.xyz, r0, r1.w
mul r2.xyz, -c10, c11
dp3 r2.w, r2, r2
rsq r2.w, r2.w
mul r2.xyz, -c10, r2.w
cmp r0.xyz, -c0.x, r2, r0
mov r3.xyz, v0
if b0
mad r3.xyz, r0, c2.z, v0
endif
mov r4, c2.x
mov r5.x, c2.y
mov r7.y, c2.z
rep i0
min r14.x, r3.x, r3.y
min r14.x, r14.x, r3.z
break_lt r14.x, c2.x
max r14.y, r3.x, r3.y
max r14.y, r14.y, r3.z
break_gt r14.y, c2.y
texld r6, r3, s0
mov r7.x, r6.z
texld r8, r7, s1
mov r7.x, r6.x
texld r9, r7, s1
texld r12, r7, s4
add r12.w, c2.y, -r12.w
lrp r12.w, c1.y, r12.w, c2.y
mul r9.xyz, r9, r12.w
texld r10, r3, s2
mul r10.xyz, r10, c0.y
texld r11, r3, s3
mul r11.xyz, r11, r11.w
mul r11.xyz, r11, c1.w
mad r10.xyz, r11, c1.x, r10
add r13.x, c2.y, -r8.w
mad r10.xyz, r10, r13.x, r9
mad r4.xyz, r10, r5.x, r4
mul r5.x, r5.x, r8.w
break_lt r5.x, c2.w
add r3.xyz, r3, r0
endrep
pow r4.x, r4.x, c16.x
pow r4.y, r4.y, c16.y
pow r4.z, r4.z, c16.z
add r4.w, c2.y, -r5.x
mov oC0, r4
)";

// A ray starts at the eye when the camera is inside the box, else at the drawn face, and takes at
// most 2048 steps. Here emission is multiplied by the step size in the shader, so the table must
// hold it per unit of length. With the last marker set, emission also shrinks by its own
// transmittance: 0.75 in the table leaves a quarter.
const char* const kGpuVolumeFxBody =
    R"(// The Nitrous preview's volume march over the box drawn from its node-space corners.
// Variant bits: perspective, lights, fire opacity 1, fire, (unused), emission transmittance.
#define PERSPECTIVE @0
#define LIGHTS @1
#define FIRE_OPACITY1 @2
#define FIRE @3
#define LIGHT_CACHE @4
#define FIRE_OPACITY2 @5
float4x4 WorldViewProj : WorldViewProjection;
float4x4 ViewInverse : ViewInverse;
float stepSz = 0.5;
float gamma = 0.4545;
bool isCamInsideSim = false;
float3 camDirNodeSpace = float3(0, 0, -1);
float4x4 nodeToObject;
float4x4 nodeToStep;
texture volumeTexture;
texture illumTexture;
texture tableT;
texture tableE;
texture tableET;
sampler3D volumeSampler = sampler_state { Texture = <volumeTexture>; MinFilter = Linear; MagFilter = Linear; AddressU = Clamp; AddressV = Clamp; AddressW = Clamp; };
sampler3D illumSampler = sampler_state { Texture = <illumTexture>; MinFilter = Linear; MagFilter = Linear; AddressU = Clamp; AddressV = Clamp; AddressW = Clamp; };
sampler1D tableTSampler = sampler_state { Texture = <tableT>; MinFilter = Linear; MagFilter = Linear; AddressU = Clamp; };
sampler1D tableESampler = sampler_state { Texture = <tableE>; MinFilter = Linear; MagFilter = Linear; AddressU = Clamp; };
sampler1D tableETSampler = sampler_state { Texture = <tableET>; MinFilter = Linear; MagFilter = Linear; AddressU = Clamp; };
struct VsOut { float4 pos : POSITION; float3 node : TEXCOORD0; };
VsOut volumeVS(float3 pos : POSITION) {
  VsOut o;
  o.pos = mul(float4(pos, 1), WorldViewProj);
  o.node = pos;
  return o;
}
float4 volumePS(VsOut i) : COLOR {
  float3 eye = ViewInverse[3].xyz;
  float3 dirNode = PERSPECTIVE ? normalize(i.node - eye) : normalize(camDirNodeSpace);
  float3 p = mul(float4(isCamInsideSim ? eye : i.node, 1), nodeToObject).xyz;
  float3 d = mul(float4(dirNode, 0), nodeToStep).xyz;
  float4 acc = float4(0, 0, 0, 0);
  float t = 1;
  for (int s = 0; s < 2048; ++s) {
    if (any(p < 0) || any(p > 1) || t < 0.001) break;
    float4 v = tex3Dlod(volumeSampler, float4(p, 0));
    float tr = tex1Dlod(tableTSampler, float4(v.a, 0, 0, 0)).r;
    float3 e = FIRE ? tex1Dlod(tableESampler, float4(v.b, 0, 0, 0)).rgb * stepSz : 0;
    if (FIRE_OPACITY2) e *= 1 - tex1Dlod(tableETSampler, float4(v.b, 0, 0, 0)).r;
    float3 l = LIGHTS ? tex3Dlod(illumSampler, float4(p, 0)).rgb : 0;
    acc.rgb += t * ((1 - tr) * l + e);
    t *= tr;
    p += d;
  }
  acc.rgb = pow(max(acc.rgb, 0), gamma);
  acc.a = 1 - t;
  return acc;
}
)";

// Names volumeVS and volumePS of the body, so a renaming there has to be repeated in both
// techniques.
const char* const kGpuVolumeFxTechnique30 =
    R"(technique volume { pass p0 { VertexShader = compile vs_3_0 volumeVS(); PixelShader = compile ps_3_0 volumePS(); } }
)";

// The technique11 syntax belongs to Direct3D 11 effects and is kept out of the shared body for
// that reason.
const char* const kGpuVolumeFxTechnique50 =
    R"(technique11 volume { pass p0 { SetVertexShader(CompileShader(vs_5_0, volumeVS())); SetPixelShader(CompileShader(ps_5_0, volumePS())); } }
)";
