// The headless window model: window classes and windows (recorded, never shown), window procedures,
// per-thread message queues, timers, the message loop calls and low-level keyboard hooks.
//
// What it does:
// - Messages posted to a window go to the queue of the thread that created it; GetMessageW/PeekMessageW take
//   them on that thread only, and DispatchMessageW calls the window's procedure there.
// - A timer belongs to the thread of its window (or to the thread that set it, for a null window). Its
// WM_TIMER
//   is made when the thread asks for messages and the timer is due, after the posted messages, as on Windows;
//   DispatchMessageW runs its timer procedure. KillTimer stops it at once. Intervals run down to 1 ms (0
//   counts as 1): the desktop platform's 10 ms floor, USER_TIMER_MINIMUM, is not applied. A thread waiting in
//   GetMessageW, WaitMessage or MsgWaitForMultipleObjects(Ex) with QS_TIMER sleeps until its next timer is
//   due or a message arrives.
// - A low-level keyboard hook's procedure runs on the thread that installed it, while that thread is inside
//   GetMessageW or PeekMessageW. Keys come from Win32Test::injectKey; GetAsyncKeyState reports a key down
//   from its injected key-down until its key-up.
// - The host's main window exists once something asks for it (Win32Platform::mainWindow) and belongs to the
//   thread that first asked, which is the host's main thread.
// - WH_GETMESSAGE hooks (of one thread, or of every thread with thread id 0) run on the message that
//   GetMessageW, or PeekMessageW with PM_REMOVE, is about to return, newest hook first; a hook may rewrite
//   the message (WM_NULL included) and CallNextHookEx passes it to the next one.
// - A thread may carry the event loop of another library (ThreadEventLoop.h), which then runs while the
//   thread waits in GetMessageW, WaitMessage or MsgWaitForMultipleObjects(Ex).
// What it leaves out: painting, sizes and positions, focus and input other than injected keys, sent messages
// across threads (SendMessageW calls the procedure directly on the calling thread), TranslateMessage's
// WM_CHAR and chains of low-level keyboard hooks (every one sees every key; CallNextHookEx answers 0).
#pragma once

#include "platform/win32/WinTypes.h"

typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;
typedef WORD ATOM;
typedef struct HICON__* HICON;
typedef HICON HCURSOR;
typedef struct HBRUSH__* HBRUSH;
typedef struct HMENU__* HMENU;
typedef struct HHOOK__* HHOOK;

typedef struct tagPOINT {
  LONG x;
  LONG y;
} POINT, *PPOINT, *LPPOINT;

typedef struct tagMSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
} MSG, *PMSG, *LPMSG;

typedef LRESULT(CALLBACK* WNDPROC)(HWND, UINT, WPARAM, LPARAM);
typedef void(CALLBACK* TIMERPROC)(HWND, UINT, UINT_PTR, DWORD);
typedef LRESULT(CALLBACK* HOOKPROC)(int code, WPARAM wParam, LPARAM lParam);

typedef struct tagWNDCLASSEXW {
  UINT cbSize;
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCWSTR lpszMenuName;
  LPCWSTR lpszClassName;
  HICON hIconSm;
} WNDCLASSEXW, *PWNDCLASSEXW, *LPWNDCLASSEXW;

typedef struct tagWNDCLASSW {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCWSTR lpszMenuName;
  LPCWSTR lpszClassName;
} WNDCLASSW, *PWNDCLASSW, *LPWNDCLASSW;

typedef struct tagKBDLLHOOKSTRUCT {
  DWORD vkCode;
  DWORD scanCode;
  DWORD flags;
  DWORD time;
  ULONG_PTR dwExtraInfo;
} KBDLLHOOKSTRUCT, *LPKBDLLHOOKSTRUCT, *PKBDLLHOOKSTRUCT;

#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_CLOSE 0x0010
#define WM_QUIT 0x0012
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
#define WM_CHAR 0x0102
#define WM_SYSKEYDOWN 0x0104
#define WM_SYSKEYUP 0x0105
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define WM_TIMER 0x0113
#define WM_USER 0x0400
#define WM_APP 0x8000

#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001

#define CS_VREDRAW 0x0001
#define CS_HREDRAW 0x0002
#define CS_OWNDC 0x0020

#define WH_GETMESSAGE 3
#define WH_KEYBOARD_LL 13
#define HC_ACTION 0
#define LLKHF_UP 0x80

#define VK_SHIFT 0x10
#define VK_CONTROL 0x11
#define VK_ESCAPE 0x1B
#define VK_LSHIFT 0xA0
#define VK_RSHIFT 0xA1

#define USER_TIMER_MINIMUM 0x0000000A

#define MAKEINTRESOURCEW(i) ((LPWSTR)((ULONG_PTR)((WORD)(i))))
#define IS_INTRESOURCE(r) ((((ULONG_PTR)(r)) >> 16) == 0)
#define IDC_ARROW MAKEINTRESOURCEW(32512)

ATOM WINAPI RegisterClassExW(const WNDCLASSEXW* lpwcx);
ATOM WINAPI RegisterClassW(const WNDCLASSW* lpWndClass);
BOOL WINAPI UnregisterClassW(LPCWSTR lpClassName, HINSTANCE hInstance);
BOOL WINAPI GetClassInfoExW(HINSTANCE hInstance, LPCWSTR lpszClass, LPWNDCLASSEXW lpwcx);

HWND WINAPI CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle, int X,
                            int Y, int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance,
                            LPVOID lpParam);
