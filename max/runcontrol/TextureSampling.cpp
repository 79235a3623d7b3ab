/*
 * Holds two atomically stored evaluation functions and forwards each colour or mono request to the
 * matching one, so callers do not depend on the code that builds a sampling context.
 */
#include "max/runcontrol/TextureSampling.h"

#include <atomic>

namespace {

std::atomic<AColor (*)(Texmap*, const TextureSamplePoint&)> installedColour{nullptr};
std::atomic<float (*)(Texmap*, const TextureSamplePoint&)> installedMono{nullptr};

}  // namespace

void setTextureSampling(const TextureSampling& sampling) {
  installedColour.store(sampling.evalColor);
  installedMono.store(sampling.evalMono);
}

AColor sampleTextureColor(Texmap* map, const TextureSamplePoint& at) {
  // Loaded once, so the pointer tested is the pointer called.
  const auto eval = installedColour.load();
  return map && eval ? eval(map, at) : AColor(0.0f, 0.0f, 0.0f, 0.0f);
}

float sampleTextureMono(Texmap* map, const TextureSamplePoint& at) {
  const auto eval = installedMono.load();
  return map && eval ? eval(map, at) : 0.0f;
}
