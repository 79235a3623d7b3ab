// Two groups of rollout controls with rules of their own: the playback controls of the Input rollout, enabled
// by the play mode, and the particle export controls of the Output rollout, which edit "prt_expmask": pairs
// of a particle system's name and its channel mask as eight hexadecimal digits, separated by blanks.
#pragma once

#include <cstdint>
#include <string>

class IParamMap2;

namespace ParticleExportBits {
constexpr int kVelocity = 1;
constexpr int kSize = 2;
constexpr int kAge = 3;
constexpr int kColor = 4;
constexpr int kId = 10;
constexpr int kViscosity = 17;
constexpr int kExport = 31;
}  // namespace ParticleExportBits

// "animmode" at the current time: 1 plays by the cache index alone, 2 loops; the other controls follow.
void updatePlaybackControls(IParamMap2* map);

// The Output rollout's system list: the names of "prt_expmask", the previous selection kept (else the first).
void fillParticleSystemList(IParamMap2* map);
// The seven boxes for the selected system; nothing without a selection.
void showParticleExportMask(IParamMap2* map);
// The box of the bit into the selected system's mask; nothing when the system or its mask is missing.
void toggleParticleExportBit(IParamMap2* map, int bit);

// Where the system's mask stands in the text: only a whole word at a name position of the pairs counts, so
// "Map" is not found inside "WetMap" nor in a mask word. nameEnd is one past the name; the mask word runs
// from maskStart to maskEnd. False when the name is absent or no hexadecimal word follows it.
struct ExportMaskPlace {
  size_t nameEnd = 0;
  size_t maskStart = 0;
  size_t maskEnd = 0;
  uint32_t mask = 0;
};
bool findExportMask(const std::string& text, const std::string& name, ExportMaskPlace& place);
// The text with that system's mask replaced: the text up to the name, one blank, "%08x", the rest.
std::string replaceExportMask(const std::string& text, const ExportMaskPlace& place, uint32_t mask);
