// Fog mode of the particle shader: the particles are splatted into a voxel grid that the shader then renders
// as an ordinary volume (transparency source only), with its light cache and transparency map.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "kyxutils/Log.h"
#include "lmutils/base/ProgressCallback.h"
#include "shading/ParticleShader.h"
#include "shading/Transform12.h"

using KYXUtils::logMessage;

namespace {

// Sub-steps of one particle's motion path at most: a wild velocity must not stall the build.
constexpr float kMaxSubSteps = 1e6f;

}  // namespace

// Fits the shader's grid to the box and sets the fixed render values of fog. boxMax is enlarged by
// 1 on each axis in the caller's array too. Call it before buildFog, which takes its grid and
// transforms from the shader.
float ParticleShaderCommon::setupFogGrid(VolumeShader& shader, float boxMin[3], float boxMax[3],
                                         const float offset[3], float voxelSize, float step) {
  fogVoxelSize = voxelSize;
  const float inv = 1.0f / voxelSize;
  int box[6] = {0, 0, 0, 0, 0, 0};
  for (int a = 0; a < 3; ++a) {
    boxMax[a] += 1.0f;
    // One cell more than the extent needs. A box from 0 to 9 with voxel size 2 grows to 10 and
    // gets 5 + 1 = 6 cells.
    const float n = std::ceil((boxMax[a] - boxMin[a]) * inv) + 1.0f;
    // Range-tested as a float: a degenerate box or voxel size must not reach the integer conversion.
    box[3 + a] = n >= 1.0f && n < 2147483647.0f ? int(n) : 1;
  }
  shader.setGridBox(box);
  shader.settings.renderStep = step;
  shader.settings.shadowStep = 3.0f;
  // buildFog divides by this value, so it must not be 0; its negative sign makes the splatted
  // strength positive for a positive density.
  shader.settings.smokeExtinction = -0.6931472f;
  shader.settings.skipTransparency = 0.001f;
  shader.flags |= VolumeShader::kDiffuse;
  shader.flags &= ~(VolumeShader::kIdentityTransforms | VolumeShader::kStepColorHook);
  if ((shader.flags & VolumeShader::kPlainVolumetric) && liquidShader)
    shader.flags |= VolumeShader::kStepColorHook;

  float c[3];
  // The real cell edge, slightly below voxelSize because of the extra cell: 10 / 6 = 1.67 in the
  // example above.
  for (int a = 0; a < 3; ++a) c[a] = (boxMax[a] - boxMin[a]) / float(box[3 + a]);
  // Maps object space to voxels as (x - boxMin) / c; the last three entries are the translation.
  const float tm[12] = {
      1.0f / c[0],      0, 0, 0, 1.0f / c[1], 0, 0, 0, 1.0f / c[2], -boxMin[0] / c[0], -boxMin[1] / c[1],
      -boxMin[2] / c[2]};
  const float scale[12] = {1.0f / c[0], 0, 0, 0, 1.0f / c[1], 0, 0, 0, 1.0f / c[2], 0, 0, 0};
  shader.setTransforms(tm, tm, scale);
  float placed[12];
  Transform12::identity(placed);
  for (int a = 0; a < 3; ++a) placed[9 + a] = boxMin[a] + offset[a];
  return fogTransforms.set(placed, scale);
}

