/*
 * Holds the life cycle of a volume shader: released defaults, grid box, channel handles with their
 * frame references, transforms and the mapping of points to cells or texture coordinates.
 * Construction runs the same release routine that later empties the shader, so both end in one
 * state. Set-up then sets the box, binds channels and builds the quiet bricks and the brick copy;
 * both are derived from the channels and are dropped whenever a binding changes. The transform
 * set-up stores both ends of the motion interval with their inverses, which the getters pick or
 * blend by time.
 */
#include "shading/VolumeShader.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "kyxutils/Log.h"
#include "shading/QuietBricks.h"
#include "shading/Transform12.h"
#include "sim/core/frame/FrameDataArray.h"
#include "sim/core/grid/ChannelBricks.h"
#include "sim/core/grid/ChannelSampling.h"

using KYXUtils::logMessage;

bool VolumeShader::LightSampleTable::reserve(int n) {
  // With a growth step the capacity becomes the next multiple strictly above n: with step 100, n =
  // 1 gives 100 and n = 100 gives 200. Without one it doubles from the current capacity, or starts
  // at n.
  LightSampleTable& t = *this;
  if (n <= t.capacity) return true;
  int64_t cap;
  if (t.growth > 0) {
    cap = int64_t(n) + t.growth - (n % t.growth);
  } else {
    cap = t.capacity > 0 ? t.capacity : n;
    while (cap < n) cap *= 2;
  }
  // The result goes to a local first: a failed realloc leaves the old block allocated, and entries
  // must still point to it with the old capacity.
  void* p = realloc(t.entries, sizeof(LightSample) * size_t(cap));
  if (!p) return false;
  t.entries = static_cast<LightSample*>(p);
  t.capacity = int32_t(cap);
  return true;
}

bool VolumeShader::LightSampleTable::append(const LightSample& sample) {
  if (!reserve(count + 1)) return false;
  entries[count++] = sample;
  return true;
}

// The defaults of a released shader, since the release assigns a fresh object. The smoke
// extinction is ln 0.5, so one unit of smoke over one unit of length lets half the light through.
VolumeShaderSettings::VolumeShaderSettings()
    : sampler(2),
      simpleColor{0.0f, 0.0f, 0.0f},
      surfaceLevel(1500.0f),
      heatHazeFactor(1e-5f),
      smokeExtinction(-0.6931472f),
      absorption{1.0f, 1.0f, 1.0f},
      stopTransparency(0.01f),
      skipTransparency(0.01f),
      renderStep(0.8f),
      shadowStep(2.0f),
      diffuseMultiplier(1.0f),
      externalShadowTransparency(1.0f),
      ownShadowTransparency(1.0f),
      fireOpacityMode(0),
      borderFade(0.0f),
      displacementMultiplier(1.0f),
      playSpeed(0.0f),
      frameDuration(0.0f),
      motionBlurMultiplier(1.0f),
      bias(0.0f),
      scatterMode(2),
      brdfScatter(0.25f),
      brdfScatterNoGI(0.25f),
      brdfScatterSet(1),
      reservedA(1.0f),
      secondaryRayWeight(1.0f),
      shadowOpacityFactor(1.0f),
      cellLengthFactors{1.0f, 1.0f, 1.0f},
      motionBlurDuration(0.0f),
      motionBlurCenter(0.0f),
      maxBounces(0),
      displacement2D(0),
      volumeNormals(0),
      volumeZDepth(0),
      reservedWord(0),
      subtractReduction(0.0f),
      lightCacheSelfShadow(false),
      gridReductionScale(1.0f),
      selfIllumMapMinPower(0.1f),
      lightDecay(2),
      velocityAvailable(false),
      reservedB(1.0f),
      channelUseMask(0),
      diffuseFromRgb(false),
      shadowStrength(1.0f),
      reservedC(1.0f),
      useMotionBlurGrid(false),
      motionBlurSmooth(3),
      optimizeVolumePasses(1),
      fadeByLevel(false),
      displacementFade(0.0f),
      fadeByVelocity(false),
      displacementVelocityFade(0.0f),
      useFadeObject(false),
      displacementGeometryFade(0.0f),
      motionBlurOn(false),
      emissionMultiplier(1.0f),
      fireOpacityMultiplier(1.0f) {}

