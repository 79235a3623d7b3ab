// The solver core's rigid-body list: registering, refreshing and removing bodies once per step, the bodies
// that cover a voxel, the boundary sides, and the per-voxel geometry lists that merge overlapping bodies.
#include <algorithm>
#include <atomic>
#include <thread>

#include "kyxutils/KyxParallel.h"
#include "kyxutils/VectorOps.h"
#include "sim/core/grid/BaseGrid3D.h"
#include "sim/core/bodies/CoreRigidBody.h"
#include "sim/core/solver/FluidCoreBase.h"
#include "sim/core/solver/FluidCoreOperator.h"
#include "sim/core/bodies/SceneRigidBody.h"
#include "sim/core/bodies/SceneRigidBodyJammedWalls.h"

namespace V = KYXUtils::VectorOps;

namespace {

// Scene-body flags read here beyond SceneRigidBody's named ones: a pending interaction refresh.
constexpr uint32_t kPendingInteraction = 0x10000;
// Interaction-word bits that make the body interact with the fluid this step.
constexpr int32_t kInteractionBits = 0x1 | 0x4;
// Grid voxel flags of a solid voxel.
constexpr uint32_t kGridSolidBits = 0x3ff;

// The list lock, taken only while simulation threads exist (a core without them runs single-threaded).
class BodyListGuard {
 public:
  explicit BodyListGuard(FluidCoreBase& core)
      : lock(core.synchronizer != nullptr ? &core.bodyListLock : nullptr) {
    if (lock == nullptr) return;
    while (lock->exchange(1, std::memory_order_acquire) != 0) std::this_thread::yield();
  }
  ~BodyListGuard() {
    if (lock != nullptr) lock->store(0, std::memory_order_release);
  }
  BodyListGuard(const BodyListGuard&) = delete;
  BodyListGuard& operator=(const BodyListGuard&) = delete;

 private:
  std::atomic<int32_t>* lock;
};

bool isSolidRecord(const VoxelGeomData* data) {
  return data != nullptr && data->body != nullptr && data->body->sceneBody != nullptr &&
         (data->body->sceneBody->flags & SceneRigidBody::kSolid);
}

// A head record that shares its faces: not a body's inside record, and owned by no body or a solid one.
bool sharesFaces(const VoxelGeomList* head) {
  if (head == nullptr || head->data == nullptr) return false;
  const VoxelGeomData* data = head->data;
  return data->state != VoxelGeomData::kInsideRecord && (data->body == nullptr || isSolidRecord(data));
}

// The index of voxel (x, y, z), inside the box, in the body's voxel bytes (x fastest).
uint64_t boxVoxelIndex(const CoreRigidBody::VoxelBox& box, int x, int y, int z) {
  return (uint64_t(z - box.minZ) * uint64_t(box.maxY - box.minY) + uint64_t(y - box.minY)) *
             uint64_t(box.maxX - box.minX) +
         uint64_t(x - box.minX);
}

}  // namespace

void FluidCoreBase::addRigidBody(SceneRigidBody* body, const LmUtils::Transform* current,
                                 const LmUtils::Transform* previous) {
  if (body == nullptr) return;
  BodyListGuard guard(*this);
  if (current != nullptr) {
    body->setTransforms(*current, previous != nullptr ? *previous : *current);
  }
  CoreRigidBody* created = createRigidBody();
  if (created == nullptr) return;
  // Everything about the body is new to this core, even when the scene kept the body from an earlier run
  // and reports no change since then: without this its first update would skip the voxelisation.
  body->interactionWord = -1;
  created->attach(body, this);
  if (!rigidBodies.append(created)) {
    delete created;
    return;
  }
  if (body == containerWalls) containerWalls->coreBody = created;
  flags |= kBodyListChanged;
  body->flags = (body->flags | SceneRigidBody::kRefreshed) & ~SceneRigidBody::kInteracts;
}

