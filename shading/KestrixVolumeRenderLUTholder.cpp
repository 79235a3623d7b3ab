/*
 * Turns the shading curves and gradients into lookup tables for emission, fire opacity, diffuse
 * colour and transparency. updateLutRange first sets the input range of a table from the frame's
 * channel; the build methods then sample their curve or gradient at evenly spaced positions over
 * that range, so a changed range needs a rebuild. Both opacity tables store logarithms of
 * transmittance times a unit scale. Tables are allocated at their first build, reused by later
 * ones and released by freeTables.
 */
#include "shading/KestrixVolumeRenderLUTholder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "kyxutils/BlackbodyTable.h"
#include "kyxutils/KyxAlloc.h"
#include "kyxutils/Log.h"
#include "shading/KestrixParams.h"
#include "sim/core/frame/KestrixFrameData.h"

using KYXUtils::logMessage;

namespace {

// Kelvin per unit of the driving channel of the emission power curve, by channel code.
float blackbodyScale(int channel) {
  // For channel 2 or 10 a value of 0.5 becomes 1500 K. An unlisted code gives 0, which the lower
  // limit in buildEmissionTables turns into 150 K.
  switch (channel) {
    case 1:
      return 1.0f;
    case 2:
    case 10:
      return 3000.0f;
    case 3:
      return 10.0f;
    default:
      return 0.0f;
  }
}

float positionToInput(int i, bool normalised, const float range[2]) {
  // One step is 1/8000, so index 8000 lands on 1. The emission loop also passes -1 and the index
  // past its end.
  float x = float(i) * 0.000125f;
  if (!normalised) x = x * range[1] + range[0];
  return x;
}

}  // namespace

KestrixContainerViewBase::KestrixContainerViewBase() : gridSize{100, 100, 100} {
  buildGridTransform(gridTransform, 1.0f, 100, 100, 100, 2, false);
}

void KestrixContainerViewBase::setGrid(int nx, int ny, int nz, float cellSize, int upAxis) {
  gridSize[0] = nx < 2 ? 1 : nx;
  gridSize[1] = ny < 2 ? 1 : ny;
  gridSize[2] = nz < 2 ? 1 : nz;
  // The negated test also replaces a NaN cell size.
  if (!(cellSize >= 0.001f)) cellSize = 0.001f;
  buildGridTransform(gridTransform, cellSize, gridSize[0], gridSize[1], gridSize[2], upAxis, false);
}

KestrixVolumeRenderLUTholder::KestrixVolumeRenderLUTholder()
    : emissionColorTable(nullptr),
      fireOpacityTable(nullptr),
      diffuseColorTable(nullptr),
      transparencyTable(nullptr),
      emissionRange{0.0f, 0.0f},
      diffuseRange{0.0f, 0.0f},
      transparencyRange{0.0f, 0.0f} {}

KestrixVolumeRenderLUTholder::~KestrixVolumeRenderLUTholder() {
  freeTables();
}

void KestrixVolumeRenderLUTholder::freeTables() {
  // The pointers are cleared because the build methods allocate only when theirs is null; it also
  // makes a second call harmless.
  for (float** t : {&emissionColorTable, &fireOpacityTable, &diffuseColorTable, &transparencyTable}) {
    free(*t);
    *t = nullptr;
  }
}

bool KestrixVolumeRenderLUTholder::allocFloatTable(float*& table, int n) {
  table = static_cast<float*>(KYXUtils::allocNoThrow(size_t(n) * sizeof(float)));
  if (!table) logMessage(2, "newArray failed to allocate %.0f\n", double(n));
  return table != nullptr;
}

bool KestrixVolumeRenderLUTholder::allocColorTable(float*& table, int n) {
  table = static_cast<float*>(KYXUtils::allocNoThrow(size_t(n) * 3 * sizeof(float)));
  if (!table) logMessage(2, "newArray failed to allocate %.0f\n", double(n));
  return table != nullptr;
}

void readShaderChannelArgs(KestrixParams& params, int codes[3]) {
  const int e = params.getInt("earg", 0.0, 0);
  const int d = params.getInt("darg", 0.0, 0);
  const int t = params.getInt("targ", 0.0, 0);
  // Codes from 0 up pass through as frame channels; negative ones mean no channel, and
  // updateLutRange treats -1 and -2 alike. A targ of 0 selects channel 2, whereas 0 selects none
  // for the other two.
  codes[0] = (e == 0 || e == 4) ? -1 : (e == 5 ? -2 : e);
  codes[1] = (d == 0 || d == 4 || d == 5) ? -1 : (d == 6 ? -2 : d);
  codes[2] = t == 4 ? -1 : (t == 0 ? 2 : t);
}

void KestrixVolumeRenderLUTholder::updateLutRange(int table, KestrixParams& params, KestrixFrameData* frame,
                                                  bool keepWhenNoChannel) {
  if (table < 0 || table > 2) return;
  int codes[3];
  readShaderChannelArgs(params, codes);
  float* range = table == 0 ? emissionRange : (table == 1 ? diffuseRange : transparencyRange);
  const int c = codes[table];
  if (c >= 0) {
    float r[2] = {0.0f, 0.0f};
    if (frame && frame->getChannelRange(c, r)) {
      range[0] = r[0];
      range[1] = r[1];
    } else {
      // With a zero range every position that is not normalised maps to input 0.
      range[0] = range[1] = 0.0f;
    }
  } else if (!keepWhenNoChannel) {
    range[0] = 0.0f;
    range[1] = 1.0f;
  }
}

