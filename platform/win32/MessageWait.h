// The seam between the kernel waits and the window model (WinUser.h), which installs its probe at load:
// MsgWaitForMultipleObjects(Ex) returns WAIT_OBJECT_0 + nCount when the calling thread's message queue has
// input. The window layer installs a probe that answers whether a thread's queue holds input for a wake mask,
// and calls wakeMessageWait when it queues a message for a thread, so that a thread blocked in
// MsgWaitForMultipleObjects(Ex) re-checks promptly. Until a probe is installed a message wait only ever ends
// by its handles or its time-out.
#pragma once

#include "platform/win32/WinTypes.h"

namespace Win32Platform {

// threadId: the waiting thread; wakeMask: the QS_* mask; flags: the MWMO_* flags. Called without any lock
// held.
using MessageInputProbe = bool (*)(DWORD threadId, DWORD wakeMask, DWORD flags);

void setMessageInputProbe(MessageInputProbe probe);
void wakeMessageWait(DWORD threadId);

}  // namespace Win32Platform
