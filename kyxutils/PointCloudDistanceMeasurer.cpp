#include "kyxutils/PointCloudDistanceMeasurer.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "kyxutils/Log.h"

namespace KYXUtils {

using LmUtils::Vector;
using WorkList = KyxArray<uint64_t, int, 0, 1>;

// The two work lists of a build: `lists[current]` holds the cells changed in the last pass, the other one
// collects the cells changed in this pass. Reached by the jobs through userData.
struct PointCloudDistanceMeasurer::WorkLists {
  WorkList& now() { return lists[current]; }
  WorkList& next() { return lists[current ^ 1]; }

  WorkList lists[2];
  // Each job's own list of the cells it changed, kept across passes so that it grows only a few times.
  KyxArray<WorkList, int, 0, 0> local;
  int current = 0;
  // The list that jobs append to in the running pass.
  WorkList* target = nullptr;
  // Set by a job whose list could not grow or whose turn was cut short by an abort.
  std::atomic<bool> failed{false};
};

namespace {

inline float distanceSq(float x, float y, float z, const Vector& p) {
  const float dx = x - p.x, dy = y - p.y, dz = z - p.z;
  return dx * dx + dy * dy + dz * dz;
}

// The lattice cell of a coordinate, clamped to 0 .. n - 1 (a value that is not a number goes to 0).
inline int32_t clampedCell(float v, int32_t n) {
  const float f = std::floor(v);
  if (!(f >= 1.0f)) return 0;
  if (f >= float(n - 1)) return n - 1;
  return int32_t(f);
}

}  // namespace

PointCloudDistanceMeasurer::PointCloudDistanceMeasurer() = default;

PointCloudDistanceMeasurer::~PointCloudDistanceMeasurer() = default;

const char* PointCloudDistanceMeasurer::getName() {
  return "PointCloudDistanceMeasurer";
}

void PointCloudDistanceMeasurer::setResolution(const int32_t size[3]) {
  uint64_t total = 1;
  bool tooLarge = false;
  for (int axis = 0; axis < 3; ++axis) {
    gridSize[axis] = size[axis] > 0 ? size[axis] : 0;
    tooLarge = __builtin_mul_overflow(total, uint64_t(gridSize[axis]), &total) || tooLarge;
  }
  cells.freeMem();
  if (tooLarge || total == 0 || total > SIZE_MAX / sizeof(LmUtils::InterlockedCounter)) return;
  if (!cells.setSize(total, nullptr, true)) return;
  memset(static_cast<void*>(cells.data), 0xFF, size_t(total) * sizeof(LmUtils::InterlockedCounter));
}

int64_t PointCloudDistanceMeasurer::claimCell(const int32_t cell[3], int point) {
  const int32_t x = cell[0], y = cell[1], z = cell[2];
  if (x < 0 || y < 0 || z < 0 || x >= gridSize[0] || y >= gridSize[1] || z >= gridSize[2]) return -1;
  const int64_t c = x + int64_t(gridSize[0]) * (y + int64_t(gridSize[1]) * z);
  LmUtils::InterlockedCounter& slot = cells[uint64_t(c)];
  const float fx = float(x), fy = float(y), fz = float(z);
  const float offered = distanceSq(fx, fy, fz, points[point]);
  // A cell only ever changes to a strictly nearer point, so a holder seen at least as near now stays at least
  // as near: most offers are turned down by this read, without taking the cell.
  const LONG seen = slot.get();
  if (seen == point || (seen >= 0 && !(offered < distanceSq(fx, fy, fz, points[seen])))) return -1;
  LONG old;
  while ((old = slot.exchange(kBusy)) == kBusy) YieldProcessor();
  if (old == kNoPoint) {
    slot.set(point);
    return c;
  }
  if (old == point) {
    slot.set(old);
    return -1;
  }
  if (offered < distanceSq(fx, fy, fz, points[old])) {
    slot.set(point);
    return c;
  }
  slot.set(old);
  return -1;
}

// The job's own list, emptied.
static WorkList& jobList(void* userData, Job* job) {
  WorkList& local = static_cast<PointCloudDistanceMeasurer::WorkLists*>(userData)->local[job->index];
  local.setSize(0);
  // Doubling, for lists that grow from nothing to a share of the lattice in one pass.
  local.divisor = 1;
  return local;
}

void PointCloudDistanceMeasurer::publish(Job* job, const WorkList& local) {
  WorkLists& lists = *static_cast<WorkLists*>(userData);
  if (job->waitTurn()) {
    lists.failed.store(true);
    return;
  }
  WorkList& target = *lists.target;
  const int start = target.count;
  if (local.count > 0) {
    if (local.count > INT32_MAX - start || !target.setSize(start + local.count)) {
      lists.failed.store(true);
    } else {
      memcpy(target.data + start, local.data, size_t(local.count) * sizeof(uint64_t));
    }
  }
  job->passTurn();
}

void PointCloudDistanceMeasurer::seedJob(Job* job) {
  WorkLists& lists = *static_cast<WorkLists*>(userData);
  WorkList& local = jobList(userData, job);
  for (int64_t i = job->begin; i < job->end; ++i) {
    const Vector& p = points[int(i)];
    const float fx = std::floor(p.x), fy = std::floor(p.y), fz = std::floor(p.z);
    // Compared as floats, so that coordinates far outside (or not numbers) never reach an integer.
    if (!(fx >= 0.0f && fy >= 0.0f && fz >= 0.0f && fx < float(gridSize[0]) && fy < float(gridSize[1]) &&
          fz < float(gridSize[2]))) {
      continue;
    }
    const int32_t x = int32_t(fx), y = int32_t(fy), z = int32_t(fz);
    int32_t cell[3];
    for (cell[0] = x - 1; cell[0] <= x + 1; ++cell[0]) {
      for (cell[1] = y - 1; cell[1] <= y + 1; ++cell[1]) {
        for (cell[2] = z - 1; cell[2] <= z + 1; ++cell[2]) {
          const int64_t c = claimCell(cell, int(i));
          if (c >= 0 && !local.append(uint64_t(c))) lists.failed.store(true);
        }
      }
    }
  }
  publish(job, local);
}

void PointCloudDistanceMeasurer::propagateJob(Job* job) {
  WorkLists& lists = *static_cast<WorkLists*>(userData);
  const WorkList& current = lists.now();
  const uint64_t nx = uint64_t(gridSize[0]), ny = uint64_t(gridSize[1]);
  const bool oneSided = normals.count > 0;
  WorkList& local = jobList(userData, job);
  for (int64_t i = job->begin; i < job->end; ++i) {
    const uint64_t c = current[int(i)];
    const int32_t x = int32_t(c % nx);
    const int32_t y = int32_t((c / nx) % ny);
    const int32_t z = int32_t(c / nx / ny);
    const int q = cellPoints[uint64_t(i)];
    if (q < 0) continue;
    const Vector& p = points[q];
    Vector n = {0.0f, 0.0f, 0.0f};
    bool side = false;
    if (oneSided) {
      n = normals[q];
      side = (float(x) - p.x) * n.x + (float(y) - p.y) * n.y + (float(z) - p.z) * n.z > 0.0f;
    }
    int32_t cell[3];
    for (int dx = -1; dx <= 1; ++dx) {
      cell[0] = x + dx;
      if (cell[0] < 0 || cell[0] >= gridSize[0]) continue;
      for (int dy = -1; dy <= 1; ++dy) {
        cell[1] = y + dy;
        if (cell[1] < 0 || cell[1] >= gridSize[1]) continue;
        for (int dz = -1; dz <= 1; ++dz) {
          cell[2] = z + dz;
          if (cell[2] < 0 || cell[2] >= gridSize[2] || (dx == 0 && dy == 0 && dz == 0)) continue;
          if (oneSided) {
            const bool neighbourSide =
                (float(cell[0]) - p.x) * n.x + (float(cell[1]) - p.y) * n.y + (float(cell[2]) - p.z) * n.z >
                0.0f;
            if (neighbourSide != side) continue;
          }
          const int64_t claimed = claimCell(cell, q);
          if (claimed >= 0 && !local.append(uint64_t(claimed))) lists.failed.store(true);
        }
      }
    }
  }
  publish(job, local);
}

bool PointCloudDistanceMeasurer::build() {
  WorkLists lists;
  auto fail = [&] {
    cells.freeMem();
    cellPoints.freeMem();
    userData = nullptr;
    return false;
  };
  if (points.count <= 0) return fail();
  if (normals.count > 0 && normals.count != points.count) {
    logMessage(2, "PointCloudDistanceMeasurer: %d normals for %d points.\n", normals.count, points.count);
    return fail();
  }
  const uint64_t total = uint64_t(gridSize[0]) * uint64_t(gridSize[1]) * uint64_t(gridSize[2]);
  if (total == 0 || cells.count != total) return fail();
  memset(static_cast<void*>(cells.data), 0xFF, size_t(total) * sizeof(LmUtils::InterlockedCounter));
  if (!lists.lists[0].reserve(int(kWorkListRoom), true) || !lists.lists[1].reserve(int(kWorkListRoom), true))
    return fail();
  userData = &lists;

  createJobs(nullptr, -1, nullptr, nullptr);
  if (!lists.local.setSize(jobSet->count)) return fail();
  distributeRange(points.count);
  lists.target = &lists.now();
  runMTJobProc(this, &PointCloudDistanceMeasurer::seedJob, nullptr);
  if (lists.failed.load() || lists.now().count == 0) return fail();

  // One bit per cell marks the cells already listed in this pass: a cell changed several times in the last
  // pass is grown from once (the repeats would offer the same point to the same neighbours again).
  KyxArray<uint64_t, uint64_t, 1, 1> listed;
  const bool skipRepeats = listed.setSize((total + 63) / 64);
  while (lists.now().count > 0) {
    WorkList& current = lists.now();
    if (!cellPoints.setSize(uint64_t(current.count))) return fail();
    for (int i = 0; i < current.count; ++i) {
      const uint64_t c = current[i];
      if (skipRepeats) {
        uint64_t& word = listed[c >> 6];
        const uint64_t bit = uint64_t(1) << (c & 63);
        if ((word & bit) != 0) {
          cellPoints[uint64_t(i)] = kNoPoint;
          continue;
        }
        word |= bit;
      }
      cellPoints[uint64_t(i)] = cells[c].value;
    }
    if (skipRepeats) {
      for (int i = 0; i < current.count; ++i) listed[current[i] >> 6] = 0;
    }
    lists.next().setSize(0);
    lists.target = &lists.next();
    distributeRange(current.count);
    runMTJobProc(this, &PointCloudDistanceMeasurer::propagateJob, nullptr);
    if (lists.failed.load()) return fail();
    lists.current ^= 1;
  }
  cellPoints.freeMem();
  userData = nullptr;
  return true;
}

int PointCloudDistanceMeasurer::findNearest(const Vector& p, float* distSq) const {
  if (cells.count == 0) {
    if (distSq != nullptr) *distSq = FLT_MAX;
    return -1;
  }
  const int32_t x = clampedCell(p.x, gridSize[0]);
  const int32_t y = clampedCell(p.y, gridSize[1]);
  const int32_t z = clampedCell(p.z, gridSize[2]);
  static constexpr int32_t kCorner[8][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0},
                                            {0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}};
  int best = -1;
  float bestSq = FLT_MAX;
  for (const int32_t* offset : kCorner) {
    const int32_t cx = x + offset[0], cy = y + offset[1], cz = z + offset[2];
    if (cx >= gridSize[0] || cy >= gridSize[1] || cz >= gridSize[2]) continue;
    const uint64_t c =
        uint64_t(cx) + uint64_t(gridSize[0]) * (uint64_t(cy) + uint64_t(gridSize[1]) * uint64_t(cz));
    const LONG index = cells[c].value;
    // Cells that one-sided growth never reached hold no point.
    if (index < 0 || index >= points.count) continue;
    const Vector& q = points[index];
    const float d = (q.x - p.x) * (q.x - p.x) + (q.y - p.y) * (q.y - p.y) + (q.z - p.z) * (q.z - p.z);
    if (best < 0 || d < bestSq) {
      best = index;
      bestSq = d;
    }
  }
  if (distSq != nullptr) *distSq = bestSq;
  return best;
}

}  // namespace KYXUtils
