/*
 * Raises the particle count by a factor, placing new particles among the nearest neighbours of
 * existing ones. multiplyCount builds a tree over the positions and runs multCountMT on all jobs,
 * which share one MultiplyJob. Each job first collects its new particles in arrays of its own
 * while the shared ones are merely read. Then the jobs reserve consecutive blocks in turn, job 0
 * enlarges the shared arrays, and all copy their blocks in parallel. Barriers separate these
 * steps, and their order must be kept.
 */
#include <cmath>
#include <cstring>

#include "kyxutils/Log.h"
#include "shading/ParticleShader.h"

using KYXUtils::Job;
using KYXUtils::KyxArray;
using KYXUtils::KyxKDTree;
using KYXUtils::logMessage;
using LmUtils::Vector;

namespace {

// The gathered positions as points.
class ParticleTree : public KyxKDTree {
 public:
  // Holds the raw data pointer, so the tree must not be queried once the positions array has
  // grown.
  explicit ParticleTree(const Vector* p) : positions(p) {}
  void getObjectBox(int index, LmUtils::Box& out) override { out.pmin = out.pmax = positions[index]; }
  Vector getObjectCenter(int index) override { return positions[index]; }
  float getDistanceSq(int index, const Vector& q) override {
    const Vector& p = positions[index];
    const float dx = p.x - q.x, dy = p.y - q.y, dz = p.z - q.z;
    return dx * dx + dy * dy + dz * dz;
  }
  const Vector* positions;
};

}  // namespace

// Lives on the stack of multiplyCount; multiplyJob points to it just for the duration of the run.
struct ParticleShaderCommon::MultiplyJob {
  float m = 1.0f;
  KyxArray<Vector, int64_t>* positions = nullptr;
  KyxArray<Vector, int64_t>* velocities = nullptr;
  KyxArray<float, int64_t>* sizes = nullptr;
  KyxArray<int64_t, int64_t>* ids = nullptr;
  KyxKDTree* tree = nullptr;
  // The next free index in the output arrays, advanced by one job at a time.
  int64_t running = 0;
};

// Returns the new count, or 0 with the stop flag set on failure. Velocities and sizes may be empty
// and then stay so; ids gets no entries for the added particles.
int64_t ParticleShaderCommon::multiplyCount(float m, KyxArray<Vector, int64_t>& positions,
                                            KyxArray<Vector, int64_t>& vels, KyxArray<float, int64_t>& sizes,
                                            KyxArray<int64_t, int64_t>& ids, LmUtils::ProgressCallback* callback,
                                            int threads) {
  // The tree is built with an int count.
  if (positions.count > int64_t(0x7FFFFFFF)) {
    logMessage(2, "ParticleShaderCommon::multiplyCount out of memory\n");
    stopFlag.store(1);
    return 0;
  }
  ParticleTree tree(positions.data);
  if (!tree.build(int(positions.count), false, true, true)) {
    stopFlag.store(1);
    logMessage(2, "ParticleShaderCommon::multiplyCount out of memory\n");
    return 0;
  }
  MultiplyJob job;
  job.m = m;
  job.positions = &positions;
  job.velocities = &vels;
  job.sizes = &sizes;
  job.ids = &ids;
  job.tree = &tree;
  createJobs(nullptr, threads, nullptr, nullptr);
  distributeRange(positions.count);
  multiplyJob = &job;
  runMTJobProc(this, &ParticleShaderCommon::multCountMT, callback);
  multiplyJob = nullptr;
  // After a stop the arrays may be enlarged but not filled, so the positions are dropped.
  if (stopFlag.load() != 0) {
    positions.freeMem();
    return 0;
  }
  logMessage(0, "Particles after Count Multiplier: %lld\n", static_cast<long long>(positions.count));
  return positions.count;
}

