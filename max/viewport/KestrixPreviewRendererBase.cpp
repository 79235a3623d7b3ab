/*
 * Keeps the settings of a volume preview and prepares its data on the CPU: light per cell, a
 * coarser grid and switched shader text. The setters store flags, colours and lights, which
 * computeIllumination later reads, so they have to run before it. The light hash and settings
 * stamp condense part of that state into one number for comparison. The object owns its jobs and
 * the cell colour buffer, while the grid, transmittance and shader marker helpers work on their
 * arguments alone.
 */
#include "max/viewport/KestrixPreviewRendererBase.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <memory>

#include "max/viewport/MTGatherGPUPreviewData.h"
#include "max/viewport/MTTransportLightToSlice.h"

KestrixPreviewRendererBase::KestrixPreviewRendererBase() {
  for (float& g : inverseGamma) g = 1.0f / 2.2f;
}

KestrixPreviewRendererBase::~KestrixPreviewRendererBase() {
  delete[] cellColors;
  delete transportJob;
  delete illumUploadJob;
  delete volumeUploadJob;
  delete lightCacheUploadJob;
  delete gatherJob;
  lights.freeMem();
}

// Without a curve the table is a ramp that stops one step short of value: value 2 with n = 4 gives
// 0, 0.5, 1, 1.5. A negative n or a failed allocation leaves it empty.
void KestrixPreviewRendererBase::setTransparencyTable(const float* curve, float value, int n) {
  if (n < 0 || !transmittanceSource.setSize(n)) {
    transmittanceSource.setSize(0);
    return;
  }
  for (int j = 0; j < n; ++j) transmittanceSource[j] = curve ? curve[j] : value / float(n) * float(j);
}

// Clears its three bits first so that no earlier mode lingers. An earg of 0 or 5 means no fire,
// and an opacity mode other than 1 or 2 sets neither opacity bit.
void KestrixPreviewRendererBase::setShaderMode(int earg, int fireOpacityMode) {
  modeFlags &= ~(kModeFire | kModeFireOpacity1 | kModeFireOpacity2);
  if (earg != 0 && earg != 5) modeFlags |= kModeFire;
  if (fireOpacityMode == 1) modeFlags |= kModeFireOpacity1;
  if (fireOpacityMode == 2) modeFlags |= kModeFireOpacity2;
}

// Switching the lights off only clears the mode bit; colours and list stay stored. With a count of
// 0 the bit is cleared too, though the ambient colour and transfer length are still taken over.
void KestrixPreviewRendererBase::setLights(bool lightsOn, const float ambientColor[3],
                                           float transferLengthArg, bool scatter, const PrvLightProps* list,
                                           int count) {
  if (lightsOn && count > 0)
    modeFlags |= kModeLights;
  else
    modeFlags &= ~kModeLights;
  if (!lightsOn) return;
  std::copy(ambientColor, ambientColor + 3, ambient);
  transferLength = transferLengthArg;
  lightFlags = scatter ? lightFlags | kLightScatter : lightFlags & ~kLightScatter;
  lights.setSize(0);
  for (int i = 0; i < count && list != nullptr; ++i) lights.append(list[i]);
}

// Takes ownership of the buffer, which must come from new[] as it is freed with delete[]. The old
// one is freed before the new one is stored, so the two must differ. Null returns to one colour
// for all cells.
void KestrixPreviewRendererBase::setSimpleColor(const float color[3], float* cellColorBuffer) {
  delete[] cellColors;
  cellColors = cellColorBuffer;
  lightFlags = cellColors ? lightFlags | kLightCellColors : lightFlags & ~kLightCellColors;
  std::copy(color, color + 3, simpleColor);
}

// A null colour keeps the previous one. Gamma is stored inverted, 2.2 becoming about 0.4545, so it
// must not be 0.
void KestrixPreviewRendererBase::setRenderSettings(float stepArg, const float* color, float opacityScaleArg,
                                                   int jitterArg, float gamma, float downsampleArg) {
  step = stepArg;
  if (color) std::copy(color, color + 3, previewColor);
  opacityScale = opacityScaleArg;
  jitter = jitterArg;
  downsample = downsampleArg;
  previewMultiplier = 1.0f;
  for (float& g : inverseGamma) g = 1.0f / gamma;
}

