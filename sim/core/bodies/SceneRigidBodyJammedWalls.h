// The container walls: the scene body that every solver core makes for itself. It has no geometry of its own;
// it turns the closed sides of the grid (the current solver's wallMask) into thin boxes just outside the
// grid, so that the machinery that handles colliders also keeps fluid and particles inside a closed
// container.
#pragma once

#include "sim/core/bodies/SceneRigidBody.h"

class CoreRigidBody;

class SceneRigidBodyJammedWalls : public SceneRigidBody {
 public:
  // Flags the creating core sets: solid, counted everywhere it covers, wettable.
  static constexpr uint32_t kWallFlags = kSolid | kCountsEverywhere | kWettable;
  // Texture channels 23 .. 25, which the walls never affect.
  static constexpr uint32_t kTextureChannels = 0x3800000;
  // Sides in wallMask order: low x, y, z, high x, y, z.
  static constexpr int kSides = 6;

  SceneRigidBodyJammedWalls();

  bool intersect(const LmUtils::Vector& origin, const LmUtils::Vector& direction, float maxDistance,
                 HitPoint& hit) override;
  // True when the point lies in a wall box, bounds included.
  bool isInside(const LmUtils::Vector& point, int time) override;
  // Raises a coordinate to at least margin + 0.1 at a closed low side and lowers it to at most
  // e - (margin + 0.1) at a closed high side (e the largest voxel coordinate of that axis).
  bool pushOut(const LmUtils::Vector& point, int time, float margin, LmUtils::Vector* out,
               int* outId) override;
  MeshTreeMax* getGeometry() override;
  // (0, 0, 0) to the grid size, in voxels.
  void getBoundingBox(LmUtils::Box* out, int time) override;
  void detach() override;
  // Clears the record: the walls emit nothing.
  void getEmissionAtCell(int time, const int cell[3], HitPoint& hit, int face) override;
  const char* getName() override;
  bool collectsFluidForces() override;
  bool takesPartInStep() override;
  bool isVolumeBody() override;

  // Appends one box per closed side (voxel units), in side order; false when no side is closed.
  bool buildWallBoxes(KYXUtils::KyxArray<LmUtils::Box>& boxes, int time);

  // Not owned; cleared by the solver core before it deletes that core body.
  CoreRigidBody* coreBody;

 private:
  // The wall boxes into out (room for kSides); their number, 0 without a current solver or closed side.
  static int wallBoxes(LmUtils::Box* out);
};