void FluidCoreBase::getOrAddRigidBody(SceneRigidBody* body) {
  if (body == nullptr) return;
  for (CoreRigidBody* core : rigidBodies) {
    SceneRigidBody* scene = core->sceneBody;
    if (scene == nullptr) continue;
    scene->refresh();
    if (scene != body || (scene->flags & SceneRigidBody::kDeleted)) continue;
    scene->flags = (scene->flags | SceneRigidBody::kRefreshed) & ~SceneRigidBody::kInteracts;
    if (scene->flags & kPendingInteraction) {
      scene->flags &= ~kPendingInteraction;
      scene->interactionWord |= 1;
    }
    if (scene->interactionWord != 0) core->attachState = 2;
    return;
  }
  // The scene body keeps the transforms it has; registering refreshes their inverses.
  addRigidBody(body, &body->currentTransform, &body->previousTransform);
}

void FluidCoreBase::markBodyDeleted(SceneRigidBody* body) {
  BodyListGuard guard(*this);
  for (CoreRigidBody* core : rigidBodies) {
    if (core->sceneBody == body && body != nullptr) {
      body->flags |= SceneRigidBody::kDeleted;
      return;
    }
  }
}

CoreRigidBody* FluidCoreBase::findCoreRigidBody(const SceneRigidBody* body) {
  for (CoreRigidBody* core : rigidBodies) {
    if (core->sceneBody == body) return core;
  }
  return nullptr;
}

namespace {

// Takes a core body out of the list (keeping the order of the rest) and deletes it; the walls never keep a
// pointer to a deleted body.
void dropBody(FluidCoreBase& core, int index) {
  CoreRigidBody* body = core.rigidBodies[index];
  if (core.containerWalls != nullptr && core.containerWalls->coreBody == body)
    core.containerWalls->coreBody = nullptr;
  delete body;
  for (int i = index + 1; i < core.rigidBodies.count; ++i) core.rigidBodies[i - 1] = core.rigidBodies[i];
  core.rigidBodies.setSize(core.rigidBodies.count - 1);
}

}  // namespace

void FluidCoreBase::removeDeletedBodies() {
  BodyListGuard guard(*this);
  for (int i = rigidBodies.count - 1; i >= 0; --i) {
    CoreRigidBody* body = rigidBodies[i];
    if (body->sceneBody == nullptr || !(body->sceneBody->flags & SceneRigidBody::kDeleted)) continue;
    flags |= kBodiesChanged;
    body->removeFromGrid();
    dropBody(*this, i);
  }
}

void FluidCoreBase::updateRigidBodies(KYXUtils::KyxString* messages) {
  auto update = [&](CoreRigidBody* body) {
    SceneRigidBody* scene = body->sceneBody;
    scene->flags &= ~SceneRigidBody::kRefreshed;
    if (body->attachState <= 0) return;
    --body->attachState;
    flags |= kBodiesChanged;
    if (scene->interactionWord & kInteractionBits) {
      scene->flags |= SceneRigidBody::kInteracts;
    } else {
      scene->flags &= ~SceneRigidBody::kInteracts;
    }
    KYXUtils::KyxString message;
    if (body->voxelize(scene, message) == 2 && messages != nullptr) {
      *messages += message;
      *messages += "\n";
    }
  };

  for (int i = rigidBodies.count - 1; i >= 0; --i) {
    CoreRigidBody* body = rigidBodies[i];
    SceneRigidBody* scene = body->sceneBody;
    if (scene == nullptr) continue;
    // The core's own body (the container walls) covers its outside.
    if (scene == containerWalls) {
      scene->flags |= SceneRigidBody::kInverted;
    } else {
      scene->flags &= ~SceneRigidBody::kInverted;
    }
    if (!(scene->flags & SceneRigidBody::kRefreshed)) {
      flags |= kBodiesChanged;
      body->removeFromGrid();
      if (!(scene->flags & SceneRigidBody::kKeep)) {
        scene->detach();
        dropBody(*this, i);
      }
    } else if (!(scene->flags & SceneRigidBody::kSecondPass)) {
      update(body);
    }
  }
  // Followers of a linked pair go after their leaders.
  for (int i = rigidBodies.count - 1; i >= 0; --i) {
    CoreRigidBody* body = rigidBodies[i];
    SceneRigidBody* scene = body->sceneBody;
    if (scene == nullptr) continue;
    const uint32_t both = SceneRigidBody::kSecondPass | SceneRigidBody::kRefreshed;
    if ((scene->flags & both) == both) update(body);
  }
  for (FluidCoreOperator* op : operators) {
    if (op != nullptr) op->onBodiesUpdated(this);
  }
  onRigidBodiesUpdated();
}

