// The clipboard, kept in memory for this process. One thread at a time has it open: OpenClipboard fails with
// ERROR_ACCESS_DENIED while another thread holds it, and succeeds again for the thread that holds it already.
// The other calls but IsClipboardFormatAvailable need the clipboard open by the calling thread and fail with
// ERROR_CLIPBOARD_NOT_OPEN otherwise. Data are global memory blocks (GlobalMemory.h) that the clipboard owns
// once SetClipboardData took them; EmptyClipboard and a replacement of the same format free them. CF_BITMAP
// takes a GDI bitmap instead (Gdi.h), which the clipboard deletes in the same way.
//
// Left out: delayed rendering (a null data handle fails with ERROR_INVALID_PARAMETER), the conversions
// Windows synthesises between text formats, registered formats, owners and viewers with their messages, and
// the sharing with other processes.
#pragma once

#include "platform/win32/WinTypes.h"

#define CF_TEXT 1
#define CF_BITMAP 2

// The window is recorded nowhere: there is no window model, and null asks for the calling task anyway.
BOOL WINAPI OpenClipboard(HWND hWndNewOwner);
BOOL WINAPI CloseClipboard();
BOOL WINAPI EmptyClipboard();
// Returns the data handle on success; null on failure, when the caller still owns the block.
HANDLE WINAPI SetClipboardData(UINT uFormat, HANDLE hMem);
// The clipboard's block of that format, which stays the clipboard's; null (last error untouched) when the
// format is absent.
HANDLE WINAPI GetClipboardData(UINT uFormat);
BOOL WINAPI IsClipboardFormatAvailable(UINT format);
