// The centre-of-mass helper of a body node: a child node that the user moves to say where the body's centre
// of mass lies. The body names its helper in the user property "KYX_CenterOfMassDummy".
#pragma once

#include "platform/host/INode.h"

// The node's helper: the first child whose name equals the node's "KYX_CenterOfMassDummy" exactly; null
// without a node, a name or such a child.
INode* findCenterOfMassDummy(INode* node);
// The helper's position in the body's object space at the host's current time; (0, 0, 0) without a node or
// a helper.
Point3 centerOfMassOffset(INode* node);