int FluidCoreBase::bodyStateAtVoxel(const Vec3i& voxel, KYXUtils::KyxArray<CoreRigidBody*>* covering,
                                    bool invertTest) {
  int result = 0;
  for (CoreRigidBody* body : rigidBodies) {
    const SceneRigidBody* scene = body->sceneBody;
    if (scene == nullptr || (scene->flags & SceneRigidBody::kKeep)) continue;
    const CoreRigidBody::VoxelBox& box = body->voxelBox;
    if (voxel.x < box.minX || voxel.x >= box.maxX || voxel.y < box.minY || voxel.y >= box.maxY ||
        voxel.z < box.minZ || voxel.z >= box.maxZ) {
      continue;
    }
    const uint64_t index = boxVoxelIndex(box, voxel.x, voxel.y, voxel.z);
    if (index >= body->voxelFlags.count) continue;
    const uint8_t byte = body->voxelFlags[index];
    const uint32_t sceneFlags = scene->flags;
    const bool inverted = (sceneFlags & SceneRigidBody::kInverted) != 0;
    const bool solid = (sceneFlags & SceneRigidBody::kSolid) != 0;
    const bool source = !solid && (sceneFlags & SceneRigidBody::kSource);
    if (source && !(byte & CoreRigidBody::kEmitting) && !(sceneFlags & SceneRigidBody::kCountsEverywhere))
      continue;
    bool covered;
    if (byte & CoreRigidBody::kSurface) {
      covered = !(inverted && invertTest);
    } else {
      covered = ((byte & CoreRigidBody::kInside) == CoreRigidBody::kInside) != inverted;
    }
    if (!covered) continue;
    if (covering != nullptr) covering->append(body);
    if (!solid && !source) continue;
    const int state =
        solid && !((sceneFlags & SceneRigidBody::kNonSolidHere) && (byte & CoreRigidBody::kEmitting)) ? 2 : 1;
    if (result == 0 || state > result) result = state;
  }
  return result;
}

void FluidCoreBase::setBoundaryState(int axis, int state) {
  if (axis < 0 || axis > 2) return;
  const uint32_t walls = params.wallMask;
  const uint32_t wraps = params.wrapMask;
  const int current =
      int((walls >> axis) & 1) + 2 * int((walls >> (axis + 3)) & 1) + 4 * int((wraps >> axis) & 1);
  if (current == state) return;
  for (int end = 0; end < 2; ++end) {
    const int side = axis + 3 * end;
    const bool want = (state >> end) & 1;
    const bool have = (params.wallMask >> side) & 1;
    if (want == have) continue;
    if (have) {
      setBoundarySide(side, 2);
      params.wallMask &= ~(1u << side);
    } else {
      setBoundarySide(side, 0);
      params.wallMask |= 1u << side;
    }
  }
  if (state & 4) {
    params.wrapMask |= 9u << axis;
  } else {
    params.wrapMask &= ~(9u << axis);
  }
  CoreRigidBody* wallsBody = containerWalls != nullptr ? containerWalls->coreBody : nullptr;
  if (wallsBody != nullptr && wallsBody->sceneBody != nullptr) {
    wallsBody->attachState = 1;
    wallsBody->sceneBody->interactionWord = 4;
  }
}

