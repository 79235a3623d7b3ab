// Shading one ray through all volume shaders of a scene: the ray is cut into segments, which are stepped
// front to back in order of their position, so overlapping shaders composite step by step. Colour rays (a
// colour is given) get colour, transmittance and opacity, by the ray march or, with probabilistic shading, by
// a fixed number of stratified scattering events; shadow rays (colour null) get transmittance and opacity
// only.
//
// Runs on any render thread: all per-ray state lives on the caller's stack or in its illuminator; shaders are
// only read, apart from their grid light caches.
#pragma once

#include "shading/VolumeShader.h"

class VolumeInstancesTree;
struct RaySegmentBuilder;

// P0 -> P1: the world ray. color: in the colour seen behind the volumes, out the composite (null: shadow
// ray). time: ray time in the motion interval. ownShadow: the shadow ray starts inside the volume itself.
// colorExponent: exponent of the volume colour relative to its opacity (1 leaves it). probabilisticSamples: 0
// for the ray march. Answers the segment count of a colour ray, 1 for a shadow ray that crossed a volume, 0
// when the ray crossed none (color is then left as it was).
int Shade(VolumeInstancesTree* instanceTree, const float P0[3], const float P1[3], float color[3],
          float transmittance[3], float opacity[3], VolumeShader::Illuminator* illuminator, float time,
          VolumeShader* const* shaders, int shaderCount, bool ownShadow, float colorExponent,
          int probabilisticSamples);

// The three integrators behind Shade; the builder holds the ray's segments.
LmUtils::Color shadeMarch(RaySegmentBuilder& builder, float opacity[3], VolumeShader::Illuminator& illum,
                          float time);
LmUtils::Color shadeProbabilistic(RaySegmentBuilder& builder, float transmittance[3], float opacity[3],
                                  VolumeShader::Illuminator& illum, float time, int samples);
LmUtils::Color shadeTransmittance(RaySegmentBuilder& builder, VolumeShader::Illuminator& illum, float time,
                                  bool ownShadow, bool probabilistic);