// The initialisers must null the owned pointers and clear the flags before the body runs, because
// the release called there deletes the light cache and both brick structures and tests the flags.
VolumeShader::VolumeShader()
    : flags(0),
      shadeMask(0),
      emissionColorLut(nullptr),
      fireOpacityLut(nullptr),
      diffuseColorLut(nullptr),
      transparencyLut(nullptr),
      gridBoxF{0, 0, 0, 0, 0, 0},
      gridBox{INT_MAX, INT_MAX, INT_MAX, INT_MIN, INT_MIN, INT_MIN},
      lightCache(nullptr),
      selfIllumMapSize{0, 0, 0},
      selfIllumMapFactor(1.0f),
      cutGeometry(nullptr),
      elementColor{0.0f, 0.0f, 0.0f},
      reservedIndex(-1),
      reservedWords{0, 0, 0},
      gridToWorldTranslationDelta{0.0f, 0.0f, 0.0f},
      gridToWorldRotationDelta{},
      worldToGridScaleStart(1.0f),
      worldToGridScaleEnd(1.0f),
      channelFrames{},
      reservedPointers{nullptr, nullptr, nullptr},
      lutInputMap{{0.0f, 1.0f}, {0.0f, 1.0f}, {0.0f, 1.0f}},
      surfaceMap{0.0f, 1.0f},
      lightCacheFailed(false),
      quietBricks(nullptr),
      channelBricks(nullptr) {
  // The release does not touch the cut matrices, so their identity start values are given here.
  Transform12::identity(cutInverseTmA);
  Transform12::identity(cutInverseTmB);
  for (int i = 0; i < 9; ++i) cutNormalTmA[i] = cutNormalTmB[i] = (i % 4 == 0) ? 1.0f : 0.0f;
  // During construction this virtual call reaches the base version, not a subclass override. It
  // sets the node transforms, which have no initialiser above.
  releaseVolumeShaderInternal();
}

VolumeShader::~VolumeShader() {
  // A subclass is already destroyed at this point, so its override does not run; it has to free
  // its own resources in its own destructor.
  releaseVolumeShaderInternal();
}

// Leaves the value bounds inverted (minimum above maximum), which marks them as empty: the first
// value merged in replaces both.
void VolumeShader::releaseVectorGrid(GridChannelProxy<LmUtils::Vector>& grid) {
  grid.release();
  grid.min = {FLT_MAX, FLT_MAX, FLT_MAX};
  grid.max = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
}

void VolumeShader::releaseVolumeShaderInternal() {
  if (flags & kGridBoxSet) logMessage(0, "VolumeShader::releaseVolumeShaderInternal\n");
  // The bricks are derived from the channels and go before them.
  releaseQuietBricks();
  releaseChannelBricks();
  displacementVectorsA.freeMem();
  displacementVectorsB.freeMem();
  for (GridChannelProxy<float>& aux : auxChannels)
    if (aux.data) aux.release();
  delete lightCache;
  lightCache = nullptr;
  for (int s = 0; s < kChannelSlots; ++s) {
    if (!channels[s].data) continue;
    // One frame reference was taken per bound slot, so one is given back per slot, even when
    // several slots share a frame.
    if (channelFrames[s]) releaseFrameDataRef(channelFrames[s]);
    channels[s].release();
    channelFrames[s] = nullptr;
  }
  transparencyMap.cellCount = 0;
  transparencyMap.words.freeMem();
  transparencyMap.locks.freeMem();
  releaseVectorGrid(selfIllumMap);
  gridBox[0] = gridBox[1] = gridBox[2] = INT_MAX;
  gridBox[3] = gridBox[4] = gridBox[5] = INT_MIN;
  releaseVectorGrid(motionBlurGrid);
  for (int s = 0; s < kChannelSlots; ++s) {
    if (channels[s].data) channels[s].release();
    channelFrames[s] = nullptr;
  }
  // The cut geometry, like the look-up tables below, is only forgotten, not freed: the shader does
  // not own it.
  cutGeometry = nullptr;
  reservedWords[0] = reservedWords[1] = reservedWords[2] = 0;
  memset(gridToWorldTranslationDelta, 0, sizeof gridToWorldTranslationDelta);
  memset(gridToWorldRotationDelta, 0, sizeof gridToWorldRotationDelta);
  shadeMask = 3;
  // Light cache, jitter and the step colour hook are on. The grid box flag is off, so releasing
  // again logs nothing.
  flags = kReleasedFlags;
  settings = VolumeShaderSettings();
  emissionColorLut = fireOpacityLut = diffuseColorLut = transparencyLut = nullptr;
  reservedIndex = -1;
  Transform12::identity(worldToGridStart);
  Transform12::identity(worldToGridEnd);
  Transform12::identity(gridToWorldStart);
  Transform12::identity(gridToWorldEnd);
  Transform12::identity(extraTm);
  worldToGridScaleStart = worldToGridScaleEnd = 1.0f;
  for (auto& pair : lutInputMap) {
    pair[0] = 0.0f;
    pair[1] = 1.0f;
  }
  surfaceMap[0] = 0.0f;
  surfaceMap[1] = 1.0f;
  lightCacheFailed = false;
}