BOOL WINAPI DestroyWindow(HWND hWnd);
BOOL WINAPI IsWindow(HWND hWnd);
DWORD WINAPI GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId);
HWND WINAPI GetForegroundWindow();
LRESULT WINAPI DefWindowProcW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
LRESULT WINAPI SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
BOOL WINAPI PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
BOOL WINAPI PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam);
void WINAPI PostQuitMessage(int nExitCode);
BOOL WINAPI GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax);
BOOL WINAPI PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg);
BOOL WINAPI TranslateMessage(const MSG* lpMsg);
// Returns when the thread's queue holds a message (a posted one, the quit request or a due timer).
BOOL WINAPI WaitMessage();
// The QS_* kinds of message in the thread's queue among flags, in both words (posted messages and the quit
// request count as QS_POSTMESSAGE | QS_ALLPOSTMESSAGE, a due timer as QS_TIMER).
DWORD WINAPI GetQueueStatus(UINT flags);
LRESULT WINAPI DispatchMessageW(const MSG* lpMsg);

UINT_PTR WINAPI SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc);
BOOL WINAPI KillTimer(HWND hWnd, UINT_PTR uIDEvent);

HHOOK WINAPI SetWindowsHookExW(int idHook, HOOKPROC lpfn, HINSTANCE hmod, DWORD dwThreadId);
BOOL WINAPI UnhookWindowsHookEx(HHOOK hhk);
LRESULT WINAPI CallNextHookEx(HHOOK hhk, int nCode, WPARAM wParam, LPARAM lParam);
SHORT WINAPI GetAsyncKeyState(int vKey);

// Icons and cursors are tokens: any resource id or name gives a non-null handle; each integer id of an icon
// gives a token of its own, so the icon a window was given can be told apart.
HICON WINAPI LoadIconW(HINSTANCE hInstance, LPCWSTR lpIconName);
HCURSOR WINAPI LoadCursorW(HINSTANCE hInstance, LPCWSTR lpCursorName);

#define RegisterClassEx RegisterClassExW
#define UnregisterClass UnregisterClassW
#define CreateWindowEx CreateWindowExW
#define DefWindowProc DefWindowProcW
#define SendMessage SendMessageW
#define PostMessage PostMessageW
#define GetMessage GetMessageW
#define PeekMessage PeekMessageW
#define DispatchMessage DispatchMessageW
#define SetWindowsHookEx SetWindowsHookExW
#define LoadIcon LoadIconW
#define LoadCursor LoadCursorW

namespace Win32Platform {

// The host's main window, created on first use; its thread is the one that first asked.
HWND mainWindow();

}  // namespace Win32Platform

// Child windows (controls): a window made with WS_CHILD carries its hMenu argument as its control id.
// Destroying a window destroys its children after it. The window text lives with the window: SetWindowTextW
// and GetWindowTextW send WM_SETTEXT and WM_GETTEXT, which DefWindowProcW answers from it (a control may
// answer otherwise: a combo box gives its selected item's text). A disabled window (WS_DISABLED) is told by WM_ENABLE
// when EnableWindow changes it. ScreenToClient subtracts where a test put the window's client area on the
// screen (the screen origin until then); the cursor is where a test put it, and GetKeyState reports the
// mouse buttons and keys as a test holds them down.
#define WS_CHILD 0x40000000L
#define WS_VISIBLE 0x10000000L
#define WS_DISABLED 0x08000000L
#define WS_CLIPCHILDREN 0x02000000L
#define WS_TABSTOP 0x00010000L
#define WS_VSCROLL 0x00200000L
#define WS_HSCROLL 0x00100000L

#define WM_ENABLE 0x000A
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_GETTEXTLENGTH 0x000E
#define WM_SETFONT 0x0030
#define WM_GETFONT 0x0031
#define WM_NOTIFY 0x004E

#define VK_LBUTTON 0x01
#define VK_RBUTTON 0x02
#define VK_MBUTTON 0x04

#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_SHOW 5

#define MAKEWPARAM(l, h) ((WPARAM)(DWORD)MAKELONG(l, h))
#define MAKELPARAM(l, h) ((LPARAM)(DWORD)MAKELONG(l, h))

// The header of every WM_NOTIFY record.
typedef struct tagNMHDR {
  HWND hwndFrom;
  UINT_PTR idFrom;
  UINT code;
} NMHDR, *LPNMHDR;

HWND WINAPI GetDlgItem(HWND hDlg, int nIDDlgItem);
int WINAPI GetDlgCtrlID(HWND hWnd);
HWND WINAPI GetParent(HWND hWnd);
// Answers whether the window was disabled before.
BOOL WINAPI EnableWindow(HWND hWnd, BOOL bEnable);
BOOL WINAPI IsWindowEnabled(HWND hWnd);
BOOL WINAPI SetWindowTextW(HWND hWnd, LPCWSTR lpString);
int WINAPI GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount);
int WINAPI GetWindowTextLengthW(HWND hWnd);
int WINAPI GetClassNameW(HWND hWnd, LPWSTR lpClassName, int nMaxCount);
SHORT WINAPI GetKeyState(int nVirtKey);
BOOL WINAPI GetCursorPos(LPPOINT lpPoint);
BOOL WINAPI ScreenToClient(HWND hWnd, LPPOINT lpPoint);

// The style word, a child's control id and the user-data slot; other indices fail with ERROR_INVALID_INDEX.
#define GWL_STYLE (-16)
#define GWLP_ID (-12)
#define GWLP_USERDATA (-21)
LONG_PTR WINAPI GetWindowLongPtrW(HWND hWnd, int nIndex);
LONG_PTR WINAPI SetWindowLongPtrW(HWND hWnd, int nIndex, LONG_PTR dwNewLong);

#define SetWindowText SetWindowTextW
#define GetWindowText GetWindowTextW
#define SetWindowLongPtr SetWindowLongPtrW
#define GetWindowLongPtr GetWindowLongPtrW
