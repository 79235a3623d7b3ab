/*
 * Turns one particle system of a frame into coloured points and draws them. display stores the
 * colour settings and the count, lets gatherParticlesJob fill the gathered records on the workers,
 * then draws them in the calling thread; the job colours each particle through
 * particlePreviewColor. systemIndex, stride, the transforms and the size of gathered have to be
 * set before display is called. firstEntry carries over between calls, so several systems can lie
 * one after another in the same array.
 */
#include "max/viewport/MTGatherPreviewParticles.h"

#include <algorithm>
#include <cmath>

#include "cache/KestrixFramePartSys.h"
#include "max/viewport/KestrixParticleBaseMax.h"
#include "max/viewport/ViewportPreviewData.h"
#include "platform/host/GraphicsWindow.h"
#include "sim/core/frame/KestrixFrameData.h"
#include "sim/mesher/MesherParams.h"

namespace {

uint32_t packGatheredColour(const float* rgb) {
  auto byte = [](float c) {
    // Rounds to the nearest byte, so 0.5 gives floor(128.0) = 128. The limits are tested on the
    // float, before the conversion to int.
    const float v = std::floor(c * 255.0f + 0.5f);
    return uint32_t(v <= 0.0f ? 0 : v >= 255.0f ? 255 : int(v));
  };
  return byte(rgb[0]) << 16 | byte(rgb[1]) << 8 | byte(rgb[2]);
}

const float* gatheredParticleValue(KestrixFrameData* frame, int system, int channel, int64_t i) {
  return static_cast<const float*>(frame->getParticleValue(system, channel, i, false));
}

}  // namespace

bool MTGatherPreviewParticles::prepareWorkers() {
  if (!jobSet) createJobs(nullptr, -1, nullptr, nullptr);
  const int jobs = jobSet && jobSet->count > 0 ? jobSet->count : 1;
  if (!stopFlags.setSize(jobs, nullptr, true)) return false;
  // A flag left from an earlier gather would make anyWorkerStopped report a stop that did not
  // happen this time.
  for (uint8_t& f : stopFlags) f = 0;
  return true;
}

bool MTGatherPreviewParticles::anyWorkerStopped() const {
  for (uint8_t f : stopFlags)
    if (f) return true;
  return false;
}

void MTGatherPreviewParticles::particlePreviewColor(int64_t i, float* rgb) {
  rgb[0] = defaultColour[0];
  rgb[1] = defaultColour[1];
  rgb[2] = defaultColour[2];
  if (frame && frame->particleSystems.count > 0) {
    IKyxCacheParticleSystem* s = frame->getParticleSystem(systemIndex);
    if (s && s->hasChannel(4))
      if (const float* c = gatheredParticleValue(frame, systemIndex, 4, i)) rgb[0] = c[0], rgb[1] = c[1], rgb[2] = c[2];
  }
  // inverseScale is 1 when the scale is 0, so without this test the channel would still lighten
  // the colour.
  if (colourScale == 0.0f || channel == -1 || !frame) return;
  float v = 0.0f;
  if (channel == 1) {
    const float* vel = gatheredParticleValue(frame, systemIndex, 1, i);
    if (vel) {
      Point3 u(vel[0], vel[1], vel[2]);
      // The moving grid's velocity at the particle's position is taken off first, while both
      // vectors are still in frame space; the transform to object space follows.
      if (motionFlags[0] && motionFlags[1]) {
        const float* p = gatheredParticleValue(frame, systemIndex, 0, i);
        if (p)
          for (int a = 0; a < 3; ++a)
            u[a] -= p[0] * motion[a] + p[1] * motion[3 + a] + p[2] * motion[6 + a] + motion[9 + a];
      }
      Point3 w;
      for (int a = 0; a < 3; ++a)
        w[a] = u.x * velocityTransform[a] + u.y * velocityTransform[3 + a] + u.z * velocityTransform[6 + a];
      // With the default factor of 1/30 a transformed speed of 60 counts as 2.
      v = Length(w * speedFactor);
    }
  } else if (channel == 2 || channel == 3 || channel == 17) {
    const float* value = gatheredParticleValue(frame, systemIndex, channel, i);
    v = value ? value[0] : 0.0f;
  }
  // With a scale of 10 a value of 5 gives g = 0.5, and a red of 0.2 moves halfway to white, to
  // 0.6.
  const float g = std::clamp(v * inverseScale, 0.0f, 1.0f);
  for (int a = 0; a < 3; ++a) rgb[a] += (1.0f - rgb[a]) * g;
}

