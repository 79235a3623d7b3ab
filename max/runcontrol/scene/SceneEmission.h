// The scene's sources as the bodies see them: which source emits from a node, a channel's texture or
// vertex-colour value at a surface point, and a source's discharge modifiers.
#pragma once

#include "max/runcontrol/scene/SourceRecord.h"
#include "platform/host/MaxTypes.h"
#include "platform/host/Mesh.h"

class IParamBlock2;
class INode;
class SceneSource;
class SceneSimulation;

// The first source among the node's dependents that affects the simulation and whose `sources` list holds the
// node. When several list it, the first step of a run warns once per process which source drives it.
SceneSource* findEmittingSource(SceneSimulation& sim, INode* simNode, INode* node);
// Lets findEmittingSource warn again (a new process as far as the warning knows).
void resetEmittingSourceWarning();

// A channel's value at a point: the texture map when its bit is set, sampled with the node at the barycentric
// coordinates, the object-space point, the time, the world transform W, the second transform V (null but for
// a volume body) and the object box; else the blend of the face's vertex colours; black and false otherwise.
bool sampleEmissionChannel(const Mesh* mesh, const SourceRecord& record, INode* node, int channel,
                           const Point3& bary, const Point3& localPoint, TimeValue t, const Matrix3& world,
                           const Matrix3* second, const Box3& box, int face, Color& out);

// Appends the source's discharge modifiers (each link's chain through `dmodnext`) whose input kind is not 0;
// true when one of them reads a velocity (kinds 8 to 11).
bool collectDischargeModifiers(SceneSource* source, TimeValue t,
                               KYXUtils::KyxArray<DischargeModifierEntry*>& list);

// The map switch and map of each emission channel, and the grid channels that must be on for the map to count
// (0: always; the velocity has no map).
struct EmissionChannelMap {
  int use;
  int map;
  uint32_t channelFlag;
};
extern const EmissionChannelMap kEmissionChannelMaps[kEmitChannelCount];
// The particle channels a source's particles carry, from its export switches for particle type 0x30000, else
// the colour when it emits colour; the viscosity when it emits viscosity.
uint32_t particleChannelFlagsOf(IParamBlock2* pb, TimeValue t, int particleType, uint32_t channelFlags);
