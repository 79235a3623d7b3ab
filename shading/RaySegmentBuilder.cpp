/*
 * Turns a world-space ray from P0 to P1 into a list of stretches, one or more per volume it
 * crosses. buildSegments takes the ray in each shader's grid space and its box interval from
 * instance tree records, or works them out shader by shader, and leaves them in the builder.
 * addSegment reads that state and links a pooled segment into the list, either directly or once
 * per stretch that clipToCutGeometry keeps. The builder's current shader, grid ray, entry and exit
 * must therefore be set before either is called.
 */
#include "shading/RaySegmentBuilder.h"

#include <algorithm>
#include <cmath>

#include "kyxutils/KyxKDTree.h"
#include "kyxutils/Log.h"
#include "shading/Transform12.h"

using KYXUtils::KyxKDTree;
using KYXUtils::logMessage;
using Illuminator = VolumeShader::Illuminator;

namespace {

const int kMaxCutHits = 10000;

// A zero component gives an infinite inverse; the clamp keeps it finite, so an origin exactly on a
// face yields 0 * 1e18 = 0 in the slab test instead of NaN.
float clampedInverse(float d) {
  const float inv = 1.0f / d;
  return inv > 1e18f ? 1e18f : (inv < -1e18f ? -1e18f : inv);
}

void setInverse(const float d[3], float inv[3], uint32_t& signMask) {
  signMask = 0;
  for (int a = 0; a < 3; ++a) {
    inv[a] = clampedInverse(d[a]);
    // The sign comes from the inverse, so a component of -0 counts as negative, in step with its
    // inverse of -1e18.
    if (inv[a] < 0.0f) signMask |= 1u << a;
  }
}

// Clips the builder's interval to the render-cut geometry and adds a segment per stretch inside it (outside
// it with the inverted cut).
void clipToCutGeometry(RaySegmentBuilder& b, VolumeShader& shader, const float P0[3], const float u[3],
                       float time) {
  float T[12];
  if (shader.settings.motionBlurOn)
    Transform12::blend(shader.cutInverseTmA, shader.cutInverseTmB, time, T);
  else
    std::copy(shader.cutInverseTmA, shader.cutInverseTmA + 12, T);
  float o[3], d[3];
  Transform12::point(T, P0, o);
  Transform12::vector(T, u, d);
  // The tree ray starts one unit back, so tree parameter = ray parameter + 1.
  KyxKDTree::Ray ray;
  ray.origin = {o[0] - d[0], o[1] - d[1], o[2] - d[2]};
  ray.direction = {d[0], d[1], d[2]};
  ray.computeInverseDirection();
  ray.tmin = b.entry;
  ray.tmax = 1e18f;
  const float boxEntry = b.entry, e = b.exit + 1.0f;
  // Start of the open stretch in tree parameters; until a hit moves it, that is the box entry.
  float s = boxEntry + 1.0f;
  const bool inverted = (shader.flags & VolumeShader::kInvertedCut) != 0;
  // 0 is outside, 1 is inside after an entering hit, 2 is the inverted cut's assumed start inside.
  // With no hits, the inverted cut thus keeps the whole box interval and the plain one keeps
  // nothing.
  int inside = inverted ? 2 : 0;
  KyxKDTree& tree = *shader.cutGeometry;
  KyxKDTree::Skip skip(-1);
  int hitType = 0;
  int index = tree.root.intersectRay(tree, ray, &skip, time, &hitType);
  int hits = 0;
  while (index >= 0) {
    const float hit = ray.tmax;
    if (++hits > 9990) {
      logMessage(1, "#buildSegments: potential infinite loop gmaxt:%g trg:%d\n", double(hit), index);
      if (hits >= kMaxCutHits) break;
    }
    if (inverted) hitType = hitType == 1 ? 2 : (hitType == 2 ? 1 : hitType);
    if (hitType == 1) {
      // Repeated entering hits keep the first start.
      if (inside != 1) s = hit;
      inside = 1;
    } else if (hitType == 2) {
      // An exit closes the stretch even without an entering hit before it. With a box entry of 2
      // and a first exit at tree parameter 6, s is 3 and the segment runs from 2 to 5.
      inside = 0;
      b.entry = std::max(s - 1.0f, 0.0f);
      b.exit = std::min(hit, e) - 1.0f;
      if (b.exit > 0.0f && b.entry < b.exit) addSegment(b);
      s = hit;
    }
    // A hit past the box ends the search; the state left in inside decides whether the last
    // stretch is added below.
    if (hit >= e) break;
    float start = hit;
    if (!(start > ray.tmin)) {
      logMessage(1, "#buildSegments: potential infinite loop mint>=maxt: %g %g \n", double(ray.tmin),
                 double(hit));
      // Forces the search forward when a hit does not advance it.
      start = ray.tmin + hit * 1e-6f;
    }
    ray.tmin = start;
    // The search leaves its hit distance in tmax, so it must be opened again before the next one.
    ray.tmax = 1e18f;
    skip.index = index;
    index = tree.root.intersectRay(tree, ray, &skip, time, &hitType);
  }
  if (inside != 0) {
    b.entry = std::max(s - 1.0f, 0.0f);
    b.exit = e - 1.0f;
    if (b.entry < b.exit) addSegment(b);
  }
}

}  // namespace