// Answers null when memory fails; the light cache pointer is then null after the box is set.
VolumeShader::IKyxGridLightCache* VolumeShader::createGridLightCache() {
  return new (std::nothrow) KyxGridLightCacheBasic();
}

void VolumeShader::setGridBox(const int box[6]) {
  flags |= kGridBoxSet;
  float size[3];
  for (int a = 0; a < 3; ++a) size[a] = float(box[3 + a] - box[a]);
  for (int i = 0; i < 6; ++i) gridBox[i] = box[i];
  for (int a = 3; a < 6; ++a)
    if (gridBox[a] < 0) gridBox[a] = 0;
  logMessage(0, "VolumeShader::setGridBox: %d %d %d - %d %d %d\n", gridBox[0], gridBox[1], gridBox[2],
             gridBox[3], gridBox[4], gridBox[5]);
  // Each frame of a sequence sets the box again: the previous frame's cache goes with it. When the new box
  // has as many cells, the new (empty) cache keeps the old one's storage for its sizing: a 200^3 cache is
  // 96 MB, and faulting in fresh pages for it every frame cost more than marking the entries, which the
  // sizing does either way.
  IKyxGridLightCache* previous = lightCache;
  lightCache = createGridLightCache();
  // Widened before multiplying: a box of 2000 cells a side has 8e9 cells, beyond 32 bits.
  const int64_t cells = int64_t(gridExtent(0)) * gridExtent(1) * gridExtent(2);
  // The casts give null for a null cache or one of another class, as a subclass may create; the
  // storage is then not handed over.
  auto* from = dynamic_cast<KyxGridLightCacheBasic*>(previous);
  auto* to = dynamic_cast<KyxGridLightCacheBasic*>(lightCache);
  if (from && to && cells > 0 && from->entries.capacity == cells) {
    to->entries = std::move(from->entries);
    to->entries.setSize(0);
  }
  // Deleted only after its storage has been moved out.
  delete previous;
  // The float box is moved to the origin: a box from 10 to 50 along x becomes 0 to 40.
  gridBoxF[0] = gridBoxF[1] = gridBoxF[2] = 0.0f;
  for (int a = 0; a < 3; ++a) gridBoxF[3 + a] = size[a];
}

// Replaces what the slot held: the old frame reference and channel go first, then the new ones are
// stored. A slot out of range is ignored, and without a frame the slot holds no reference. Both
// brick structures are dropped because they describe the old channels, so they must be built again
// after the last binding.
void VolumeShader::bindChannel(KestrixFrameData* frame, int slot, const GridChannelProxy<float>& channel) {
  if (slot < 0 || slot >= kChannelSlots) return;
  releaseQuietBricks();
  releaseChannelBricks();
  if (channels[slot].allocated) {
    if (channelFrames[slot]) releaseFrameDataRef(channelFrames[slot]);
    channels[slot].release();
    channelFrames[slot] = nullptr;
  }
  if (!channel.allocated) return;
  channels[slot] = channel;
  if (frame) channelFrames[slot] = addFrameDataRef(frame, false);
}

void VolumeShader::buildQuietBricks() {
  releaseQuietBricks();
  quietBricks = QuietBricks::build(*this);
}

void VolumeShader::releaseQuietBricks() {
  delete quietBricks;
  quietBricks = nullptr;
}

void VolumeShader::buildChannelBricks(int threads) {
  releaseChannelBricks();
  // Without a grid box there is nothing to copy: zero extents give no copy.
  int64_t extent[3] = {};
  // A released box runs from INT_MAX to INT_MIN, and its extent would overflow an int, so the flag
  // is tested before the extents are read.
  if (flags & kGridBoxSet)
    for (int a = 0; a < 3; ++a) extent[a] = gridExtent(a);
  channelBricks = ChannelBricks::build(channels, extent, threads);
}

void VolumeShader::releaseChannelBricks() {
  delete channelBricks;
  channelBricks = nullptr;
}

