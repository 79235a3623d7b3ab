// The host's broadcast notifications: handlers registered for a code with a user parameter, called in the
// order of registration with the code and the broadcast's call parameter. The registry exists from its first
// use, so handlers registered by static initialisers before the core interface exists are kept.
// A handler may register or unregister handlers while it is called: one unregistered during a broadcast is
// not called afterwards, one registered during a broadcast is called from the next broadcast on.
#pragma once

#include <vector>

#include "platform/host/MaxTypes.h"

struct NotifyInfo {
  int intcode = 0;
  void* callParam = nullptr;
};

typedef void (*NOTIFYPROC)(void* param, NotifyInfo* info);

// The codes the plug-in handles.
constexpr int NOTIFY_UNITS_CHANGE = 0x01;
constexpr int NOTIFY_SYSTEM_PRE_RESET = 0x05;
constexpr int NOTIFY_SYSTEM_PRE_NEW = 0x07;
constexpr int NOTIFY_FILE_PRE_OPEN = 0x09;
constexpr int NOTIFY_FILE_POST_OPEN = 0x0A;
constexpr int NOTIFY_FILE_PRE_MERGE = 0x0B;
constexpr int NOTIFY_FILE_POST_MERGE = 0x0C;
constexpr int NOTIFY_FILE_PRE_SAVE = 0x0D;
// Rendering: pre-render (call parameter a RendParams*), post-render, pre- and post-render frame (a
// RenderGlobalContext*), and the render's pre-evaluation of a frame (a TimeValue*).
constexpr int NOTIFY_PRE_RENDER = 0x14;
constexpr int NOTIFY_POST_RENDER = 0x15;
constexpr int NOTIFY_PRE_RENDERFRAME = 0x16;
constexpr int NOTIFY_POST_RENDERFRAME = 0x17;
constexpr int NOTIFY_RENDER_PREEVAL = 0x39;
constexpr int NOTIFY_NODE_CREATED = 0x3A;
constexpr int NOTIFY_NODE_HIDE = 0x3D;
constexpr int NOTIFY_SCENE_ADDED_NODE = 0x43;
constexpr int NOTIFY_SCENE_PRE_DELETED_NODE = 0x44;
// The call parameter is a Tab<INode*>* of the nodes about to be deleted.
constexpr int NOTIFY_SEL_NODES_PRE_DELETE = 0x46;
constexpr int NOTIFY_SYSTEM_SHUTDOWN = 0x49;
constexpr int NOTIFY_SYSTEM_STARTUP = 0x50;
constexpr int NOTIFY_POST_MERGE_PROCESS = 0x66;
constexpr int NOTIFY_POST_XREF_MERGE = 0x68;
constexpr int NOTIFY_NODE_CLONED = 0x6B;
constexpr int NOTIFY_POST_NODES_CLONED = 0x87;
// A node was given another name; the call parameter is a NameChange*.
constexpr int NOTIFY_NODE_RENAMED = 0x99;
constexpr int NOTIFY_MAXSCRIPT_READY = 0x9C;
constexpr int NOTIFY_TOOLBARS_POST_LOAD = 0xB2;
constexpr int NOTIFY_POST_WORKSPACE_CHANGE = 0xE6;

class INode;

// The call parameter of NOTIFY_NODE_RENAMED.
struct NameChange {
  const MCHAR* oldname;
  const MCHAR* newname;
  INode* node;
};

// 1 when registered (also when the same handler, parameter and code were registered already: once is kept),
// 0 for a null handler.
int RegisterNotification(NOTIFYPROC proc, void* param, int code);
// 1 when it was registered, else 0.
int UnRegisterNotification(NOTIFYPROC proc, void* param, int code);
// Every code of this handler and parameter.
int UnRegisterNotification(NOTIFYPROC proc, void* param);
void BroadcastNotification(int code);
void BroadcastNotification(int code, void* callParam);

namespace HostTest {
// Handlers registered for a code.
int notificationHandlerCount(int code);
// The codes of every registration made (also those refused as repeats), in order, and forgetting them.
std::vector<int> registrationLog();
void clearRegistrationLog();
}  // namespace HostTest
