// Photoshop document support beside the header reader: the conversion of each colour mode's channel bytes to
// 8-bit RGB, and the layer blend modes by their four-character keys.
#pragma once
#include <cstddef>
#include <cstdint>

namespace LmUtils {

// The colour-mode data section of a document: 768 bytes (256 reds, 256 greens, 256 blues) for indexed colour.
struct PSDColourModeData {
  const uint8_t* data;
  size_t size;
};

// One pixel's channel bytes (as many as the mode's channel count) to three RGB bytes.
using PSDColourConversion = void (*)(const uint8_t* channels, const PSDColourModeData& modeData,
                                     uint8_t* rgb);

struct PSDColourMode {
  PSDColourConversion convert;  // null for the modes that have no RGB form here
  int32_t channels;
};

// Indexed by the header's colour mode, 0 to 9.
extern const PSDColourMode PSDColourModeTable[10];

// The channels are stored inverted (255 is no ink).
void cmykToRgb(const uint8_t* cmyk, uint8_t* rgb);
// L in 0..255 for 0..100, a and b offset by 128; D65 white.
void labToRgb(const uint8_t* lab, uint8_t* rgb);

// Every component 0 to 1; hue in turns.
void rgbToHsl(float r, float g, float b, float* h, float* s, float* l);
void hslToRgb(float h, float s, float l, float* r, float* g, float* b);
float hueToRgb(float p, float q, float t);

// Pixels are red, green, blue, alpha, each 0 to 1: the source composited over the backdrop.
using PSDBlendFunction = void (*)(const float* backdrop, const float* source, float* result);

struct PSDBlendMode {
  char key[5];
  PSDBlendFunction blend;
};
extern const PSDBlendMode PSDBlendModeTable[24];

// The function of a layer's four-character blend key (blanks included, as stored in the file); null for a key
// with no blend function, such as pass-through or dissolve.
PSDBlendFunction findPSDBlendFunction(const char* key);

}  // namespace LmUtils
