// Liquid-particle guidance of the smoothing: the particles are sorted into per-cell lists once per
// smoothing, and in the middle of the passes every vertex moves along its normal toward the surface that the
// nearby particles describe. A particle counts with the weight 9 - d^2 (d its distance to the vertex), damped
// by how far it lies off the tangent plane of the nearest vertex of the vertex's ring.
#include <algorithm>
#include <climits>
#include <cmath>

#include "kyxutils/KyxString.h"
#include "kyxutils/Log.h"
#include "sim/core/frame/KestrixFrameData.h"
#include "sim/mesher/MesherJobArgs.h"

using KYXUtils::Job;
using KYXUtils::KyxArray;
using LmUtils::Vector;
namespace VectorOps = KYXUtils::VectorOps;
using MesherJobs::SmoothingArgs;

namespace {

// floor(x) as a cell coordinate, tested in float first: positions that are not numbers or lie beyond the
// integers name no cell.
inline bool cellOf(float x, int32_t& out) {
  // floor and not a plain cast, which would cut -0.5 to 0 and count a position outside the grid in
  // its border cell.
  const float f = std::floor(x);
  // Comparisons with NaN are false, so the negated range test rejects it; the limit of 1e9 still
  // fits an int32_t.
  if (!(f >= -1e9f && f <= 1e9f)) return false;
  out = int32_t(f);
  return true;
}

}  // namespace

// Prepares empty lists for insertParticlesJob: a cell head holds the index of its first particle,
// nextParticle links to the following one, and -1 ends a list. On failure all three arrays are
// freed, so no half-built index remains.
bool Mesher::buildParticleCells(ParticleCellIndex& index, const int32_t* gridSize, int particleCount,
                                bool withCounts) {
  for (int i = 0; i < 3; ++i) index.size[i] = std::max(gridSize[i], 0);
  const int64_t cells = int64_t(index.size[0]) * index.size[1] * index.size[2];
  LmUtils::InterlockedCounter empty;
  empty.value = -1;
  const int32_t none = -1, zero = 0;
  index.cellHeads.setSize(0);
  index.nextParticle.setSize(0);
  // Left empty unless withCounts is set; insertParticlesJob takes an empty array as the sign not
  // to count.
  index.cellCounts.setSize(0);
  if (!index.cellHeads.setSize(cells, &empty, true) ||
      !index.nextParticle.setSize(std::max(particleCount, 0), &none, true) ||
      (withCounts && !index.cellCounts.setSize(cells, &zero, true))) {
    KYXUtils::logMessage(2, "Out of memory for the liquid particle cells!\n");
    index.cellHeads.freeMem();
    index.nextParticle.freeMem();
    index.cellCounts.freeMem();
    return false;
  }
  return true;
}

// Threads insert disjoint particle ranges into shared lists, with each cell head doubling as a
// lock: -2 means taken, -1 empty, and other values are particle indices. The order within a cell
// depends on thread timing, so sums over a list may differ in their last bits between runs.
void Mesher::insertParticlesJob(Job* job) {
  ParticleCellIndex& index = cellIndex;
  const float* positions = liquidParticles->positions;
  const int32_t* size = index.size;
  for (int64_t i = job->begin; i < job->end; ++i) {
    const float* p = positions + 3 * i;
    int32_t c[3];
    if (!cellOf(p[0], c[0]) || !cellOf(p[1], c[1]) || !cellOf(p[2], c[2])) continue;
    // Particles outside the grid join no list and therefore have no influence later.
    if (c[0] < 0 || c[1] < 0 || c[2] < 0 || c[0] >= size[0] || c[1] >= size[1] || c[2] >= size[2]) continue;
    // The x index runs fastest: in a grid of 10 x 20 x 30 cells, cell (1, 2, 3) has index 1 + 10 *
    // (2 + 20 * 3) = 621.
    const int64_t cell = c[0] + int64_t(size[0]) * (c[1] + int64_t(size[1]) * c[2]);
    LmUtils::InterlockedCounter& head = index.cellHeads[cell];
    LONG first;
    // Swapping in -2 returns the old head and takes the lock in one step; getting -2 back means
    // another thread holds the cell, so the swap is tried again.
    while ((first = head.exchange(-2)) == -2) {
    }
    // The link is written before the head is released. If particle 12 enters a cell headed by 7,
    // nextParticle[12] becomes 7 and the head 12, giving the list 12, 7, -1. The count is raised
    // under the same lock.
    index.nextParticle[int(i)] = int32_t(first);
    if (index.cellCounts.count > 0) ++index.cellCounts[cell];
    head.exchange(LONG(i));
  }
}