void KestrixVolumeRenderLUTholder::buildEmissionTables(IRenderDiagramSampler& power,
                                                       IRenderGradientSampler& colour, bool normalised,
                                                       int fireOpacityMode, float blackbody, float lightScale,
                                                       float unitScale, float emissionMultiplier,
                                                       float fireOpacityMultiplier) {
  // Checked before anything is written, so a sampler that is not ready leaves the previous tables
  // as they were.
  if (!power.prepare() || !colour.prepare()) return;
  if (!emissionColorTable && !allocColorTable(emissionColorTable, kTableSize)) return;
  const bool mode2 = fireOpacityMode == 2;
  if (mode2 && !fireOpacityTable && !allocFloatTable(fireOpacityTable, kTableSize)) return;
  const KYXUtils::BlackbodyTable& bb = KYXUtils::getBlackbodyTable();
  const float kelvinPerUnit = blackbodyScale(power.channel());
  for (int i = 0; i < kTableSize; ++i) {
    const float xm = positionToInput(i - 1, normalised, emissionRange);
    const float x = positionToInput(i, normalised, emissionRange);
    const float xp = positionToInput(i + 1, normalised, emissionRange);
    float o = power.evaluate(x, 1);
    // The negated comparison catches NaN along with negatives; the second test catches infinity.
    if (!(o > 0.0f) || !std::isfinite(o)) o = 0.0f;
    // Entries that touch or bracket input 0 get no fire opacity. When the inputs start at 0, entry
    // 0 has x = 0 and entry 1 has xm = 0, so both are cleared and blending them gives 0 too.
    if (mode2 && emissionRange[1] > 0.0f && ((xm <= 0.0f && 0.0f <= x) || (x <= 0.0f && 0.0f <= xp)))
      o = 0.0f;
    LmUtils::Color c = colour.evaluate(x);
    c = {std::max(c.r, 0.0f), std::max(c.g, 0.0f), std::max(c.b, 0.0f)};
    float a = 1.0f;
    // Exactly -1 switches the blackbody term off; other values are clamped to a blend weight,
    // where 0 leaves a at 1.
    if (blackbody != -1.0f) {
      const float d = std::clamp(blackbody, 0.0f, 1.0f);
      const float kelvin = std::floor(x * kelvinPerUnit + 0.5f);
      const int t = kelvin >= 9999.0f ? 9999 : (kelvin >= 150.0f ? int(kelvin) : 150);
      a = bb.xyz[t].y * 683.0f * lightScale * d + (1.0f - d);
    } else if (!mode2) {
      // Dividing by the mean lets the gradient set the hue but not the brightness: colour (1, 0.5,
      // 0) with o = 2 and both scales 1 gives (4, 2, 0), whose mean is again 2. Near black the
      // division is skipped.
      const float m = (c.r + c.g + c.b) / 3.0f;
      if (m > 1e-6f) o = o * lightScale / m;
    }
    float* e = emissionColorTable + 3 * i;
    if (mode2) {
      // The curve acts as opacity here and does not scale the emission. An o of 0.5 with
      // multiplier 1 stores ln 0.5, about -0.693, times unitScale; the lower clamp keeps the
      // logarithm finite.
      fireOpacityTable[i] = std::log(std::clamp(1.0f - o * fireOpacityMultiplier, 1e-6f, 1.0f)) * unitScale;
      const float k = emissionMultiplier * a * 3.5f;
      e[0] = c.r * k;
      e[1] = c.g * k;
      e[2] = c.b * k;
    } else {
      const float k = a * o * emissionMultiplier;
      e[0] = c.r * k;
      e[1] = c.g * k;
      e[2] = c.b * k;
    }
  }
}

void KestrixVolumeRenderLUTholder::buildDiffuseColorTable(IRenderGradientSampler& colour, bool normalised) {
  if (!colour.prepare()) return;
  if (!diffuseColorTable && !allocColorTable(diffuseColorTable, kTableSize)) return;
  for (int i = 0; i < kTableSize; ++i) {
    const LmUtils::Color c = colour.evaluate(positionToInput(i, normalised, diffuseRange));
    float* d = diffuseColorTable + 3 * i;
    d[0] = std::max(c.r, 0.0f);
    d[1] = std::max(c.g, 0.0f);
    d[2] = std::max(c.b, 0.0f);
  }
}

void KestrixVolumeRenderLUTholder::buildTransparencyTable(IRenderDiagramSampler& power, bool normalised,
                                                          float unitScale, bool invert) {
  if (!power.prepare()) return;
  if (!transparencyTable && !allocFloatTable(transparencyTable, kTableSize)) return;
  for (int i = 0; i < kTableSize; ++i) {
    float d = power.evaluate(positionToInput(i, normalised, transparencyRange), 2);
    // This precedes the inversion, so a non-finite value ends up opaque without invert and fully
    // transparent with it.
    if (!std::isfinite(d)) d = 0.0f;
    if (invert) d = 1.0f - d;
    transparencyTable[i] = std::log(std::clamp(d, 1e-6f, 1.0f)) * unitScale;
  }
}