// Without a segment from the pool the stretch is dropped and outOfMemory is set, which also limits
// the message to once while the flag stays set.
void addSegment(RaySegmentBuilder& b) {
  RaySegment* sg = b.pool ? b.pool->take(1) : nullptr;
  if (!sg) {
    if (!b.outOfMemory) logMessage(2, "#buildSegments: out of memory for the segments of a ray\n");
    b.outOfMemory = true;
    return;
  }
  ++b.segmentCount;
  VolumeShader& shader = *b.currentShader;
  sg->flags = 0;
  sg->shader = &shader;
  for (int a = 0; a < 3; ++a) {
    sg->origin[a] = b.origin[a];
    sg->direction[a] = b.direction[a];
    sg->invDirection[a] = b.invDirection[a];
  }
  sg->signMask = b.signMask;
  sg->position = b.entry;
  sg->end = b.exit;
  const float* d = sg->direction;
  sg->dirLength = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  sg->invDirLength = 1.0f / sg->dirLength;
  const float* f = shader.settings.cellLengthFactors;
  const float n[3] = {d[0] * sg->invDirLength * f[0], d[1] * sg->invDirLength * f[1],
                      d[2] * sg->invDirLength * f[2]};
  // Weights the unit grid direction by the cell lengths: direction (0, 0, 4) with a z factor of
  // 0.5 gives dirLength 4 and worldPerGrid 0.5.
  sg->worldPerGrid = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);

  const uint32_t rayFlags = b.illuminator->rayFlags;
  if (b.isColorRay) {
    bool full = true;
    if (rayFlags & Illuminator::kSecondaryRay)
      full = (rayFlags & 0x80) || ((shader.shadeMask & 1) && b.rayDepth <= shader.settings.maxBounces);
    if (full) sg->flags |= RaySegment::kFullShading;
    // Sorted by entry; equal entries keep the order of making.
    RaySegment** link = &b.head;
    while (*link && (*link)->position <= sg->position) link = &(*link)->next;
    sg->next = *link;
    *link = sg;
  } else {
    // Other rays get no sorting: the newest segment goes first.
    sg->next = b.head;
    b.head = sg;
  }
  b.maxEnd = std::max(b.maxEnd, sg->end);
  const uint32_t fl = shader.flags;
  if (fl & VolumeShader::kProbabilisticPrimary) b.anyProbabilisticPrimary = true;
  if (fl & VolumeShader::kProbabilisticBounces) b.anyProbabilisticBounces = true;
  if (fl & VolumeShader::kLightCache) b.anyLightCache = true;
  if (shader.settings.fireOpacityMode == 1 && (fl & VolumeShader::kEmission)) b.anyFireModeOne = true;
  if (fl & VolumeShader::kTexturePerPoint) b.anyChannelOpacity = true;
}

// Returns true when the builder holds no segments, and false when it holds some or the instance
// tree failed. The count is not reset here, so segments already in the builder count too.
bool buildSegments(RaySegmentBuilder& b, VolumeShader* const* shaders, int shaderCount, const float P0[3],
                   const float P1[3], float time) {
  float u[3] = {P1[0] - P0[0], P1[1] - P0[1], P1[2] - P0[2]};
  const float len2 = u[0] * u[0] + u[1] * u[1] + u[2] * u[2];
  if (len2 < 1e-12f) return true;
  const float len = std::sqrt(len2);
  // With a unit world direction, ray parameters are world distances in every grid space.
  for (float& c : u) c /= len;

  VolumeShaderBBoxIntersectEntry* records = nullptr;
  int count = shaderCount;
  VolumeInstancesTree* tree = b.instanceTree;
  if (tree && tree->enabled && shaderCount > 10) {
    const int thread = b.illuminator->threadIndex;
    records = shaderCount > 1024 ? tree->collectHitsInSlabs(count, P0, u, 0.0f, len, thread)
                                 : tree->collectHits(count, P0, u, 0.0f, len, thread);
    if (tree->failed && !tree->preallocate) return false;
    if (!records) count = 0;
  }
  Illuminator& il = *b.illuminator;
  for (int i = 0; i < count; ++i) {
    VolumeShader* shader;
    if (records) {
      const VolumeShaderBBoxIntersectEntry& r = records[i];
      shader = r.shader;
      for (int a = 0; a < 3; ++a) {
        b.origin[a] = r.origin[a];
        b.direction[a] = r.direction[a];
        b.invDirection[a] = r.invDirection[a];
      }
      b.signMask = r.signMask;
      b.entry = r.entry;
      b.exit = r.exit;
    } else {
      shader = shaders[i];
      float M[12];
      shader->getTransformAtTime(time, M);
      Transform12::point(M, P0, b.origin);
      Transform12::vector(M, u, b.direction);
      setInverse(b.direction, b.invDirection, b.signMask);
      float entry = 0.0f, exit = len;
      for (int a = 0; a < 3; ++a) {
        const bool negative = (b.signMask >> a) & 1;
        // For direction -2, origin 10 and a box from 0 to 8, the near face is 8 and the far face
        // 0, giving parameters 1 and 5.
        const float nearFace = shader->gridBoxF[negative ? 3 + a : a];
        const float farFace = shader->gridBoxF[negative ? a : 3 + a];
        entry = std::max(entry, (nearFace - b.origin[a]) * b.invDirection[a]);
        exit = std::min(exit, (farFace - b.origin[a]) * b.invDirection[a]);
      }
      if (!(entry <= exit * 1.000001f && exit - entry >= 1e-6f)) continue;
      b.entry = entry;
      b.exit = exit;
    }
    if (!b.isColorRay && (shader->shadeMask & 4)) continue;
    if (shader->shadeMask & il.exclusionMask) continue;
    b.currentShader = shader;
    il.setShader(shader);
    if (il.rayFlags & Illuminator::kMarkedRay) b.sawMarkedRay = true;
    if ((il.rayFlags & 0x40) && !(shader->shadeMask & 1) && !(il.rayFlags & 0x80)) continue;
    if (shader->cutGeometry)
      clipToCutGeometry(b, *shader, P0, u, time);
    else
      addSegment(b);
  }
  return b.segmentCount == 0;
}
