/*
 * Turns a typed list into channel bits, type codes and names, and reads hexadecimal numbers out of
 * text. The list parser cuts off one word at a time, trims it, and tries the name forms before the
 * word table, so a word lands in one place or is dropped.
 */
#include "shading/ParticleSystemNames.h"

#include <cstdio>
#include <cstring>
#include <string>

using KYXUtils::KyxArray;
using KYXUtils::KyxString;

namespace {

// A zero in type or channels adds nothing to that output, so a row can serve one of them alone.
struct Word {
  const char* text;
  int type;
  int channels;
};

const Word kWords[] = {
    {"liquid", ParticleSystemType::kLiquid, 0},
    {"foam", ParticleSystemType::kFoam, 0},
    {"splashes", ParticleSystemType::kSplashes, 0},
    {"mist", ParticleSystemType::kMist, 0},
    {"wetmap", ParticleSystemType::kWetMap, 0},
    {"drag", ParticleSystemType::kDrag, 0},
    {"temperature", 0, 0x2},
    {"smoke", 0, 0x4},
    {"fuel", 0, 0x400},
    {"rgb", 0, 0x380},
    {"velocity", 0, 0x70},
    {"viscosity", 0, 0x400000},
};

const char kSystemPrefix[] = "particles of ";

}  // namespace

void parseParticleSystemNames(const char* text, int& channelMask, KyxArray<KyxString>& systemNames,
                              KyxArray<int>& systemTypes) {
  std::string rest = text ? text : "";
  for (char& c : rest)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  // The outputs are emptied first, so a null or empty text still clears what an earlier call left.
  systemNames.freeMem();
  systemTypes.freeMem();
  channelMask = 0;
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    std::string word = rest.substr(0, comma);
    rest = comma == std::string::npos ? std::string() : rest.substr(comma + 1);
    size_t first = 0;
    while (first < word.size() && static_cast<unsigned char>(word[first]) <= ' ') ++first;
    size_t last = word.size();
    while (last > first && static_cast<unsigned char>(word[last - 1]) < '!') --last;
    word = word.substr(first, last - first);
    if (word == "splash") word = "splashes";
    if (word == "air") {
      systemNames.append(KyxString("air"));
      continue;
    }
    // The length leaves out the closing zero, so 13 characters must match. A bare "particles of"
    // has lost its trailing space to the trim and fails here.
    if (word.compare(0, sizeof kSystemPrefix - 1, kSystemPrefix) == 0) {
      systemNames.append(KyxString(word.c_str()));
      continue;
    }
    for (const Word& w : kWords) {
      if (word != w.text) continue;
      if (w.type) systemTypes.append(w.type);
      channelMask |= w.channels;
      break;
    }
  }
}

int getIntAfterToken(const KyxString& text, const KyxString& token) {
  const int at = text.findString(token.c_str());
  if (at < 0) return 0;
  const char* p = text.c_str() + at + token.length();
  while (*p && static_cast<unsigned char>(*p) < '!') ++p;
  const char* end = p;
  while (*end && static_cast<unsigned char>(*end) >= '!') ++end;
  const std::string number(p, end);
  unsigned value = 0;
  // Scanning stops at the first character that is not a hexadecimal digit, and a leading 0x is
  // accepted: "1f" and "0x1f" both give 31.
  if (sscanf(number.c_str(), "%x", &value) != 1) return 0;
  return int(value);
}
