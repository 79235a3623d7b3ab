// A whole particle system as one non-solid body that emits along its particles' paths: the swept spheres of
// the step are painted into a sparse map of grid cells, each holding the emission records of that cell, which
// the solver reads cell by cell. The body has no geometry.
#pragma once

#include "lmutils/base/HashMap.h"
#include "max/runcontrol/scene/SceneRigidBody3dsMax.h"

class SceneRigidBody3dsmaxPrtSysNonSolid : public SceneRigidBody3dsMax {
 public:
  // Bit of `flags`: the body is given by particles.
  static constexpr uint32_t kParticleBody = 0x20;
  using CellMap = LmUtils::HashMap<uint64_t, KYXUtils::KyxArray<HitPoint>*>;

  SceneRigidBody3dsmaxPrtSysNonSolid(SceneSimulation* sim, INode* node);
  ~SceneRigidBody3dsmaxPrtSysNonSolid() override;

  // The records of the cell with the key (z ny + y) nx + x; null when the cell has none.
  KYXUtils::KyxArray<HitPoint>* findCellEmission(uint64_t key) override;
  void resetBoundsAndSource() override;

  // Empties the map (a fresh map of the same parameters).
  void clearCells();
  // Appends a record to the cell's entry, creating the entry; false when memory ran out.
  bool addToCell(uint64_t key, const HitPoint& record);
  uint32_t cellCount() const { return cells.getCount(); }

  CellMap cells;
};