// 15377 * sum of byte_j * (3k + j + 1) over the bytes of a block.
static uint64_t weighLightHashBytes(const void* block, size_t bytes, uint64_t k) {
  const auto* b = static_cast<const uint8_t*>(block);
  uint64_t sum = 0;
  // Weights grow with the byte's position, so swapping two different bytes changes the sum; k
  // shifts the weights per block, which makes the order of the lights count as well. Unsigned
  // overflow simply wraps.
  for (size_t j = 0; j < bytes; ++j) sum += uint64_t(b[j]) * (3 * k + j + 1);
  return 15377 * sum;
}

uint64_t KestrixPreviewRendererBase::getLightHash() const {
  uint64_t h = weighLightHashBytes(ambient, sizeof ambient, 2) + uint64_t(int64_t(lightFlags)) +
               weighLightHashBytes(simpleColor, sizeof simpleColor, 3);
  for (int i = 0; i < lights.count; ++i) h += weighLightHashBytes(&lights[i], sizeof(PrvLightProps), 123 + i);
  uint32_t scaleBits;
  // The bit pattern is hashed instead of the value, so even a tiny change of scale counts.
  memcpy(&scaleBits, &opacityScale, sizeof scaleBits);
  return h + uint64_t(scaleBits) * 43605;
}

// Adds the lights switch, which the light hash leaves out because it lives in modeFlags.
uint64_t KestrixPreviewRendererBase::getSettingsStamp() const {
  return getLightHash() * 31 + uint64_t((modeFlags & kModeLights) != 0);
}

// The lower bound keeps a zero or negative step from stalling a march.
float KestrixPreviewRendererBase::marchStep() const {
  constexpr float kPreviewMinMarchStep = 1e-3f;
  return std::max(step, kPreviewMinMarchStep);
}

// Writes three floats per cell. Each light is carried through the grid slice by slice along its
// dominant axis, then ambient light and cell colour are applied once to the result. With the
// lights mode off all cells stay 0, without even the ambient part.
void KestrixPreviewRendererBase::computeIllumination(const int32_t n[3], const float* values,
                                                     const float* table, int64_t tableLength, float* out,
                                                     int threads) {
  const int64_t count = int64_t(n[0]) * n[1] * n[2];
  if (count <= 0 || out == nullptr) return;
  std::fill(out, out + 3 * count, 0.0f);
  if (!(modeFlags & kModeLights)) return;
  // A non-positive transfer length would divide by zero: the cells then get the ambient light only.
  const bool transport = transferLength > 0.0f && values != nullptr;
  for (int li = 0; transport && li < lights.count; ++li) {
    const PrvLightProps& light = lights[li];
    float albedo[3];
    // Kept below 1 so that no channel scatters without any loss.
    for (int ch = 0; ch < 3; ++ch) albedo[ch] = std::min(simpleColor[ch], 0.999f);
    // Picks the axis with the largest direction component, the first one on a tie. A direction
    // that is practically zero is skipped, since f is a divisor below.
    int d = 0;
    for (int k = 1; k < 3; ++k)
      if (std::fabs(light.direction[k]) > std::fabs(light.direction[d])) d = k;
    const float f = light.direction[d];
    if (std::fabs(f) <= 1e-6f) continue;
    const float length =
        std::sqrt(light.direction[0] * light.direction[0] + light.direction[1] * light.direction[1] +
                  light.direction[2] * light.direction[2]);
    const int u = d == 0 ? 1 : 0;
    const int v = d == 2 ? 1 : 2;
    const int64_t sliceCells = int64_t(n[u]) * n[v];
    // Zeroed, so the first slice starts from an empty predecessor. If either allocation fails, the
    // method returns before ambient and colour are applied.
    std::unique_ptr<float[]> previous(new (std::nothrow) float[sliceCells]());
    std::unique_ptr<float[]> current(new (std::nothrow) float[sliceCells]());
    if (!previous || !current) return;

    if (transportJob == nullptr) transportJob = new MTTransportLightToSlice();
    MTTransportLightToSlice& job = *transportJob;
    for (int k = 0; k < 3; ++k) {
      job.dir[k] = light.direction[k] / std::fabs(f);
      job.size[k] = n[k];
      job.albedo[k] = albedo[k];
      job.color[k] = light.color[k];
    }
    job.strides[0] = 1;
    job.strides[1] = n[0];
    job.strides[2] = int64_t(n[0]) * n[1];
    job.axisU = u;
    job.axisV = v;
    job.scatter = (lightFlags & kLightScatter) ? 1 : 0;
    job.setTable(table, tableLength);
    // The length of the light's path through one slice, relative to the transfer length. Direction
    // (3, 0, 4) has length 5 and f = 4, so the path is 1.25 times the downsample factor.
    job.stepFactor = downsample / std::fabs(f) * length / transferLength;
    job.values = values;
    job.out = out;
    job.createJobs(nullptr, threads, nullptr, nullptr);
    job.distributeRange(n[v]);
    // Slices must run in order, as each one reads the light of the one before; only the rows
    // within a slice are shared out. With f above 0 the march starts at the last slice and goes
    // down. The swap makes the slice just computed the next predecessor.
    for (int32_t i = 0; i < n[d]; ++i) {
      job.slice = f > 0.0f ? n[d] - 1 - i : i;
      job.previous = previous.get();
      job.current = current.get();
      job.run(0, nullptr);
      previous.swap(current);
    }
  }
  const bool perCell = (lightFlags & kLightCellColors) && cellColors != nullptr;
  for (int64_t c = 0; c < count; ++c) {
    const float* color = perCell ? cellColors + 3 * c : simpleColor;
    for (int ch = 0; ch < 3; ++ch) out[3 * c + ch] = (out[3 * c + ch] + ambient[ch]) * color[ch];
  }
}