// Empties the slots and what was derived from them, but keeps the box, settings, transforms and
// light cache, unlike the full release.
void VolumeShader::releaseChannels() {
  releaseQuietBricks();
  releaseChannelBricks();
  for (int s = 0; s < kChannelSlots; ++s) {
    if (!channels[s].allocated) continue;
    if (channelFrames[s]) releaseFrameDataRef(channelFrames[s]);
    channels[s].release();
    channelFrames[s] = nullptr;
  }
}

namespace {

void cross(const float a[3], const float b[3], float out[3]) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}
float dot(const float a[3], const float b[3]) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

float meanAxisLength(const float m[12]) {
  float sum = 0.0f;
  for (int r = 0; r < 3; ++r) sum += std::sqrt(dot(m + 3 * r, m + 3 * r));
  return sum / 3.0f;
}

}  // namespace

// Keeps both ends of the motion interval with their inverses, and derives from the inverses how
// the grid moves in world space: a translation difference and a first-order change of each axis.
// That change comes from a rotation vector, estimated first from cross products and then corrected
// to the true angle. The axes must have non-zero length, as they are divided by.
void VolumeShader::setTransforms(const float start[12], const float end[12], const float extra[12]) {
  memcpy(worldToGridStart, start, sizeof worldToGridStart);
  Transform12::invert(start, gridToWorldStart);
  memcpy(worldToGridEnd, end, sizeof worldToGridEnd);
  Transform12::invert(end, gridToWorldEnd);
  worldToGridScaleStart = meanAxisLength(start);
  worldToGridScaleEnd = meanAxisLength(end);
  memcpy(extraTm, extra, sizeof extraTm);
  for (int c = 0; c < 3; ++c)
    gridToWorldTranslationDelta[c] = gridToWorldEnd[9 + c] - gridToWorldStart[9 + c];

  const float* a = gridToWorldStart;
  const float* b = gridToWorldEnd;
  float omega[3] = {0.0f, 0.0f, 0.0f};
  for (int i = 0; i < 3; ++i) {
    float c[3];
    cross(a + 3 * i, b + 3 * i, c);
    const float lb = dot(b + 3 * i, b + 3 * i);
    // For equally scaled axes the sum is the rotation axis times the sine of the angle: a 90
    // degree turn about z gives (0, 0, 1).
    for (int k = 0; k < 3; ++k) omega[k] += 0.5f * c[k] / lb;
  }
  const float len = std::sqrt(dot(omega, omega));
  // Below this length sine and angle agree closely, and normalising a near-zero vector would give
  // a meaningless axis, so the estimate stays as it is.
  if (len >= 1e-4f) {
    const float n[3] = {omega[0] / len, omega[1] / len, omega[2] / len};
    float crossSum[3] = {0.0f, 0.0f, 0.0f}, dotSum = 0.0f;
    for (int i = 0; i < 3; ++i) {
      float ap[3], bp[3];
      const float da = dot(n, a + 3 * i), db = dot(n, b + 3 * i);
      for (int k = 0; k < 3; ++k) {
        // The part along the rotation axis is removed, as it does not turn. For 90 degrees about
        // z, the z row would otherwise add 1 to the dot sum, and atan2(2, 1) would give 63 degrees
        // instead of atan2(2, 0) = 90.
        ap[k] = a[3 * i + k] - n[k] * da;
        bp[k] = b[3 * i + k] - n[k] * db;
      }
      float c[3];
      cross(ap, bp, c);
      for (int k = 0; k < 3; ++k) crossSum[k] += c[k];
      dotSum += dot(ap, bp);
    }
    const float angle = std::atan2(dot(n, crossSum), dotSum);
    for (int k = 0; k < 3; ++k) omega[k] = n[k] * angle;
  }
  // For row vectors, v * w is omega x v, so each row of the delta is the velocity of that axis
  // over the interval. A 90 degree turn about z takes the x axis (1, 0, 0) to (0, 1.5708, 0).
  const float w[9] = {0.0f, omega[2], -omega[1], -omega[2], 0.0f, omega[0], omega[1], -omega[0], 0.0f};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      gridToWorldRotationDelta[3 * i + j] =
          a[3 * i] * w[j] + a[3 * i + 1] * w[3 + j] + a[3 * i + 2] * w[6 + j];
}