void FluidCoreBase::buildVoxelGeomLists(KYXUtils::Job* job) {
  if (job == nullptr || grid == nullptr) return;
  const int j = job->index;
  const KYXUtils::JobSet* set = job->owner != nullptr ? job->owner->jobSet : nullptr;
  const int jobs = set != nullptr && set->count > 0 ? set->count : 1;
  BaseGrid3D& g = *grid;
  const int64_t voxelCount = std::min<int64_t>(g.getVoxelCount(), g.geomLists.count);
  const int nx = g.nx, ny = g.ny;

  // Non-solid sources that count everywhere they cover link their inside record into every such voxel.
  KYXUtils::KyxArray<CoreRigidBody*> sources;
  for (CoreRigidBody* body : rigidBodies) {
    const SceneRigidBody* scene = body->sceneBody;
    if (scene == nullptr) continue;
    if ((scene->flags & SceneRigidBody::kCountsEverywhere) &&
        !(scene->flags & (SceneRigidBody::kSolid | SceneRigidBody::kKeep))) {
      sources.append(body);
    }
  }

  const bool havePools = j < mergedGeomPools.count && j < mergedListPools.count;
  // Each job sweeps one run of consecutive voxels: interleaved voxels would make every job read (and write)
  // every cache line of the lists. No voxel's outcome depends on which job handles it.
  const int64_t begin = voxelCount * j / jobs;
  const int64_t end = voxelCount * (j + 1) / jobs;
  // The voxels whose head record shares its faces, for the second sweep: it then visits only those (all
  // of its voxels again when the list could not be kept).
  KYXUtils::KyxArray<int64_t> faceVoxels;
  bool listed = true;
  int x = int(begin % nx);
  int y = int((begin / nx) % ny);
  int z = int(begin / (int64_t(nx) * ny));
  for (int64_t i = begin; i < end; ++i) {
    if (i > begin && ++x == nx) {
      x = 0;
      if (++y == ny) {
        y = 0;
        ++z;
      }
    }
    if (stopFlag.load(std::memory_order_relaxed) != 0) return;
    VoxelGeomList*& head = g.geomLists[i];
    // An empty list stays empty unless a source body links its inside record.
    if (head == nullptr && sources.count == 0) continue;

    for (CoreRigidBody* body : sources) {
      const CoreRigidBody::VoxelBox& box = body->voxelBox;
      if (x < box.minX || x >= box.maxX || y < box.minY || y >= box.maxY || z < box.minZ || z >= box.maxZ)
        continue;
      const uint64_t index = boxVoxelIndex(box, x, y, z);
      if (index >= body->voxelFlags.count) continue;
      const bool inverted = (body->sceneBody->flags & SceneRigidBody::kInverted) != 0;
      if (!CoreRigidBody::isCovered(body->voxelFlags[index], inverted, true)) continue;
      bool present = false;
      for (VoxelGeomList* node = head; node != nullptr && !present; node = node->next) {
        present = node->data != nullptr && node->data->body == body;
      }
      if (present || j >= body->listAllocators.count) continue;
      VoxelGeomList* node = body->listAllocators[j].take();
      if (node == nullptr) continue;
      node->data = &body->ownGeom;
      node->next = nullptr;
      VoxelGeomList** tail = &head;
      while (*tail != nullptr) tail = &(*tail)->next;
      *tail = node;
    }

    // The leading records of solid bodies; merged records of earlier steps are passed over.
    int solidCount = 0;
    VoxelGeomList* merged = nullptr;
    VoxelGeomList* stop = nullptr;
    for (VoxelGeomList* node = head; node != nullptr; node = node->next) {
      VoxelGeomData* data = node->data;
      if (data != nullptr && data->body == nullptr) {
        merged = node;
        continue;
      }
      if (!isSolidRecord(data)) {
        stop = node;
        break;
      }
      ++solidCount;
    }
    auto unlink = [&head](VoxelGeomList* target) {
      for (VoxelGeomList** link = &head; *link != nullptr; link = &(*link)->next) {
        if (*link == target) {
          *link = target->next;
          return;
        }
      }
    };

    if (solidCount >= 2) {
      VoxelGeomList* node = merged;
      VoxelGeomData* record = nullptr;
      if (node != nullptr) {
        unlink(node);
        record = node->data;
      } else if (j < spareMergedNodes.count && spareMergedNodes[j].count > 0) {
        KYXUtils::KyxArray<VoxelGeomList*>& spare = spareMergedNodes[j];
        node = spare[spare.count - 1];
        spare.setSize(spare.count - 1);
        record = node->data;
      } else if (havePools) {
        record = mergedGeomPools[j].take();
        node = record != nullptr ? mergedListPools[j].take() : nullptr;
        if (node != nullptr) node->data = record;
      }
      if (node != nullptr && record != nullptr) {
        record->init(nullptr, VoxelGeomData::kOnePlane);
        record->openVolume = 1.0f;
        for (float& face : record->openFaces) face = 1.0f;
        record->cornerKnown = 0xff;
        for (VoxelGeomList* it = head; it != stop; it = it->next) {
          const VoxelGeomData* data = it->data;
          if (data == nullptr || data->body == nullptr) continue;
          if (data->state == VoxelGeomData::kTwoPlanes || data->state == VoxelGeomData::kClosed) {
            record->state = VoxelGeomData::kClosed;
          }
          record->openVolume *= data->openVolume;
          const float n = float(data->crossingCount);
          record->planePoint[0] = V::add(record->planePoint[0], V::scale(data->planePoint[0], n));
          record->planeNormal[0] = V::add(record->planeNormal[0], V::scale(data->planeNormal[0], n));
          record->velocity = V::add(record->velocity, V::scale(data->velocity, n));
          record->crossingCount += data->crossingCount;
          record->cornerInside = uint8_t(record->cornerInside | data->cornerInside);
          record->cornerKnown = uint8_t(record->cornerKnown & data->cornerKnown);
          for (int f = 0; f < 7; ++f)
            record->openFaces[f] = std::min(record->openFaces[f], data->openFaces[f]);
        }
        node->next = head;
        head = node;
        record->finishSums();
        // The open side of the merged bodies: the corners outside all of them.
        record->patchCorners[0] = uint8_t(~record->cornerInside);
        record->planePoint[1] = record->planePoint[0];
        record->planeNormal[1] = record->planeNormal[0];
      }
    } else if (merged != nullptr) {
      // A merged record stands only for several solid bodies; without them it would keep a cell solid for
      // bodies that have gone.
      unlink(merged);
      // Kept for the next merge of this job; should the list not grow, the pools keep the node as before.
      if (j < spareMergedNodes.count) spareMergedNodes[j].append(merged);
    }
    if (solidCount == 1 && head != nullptr && head->data != nullptr &&
        (head->data->state == VoxelGeomData::kTwoPlanes || head->data->state == VoxelGeomData::kClosed)) {
      for (float& face : head->data->openFaces) face = 0.0f;
    }
    if (solidCount >= 1 && head != nullptr && head->data != nullptr) {
      VoxelGeomData& data = *head->data;
      static const uint8_t kFaceCorners[6] = {0x55, 0x33, 0x0f, 0xaa, 0xcc, 0xf0};
      for (int f = 0; f < 6; ++f) {
        if ((data.cornerInside & kFaceCorners[f]) == kFaceCorners[f]) data.openFaces[f] = 0.0f;
      }
    }
    // The voxel's list is final for this step: remember it when the face sweep has work there.
    if (listed && sharesFaces(head) && !faceVoxels.append(i)) listed = false;
  }

  if (job->owner != nullptr && job->owner->barrier()) return;

  // Shared faces: each handled once, by the voxel on its high side.
  const int size[3] = {g.nx, g.ny, g.nz};
  const uint32_t wrap = uint32_t(getWrapMask());
  const int64_t sweep = listed ? faceVoxels.count : end - begin;
  for (int64_t k = 0; k < sweep; ++k) {
    if (stopFlag.load(std::memory_order_relaxed) != 0) return;
    const int64_t i = listed ? faceVoxels[k] : begin + k;
    VoxelGeomList* head = g.geomLists[i];
    if (!sharesFaces(head)) continue;
    if (i >= g.voxels.count || (g.voxels[i].flags & kGridSolidBits)) continue;
    const int c[3] = {int(i % g.nx), int((i / g.nx) % g.ny), int(i / (int64_t(g.nx) * g.ny))};
    for (int side = 0; side < 6; ++side) {
      const int axis = side % 3;
      const bool high = side >= 3;
      int q[3] = {c[0], c[1], c[2]};
      q[axis] += high ? 1 : -1;
      if (q[axis] < 0 || q[axis] >= size[axis]) {
        if (!((wrap >> side) & 1)) continue;
        q[axis] = high ? 0 : size[axis] - 1;
      }
      const int64_t n = q[0] + int64_t(q[1]) * g.nx + int64_t(q[2]) * g.nx * g.ny;
      if (n < 0 || n >= g.voxels.count) continue;
      if (g.voxels[n].flags & kGridSolidBits) {
        head->data->openFaces[side] = 0.0f;
        continue;
      }
      if (high) continue;
      VoxelGeomList* other = g.geomLists[n];
      if (!sharesFaces(other)) continue;
      const float shared = std::min(head->data->openFaces[side], other->data->openFaces[side + 3]);
      head->data->openFaces[side] = shared;
      other->data->openFaces[side + 3] = shared;
    }
  }
}
