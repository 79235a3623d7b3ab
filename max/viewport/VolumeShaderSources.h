// The GPU previews' shader texts (plain text). Each carries variant markers: an at sign and a number, one per
// bit of the previews' mode flags it reads, taken in text order (bit 0 first) and rewritten to the digit of
// that bit before compilation.
#pragma once

// Direct3D 9 pixel-shader assembly of the classic preview's march (register contract in the text).
extern const char* const kVolumeShaderPsSource;
// The Nitrous effect: its parameters and passes, then the technique for feature level 3.0 or 5.0.
extern const char* const kGpuVolumeFxBody;
extern const char* const kGpuVolumeFxTechnique30;
extern const char* const kGpuVolumeFxTechnique50;
