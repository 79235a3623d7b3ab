// Queries of scene nodes and maps that several parts of the plug-in share: a node's render motion-blur
// interval, a number among its user properties, the validity of a texture map tree and the transform of its
// XForm modifiers.
#pragma once

#include "platform/host/MaxMath.h"
#include "platform/host/MaxTypes.h"

class INode;
class Texmap;

// What a simulator's renderer client (the opaque value the renderer keeps on the simulator) answers under a
// renderer without motion-blur settings of its own: the motion-blur interval of a node at a time, in ticks as
// doubles.
class RendererNodeClient {
 public:
  virtual bool getMotionBlurInterval(INode* node, double t, double* start, double* end) = 0;

 protected:
  ~RendererNodeClient() = default;
};

// The flag becomes false and start and end t. A current renderer of the scanline kind answers from its
// settings: end = t + its object-blur duration in ticks (truncated), true while its object motion blur is on
// and the node blurs as an object (MotBlur 1). Under any other renderer the simulator under the node answers
// through its renderer client (start and end truncated to ticks); without a simulator or a client, false.
bool getRenderMotionBlurInterval(TimeValue t, INode* node, TimeValue* start, TimeValue* end, bool* flag);

// The number of the line "key=value" of the node's user properties: the key must begin a line and be
// followed, after optional blanks, by "="; a decimal comma reads as a point. A buffer that does not end with
// a line feed gets "\r\n" appended and written back first. False without such a line.
bool getNodeUserPropFloat(INode* node, const char* key, float* value);

// The interval over which the map and all its sub-maps stay as they are at t, after loading their files for
// t and updating them at t. With markGridMaps, the plug-in's grid textures
// (KestrixIds::kKestrixGridTexMaxClassId) are told to evaluate again.
Interval getTexmapTreeValidity(Texmap* map, TimeValue t, bool markGridMaps);

// The grid texture's hold on when it was last evaluated; TIME_NegInfinity (never) makes it evaluate again.
class GridTexmapEvalTime {
 public:
  virtual void setEvalTime(TimeValue t) = 0;

 protected:
  ~GridTexmapEvalTime() = default;
};
// The interface id through which the grid texture hands out its GridTexmapEvalTime.
inline constexpr ULONG kGridTexmapEvalTimeInterface = 0x3d8b586e;

// The transform given, preceded by the gizmo and centre transforms of every enabled XForm modifier of the
// node's stack, walked from the top: each becomes gizmo x centre x the transform so far.
Matrix3 getXFormModifierTransform(INode* node, TimeValue t, const Matrix3& tm);
inline constexpr Class_ID kXFormModifierClassId(0x25215824, 0);
