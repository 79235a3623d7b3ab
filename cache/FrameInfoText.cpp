/*
 * Turns channel numbers into display names and large counts into grouped digits. The name lookups
 * are table reads that answer an index outside their table with an empty string. The digit writer
 * works from the end of the caller's buffer towards its front, so callers must start reading at
 * the returned index and not at the start of the buffer.
 */
#include "cache/FrameInfoText.h"

KYXUtils::KyxString gridChannelName(int channel) {
  static const char* const kNames[26] = {"",
                                         "Temperature",
                                         "Smoke",
                                         "Speed",
                                         "Velocity X",
                                         "Velocity Y",
                                         "Velocity Z",
                                         "RGB Red",
                                         "RGB Green",
                                         "RGB Blue",
                                         "Fuel",
                                         "",
                                         "",
                                         "",
                                         "Wavelet En.",
                                         "Advect. Origin X",
                                         "Advect. Origin Y",
                                         "Advect. Origin Z",
                                         "",
                                         "Wavelet U",
                                         "Wavelet V",
                                         "Wavelet W",
                                         "Viscosity",
                                         "TexUVW U",
                                         "TexUVW V",
                                         "TexUVW W"};
  return KYXUtils::KyxString(channel >= 0 && channel < 26 ? kNames[channel] : "");
}

KYXUtils::KyxString particleChannelName(int channel) {
  static const char* const kNames[18] = {
      "Position_kyx",    "Velocity_kyx", "Size_kyx",   "Age_kyx",      "Color_kyx", "Density_kyx",
      "PreviousPos_kyx", "Fuel_kyx",     "TexUVW_kyx", "Pressure_kyx", "ID_kyx",    "Pattern_kyx",
      "Flag_kyx",        "WallCell_kyx", "Body_kyx",   "Poly_kyx",     "Bary_kyx",  "Viscosity_kyx"};
  return KYXUtils::KyxString(channel >= 0 && channel < 18 ? kNames[channel] : "");
}

// A null buffer or a length below 1 writes nothing and returns 0. Filling backwards needs no digit
// count beforehand: 1234567 with length 10 fills the buffer exactly and returns 0.
int formatGroupedDigits(char* buffer, int length, uint64_t value) {
  if (!buffer || length < 1) return 0;
  int at = length - 1;
  buffer[at] = 0;
  int digits = 0;
  // The test comes last so that a value of 0 still yields "0".
  do {
    if (digits > 0 && digits % 3 == 0) {
      // A blank needs room for a digit in front of it, so the text cannot start with a blank. With
      // length 5, 1234567 becomes "567" at index 1.
      if (at < 2) break;
      buffer[--at] = ' ';
    }
    if (at < 1) break;
    buffer[--at] = char('0' + value % 10);
    value /= 10;
    ++digits;
  } while (value != 0);
  return at;
}
