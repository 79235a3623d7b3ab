/*
 * Ties each icon shape to its hexadecimal tables and scale factor, and fills an ObjectIcon from
 * them. A refresh keeps the loaded icon while its scale still equals iconsize times the shape's
 * factor; otherwise it goes through buildObjectIcon, which fetches both tables and hands them to
 * load. The tables are reached through function pointers, so a table is asked for only when an
 * icon is built.
 */
#include "max/simulator/ObjectIconShapes.h"

#include "max/simulator/CBaseComponent.h"

using namespace ObjectIconTables;

namespace {

// Rows must stand in the order of IconShapeId, because iconShape uses the id's value as the index
// and does not look at the id field.
const IconShape kShapes[] = {
    {IconShapeId::ActiveBodies, "ActiveBodySolver3dsMax", "ActiveBodies", activeBodiesCounts,
     activeBodiesVertices, 0.009f},
    {IconShapeId::BodyForce, "BodyForceObj", "BodyForce", bodyForceCounts, bodyForceVertices, 0.009f},
    {IconShapeId::SourceFire, "KestrixSourceMax", "KYXSource", sourceFireCounts, sourceFireVertices, 0.009f},
    {IconShapeId::SourceLiquid, "KestrixSourceMax", "KYXSource", sourceLiquidCounts, sourceLiquidVertices,
     0.009f},
    {IconShapeId::FollowPath, "FollowPathObj", "FollowPath", followPathCounts, followPathVertices, 0.011f},
    {IconShapeId::Mapper, "MapperMax", "KYXMapper", mapperCounts, mapperVertices, 0.009f},
    {IconShapeId::PRTReader, "PRTReader", "PRTReader", pRTReaderCounts, pRTReaderVertices, 0.009f},
    {IconShapeId::Foam, "ParticleShaderMaxGUI", "KYXFoam", foamCounts, foamVertices, 0.009f},
    {IconShapeId::PlainForceTag, "PlainForceObj", "PlainForce", plainForceTagCounts, plainForceTagVertices,
     0.005f},
    {IconShapeId::PlainForceArrow, "PlainForceObj", "PlainForce", plainForceArrowCounts,
     plainForceArrowVertices, 0.005f},
    {IconShapeId::ParticleTuner, "TunerParticleMax", "ParticleTuner", particleTunerCounts,
     particleTunerVertices, 0.009f},
    {IconShapeId::VoxelTuner, "TunerVoxelMax", "VoxelTuner", voxelTunerCounts, voxelTunerVertices, 0.009f},
    {IconShapeId::Turbulence, "TurbulenceMax", "KYXTurbulence", turbulenceCounts, turbulenceVertices, 0.009f},
    {IconShapeId::WaveForce, "WaveForceObj", "WaveForce", waveForceCounts, waveForceVertices, 0.009f},
};
// Catches a row left out or added without its id, but not two rows in the wrong order.
static_assert(sizeof(kShapes) / sizeof(kShapes[0]) == size_t(IconShapeId::Count));

}  // namespace

const IconShape& iconShape(IconShapeId id) {
  // The id must be a real shape: Count would index one past the last row.
  return kShapes[int(id)];
}

IconShapeId sourceIconShape(bool liquidMode) {
  return liquidMode ? IconShapeId::SourceLiquid : IconShapeId::SourceFire;
}

void refreshObjectIcon(ObjectIcon& icon, IconShapeId id, float iconSize, const CBaseComponent* object) {
  const CBaseComponent::CMCB& creating = CBaseComponent::creationCallback();
  const bool beingCreated = creating.count > 0 && creating.object == object;
  // The scale is the only thing compared, for example iconsize 10 with FollowPath's 0.011 gives
  // 0.11. Shapes that share a factor, such as SourceFire and SourceLiquid at 0.009, look the same
  // to this test.
  if (!icon.isEmpty() && !beingCreated && icon.loadedScale == iconSize * iconShape(id).factor) return;
  buildObjectIcon(icon, id, iconSize);
}

void buildObjectIcon(ObjectIcon& icon, IconShapeId id, float iconSize) {
  const IconShape& shape = iconShape(id);
  KYXUtils::KyxArray<const char*> tables;
  tables.append(shape.vertexTable());
  icon.load(shape.countTable(), tables, iconSize * shape.factor);
}