void MTGatherPreviewParticles::gatherParticlesJob(KYXUtils::Job* job) {
  const int j = job->index;
  const int jobs = jobSet && jobSet->count > 0 ? jobSet->count : 1;
  if (!frame || count <= 0 || stride < 1) return;
  const int64_t a = stride;
  // The shown particles are split evenly and the last worker takes the remainder. For count 100,
  // stride 3 and 4 jobs, shown is 34 and per is 8: worker 1 walks particles 24 to 45 into slots 8
  // to 15, and worker 3 walks 72 to 99 into the last 10 slots. With fewer shown particles than
  // jobs, per is 0 and the last worker does them all.
  const int64_t shown = (count + a - 1) / a;
  const int64_t per = shown / jobs;
  const int64_t first = a * j * per;
  const int64_t end = j == jobs - 1 ? count : a * per * (j + 1);
  const double start = previewThreadSeconds();
  const bool displace = mesher && mesher->displacement == 1;
  int64_t k = 0;
  for (int64_t i = first; i < end; i += a, ++k) {
    // The clock is read once per 2048 particles. A worker over its budget raises its own flag and
    // leaves the others running.
    if (k > 0 && k % kParticlesPerTimeCheck == 0 && autoReduce &&
        (previewThreadSeconds() - start) * 1000.0 > double(timeBudget)) {
      if (j < stopFlags.count) stopFlags[j] = 1;
      return;
    }
    // The slot follows from j and k alone, so workers need no lock and no shared counter.
    const int64_t slot = firstEntry + j * per + k;
    if (slot < 0 || slot >= gathered.count) break;
    const float* p = gatheredParticleValue(frame, systemIndex, 0, i);
    // A particle without a position is put at the origin, so its slot still gets a defined record.
    LmUtils::Vector q = p ? LmUtils::Vector{p[0], p[1], p[2]} : LmUtils::Vector{0.0f, 0.0f, 0.0f};
    if (displace) {
      const LmUtils::Vector d = mesher->getDisplacement(mesher->gridUpAxis, q, 0.0f, j);
      q = LmUtils::Vector{q.x + d.x, q.y + d.y, q.z + d.z};
    }
    const float* m = gridToObject;
    PreviewGatheredParticle& out = gathered[slot];
    out.x = q.x * m[0] + q.y * m[3] + q.z * m[6] + m[9];
    out.y = q.x * m[1] + q.y * m[4] + q.z * m[7] + m[10];
    out.z = q.x * m[2] + q.y * m[5] + q.z * m[8] + m[11];
    float rgb[3];
    particlePreviewColor(i, rgb);
    out.colour = packGatheredColour(rgb);
  }
}

void MTGatherPreviewParticlesMax::display(const Point3& colour, float thinning, GraphicsWindow* gw, Box3* box,
                                          int channelId, float scale, const PreviewSectionSlab* section,
                                          KestrixFrameData* frameData, bool gather) {
  defaultColour[0] = colour.x;
  defaultColour[1] = colour.y;
  defaultColour[2] = colour.z;
  inverseScale = scale != 0.0f ? 1.0f / scale : 1.0f;
  colourScale = scale;
  channel = channelId;
  frame = frameData;
  IKyxCacheParticleSystem* s = frame ? frame->getParticleSystem(systemIndex) : nullptr;
  count = s ? std::max(s->getCount(), 0) : 0;
  // Limits the count to the records that remain after firstEntry: with 1000 gathered and a start
  // of 900, at most 100 are drawn.
  const int64_t m = std::min<int64_t>(thinnedParticleCount(count, thinning),
                                      gathered.count - std::min(firstEntry, gathered.count));
  if (count <= 0 || m <= 0) return;
  // Without gather the records of an earlier run are drawn again, which needs firstEntry back at
  // the value it had then.
  if (gather && prepareWorkers()) runMTJobProc(static_cast<MTGatherPreviewParticles*>(this),
                                               &MTGatherPreviewParticles::gatherParticlesJob, nullptr);
  ParticlePointBuffer* buffer = nullptr;
  int fill = 0, capacity = 0;
  if (gw) {
    buffer = gw->getPointBuffer(int(m), int(count), capacity);
    if (!buffer) gw->setColor(LINE_COLOR, colour);
  }
  if (box) box->Init();
  for (int64_t k = 0; k < m; ++k) {
    const PreviewGatheredParticle& g = gathered[firstEntry + k];
    const Point3 p(g.x, g.y, g.z);
    // Points outside the section are left out of the box as well as the drawing.
    if (section && !section->contains(p)) continue;
    drawParticlePoint(gw, buffer, fill, capacity, p, 0xFF000000u | g.colour, box);
  }
  if (buffer && fill > 0) gw->drawPointBuffer(fill);
  // Advances by the slots covered, not the points drawn, since hidden particles occupy records
  // too.
  firstEntry += m;
}

float particleChannelMaximum(int channelId, int systemIndex, KestrixFrameData* frame) {
  if (!frame || channelId == -1) return 0.0f;
  auto* s = dynamic_cast<KestrixFramePartSys*>(frame->getParticleSystem(systemIndex));
  if (!s) return 0.0f;
  if (channelId == 1) {
    float low[3], high[3];
    if (!s->getVectorChannelMinMax(1, low, high)) return 0.0f;
    // Length of the vector of highs: 3, 4 and 0 give 5.
    return std::sqrt(high[0] * high[0] + high[1] * high[1] + high[2] * high[2]);
  }
  if (channelId == 2 || channelId == 3 || channelId == 17) {
    float low = 0.0f, high = 0.0f;
    return s->getChannelMinMax(channelId, low, high) ? high : 0.0f;
  }
  return 0.0f;
}