void KestrixPreviewRendererBase::computeDownsampledGrid(const int32_t size[3], const float tm[12], int factor,
                                                        bool normalise, int32_t firstCell[3],
                                                        int32_t outSize[3], float outTm[12]) {
  const int f = factor < 2 ? 1 : factor;
  for (int k = 0; k < 3; ++k) {
    const int origin = int(std::lround(tm[9 + k]));
    // Adding f before the second modulo keeps the remainder within 0..f-1 for a negative origin:
    // -3 with f = 2 gives 1.
    const int h = ((origin % f) + f) % f;
    firstCell[k] = h;
    for (int c = 0; c < 3; ++c) outTm[3 * k + c] = tm[3 * k + c] / float(f);
    outTm[9 + k] = float(origin / f);
    const int remaining = size[k] - h;
    // Rounds up so that a partial block at the end still gets a cell: size 10, h = 1 and f = 4
    // leave 9 cells and give 3. At least one cell remains, which also keeps the division under
    // normalise valid.
    outSize[k] = std::max(1, remaining > 0 ? (remaining + f - 1) / f : 0);
  }
  if (normalise)
    for (int k = 0; k < 3; ++k)
      for (int row = 0; row < 4; ++row) outTm[3 * row + k] /= float(outSize[k]);
}

float KestrixPreviewRendererBase::logTransmittance(bool invert, float v, float a, float b) {
  const float w = invert ? 1.0f - v : v;
  return std::log(std::min(1.0f, std::max(1e-6f, w))) * a * b;
}

// Records where each '@' followed by a digit stands. Positions are appended, so pass an empty
// vector for a new text.
void KestrixPreviewRendererBase::findShaderBitMarkers(const std::string& text,
                                                      std::vector<size_t>& positions) {
  for (size_t i = 0; i + 1 < text.size(); ++i)
    if (text[i] == '@' && std::isdigit(static_cast<unsigned char>(text[i + 1]))) positions.push_back(i);
}

// The k-th marker found takes bit k of the mask, whatever number it carries in the text. Its
// remaining digits become spaces, so the length stays the same and later positions remain valid:
// "@12" with its bit set becomes "1" and two spaces. Markers beyond kMaxShaderMarkers become 0.
// The markers are used up, so each mask needs a fresh copy of the text.
void KestrixPreviewRendererBase::applyShaderBitMarkers(std::string& text,
                                                       const std::vector<size_t>& positions, uint32_t mask) {
  for (size_t k = 0; k < positions.size(); ++k) {
    size_t i = positions[k];
    if (i >= text.size()) continue;
    const bool bit = k < size_t(kMaxShaderMarkers) && ((mask & 0xffffu) >> k & 1u);
    text[i] = bit ? '1' : '0';
    for (++i; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) text[i] = ' ';
  }
}