// Works in three phases with a barrier between them: normals, new positions, write-back. The
// particle lists must be complete before it starts, as they are read here without locking.
void Mesher::liquidAttractionJob(Job* job) {
  using VectorOps::dot;
  using VectorOps::sub;
  const SmoothingArgs& args = *static_cast<SmoothingArgs*>(buildArgs);
  KyxModifiableMesh& mesh = *args.mesh;
  const MesherParams& params = *args.params;
  const int32_t* indices = args.indices->data;
  const int64_t listed = args.indices->count;

  for (int64_t k = job->begin; k < job->end; ++k) {
    KyxModifiableMesh::Vertex& vertex = mesh.vertices[indices[k]];
    float n[3] = {0, 0, 0};
    for (int i = 0; i < vertex.triCount; ++i) {
      const KyxModifiableMesh::Triangle& tri = mesh.triangles[vertex.tris[i]];
      const float* a = mesh.vertices[tri.v[0]].pos;
      const float* b = mesh.vertices[tri.v[1]].pos;
      const float* c = mesh.vertices[tri.v[2]].pos;
      const float u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
      const float w[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
      // The cross product is as long as twice the triangle's area, so large triangles weigh more
      // in the normal. The products are formed in double to limit cancellation on small triangles.
      n[0] += float(double(u[1]) * w[2] - double(u[2]) * w[1]);
      n[1] += float(double(u[2]) * w[0] - double(u[0]) * w[2]);
      n[2] += float(double(u[0]) * w[1] - double(u[1]) * w[0]);
    }
    bool ok;
    MesherJobs::store(vertex.normal, MesherJobs::normalised({n[0], n[1], n[2]}, ok));
  }
  // The next phase reads normals of ring vertices that other jobs compute, so all of them must be
  // finished here.
  if (barrier()) return;

  const MesherCutter* cutter = args.cutter != nullptr && args.cutter->tree != nullptr ? args.cutter : nullptr;
  LmUtils::Transform gridToCutter;
  if (cutter != nullptr) {
    // Chains cutter to world, world to node and node to grid, then inverts the result, so that
    // particles can be tested in the cutter's own space.
    gridToCutter = mesherTransformProduct(mesherTransformProduct(cutter->cutterToWorld, cutter->worldToNode),
                                          cutter->nodeToGrid);
    gridToCutter.makeInverse();
  }
  const int jobs = MesherJobs::jobCount(*this);
  const int32_t* size = cellIndex.size;
  const float* positions = liquidParticles->positions;
  const float radius = liquidParticles->radius;

  KyxArray<int32_t, int> ring;
  ring.reserve(10000, true);
  // The ring's positions side by side, so that every particle scans them without visiting the vertex records.
  KyxArray<float, int> ringX, ringY, ringZ;
  ringX.reserve(10000, true);
  ringY.reserve(10000, true);
  ringZ.reserve(10000, true);
  // The new positions of this job's vertices, written after every job has computed its own.
  KyxArray<float, int64_t> moved;
  // The number of vertices this job visits when stepping by the job count from its own index. With
  // 10 vertices and 4 jobs, job 1 takes 1, 5 and 9, and (10 - 1 + 3) / 4 = 3.
  const int64_t mine = job->index < listed ? (listed - job->index + jobs - 1) / jobs : 0;
  const bool room = ring.capacity > 0 && ringX.capacity > 0 && ringY.capacity > 0 && ringZ.capacity > 0 &&
                    moved.setSize(3 * mine, nullptr, true);

  int64_t slot = 0;
  for (int64_t k = job->index; room && k < listed; k += jobs, ++slot) {
    const int v = indices[k];
    const Vector x = MesherJobs::position(mesh, v);
    const Vector nv = MesherJobs::normalOf(mesh, v);
    // Stored up front, so each early continue below leaves the vertex where it was.
    MesherJobs::store(moved.data + 3 * slot, x);
    int32_t c[3];
    if (!cellOf(x.x, c[0]) || !cellOf(x.y, c[1]) || !cellOf(x.z, c[2])) continue;
    mesh.collectVertexRing(v, 9.0f, ring);
    ringX.setSize(ring.count);
    ringY.setSize(ring.count);
    ringZ.setSize(ring.count);
    for (int r = 0; r < ring.count; ++r) {
      const float* p = mesh.vertices[ring[r]].pos;
      ringX[r] = p[0];
      ringY[r] = p[1];
      ringZ[r] = p[2];
    }
    int32_t lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
      // The weight reaches zero at distance 3, so three cells each way suffice: from x = 5.9 in
      // cell 5 the reach is 2.9 to 8.9, cells 2 to 8. For a vertex far outside the grid the
      // clamped range is empty.
      lo[a] = std::max(c[a] - 3, 0);
      hi[a] = std::min(c[a] + 3, size[a] - 1);
    }
    float weightSum = 0.0f, offsetSum = 0.0f;
    for (int32_t z = lo[2]; z <= hi[2]; ++z)
      for (int32_t y = lo[1]; y <= hi[1]; ++y)
        for (int32_t cx = lo[0]; cx <= hi[0]; ++cx) {
          const int64_t cell = cx + int64_t(size[0]) * (y + int64_t(size[1]) * z);
          for (int32_t p = cellIndex.cellHeads[cell].value; p >= 0; p = cellIndex.nextParticle[p]) {
            const Vector xp = {positions[3 * int64_t(p)], positions[3 * int64_t(p) + 1],
                               positions[3 * int64_t(p) + 2]};
            // Without invert only particles inside the cutter count, with invert only those
            // outside.
            if (cutter != nullptr && cutter->tree->isPointInside(VectorOps::transformPoint(gridToCutter, xp),
                                                                 0.0f) == (cutter->invert != 0))
              continue;
            const Vector d = sub(xp, x);
            const float m = 9.0f - dot(d, d);
            if (m < 0.0f) continue;
            int nearest = -1;
            // Squared, so a ring vertex must lie within about 3.16 cells of the particle; without
            // one the particle is ignored.
            float best = 10.0f;
            for (int r = ring.count - 1; r >= 0; --r) {
              const float ex = ringX[r] - xp.x, ey = ringY[r] - xp.y, ez = ringZ[r] - xp.z;
              const float d2 = ex * ex + ey * ey + ez * ez;
              if (d2 < best) {
                best = d2;
                nearest = ring[r];
              }
            }
            if (nearest < 0) continue;
            // The particle's distance from the tangent plane of that nearest vertex. The fourth
            // power damps outliers strongly: with m = 8, a distance of 1 gives the weight 4 and a
            // distance of 2 only 8 / 17, about 0.47.
            const float w =
                dot(sub(MesherJobs::position(mesh, nearest), xp), MesherJobs::normalOf(mesh, nearest));
            const float w2 = w * w;
            const float weight = m / (w2 * w2 + 1.0f);
            weightSum += weight;
            offsetSum += dot(d, nv) * weight;
          }
        }
    // Guards the division below; the negated form also skips a sum that is NaN.
    if (!(weightSum > 0.001f)) continue;
    float t = 1.0f;
    if (params.oceanMode) {
      auto ramp = [](float s) { return std::min(1.0f, std::max(0.0f, s / 12.0f)); };
      // Fades the pull to nothing over the outer 12 cells in x and y. A vertex 3 cells from one
      // border and 6 from another keeps 0.25 * 0.5 = 0.125 of its offset.
      t = ramp(x.x) * ramp(x.y) * ramp(float(size[0]) - x.x) * ramp(float(size[1]) - x.y);
    }
    // The weighted mean height of the particle centres along the normal, plus one radius to reach
    // their outer side: a mean of 0.4 and a radius of 0.5 move the vertex by 0.9 where t is 1.
    const float offset = (offsetSum / weightSum + radius) * t;
    MesherJobs::store(moved.data + 3 * slot, VectorOps::add(x, VectorOps::scale(nv, offset)));
  }
  // The barrier is called first on purpose: a job without memory skips its work but must still
  // arrive, since the others wait for it. Positions change only after it, so all offsets come from
  // the old shape.
  if (barrier() || !room) return;
  slot = 0;
  for (int64_t k = job->index; k < listed; k += jobs, ++slot) {
    float* p = mesh.vertices[indices[k]].pos;
    p[0] = moved[3 * slot];
    p[1] = moved[3 * slot + 1];
    p[2] = moved[3 * slot + 2];
  }
}