void ParticleShaderCommon::multCountMT(Job* job) {
  if (barrier()) return;
  MultiplyJob& P = *multiplyJob;
  const KyxArray<Vector, int64_t>& pos = *P.positions;
  const KyxArray<Vector, int64_t>& vel = *P.velocities;
  const KyxArray<float, int64_t>& siz = *P.sizes;
  // A velocity or size array that is not empty must cover every particle, as it is indexed by
  // neighbour.
  const bool withVel = vel.count > 0;
  const bool withSize = siz.count > 0;
  // m = 2.3 gives whole = 1 and fraction = 0.3: each source gets one copy and about 30 % get a
  // second. For m below 1 the number of copies is at most 0, so nothing is added or removed.
  const double a = double(P.m) - 1.0;
  const int64_t whole = int64_t(std::floor(a));
  const double fraction = a - double(whole);

  KyxArray<Vector, int64_t> newPos, newVel;
  KyxArray<float, int64_t> newSize;
  const int64_t expected = int64_t(double(job->length) * a) + 100;
  bool ok = newPos.reserve(int64_t(expected)) && (!withVel || newVel.reserve(int64_t(expected))) &&
            (!withSize || newSize.reserve(int64_t(expected)));
  const int nbrs = cntmulIncNbrs > 0 ? cntmulIncNbrs : 1;
  KyxArray<KyxKDTree::PT> found;
  ok = ok && found.setSize(nbrs);

  for (int64_t d = job->begin; ok && d < job->end; ++d) {
    progress.fetch_add(1);
    if ((d & 4095) == 0 && isAborted()) break;
    const int f = P.tree->findNearest(pos[d], found.data, nbrs, 1e17f, nullptr);
    // The source is itself a point of the tree, so a single result means that it has no neighbour
    // to work with.
    if (f <= 1) continue;
    // Seeding from the particle id makes the random sequence independent of which job handles the
    // particle.
    const int64_t g = d < P.ids->count ? (*P.ids)[d] : d;
    uint32_t h = particleHash(uint32_t(g));
    const int64_t k = whole + (fraction > particleRandom(h) ? 1 : 0);
    for (int64_t n = 0; n < k && ok; ++n) {
      Vector p = {0.0f, 0.0f, 0.0f};
      Vector v = withVel ? vel[d] : Vector{0.0f, 0.0f, 0.0f};
      float s = withSize ? siz[d] : 0.0f;
      if (cntmulIncMeth == 1) {
        // Method 1 places the copy anywhere in the ball around the source that reaches to the
        // farthest neighbour found.
        float o = 0.0f;
        for (int j = 0; j < f; ++j) o = std::fmax(o, found[j].distSq);
        const float t = std::sqrt(o);
        float x, y, z;
        // Draws points in the cube until one falls into the unit ball, which keeps the
        // distribution even. h advances by three steps per try, one for each coordinate.
        do {
          x = 2.0f * float(particleRandom(particleLcg(h))) - 1.0f;
          y = 2.0f * float(particleRandom(particleLcg(particleLcg(h)))) - 1.0f;
          h = particleLcg(particleLcg(particleLcg(h)));
          z = 2.0f * float(particleRandom(h)) - 1.0f;
        } while (x * x + y * y + z * z > 1.0f);
        const Vector& src = pos[d];
        p = {src.x + t * x, src.y + t * y, src.z + t * z};
        float S = 0.0f;
        Vector vs = {0.0f, 0.0f, 0.0f};
        float ss = 0.0f;
        for (int j = 0; j < f; ++j) {
          // The weight falls from o at the source to 0 at the farthest neighbour. Squared
          // distances 0, 1, 4 with sizes 1, 2, 5 give (4 * 1 + 3 * 2) / 7 = 1.43.
          const float w = o - found[j].distSq;
          const int64_t i = found[j].index;
          S += w;
          if (withVel) {
            vs.x += w * vel[i].x;
            vs.y += w * vel[i].y;
            vs.z += w * vel[i].z;
          }
          if (withSize) ss += w * siz[i];
        }
        // Neighbours that all coincide with the source weigh nothing: the copies take the source's values.
        if (S > 0.0f) {
          if (withVel) v = {vs.x / S, vs.y / S, vs.z / S};
          if (withSize) s = ss / S;
        }
      } else {
        // Otherwise the copy is a random weighted mean of the points found, so it lies between
        // them. Velocity and size are not mixed but taken from one of them picked at random.
        float S = 0.0f;
        for (int j = 0; j < f; ++j) {
          h = particleLcg(h);
          const float w = float(particleRandom(h));
          const Vector& q = pos[found[j].index];
          p.x += w * q.x;
          p.y += w * q.y;
          p.z += w * q.z;
          S += w;
        }
        if (S > 0.0f) {
          p = {p.x / S, p.y / S, p.z / S};
        } else {
          p = pos[d];
        }
        h = particleLcg(h);
        const int64_t i = found[int((h >> 16) % uint32_t(f))].index;
        if (withVel) v = vel[i];
        if (withSize) s = siz[i];
      }
      ok = newPos.append(p) && (!withVel || newVel.append(v)) && (!withSize || newSize.append(s));
    }
  }
  // A job that ran out of memory still goes on to the barrier, where the others are expected.
  if (!ok) {
    stopFlag.store(1);
    if (job->index == 0) logMessage(2, "ParticleShaderCommon::multCountMT out of memory during add\n");
  }

  if (barrier()) return;
  // Set between two barriers, so that no job reads the start value before it is written.
  if (job->index == 0) P.running = P.positions->count;
  if (barrier()) return;
  if (job->waitTurn()) return;
  // With 1000 particles and jobs adding 300 and 250 in this order, the offsets are 1000 and 1300
  // and the total is 1550.
  const int64_t offset = P.running;
  P.running += newPos.count;
  job->passTurn();
  // Job 0 may enlarge the arrays only after the last turn, when running holds the final total.
  if (barrier()) return;
  if (job->index == 0) {
    const bool grown = P.positions->setSize(P.running, nullptr, true) &&
                       (!withVel || P.velocities->setSize(P.running, nullptr, true)) &&
                       (!withSize || P.sizes->setSize(P.running, nullptr, true));
    if (!grown) {
      stopFlag.store(1);
      logMessage(2, "ParticleShaderCommon::multCountMT out of memory during gather\n");
    }
  }
  if (barrier()) return;
  // The data pointer is read after the barrier because growing may have moved the array. The
  // blocks do not overlap, so no lock is needed.
  if (newPos.count > 0) memcpy(P.positions->data + offset, newPos.data, sizeof(Vector) * size_t(newPos.count));
  if (withVel && newVel.count > 0)
    memcpy(P.velocities->data + offset, newVel.data, sizeof(Vector) * size_t(newVel.count));
  if (withSize && newSize.count > 0)
    memcpy(P.sizes->data + offset, newSize.data, sizeof(float) * size_t(newSize.count));
}
