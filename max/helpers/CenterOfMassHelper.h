// The centre-of-mass helper of a body node: a target helper hung under the body as its child, which the user
// moves to say where the body's centre of mass lies and which the runs move to the simulated centre of mass.
// The body names its helper in the user property "KYX_CenterOfMassDummy". Helpers follow renames and
// deletions of their bodies. Everything here runs on the host's main thread.
#pragma once

#include "platform/host/INode.h"
#include "platform/host/Notify.h"

// The user property of a body that names its helper.
inline constexpr const MCHAR* kCenterOfMassDummyProperty = u"KYX_CenterOfMassDummy";
// What a helper's name adds to its body's name.
inline constexpr const MCHAR* kCenterOfMassSuffix = u".CenterOfMass";

// The node's helper: the first child whose name equals the node's "KYX_CenterOfMassDummy" exactly; null
// without a node, a name or such a child.
INode* findCenterOfMassDummy(INode* node);
// The existing helper, or a new one: a target helper named after the body with ".CenterOfMass", attached at
// the body's pivot. Null without a node or when the host makes no helper.
INode* createCenterOfMassDummy(INode* node);
// The helper (found or made) moved to the offset in the body's object space at the host's current time.
INode* placeCenterOfMassDummy(INode* node, const Point3& offset);
// The helper's position in the body's object space at the host's current time; (0, 0, 0) without a node or
// a helper.
Point3 centerOfMassOffset(INode* node);
// A helper hanging under an active body as that body's helper; such nodes never become bodies.
bool isCenterOfMassDummy(INode* node);
// The host deletes the node's helper; false when it has none.
bool deleteCenterOfMassDummy(INode* node, bool redraw);

// Host notification handlers. A body about to be deleted takes its helper along (also one the user unlinked
// to the top level) and leaves every Active Bodies object's pairs.
void onCenterOfMassBodyDeleted(void* param, NotifyInfo* info);
// Node renamed: a body's helper that still carries the body's old name follows it; a renamed helper updates
// its body's user property.
void onCenterOfMassBodyRenamed(void* param, NotifyInfo* info);
void onCenterOfMassHelperRenamed(void* param, NotifyInfo* info);
// Registers the two rename handlers once per process (they stay registered).
void registerCenterOfMassRenameHandlers();

// The script functions A_CreateDummyCenterOfMass and A_DestroyDummyCenterOfMass, made once when the host's
// scripting is ready.
void createCenterOfMassScriptFunctions(void* param, NotifyInfo* info);
// The script that the interaction rollout's create (true) or destroy button runs: the user picks geometry
// in the host's select-by-name dialog, and the picked nodes get or lose their helpers.
MSTR centerOfMassButtonScript(bool create);
