/*
 * Finds the frame's "Liquid" system and lends its positions to the mesher by pointer, without
 * copying them, so the filled set depends on the frame keeping that channel's data. When the
 * positions are absent the answer is null, with a warning if the system still counts particles.
 */
#include "cache/MesherLiquidParticles.h"

#include "cache/KestrixFramePartSys.h"
#include "sim/core/frame/KestrixFrameData.h"

LiquidParticleSet* getLiquidParticleSet(LiquidParticleSet& set, KestrixFrameData* frame, bool wanted,
                                        int passes, float particleSize, KYXUtils::KyxString& message) {
  message = "";
  if (frame == nullptr || !wanted || passes <= 0) return nullptr;
  const int system = frame->findParticleSystem("Liquid");
  if (system < 0) return nullptr;
  // The system's own count: its interface answers 0 when the positions are missing, which is the case the
  // warning is about.
  auto* particles = dynamic_cast<KestrixFramePartSys*>(frame->getParticleSystem(system));
  // A system of another class counts as 0 here, so it never raises the warning below.
  const int count = particles != nullptr ? particles->count : 0;
  const float* positions = static_cast<const float*>(frame->getParticleChannelData(system, 0, false));
  if (positions != nullptr) {
    set.positions = positions;
    set.radius = particleSize;
    set.count = count;
    return &set;
  }
  if (count > 0) {
    message =
        "You are using Liquid Particles for Mesh Smoothing, but there are no Liquid particles exported to "
        "the "
        "cache file.\nThis may cause flickering during animation. You can export Liquid particles from the "
        "Output panel.";
  }
  return nullptr;
}
