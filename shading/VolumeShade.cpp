/*
 * Computes the colour, opacity and transmittance that volumes give a ray between two points. Shade
 * has buildSegments link the ray's segments into a list, then hands them to one of three
 * integrators: shadeMarch or shadeProbabilistic when a colour is wanted, shadeTransmittance when
 * it is not. The first two walk overlapping segments front to back through an ActiveList, stepping
 * whichever active segment is nearest, and rely on the list being ordered by position. The third
 * takes segments one after another, since it combines them by products and sums. The Illuminator
 * carries the running transmittance and the per-element values between these functions and the
 * shaders.
 */
#include "shading/VolumeShade.h"

#include <algorithm>
#include <cmath>

#include "kyxutils/Log.h"
#include "shading/RaySegmentBuilder.h"

using KYXUtils::logMessage;
using Illuminator = VolumeShader::Illuminator;

namespace {

const int kMaxRounds = 1000000;
const int kElements = 15;

bool anyPositive(const float* v) {
  return v[0] > 0.0f || v[1] > 0.0f || v[2] > 0.0f;
}

// The active segments of a walk along the ray: those whose entry the walk has passed and whose end it has
// not.
class ActiveList {
 public:
  // A segment joins a walk once, so the segment count is enough room and add makes no bounds
  // check. The array comes from the pool, which has to outlive the list.
  ActiveList(FramePool<RaySegment*>& pool, int capacity) : items(pool.take(std::max(capacity, 1))) {}
  bool ok() const { return items != nullptr; }
  int size() const { return count; }
  void add(RaySegment* s) { items[count++] = s; }
  // The segment with the smallest position; the first in the list among equals.
  int nearest() const {
    // An empty list also yields 0, so callers check size first.
    int best = 0;
    for (int i = 1; i < count; ++i)
      if (items[i]->position < items[best]->position) best = i;
    return best;
  }
  RaySegment* operator[](int i) const { return items[i]; }
  // The last item fills the gap, so index i names another segment afterwards and the list keeps no
  // order.
  void remove(int i) { items[i] = items[--count]; }

 private:
  RaySegment** items;
  int count = 0;
};

// Per-element sums of a ray.
struct ElementSums {
  float v[kElements][4] = {};
  void add(const Illuminator& il, const float* w) {
    for (int e = 0; e < kElements; ++e)
      if ((il.elementMask >> e) & 1)
        for (int c = 0; c < 4; ++c) v[e][c] += il.elements[e][c] * w[c];
  }
};

// Has to run before the sums are taken. Steps at positions 2 and 4 with opacity 0.5 and
// transmittances 1 and 0.5 sum to 2 * 0.5 * 1 + 4 * 0.5 * 0.5 = 2, a depth weighted by visible
// opacity.
void zDepthElement(Illuminator& il, const RaySegment& s) {
  if (!((il.elementMask >> 13) & 1)) return;
  const bool depth = s.shader->settings.volumeZDepth != 0;
  for (int c = 0; c < 3; ++c) il.elements[13][c] = depth ? s.position * s.stepOpacity[c] : 0.0f;
  il.elements[13][3] = il.elements[13][2];
}

// The weight of a step's colour on the current ray.
float rayColourWeight(const Illuminator& il, const VolumeShader& shader) {
  return (il.rayFlags & Illuminator::kSecondaryRay) ? shader.settings.secondaryRayWeight : 1.0f;
}

// Takes the segment's first step, so its results are ready when the walk picks it. After a failed
// step they are zeroed, and the segment stays listed without adding anything.
void activate(RaySegment* node, Illuminator& il, float time) {
  il.setShader(node->shader);
  if (!node->shader->shadeSegmentStep(*node, il, time, true, nullptr)) {
    for (int c = 0; c < 3; ++c) node->stepOpacity[c] = node->stepColor[c] = node->heldEmission[c] = 0.0f;
    node->scratch[0] = node->scratch[1] = node->scratch[2] = 0.0f;
  }
}

// Steps s once more, or drops it from the list at its end.
void advance(ActiveList& active, int i, Illuminator& il, float time, bool clearHeld) {
  RaySegment* s = active[i];
  if (s->flags & RaySegment::kEndReached) {
    active.remove(i);
    return;
  }
  il.setShader(s->shader);
  if (!s->shader->shadeSegmentStep(*s, il, time, false, nullptr)) {
    for (int c = 0; c < 3; ++c) {
      s->stepOpacity[c] = s->stepColor[c] = 0.0f;
      if (clearHeld) s->heldEmission[c] = 0.0f;
    }
  }
}

// Overwrites all the elements; those outside the mask become zero, because their sums were never
// touched.
void writeElements(Illuminator& il, const ElementSums& sums, float scale) {
  for (int e = 0; e < kElements; ++e)
    for (int c = 0; c < 4; ++c) il.elements[e][c] = sums.v[e][c] * scale;
}

}  // namespace

