// The Windows services of the platform stand-in, as one include. Each header says what it leaves out.
// Test hooks are separate: platform/win32/TestHooks.h.
#pragma once

#include "platform/win32/WinTypes.h"

#include "platform/win32/Clipboard.h"
#include "platform/win32/Crt.h"
#include "platform/win32/DebugApi.h"
#include "platform/win32/Dialogs.h"
#include "platform/win32/FileApi.h"
#include "platform/win32/FileIo.h"
#include "platform/win32/FloatControl.h"
#include "platform/win32/GlobalMemory.h"
#include "platform/win32/Handles.h"
#include "platform/win32/Interlocked.h"
#include "platform/win32/LocalMemory.h"
#include "platform/win32/Module.h"
#include "platform/win32/NetApi.h"
#include "platform/win32/ProcessEnv.h"
#include "platform/win32/Shell.h"
#include "platform/win32/StringApi.h"
#include "platform/win32/Synch.h"
#include "platform/win32/SysInfo.h"
#include "platform/win32/Threads.h"
#include "platform/win32/TimeApi.h"
#include "platform/win32/Topology.h"
#include "platform/win32/WinError.h"
#include "platform/win32/WinUser.h"
