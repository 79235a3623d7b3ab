// The GPU this machine lacks, for the one pixel shader the plug-in assembles: the classic preview's
// "volumeshader_ps" as C++ for the Direct3D 9 stand-in's draw, with the same registers, stages and march as
// the assembly text, so that a picture shows what the uploads hold. Tests and the headless host install it
// as D3D9Test::settings().pixelShaderModel.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/win32/D3D9.h"
#include "platform/win32/D3DX9.h"

inline std::array<float, 4> volumeShaderModel(const IDirect3DDevice9& device, const float uvw[3]) {
  // The variant's bits are the digits its markers became in "def c0" and "def c1" of the assembled text.
  const float* cam = device.constantsF[10];
  const float* sizeOverStep = device.constantsF[11];
  const float* gamma = device.constantsF[16];
  const std::string text = D3DX9Test::codeText(device.pixelShader->code.data());
  // "def c0, p, l, f1, f" and "def c1, c, et, ...": the digits the variant wrote.
  auto defValues = [&](const char* reg, float out[4]) {
    const size_t at = text.find(reg);
    sscanf(text.c_str() + at + strlen(reg), " , %f , %f , %f , %f", &out[0], &out[1], &out[2], &out[3]);
  };
  float c0[4] = {0, 0, 0, 0}, c1[4] = {0, 0, 0, 0};
  defValues("def c0", c0);
  defValues("def c1", c1);
  const bool perspective = c0[0] != 0.0f;
  float d[3];
  for (int k = 0; k < 3; ++k) d[k] = perspective ? uvw[k] - cam[k] : -cam[k];
  float len2 = 0;
  for (int k = 0; k < 3; ++k) len2 += (d[k] * sizeOverStep[k]) * (d[k] * sizeOverStep[k]);
  const float scale = len2 > 0 ? 1.0f / std::sqrt(len2) : 0.0f;
  for (float& v : d) v *= scale;
  float p[3] = {uvw[0], uvw[1], uvw[2]};
  if (device.constantsB[0])
    for (int k = 0; k < 3; ++k) p[k] += 0.5f * d[k];
  float acc[3] = {0, 0, 0};
  float t = 1.0f;
  const IDirect3DBaseTexture9* const* s = device.textures;
  auto sample = [&](int stage, const float at[3]) {
    return s[stage] ? D3D9Test::sampleLinear(*s[stage], at) : std::array<float, 4>{0, 0, 0, 0};
  };
  for (int i = 0; i < device.constantsI[0][0]; ++i) {
    if (std::min({p[0], p[1], p[2]}) < 0.0f || std::max({p[0], p[1], p[2]}) > 1.0f) break;
    const std::array<float, 4> v = sample(0, p);
    const float tAt[3] = {v[2], 0.5f, 0};
    const float eAt[3] = {v[0], 0.5f, 0};
    const float tr = sample(1, tAt)[3];
    std::array<float, 4> e = sample(1, eAt);
    const float et = 1.0f - sample(4, eAt)[3];
    const float etWeight = c1[1] * et + (1.0f - c1[1]);
    const std::array<float, 4> light = sample(2, p);
    const std::array<float, 4> cache = sample(3, p);
    for (int k = 0; k < 3; ++k) {
      const float l = light[k] * c0[1] + cache[k] * cache[3] * 1000.0f * c1[0];
      acc[k] += t * ((1.0f - tr) * l + e[k] * etWeight);
    }
    t *= tr;
    if (t < 0.001f) break;
    for (int k = 0; k < 3; ++k) p[k] += d[k];
  }
  return {std::pow(acc[0], gamma[0]), std::pow(acc[1], gamma[1]), std::pow(acc[2], gamma[2]), 1.0f - t};
}