// Adds each step's colour times the transmittance so far, without multiplying by opacity here. Two
// steps of colour 0.5 and opacity 0.5 give 0.5 + 0.25 = 0.75 and leave a transmittance of 0.25.
LmUtils::Color shadeMarch(RaySegmentBuilder& b, float opacity[3], Illuminator& il, float time) {
  FramePool<RaySegment*> pool;
  ActiveList active(pool, b.segmentCount);
  float C[3] = {0.0f, 0.0f, 0.0f};
  float T[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  for (int c = 0; c < 4; ++c) il.transmittance[c] = T[c];
  ElementSums sums;
  // If the active list could not be allocated, the walk is skipped and the result is black with
  // zero opacity.
  RaySegment* node = active.ok() ? b.head : nullptr;
  bool done = false;
  while (!done) {
    // Active segments are stepped up to the entry of the next one before it joins, which keeps the
    // compositing front to back where volumes overlap. After the last entry the limit is the
    // farthest end.
    const float next = node ? node->position : b.maxEnd;
    int rounds = 0;
    while (active.size() > 0 && rounds < kMaxRounds && !done) {
      ++rounds;
      ++il.sampleCounter;
      const int i = active.nearest();
      RaySegment* s = active[i];
      if (next < s->position) break;
      if (anyPositive(s->stepOpacity) || anyPositive(s->stepColor)) {
        VolumeShader& shader = *s->shader;
        const float w = rayColourWeight(il, shader);
        if (shader.flags & VolumeShader::kStepColorHook) il.stepColor(s->stepColor, *s);
        for (int c = 0; c < 3; ++c) C[c] += s->stepColor[c] * w * T[c];
        const float wt[4] = {w * T[0], w * T[1], w * T[2], w * T[3]};
        il.stepWeight(wt);
        zDepthElement(il, *s);
        sums.add(il, T);
        // An opacity above 1 would turn the transmittance negative, hence the clamp.
        for (int c = 0; c < 3; ++c) T[c] *= std::max(1.0f - s->stepOpacity[c], 0.0f);
        T[3] = T[2];
        for (int c = 0; c < 4; ++c) il.transmittance[c] = T[c];
        // What is left is too faint to matter, so it is set to zero and the returned opacity
        // becomes exactly 1.
        if (std::max({T[0], T[1], T[2]}) < shader.settings.stopTransparency) {
          T[0] = T[1] = T[2] = T[3] = 0.0f;
          done = true;
          break;
        }
      }
      advance(active, i, il, time, false);
    }
    if (done) break;
    if (rounds >= kMaxRounds)
      logMessage(1, "#::Shade - color cycle! pt:%f %f \n", double(il.pixelX), double(il.pixelY));
    if (!node) break;
    active.add(node);
    activate(node, il, time);
    node = node->next;
  }
  for (int c = 0; c < 3; ++c) opacity[c] = std::max(1.0f - T[c], 0.0f);
  const float mean = (opacity[0] + opacity[1] + opacity[2]) / 3.0f;
  // Dividing by the mean opacity turns this element's weighted sum into an average.
  if (((il.elementMask >> 14) & 1) && mean != 0.0f)
    for (float& v : sums.v[14]) v /= mean;
  if (il.elementMask & 0x7fff) writeElements(il, sums, 1.0f);
  return {C[0], C[1], C[2]};
}

// Places N evenly spaced thresholds on the transmittance and shades where the walk crosses them.
// With N = 4 and xi = 0.5 they are 0.875, 0.625, 0.375 and 0.125; a step from 1 to 0.6 crosses
// two, is shaded once and counts twice, for an opacity of 2 / 4.
LmUtils::Color shadeProbabilistic(RaySegmentBuilder& b, float transmittance[3], float opacity[3],
                                  Illuminator& il, float time, int N) {
  float xi = il.nextRandom(0);
  float w[4] = {1.0f, 0.0f, 0.0f, 0.0f};
  int channel = 0;
  if (b.anyChannelOpacity) {
    float W[4];
    il.rayWeight(W);
    const float sum = W[0] + W[1] + W[2];
    for (int c = 0; c < 3; ++c) w[c] = sum > 0.0f ? W[c] / sum : 1.0f / 3.0f;
    w[3] = w[2];
    // One random number picks the channel and is then stretched back to 0..1 for the thresholds.
    // With weights 0.5, 0.25, 0.25 and xi = 0.6, channel 1 is chosen and xi becomes 0.1 / 0.25 =
    // 0.4.
    if (xi < w[0]) {
      channel = 0;
      xi = xi / w[0];
    } else if (xi < w[0] + w[1]) {
      channel = 1;
      xi = w[1] > 0.0f ? (xi - w[0]) / w[1] : 0.0f;
    } else {
      channel = 2;
      xi = w[2] > 0.0f ? (xi - w[0] - w[1]) / w[2] : 0.0f;
    }
  }
  il.chosenChannel = channel;
  for (int c = 0; c < 4; ++c) il.channelWeights[c] = w[c];
  const float q = float(N) - 1.0f + xi;
  // In this mode the opacity comes from the transmittance itself, so the walk must go on after the
  // Nth event.
  const bool continuous = b.anyChannelOpacity && il.rayDepth() == 0;
  float T[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  for (int c = 0; c < 4; ++c) il.transmittance[c] = T[c];
  float C[3] = {0.0f, 0.0f, 0.0f}, A[3] = {0.0f, 0.0f, 0.0f}, Em[3] = {0.0f, 0.0f, 0.0f};
  int k = 0;
  ElementSums sums;
  const float ones[4] = {1.0f, 1.0f, 1.0f, 1.0f};

  FramePool<RaySegment*> pool;
  ActiveList active(pool, b.segmentCount);
  RaySegment* node = active.ok() ? b.head : nullptr;
  bool done = false;
  while (!done) {
    const float next = node ? node->position : b.maxEnd;
    int rounds = 0;
    while (active.size() > 0 && rounds < kMaxRounds && !done) {
      ++rounds;
      ++il.sampleCounter;
      const int i = active.nearest();
      RaySegment* s = active[i];
      if (next < s->position) break;
      VolumeShader& shader = *s->shader;
      if (b.anyFireModeOne && std::max({s->heldEmission[0], s->heldEmission[1], s->heldEmission[2]}) > 0.0f) {
        const float f = rayColourWeight(il, shader);
        if (shader.flags & VolumeShader::kStepColorHook) il.stepColor(s->heldEmission, *s);
        float norm = 1.0f;
        if (!continuous) {
          float p = 0.0f;
          // Chance that the walk has not yet met its last threshold, xi / N. With N = 4 and a
          // transmittance of 0.125 it is 0.5, so emission found here counts double to make up for
          // the walks that ended earlier.
          for (int c = 0; c < 3; ++c) p += std::clamp(float(N) * T[c], 0.0f, 1.0f) * w[c];
          norm = 1.0f / std::max(p, 1e-12f);
        }
        for (int c = 0; c < 3; ++c) Em[c] += s->heldEmission[c] * f * T[c] * norm;
      }
      if (anyPositive(s->stepOpacity)) {
        float Tn[4];
        for (int c = 0; c < 3; ++c) Tn[c] = T[c] * std::max(1.0f - s->stepOpacity[c], 0.0f);
        Tn[3] = Tn[2];
        for (int c = 0; c < 4; ++c) il.transmittance[c] = Tn[c];
        bool firstEvent = true;
        while (k < N && Tn[channel] <= (q - float(k)) / float(N)) {
          if (firstEvent) {
            firstEvent = false;
            float p = 0.0f;
            for (int c = 0; c < 3; ++c) p += s->stepOpacity[c] * w[c] * T[c];
            // Too small to divide by: the event still counts but adds no colour or opacity.
            if (p <= 1e-6f) {
              for (int c = 0; c < 3; ++c) s->stepOpacity[c] = s->stepColor[c] = 0.0f;
            } else {
              // Scales the opacity so that its mean under the channel weights is 1 per event; with
              // a single channel it is exactly 1.
              for (int c = 0; c < 3; ++c) s->stepOpacity[c] = s->stepOpacity[c] * T[c] / p;
              if (s->flags & RaySegment::kFullShading) {
                ++il.sampleCounter;
                shader.shadeSegmentSample(*s, il, time);
                if (shader.flags & VolumeShader::kStepColorHook) il.stepColor(s->stepColor, *s);
                const float f = rayColourWeight(il, shader);
                for (float& v : s->stepColor) v *= f;
              } else {
                s->stepColor[0] = s->stepColor[1] = s->stepColor[2] = 0.0f;
              }
            }
          }
          for (int c = 0; c < 3; ++c) {
            A[c] += s->stepOpacity[c];
            C[c] += s->stepColor[c];
          }
          // Full weight, because the transmittance is already accounted for by how often events
          // occur.
          il.stepWeight(ones);
          zDepthElement(il, *s);
          sums.add(il, ones);
          if (++k == N && !continuous) done = true;
        }
        for (int c = 0; c < 4; ++c) T[c] = Tn[c];
        if (std::max({T[0], T[1], T[2]}) < shader.settings.stopTransparency) {
          // Makes the opacity below come out as 1, and k = N selects zero transmittance.
          A[0] = A[1] = A[2] = float(N);
          k = N;
          done = true;
        }
        if (done) break;
      }
      advance(active, i, il, time, true);
    }
    if (done || !node) break;
    active.add(node);
    activate(node, il, time);
    node = node->next;
  }

  if (k > 0) {
    for (float& v : C) v /= float(N);
    il.samplesAveraged(1.0f / float(N));
  }
  if (continuous) {
    for (int c = 0; c < 3; ++c) {
      transmittance[c] = T[c];
      opacity[c] = std::max(1.0f - T[c], 0.0f);
    }
  } else {
    for (int c = 0; c < 3; ++c) opacity[c] = A[c] / float(N);
    if (!b.anyChannelOpacity) {
      for (int c = 0; c < 3; ++c) transmittance[c] = std::max(1.0f - opacity[c], 0.0f);
    } else if (k < N) {
      // Divides by the chance of getting through. With N = 1, equal weights and transmittances
      // 0.2, 0.4, 0.6, p is 0.4 and the result 0.5, 1, 1.5; met by 0.4 of the walks, it averages
      // back to the true values.
      float p = 0.0f;
      for (int c = 0; c < 3; ++c) p += std::clamp(float(N) * T[c], 0.0f, 1.0f) * w[c];
      for (int c = 0; c < 3; ++c) transmittance[c] = p > 1e-6f ? T[c] / p : 0.0f;
    } else {
      transmittance[0] = transmittance[1] = transmittance[2] = 0.0f;
    }
  }
  const float mean = (opacity[0] + opacity[1] + opacity[2]) / 3.0f;
  if (((il.elementMask >> 14) & 1) && mean != 0.0f)
    for (float& v : sums.v[14]) v /= mean;
  if ((il.elementMask & 0x7fff) && k > 0) writeElements(il, sums, 1.0f / float(N));
  // Emission was gathered at each step, not per event, so it is added after the division by N, and
  // after writeElements, which would overwrite it.
  if (b.anyFireModeOne) {
    for (int c = 0; c < 3; ++c) C[c] += Em[c];
    if ((il.elementMask >> 9) & 1)
      for (int c = 0; c < 3; ++c) il.elements[9][c] += Em[c];
  }
  return {C[0], C[1], C[2]};
}

// Scattering segments add up a scaled depth D and a colour-weighted depth S, turned into one
// factor at the end; the others multiply into Tp. The query flag set on the illuminator is still
// set on return.
LmUtils::Color shadeTransmittance(RaySegmentBuilder& b, Illuminator& il, float time, bool ownShadow,
                                  bool probabilistic) {
  const bool boost = !ownShadow && b.sawMarkedRay;
  il.rayFlags |= Illuminator::kTransmittanceQuery;
  float Tp[3] = {1.0f, 1.0f, 1.0f}, D[3] = {0.0f, 0.0f, 0.0f}, S[3] = {0.0f, 0.0f, 0.0f};
  int draws = 0;
  const LmUtils::Color blocked = {0.0f, 0.0f, 0.0f};
  for (RaySegment* s = b.head; s; s = s->next) {
    VolumeShader& shader = *s->shader;
    const VolumeShaderSettings& st = shader.settings;
    const float str = b.sawMarkedRay ? 1.0f : st.shadowStrength;
    const bool scattering = st.scatterMode == 3 || (st.scatterMode == 2 && b.sawMarkedRay);
    if (scattering && !(il.rayFlags & (0x100 | Illuminator::kSecondaryRay))) {
      const float h = ownShadow ? st.ownShadowTransparency : st.externalShadowTransparency;
      const float h2 = h * h;
      // With h = 0 nothing is added to D; instead, the test against h2 * K returns blocked as soon
      // as all three channels have gathered some opacity.
      const float inv = h2 > 1e-6f ? 1.0f / h2 : 0.0f;
      float K[3];
      const float l = st.stopTransparency;
      for (int c = 0; c < 3; ++c) {
        const float u = st.simpleColor[c];
        if (l >= 1e-12f) {
          const float v = boost ? u + 1.0f : 1.0f;
          // The depth at which the closing formula falls to l, solved with simpleColor in place of
          // the averaged colour. For u = 0, v = 1 and l = 0.01 it is ln(100), about 4.6.
          K[c] = u <= 0.99f ? std::log((u * l + (1.0f - u) * v) / l) / (1.0f - u) : v / l - 1.0f;
        } else {
          K[c] = 1e22f;
        }
      }
      float acc[3] = {0.0f, 0.0f, 0.0f};
      int steps = 0;
      bool first = true;
      while (!(s->flags & RaySegment::kEndReached) && steps < kMaxRounds) {
        ++steps;
        il.setShader(&shader);
        LmUtils::Color dc = {0.0f, 0.0f, 0.0f};
        const int r = shader.shadeSegmentStep(*s, il, time, first, &dc);
        first = false;
        if (r == 1) {
          const float dcs[3] = {dc.r, dc.g, dc.b};
          for (int c = 0; c < 3; ++c) {
            acc[c] += str * s->stepOpacity[c];
            S[c] += inv * str * dcs[c] * s->stepOpacity[c];
          }
          // acc is not yet divided by h2, so the limit is multiplied by it. All three channels
          // must be past theirs.
          if (std::min({acc[0] - h2 * K[0], acc[1] - h2 * K[1], acc[2] - h2 * K[2]}) > 0.0f) return blocked;
        } else {
          break;
        }
      }
      for (int c = 0; c < 3; ++c) D[c] += inv * acc[c];
      if (steps >= kMaxRounds && !(s->flags & RaySegment::kEndReached))
        logMessage(1, "#::Shade - alpha cycle! pt:%f %f t:%f\n", double(il.pixelX), double(il.pixelY),
                   double(s->position));
    } else {
      // With chance, a segment either blocks the ray or leaves it unchanged: a transmittance of
      // 0.3 passes for draws up to 0.3 and so averages to 0.3. Each such segment uses its own
      // draw.
      const bool chance = probabilistic && !(shader.flags & VolumeShader::kTexturePerPoint);
      float r = 0.0f;
      if (chance) r = il.nextRandom(draws++);
      float Ts[3] = {1.0f, 1.0f, 1.0f};
      int steps = 0;
      bool first = true;
      while (!(s->flags & RaySegment::kEndReached) && steps < kMaxRounds) {
        ++steps;
        il.setShader(&shader);
        const int res = shader.shadeSegmentStep(*s, il, time, first, nullptr);
        first = false;
        if (res != 1) break;
        for (int c = 0; c < 3; ++c) Ts[c] *= 1.0f - str * s->stepOpacity[c];
        const float mx = std::max({Ts[0], Ts[1], Ts[2]});
        if ((chance && mx < r) || mx < st.stopTransparency) return blocked;
      }
      if (!chance)
        for (int c = 0; c < 3; ++c) Tp[c] *= Ts[c];
    }
  }
  const float m = std::max({D[0], D[1], D[2]});
  if (!(m > 0.0f)) return {Tp[0], Tp[1], Tp[2]};
  float out[3];
  for (int c = 0; c < 3; ++c) {
    // Mean step colour weighted by opacity. The comparison fails for a zero D, which avoids
    // dividing by it.
    const float a = std::fabs(S[c]) < std::fabs(D[c]) * 1e18f ? S[c] / D[c] : 0.0f;
    float f;
    if (m < 1e-12f) {
      f = 1.0f;
    } else {
      const float v = boost ? a + 1.0f : 1.0f;
      if (a <= 0.99f) {
        const float x = D[c] * (1.0f - a);
        // For a = 0 and v = 1 this is plain exp(-D). With a = 0.5 and D = 2, x is 1 and f is 0.5 /
        // (2.718 - 0.5), about 0.23, so a brighter medium lets more through.
        f = x >= 12.0f ? 0.0f : (1.0f - a) * v / (std::exp(x) - a);
      } else {
        // Limit of the formula above as a approaches 1, where its numerator and denominator both
        // go to zero.
        f = v / (D[c] + 1.0f);
      }
    }
    out[c] = f * Tp[c];
  }
  return {out[0], out[1], out[2]};
}

// A null color asks for transmittance only. Returns 0 when there is nothing to shade, with color
// untouched and the ray fully transparent; otherwise the segment count for a colour ray and 1 for
// a transmittance query.
int Shade(VolumeInstancesTree* instanceTree, const float P0[3], const float P1[3], float color[3],
          float transmittance[3], float opacity[3], Illuminator* illuminator, float time,
          VolumeShader* const* shaders, int shaderCount, bool ownShadow, float colorExponent,
          int probabilisticSamples) {
  for (int c = 0; c < 3; ++c) {
    opacity[c] = 0.0f;
    transmittance[c] = 1.0f;
  }
  Illuminator& il = *illuminator;
  FramePool<RaySegment> pool;
  RaySegmentBuilder b;
  b.isColorRay = color != nullptr;
  b.illuminator = illuminator;
  b.instanceTree = instanceTree;
  b.pool = &pool;
  b.rayDepth = il.rayDepth();
  if (buildSegments(b, shaders, shaderCount, P0, P1, time)) return 0;
  if (color) {
    int N = probabilisticSamples;
    if (b.anyProbabilisticPrimary) N = 1;
    if (b.anyProbabilisticBounces && (il.rayFlags & (0x100 | 0x40))) N = 1;
    il.sampleCount(N);
    LmUtils::Color C;
    if (N > 0) {
      // Set on all segments before the walk takes their first step.
      for (RaySegment* s = b.head; s; s = s->next) s->flags |= RaySegment::kProbabilistic;
      C = shadeProbabilistic(b, transmittance, opacity, il, time, N);
    } else {
      C = shadeMarch(b, opacity, il, time);
      for (int c = 0; c < 3; ++c) transmittance[c] = std::max(1.0f - opacity[c], 0.0f);
    }
    float Cs[3] = {C.r, C.g, C.b};
    if (colorExponent != 1.0f && opacity[0] + opacity[1] + opacity[2] >= 1e-6f)
      for (int c = 0; c < 3; ++c)
        if (opacity[c] != 0.0f) Cs[c] = opacity[c] * std::pow(Cs[c] / opacity[c], colorExponent);
    // color comes in as the background and is dimmed by the transmittance before the volume's
    // colour is added.
    for (int c = 0; c < 3; ++c) color[c] = color[c] * transmittance[c] + Cs[c];
    return b.segmentCount;
  }
  const bool probabilistic =
      b.anyProbabilisticPrimary
          ? !b.anyLightCache
          : (b.anyProbabilisticBounces && (il.rayFlags & (0x100 | 0x40)) && !ownShadow && b.sawMarkedRay);
  const LmUtils::Color T = shadeTransmittance(b, il, time, ownShadow, probabilistic);
  transmittance[0] = T.r;
  transmittance[1] = T.g;
  transmittance[2] = T.b;
  // The boosted factor can push transmittance above 1, so the opacity is clamped at zero.
  for (int c = 0; c < 3; ++c) opacity[c] = std::max(1.0f - transmittance[c], 0.0f);
  return 1;
}
