// The additional lights of a fire: the shader's grid reduced by about 8 cells per axis, every coarse cell
// brighter than the threshold one point light, sorted brightest first and cut to the asked count.
#include "shading/FireLights.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "kyxutils/Log.h"
#include "lmutils/base/ProgressCallback.h"
#include "shading/Transform12.h"
#include "shading/VolumeShader.h"

using KYXUtils::logMessage;

// Each job appends only to the list of its own index, so no lock is needed. The stride must equal
// the number of lists: with 4 jobs, job 1 takes cells 1, 5, 9 and so on.
void MTGatherLights::doParallelJob(KYXUtils::Job* job) {
  const int jobs = jobSet && jobSet->count > 0 ? jobSet->count : 1;
  KYXUtils::KyxArray<FireLightProps>& list = (*lists)[job->index];
  const int64_t total = int64_t(coarseSize[0]) * coarseSize[1] * coarseSize[2];
  int64_t counter = 0;
  for (int64_t i = job->index; i < total; i += jobs, ++counter) {
    if (counter % 4096 == 0 && counter > 0 && isAborted()) return;
    const LmUtils::Color& c = coarse[i];
    if (threshold < c.r + c.g + c.b) {
      // x runs fastest in the cell index: in a 4 x 3 x 2 coarse grid, cell 17 is (1, 1, 1), and a
      // factor of 8 places it at (8, 8, 8) in fine cells before the transform.
      const float p[3] = {float(i % coarseSize[0]) * factor,
                          float((i / coarseSize[0]) % coarseSize[1]) * factor,
                          float(i / (int64_t(coarseSize[0]) * coarseSize[1])) * factor};
      FireLightProps light;
      light.colour[0] = c.r * factor;
      light.colour[1] = c.g * factor;
      light.colour[2] = c.b * factor;
      Transform12::point(transform, p, light.position);
      light.radius = radius;
      // A list that cannot grow keeps what it has.
      list.append(light);
    }
    // Job 0 strides over the whole range, so its cell index alone approximates the overall
    // progress. The cap matches the one on the total set by the caller.
    if (job->index == 0) progress.exchange(int32_t(std::min<int64_t>(i, INT32_MAX)));
  }
}

// A true result means the work was stopped; false covers success, an unset grid box and failed
// allocations alike. Only `built` tells that `out` was filled by this call.
bool VolumeShader::buildAdditionalLights(int maxCount, KYXUtils::KyxArray<FireLightProps>& out, int threads,
                                         bool* built) {
  if (built) *built = false;
  if (!(flags & kGridBoxSet)) return false;
  float T[12], cutTm[12];
  getInverseTransformAtTime(0.0f, T);
  // The cutter's transform serves the downsampling alone; light positions and radii use T.
  if (cutGeometry)
    Transform12::multiply(T, cutInverseTmA, cutTm);
  else
    memcpy(cutTm, T, sizeof cutTm);
  progressMessage("Calculating additional lights, pass 1");
  LmUtils::ProgressCallback* progress = progressBegin();
  // Width of a coarse cell in fine cells: a scale of 1 gives the cube root of 512, 8, and a scale
  // of 8 gives 16. At width 8, 100 fine cells become ceil(12.5) = 13 coarse ones.
  const float u = std::pow(settings.gridReductionScale * 512.0f, 0.33333334f);
  const int fine[3] = {gridExtent(0), gridExtent(1), gridExtent(2)};
  int coarse[3];
  int64_t cells = 1;
  for (int a = 0; a < 3; ++a) {
    const float m = std::ceil(float(fine[a]) / u);
    // The range test comes before the cast because converting an infinite or NaN quotient to int
    // is undefined.
    coarse[a] = m >= 0.0f && m < 2147483647.0f ? int(m) : 0;
    cells *= coarse[a];
  }
  KYXUtils::KyxArray<LmUtils::Color, int64_t> grid;
  const LmUtils::Color black = {0.0f, 0.0f, 0.0f};
  // Written as a negation so that NaN, which pow returns for a negative scale, is refused along
  // with 0.
  if (!(u > 0.0f) || !grid.setSize(cells, &black, true)) {
    // Last frame's lights must not stay on as if they were this frame's.
    out.setSize(0);
    logMessage(2, "VolumeShader::buildAdditionalLights: out of memory for the coarse grid\n");
    progressEnd();
    return false;
  }
  if (!downsampleGrid(0, grid.data, cutTm, coarse, fine, u, 512.0f * settings.gridReductionScale, 0.0f, 1.0f,
                      threads, progress))
    return true;

  progressMessage("Calculating additional lights, pass 2");
  progressBegin();
  KYXUtils::KyxArray<KYXUtils::KyxArray<FireLightProps>> lists;
  {
    MTGatherLights job;
    float axes = 0.0f;
    for (int r = 0; r < 3; ++r)
      axes += std::sqrt(T[3 * r] * T[3 * r] + T[3 * r + 1] * T[3 * r + 1] + T[3 * r + 2] * T[3 * r + 2]);
    // The radius follows both the node's scale and the coarse cell width: three unit axes and a
    // width of 8 give 3 * 0.21346667 * 8, about 5.12.
    job.radius = axes * 0.21346667f * u;
    job.factor = u;
    job.threshold = settings.selfIllumMapMinPower * 0.001953125f;
    memcpy(job.transform, T, sizeof job.transform);
    job.coarse = grid.data;
    for (int a = 0; a < 3; ++a) job.coarseSize[a] = coarse[a];
    job.createJobs(nullptr, threads, nullptr, nullptr);
    // The job count is read back after createJobs, with the same fallback to 1 as in
    // doParallelJob, so that every job index has a list.
    const int jobs = job.jobSet && job.jobSet->count > 0 ? job.jobSet->count : 1;
    if (!lists.setSize(jobs, nullptr, true)) {
      out.setSize(0);
      logMessage(2, "VolumeShader::buildAdditionalLights: out of memory for the light lists\n");
      progressEnd();
      return false;
    }
    job.lists = &lists;
    job.distributeRange(jobs);
    if (progress) progress->setTotal(int(std::min<int64_t>(cells, INT32_MAX)));
    job.run(0, progress);
  }
  // An abort seen here leaves `out` as it was, since nothing has been written to it yet.
  if (progress && progress->getAbort() != 0) return true;
  LightSort sorted;
  for (int32_t j = 0; j < lists.count; ++j)
    for (int32_t k = 0; k < lists[j].count; ++k) sorted.append(lists[j][k]);
  lists.freeMem();
  grid.freeMem();
  sorted.sort();
  int n = sorted.count;
  // The sort has put the brightest first, so the cut drops the dimmest; 0 means no limit.
  if (maxCount != 0) n = std::min(maxCount, n);
  if (out.setSize(n, nullptr, true)) {
    // The guard keeps memcpy from being handed the pointers of empty arrays.
    if (n > 0) memcpy(out.data, sorted.data, sizeof(FireLightProps) * size_t(n));
    if (built) *built = true;
  } else {
    out.setSize(0);
    logMessage(2, "VolumeShader::buildAdditionalLights: out of memory for the lights\n");
  }
  logMessage(0, "Additional lights created: %d\n", out.count);
  progressEnd();
  return progress && progress->getAbort() != 0;
}
