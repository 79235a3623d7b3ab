// The scene's nodes as the plug-in looks for them: all nodes or those of one kind of object, the nodes of an
// object and its instances, the external-reference file a node comes from, and the active viewport.
#pragma once

#include "platform/host/IInstanceMgr.h"
#include "platform/host/Interface.h"

// Empties nodes and fills it, depth first from the scene root (a node, then the external-reference scenes
// under it, then its children; the root itself is not listed), with every node whose base object passes
// filter. Without a filter every node is listed. A filter's first word KestrixIds::kFilterByInterface
// selects objects answering the interface id of its second word, KestrixIds::kFilterBySuperClass objects of
// the super class of its second word; any other pair is a class identifier that must match exactly.
void getSceneNodes(INodeTab& nodes, const Class_ID* filter = nullptr);
// The first node that depends on the object (directly, or through the dependents of its dependents that are
// reference targets), then every node that instances it; empty when no node holds the object.
void getObjectInstanceNodes(INodeTab& nodes, ReferenceTarget* object);
// The full path of the innermost external-reference scene under the scene root that contains the node;
// empty for a node of the scene itself.
MSTR getXRefSourceFile(INode* node);
// The host's active viewport.
ViewExp& getActiveViewExp();
// The view of the active render; the active viewport when the host offers no render view (the stand-in
// host renders through a camera node alone and has none).
ViewExp& getRenderViewExp();
