// Text lists of particle systems and grid channels, as users type them into one parameter ("liquid, foam",
// "temperature, particles of Source01"), and the numbers that follow names in the PRT export's mask texts.
#pragma once

#include "kyxutils/KyxArray.h"
#include "kyxutils/KyxString.h"

// Particle-system type codes of the list words.
namespace ParticleSystemType {
constexpr int kFoam = 0x10000;
constexpr int kSplashes = 0x20000;
constexpr int kDrag = 0x30000;
constexpr int kLiquid = 0x40000;
constexpr int kWetMap = 0x50000;
constexpr int kMist = 0x80000;
}  // namespace ParticleSystemType

// Splits the comma-separated, case-insensitive list into grid channel bits (temperature 0x2, smoke 0x4,
// velocity 0x70, rgb 0x380, fuel 0x400, viscosity 0x400000), system types and system names ("air" and every
// word beginning with "particles of ", lower-cased). Unknown words are skipped; repeated ones repeat.
void parseParticleSystemNames(const char* text, int& channelMask,
                              KYXUtils::KyxArray<KYXUtils::KyxString>& systemNames,
                              KYXUtils::KyxArray<int>& systemTypes);

// The hexadecimal number after the first occurrence of the token ("Liquid 1f" gives 31 for "Liquid"); 0 when
// the token or a number is missing.
int getIntAfterToken(const KYXUtils::KyxString& text, const KYXUtils::KyxString& token);
