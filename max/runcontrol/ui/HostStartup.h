// What the plug-in does when the host has started: the script command KYXObjProp() that opens the per-node
// simulation properties of the selected nodes, the macroScript "KYXProperties" in the viewport's quad menu
// that runs it, and the size of the shared Particle Flow frame cache from the preferences.
#pragma once

#include "kyxutils/KyxArray.h"
#include "kyxutils/KyxString.h"
#include "platform/host/Notify.h"

class INode;
class Value;

// The button caption of the macroScript and of its quad-menu item.
inline constexpr const char* kPropertiesButtonText = "Object Properties";

// The host's start-up notification: creates the KYXObjProp primitive (once, however often the notification
// comes); then, once per process, installs the macroScript and sizes the shared frame cache from
// PFLOW/NumberCachedFrames.
void onSystemStartup(void* param, NotifyInfo* info);

// The macroScript's definition followed by its quad-menu item, as installPropertiesMacroScript runs it.
KYXUtils::KyxString makePropertiesMacroScript();
// Runs that text through the host's scripting (errors not quiet).
void installPropertiesMacroScript();

// KYXObjProp(): appends every selected node that may take part in a simulation to the pending list and, when
// the list is not empty, opens the properties dialog. Answers ok.
Value* KYXObjProp_cf(Value** arg_list, int count);

// Which selected nodes qualify and how the dialog opens: the helper objects' isPossibleSimBody and
// openNodePropertiesDialog (the dialog consumes the pending list, pendingPropertyNodes). Tests hand in their own;
// null puts the helper objects' back.
using PossibleSimBodyTest = bool (*)(INode* node);
using NodePropertiesOpener = void (*)();
void setNodePropertiesCommand(PossibleSimBodyTest isPossibleSimBody, NodePropertiesOpener openDialog);

// The helper objects' side of the command, which the node properties (max/helpers/NodeProps.h) install as the
// program starts: the test, the pending list the dialog consumes, and the dialog. Without them the command
// takes no node.
struct NodePropertiesCommand {
  PossibleSimBodyTest isPossibleSimBody;
  KYXUtils::KyxArray<INode*>& (*pendingNodes)();
  NodePropertiesOpener openDialog;
};
void installNodePropertiesCommand(const NodePropertiesCommand& command);
