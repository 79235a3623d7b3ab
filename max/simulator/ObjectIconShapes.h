// The fourteen line icons of the helper objects, compiled in as hexadecimal tables (ObjectIconTables.cpp,
// made by tools/icons/make_icon_tables.py), which object draws which, and at what scale: a vertex is in icon
// units times the object's `iconsize` times the shape's factor.
#pragma once

#include "max/simulator/ObjectIcon.h"

class CBaseComponent;

enum class IconShapeId {
  ActiveBodies,
  BodyForce,
  SourceFire,
  SourceLiquid,
  FollowPath,
  Mapper,
  PRTReader,
  Foam,
  PlainForceTag,
  PlainForceArrow,
  ParticleTuner,
  VoxelTuner,
  Turbulence,
  WaveForce,
  Count
};

struct IconShape {
  IconShapeId id;
  // The object's class and its scripting name.
  const char* objectClass;
  const char* scriptingName;
  const char* (*countTable)();
  const char* (*vertexTable)();
  float factor;
};

const IconShape& iconShape(IconShapeId id);
// A source draws the liquid drop while `liquidmode` is on.
IconShapeId sourceIconShape(bool liquidMode);
// Builds the icon of the shape at the object's `iconsize`.
void buildObjectIcon(ObjectIcon& icon, IconShapeId id, float iconSize);
// The icon of the object's draws, hit tests and boxes: parsed once, and again only while it is empty, while
// the object is being created interactively, or after its size changed.
void refreshObjectIcon(ObjectIcon& icon, IconShapeId id, float iconSize, const CBaseComponent* object);

namespace ObjectIconTables {
const char* activeBodiesCounts();
const char* activeBodiesVertices();
const char* bodyForceCounts();
const char* bodyForceVertices();
const char* sourceFireCounts();
const char* sourceFireVertices();
const char* sourceLiquidCounts();
const char* sourceLiquidVertices();
const char* followPathCounts();
const char* followPathVertices();
const char* mapperCounts();
const char* mapperVertices();
const char* pRTReaderCounts();
const char* pRTReaderVertices();
const char* foamCounts();
const char* foamVertices();
const char* plainForceTagCounts();
const char* plainForceTagVertices();
const char* plainForceArrowCounts();
const char* plainForceArrowVertices();
const char* particleTunerCounts();
const char* particleTunerVertices();
const char* voxelTunerCounts();
const char* voxelTunerVertices();
const char* turbulenceCounts();
const char* turbulenceVertices();
const char* waveForceCounts();
const char* waveForceVertices();
}  // namespace ObjectIconTables