// Returns false just when the grid cannot be allocated. After a user abort it returns true, with
// the particles splatted so far bound as the fog.
bool ParticleShaderCommon::buildFog(VolumeShader& shader, const char* name, float voxelSize, float density,
                                    const KYXUtils::KyxArray<LmUtils::Vector, int64_t>& positions,
                                    const KYXUtils::KyxArray<LmUtils::Vector, int64_t>& vels,
                                    const KYXUtils::KyxArray<float, int64_t>& sizes,
                                    LmUtils::ProgressCallback* window, bool transparencyMap,
                                    int mapArgument) {
  const int64_t count = positions.count;
  logMessage(0, "Particle Shader %s - Fog Voxel Size:%f Particles:%d\n", name, double(voxelSize), int(count));
  if (window)
    window->info("Particle Shader %s - Fog Voxel Size:%f Particles:%d", name, double(voxelSize), int(count));

  const int n[3] = {shader.gridExtent(0), shader.gridExtent(1), shader.gridExtent(2)};
  // Frees the previous fog first, so that two grids are not held at once.
  fogChannel.release();
  float worldToGrid[12];
  memcpy(worldToGrid, shader.worldToGridStart, sizeof worldToGrid);
  int box[6];
  memcpy(box, shader.gridBox, sizeof box);
  if (!fogChannel.allocate(box, worldToGrid)) {
    const double mb = double(n[0]) * n[1] * n[2] * 4.0 / 1048576.0;
    logMessage(2, "Particle Shader %s - Insufficient Memory! Trying to allocate %.1fMB, Fog disabled.\n",
               name, mb);
    if (window)
      window->error("Particle Shader %s - Insufficient Memory! Trying to allocate %.1fMB, Fog disabled.",
                    name, mb);
    fogChannel.release();
    return false;
  }
  if (window) {
    char text[256];
    snprintf(text, sizeof text, "Particle Shader %s - Building Fog (%dx%dx%d voxels)", name, n[0], n[1],
             n[2]);
    window->setText(text);
    window->reset();
    window->setTotal(int(std::min<int64_t>(count, INT32_MAX)));
    window->setProgress(0);
  }
  float* grid = fogChannel.getDenseData();
  const int64_t cells = int64_t(n[0]) * n[1] * n[2];
  std::fill(grid, grid + cells, 0.0f);
  float tm[12];
  shader.getTransformAtTime(0.0f, tm);
  const float e = 1.0f / shader.settings.smokeExtinction;
  const float* rot = tm;
  float runMin = 0.0f, runMax = 0.0f;
  bool aborted = false;
  const bool blur = shader.settings.motionBlurOn;
  for (int64_t j = 0; j < count; ++j) {
    // The particle's radius in voxels. One without a size gets 0 and therefore no strength.
    const float w = (j < sizes.count ? sizes[j] : 0.0f) / voxelSize;
    // Rises with the radius but levels off: the bracket is 0.5 for w = 1 and 0.9 for w = 3, and
    // stays below 1.
    float strength = -(w * w / (w * w + 1.0f)) * e * density;
    float stepV[3] = {0.0f, 0.0f, 0.0f}, start[3] = {0.0f, 0.0f, 0.0f};
    int64_t g = 1;
    if (blur && j < vels.count) {
      const LmUtils::Vector& v = vels[j];
      // Scales the velocity to the displacement over the whole blur interval; m is that
      // displacement in voxels.
      const float k = shader.settings.motionBlurDuration * shader.settings.motionBlurMultiplier;
      const float vk[3] = {v.x * k, v.y * k, v.z * k};
      float m[3];
      Transform12::vector(rot, vk, m);
      // About one sub-step per voxel of path, with the strength shared among them. A path of 3.2
      // voxels gives 4 steps of a quarter each, so fast particles add no more fog in total than
      // slow ones.
      float gf = std::ceil(std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]));
      if (!(gf >= 1.0f)) gf = 1.0f;
      if (gf > kMaxSubSteps) gf = kMaxSubSteps;
      g = int64_t(gf);
      strength /= float(g);
      for (int a = 0; a < 3; ++a) stepV[a] = m[a] / float(g);
      // Shifts the path to the start of the interval. Centre 0, duration 0.5 and multiplier 1 give
      // -0.25 times the velocity.
      const float o = (shader.settings.motionBlurCenter - shader.settings.motionBlurDuration / 2.0f) *
                      shader.settings.motionBlurMultiplier;
      const float vo[3] = {v.x * o, v.y * o, v.z * o};
      Transform12::vector(rot, vo, start);
    }
    const float p[3] = {positions[j].x, positions[j].y, positions[j].z};
    float centre[3];
    Transform12::point(tm, p, centre);
    for (int a = 0; a < 3; ++a) centre[a] += start[a];
    for (int64_t sub = 0; sub < g; ++sub) {
      int lo[3], hi[3];
      bool inside = true;
      for (int a = 0; a < 3; ++a) {
        // The bounds are clamped as floats before they become integers: far or undefined centres are skipped.
        float l = std::trunc(centre[a] - w), h = std::trunc(centre[a] + w);
        // Written so that undefined values fail the first comparison; the other two drop spheres
        // entirely outside the grid.
        if (!(l <= h) || h < 0.0f || l > float(n[a] - 1)) {
          inside = false;
          break;
        }
        lo[a] = l < 0.0f ? 0 : int(l);
        hi[a] = h > float(n[a] - 1) ? n[a] - 1 : int(h);
      }
      if (inside) {
        for (int z = lo[2]; z <= hi[2]; ++z)
          for (int y = lo[1]; y <= hi[1]; ++y)
            for (int x = lo[0]; x <= hi[0]; ++x) {
              const float dx = float(x) - centre[0], dy = float(y) - centre[1], dz = float(z) - centre[2];
              // Distance of the voxel from the sphere's surface, so a shell is drawn and not a
              // filled ball. With w = 3, a voxel 2.75 from the centre gets 0.75 of the strength
              // and the centre itself nothing.
              const float P = std::fabs(std::sqrt(dx * dx + dy * dy + dz * dz) - w);
              if (!(P < 1.0f)) continue;
              float& cell = grid[(int64_t(z) * n[1] + y) * n[0] + x];
              cell += (1.0f - P) * strength;
              // Both limits start at 0, the value of untouched voxels, so the range includes empty
              // space.
              runMin = std::min(runMin, cell);
              runMax = std::max(runMax, cell);
            }
      }
      for (int a = 0; a < 3; ++a) centre[a] += stepV[a];
    }
    // Progress and abort are handled once per 100 particles to keep the window's cost low.
    if (window && j % 100 == 0) {
      window->setProgress(int(std::min<int64_t>(j, INT32_MAX)));
      window->update();
      if (window->getAbort() != 0) {
        aborted = true;
        break;
      }
    }
  }
  fogChannel.min = runMin;
  fogChannel.max = runMax;
  shader.bindChannel(nullptr, 2, fogChannel);
  shader.lutInputMap[2][0] = 0.0f;
  shader.lutInputMap[2][1] = 1.0f;
  // The motion is already in the grid, so leaving blur on would apply it a second time. The loop
  // above works from the flag read before.
  shader.settings.motionBlurOn = false;
  // Built after the fog channel is bound, and skipped for an incomplete grid.
  if (transparencyMap && !aborted) shader.buildTransparencyMap(mapArgument);
  // Lack of memory for the light cache turns the cache off but keeps the fog.
  if ((shader.flags & VolumeShader::kLightCache) && shader.lightCache) {
    if (!shader.lightCache->allocateGridLightCache(n)) {
      shader.flags &= ~VolumeShader::kLightCache;
      logMessage(
          2, "Particle Shader %s - Insufficient Memory for Volume Light Cache! Fog Light Cache disabled.\n",
          name);
    }
  }
  if (window) window->finish();
  return true;
}
