/*
 * Keeps the emission records of a particle system in a map from cell key to a heap-allocated list
 * that the map's owner must delete. addToCell fills the lists and findCellEmission hands them out
 * without giving up ownership. resetBoundsAndSource drops them along with the base class's state,
 * so list pointers must not be kept across it.
 */
#include "max/runcontrol/scene/SceneRigidBody3dsmaxPrtSysNonSolid.h"

namespace {

// 10 expected entries (16 slots), grown above 0.8 and shrunk below 0.25 of the slots in use.
void initCells(SceneRigidBody3dsmaxPrtSysNonSolid::CellMap& cells) {
  cells.init(10, 0.8f, 0.25f);
}

}  // namespace

SceneRigidBody3dsmaxPrtSysNonSolid::SceneRigidBody3dsmaxPrtSysNonSolid(SceneSimulation* sim, INode* node)
    : SceneRigidBody3dsMax(sim, node, -1) {
  flags |= kParticleBody;
  flags &= ~kSolid;
  initCells(cells);
}

SceneRigidBody3dsmaxPrtSysNonSolid::~SceneRigidBody3dsmaxPrtSysNonSolid() {
  for (uint32_t slot : cells.slots()) delete cells.getValue(slot);
  cells.init(0, 0.8f, 0.25f);
}

KYXUtils::KyxArray<HitPoint>* SceneRigidBody3dsmaxPrtSysNonSolid::findCellEmission(uint64_t key) {
  // The map reports a missing key as a slot equal to its bucket count, which is turned into null
  // here.
  const uint32_t slot = cells.find(key);
  return slot == cells.getBucketCount() ? nullptr : cells.getValue(slot);
}

void SceneRigidBody3dsmaxPrtSysNonSolid::clearCells() {
  // The map holds bare pointers, so the lists must be deleted before init drops the slots that
  // lead to them.
  for (uint32_t slot : cells.slots()) delete cells.getValue(slot);
  initCells(cells);
}

bool SceneRigidBody3dsmaxPrtSysNonSolid::addToCell(uint64_t key, const HitPoint& record) {
  KYXUtils::KyxArray<HitPoint>* list = findCellEmission(key);
  if (!list) {
    list = new (std::nothrow) KYXUtils::KyxArray<HitPoint>;
    if (!list) return false;
    // A failed insert leaves the new list outside the map, where the destructor would not find it,
    // so it is deleted here.
    if (cells.insert(key, list).slot == cells.getBucketCount()) {
      delete list;
      return false;
    }
  }
  return list->append(record);
}

void SceneRigidBody3dsmaxPrtSysNonSolid::resetBoundsAndSource() {
  clearCells();
  SceneRigidBody3dsMax::resetBoundsAndSource();
}
