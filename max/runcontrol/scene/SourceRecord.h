// The emission settings a scene body takes over from the source that emits from its node, rebuilt at every
// step (SceneRigidBody3dsMax::updateEmission), and one discharge modifier of that source.
#pragma once

#include <cfloat>
#include <cstdint>

#include "kyxutils/KyxArray.h"
#include "kyxutils/ramps/EkvRamps.h"
#include "sim/core/bodies/PointVariable.h"

class SceneSource;
class Texmap;

// One discharge modifier: the per-point quantity (input kind, target channel, coordinate mode, the leading
// fields evalPointVariable reads) and its response curve.
struct DischargeModifierEntry {
  PointVariable variable{0, 0, 0};
  EkvRamps::MultiCurve curve;
  float inputMin = -FLT_MAX;
  float inputMax = FLT_MAX;
};

// Channel indices of the texture maps, the vertex-colour mask and the modifiers' targets.
enum EmissionChannel : int {
  kEmitAmount = 0,
  kEmitTemperature = 1,
  kEmitSmoke = 2,
  kEmitFuel = 3,
  kEmitParticles = 4,
  kEmitVelocity = 5,
  kEmitColour = 6,
  kEmitViscosity = 7,
  kEmitChannelCount = 8,
};

struct SourceRecord {
  // The value fields, compared byte for byte from `amount` up to `uvwDriftSpeed`.
  float amount = 0.0f;
  float temperature = 0.0f;
  float smoke = 0.0f;
  float fuel = 0.0f;
  float particles = 0.0f;
  float viscosity = 0.0f;
  float colour[3] = {0.0f, 0.0f, 0.0f};
  uint32_t textureMask = 0;
  // Grid channels emitted: 0x2 temperature, 0x4 smoke, 0x380 colour, 0x400 fuel, 0x800 particles, 0x400000
  // viscosity.
  uint32_t channelFlags = 0;
  // `mtl_index` - 1; -1: every face emits.
  int32_t materialIndex = -1;
  float noise = 0.0f;
  int32_t particleType = 0;
  float particleLife = 0.0f;
  float lifeVariation = 0.0f;
  uint32_t particleChannelFlags = 0;
  int32_t uvwFromGeometry = 0;
  int32_t uvwMapChannel = 1;
  int32_t uvwDriftMode = 0;
  float uvwDriftSpeed = 1.0f;
  SceneSource* source = nullptr;
  Texmap* maps[kEmitChannelCount] = {};
  uint32_t vertexColourMask = 0;
  uint32_t sourceStamp = 0x80000000u;
  KYXUtils::KyxArray<DischargeModifierEntry*> modifiers;

  SourceRecord() = default;
  ~SourceRecord();
  SourceRecord(const SourceRecord&) = delete;
  SourceRecord& operator=(const SourceRecord&) = delete;

  // Whether the values differ from other's (byte for byte, then maps, masks, source and stamp), whether
  // either has modifiers, or either drifts its texture coordinates.
  bool differsFrom(const SourceRecord& other) const;
  bool samplesAnyTexture() const { return textureMask != 0; }
};