namespace {

// The inverse transpose times the absolute determinant: how normals follow the transform.
void cofactor(const float m[12], float out[9]) {
  cross(m + 3, m + 6, out);
  cross(m + 6, m, out + 3);
  cross(m, m + 3, out + 6);
  float r01[3];
  cross(m, m + 3, r01);
  // A negative determinant means a mirroring transform, whose cross products point the wrong way;
  // the sign change undoes that. The results are not unit length: doubling x alone gives the
  // diagonal 1, 2, 2.
  if (dot(r01, m + 6) < 0.0f)
    for (int i = 0; i < 9; ++i) out[i] = -out[i];
}

}  // namespace

void VolumeShader::setCutTransforms(const float a[12], const float b[12]) {
  Transform12::invert(a, cutInverseTmA);
  Transform12::invert(b, cutInverseTmB);
  cofactor(a, cutNormalTmA);
  cofactor(b, cutNormalTmB);
}

// The identity flag wins over motion blur, and without motion blur the start transform holds for
// every t.
void VolumeShader::getTransformAtTime(float t, float out[12]) const {
  if (flags & kIdentityTransforms)
    Transform12::identity(out);
  else if (settings.motionBlurOn)
    Transform12::blend(worldToGridStart, worldToGridEnd, t, out);
  else
    memcpy(out, worldToGridStart, 12 * sizeof(float));
}

// Blends the two stored inverses instead of inverting the blended forward transform, so between
// the ends the two need not be exact inverses of each other.
void VolumeShader::getInverseTransformAtTime(float t, float out[12]) const {
  if (flags & kIdentityTransforms)
    Transform12::identity(out);
  else if (settings.motionBlurOn)
    Transform12::blend(gridToWorldStart, gridToWorldEnd, t, out);
  else
    memcpy(out, gridToWorldStart, 12 * sizeof(float));
}

void VolumeShader::getGridSize(int out[3]) {
  for (int a = 0; a < 3; ++a) out[a] = gridBox[3 + a] - gridBox[a];
}

void VolumeShader::getInverseTransforms(float start[12], float end[12]) {
  memcpy(start, gridToWorldStart, 12 * sizeof(float));
  memcpy(end, gridToWorldEnd, 12 * sizeof(float));
}

// An allocated slot 12 supplies the coordinates; otherwise they are the point's fraction of the
// box, so 50 in an extent of 100 gives 0.5. The sampler indexes the table directly: a caller
// holding -1 for the shader's own must resolve it first.
void VolumeShader::toTextureCoordinates(const float point[3], int sampler, float uvw[3]) {
  if (channels[12].allocated) {
    uvw[0] = uvw[1] = uvw[2] = 0.0f;
    channelSamplerTable[sampler * 8](channels + 12, point, uvw, 3, 7, 0, 0);
    return;
  }
  for (int a = 0; a < 3; ++a) uvw[a] = point[a] / float(gridExtent(a));
}

// With an extent of 10, 3.25 gives cell 3, fraction 0.25 and weight 0.75; 9 or more gives cell 9
// with fraction 0 and the border bit; a negative value gives cell 0 with fraction 0. A set bit
// means there is no upper neighbour to read along that axis. Each extent must be at least 1, or
// the index turns negative.
int64_t VolumeShader::cellIndexAndWeights(const float point[3], float fraction[3], float weight[3],
                                          int cell[3], int& borderBits) const {
  int c[3];
  borderBits = 0;
  for (int a = 0; a < 3; ++a) {
    const int n = gridExtent(a);
    // Compared as floats first: far or undefined points must not reach the integer conversion.
    const float p = point[a];
    // Negative values are given -1 explicitly, since the conversion would truncate -0.5 to 0 and
    // leave a negative fraction. An undefined value fails both comparisons and lands in the last
    // layer.
    int i = p >= 0.0f && p < float(n) ? int(p) : (p < 0.0f ? -1 : n - 1);
    if (i >= n - 1) {
      i = n - 1;
      fraction[a] = 0.0f;
      weight[a] = 1.0f;
      borderBits |= 1 << a;
    } else if (i < 0) {
      i = 0;
      fraction[a] = 0.0f;
      weight[a] = 1.0f;
    } else {
      fraction[a] = point[a] - float(i);
      weight[a] = 1.0f - fraction[a];
    }
    c[a] = i;
  }
  if (cell) {
    cell[0] = c[0];
    cell[1] = c[1];
    cell[2] = c[2];
  }
  // x runs fastest: in a 10 x 20 x 30 box, cell (3, 4, 5) is (5 * 20 + 4) * 10 + 3 = 1043. The
  // 64-bit start keeps large grids from overflowing.
  return (int64_t(c[2]) * gridExtent(1) + c[1]) * gridExtent(0) + c[0];
}
