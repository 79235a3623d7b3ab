// The main thread's side of a run's hand-over: the callback of the 1 ms timer that the start sets on the host's
// main window. It takes the event a simulation thread posted and has it handled; the handler (or the stop)
// releases the posting thread.
#pragma once

#include "platform/win32/WinUser.h"

// Does nothing unless a simulation runs, its simulator is not being rendered, it has a core and the timer is
// the run's own.
void CALLBACK dispatchSimEvents(HWND window, UINT message, UINT_PTR timerId, DWORD time);
