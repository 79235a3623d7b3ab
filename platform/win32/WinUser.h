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
// - Injected keys also reach the focus window of the thread (WM_KEYDOWN/UP, WM_SYSKEYDOWN/UP with Alt), and
//   TranslateMessage makes their WM_CHAR; injected mouse input is described in TestHooks.h.
// - Windows have sizes, positions, a fixed non-client area, focus, capture and update rectangles (below).
// What it leaves out: sent messages across threads (SendMessageW calls the procedure directly on the calling
// thread), chains of low-level keyboard hooks (every one sees every key; CallNextHookEx answers 0), themes,
// window animations, input methods, regions (update areas are bounding rectangles), hit testing of the
// frame (every mouse message is HTCLIENT), activation and the non-client mouse messages.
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

typedef struct tagMINMAXINFO {
  POINT ptReserved;
  POINT ptMaxSize;
  POINT ptMaxPosition;
  POINT ptMinTrackSize;
  POINT ptMaxTrackSize;
} MINMAXINFO, *PMINMAXINFO, *LPMINMAXINFO;

typedef struct tagRECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
} RECT, *PRECT, *LPRECT;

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
// when EnableWindow changes it. The cursor is where a test or SetCursorPos put it, and GetKeyState reports the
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

// Geometry and state of windows. The screen is 1280 x 1024 (the desktop window). A child window's position
// is given in its parent's client coordinates, a top-level one's on the screen; CW_USEDEFAULT places a
// top-level window at (0, 0) with 640 x 480. The non-client area is fixed: WS_THICKFRAME 4 pixels each side,
// else WS_DLGFRAME (part of WS_CAPTION) or WS_EX_DLGMODALFRAME 3, else WS_BORDER 1; WS_EX_CLIENTEDGE 2 more on
// each side; the caption bar (WS_CAPTION) 20 high, 16 with WS_EX_TOOLWINDOW; a menu bar 20. AdjustWindowRectEx
// grows a client rectangle by exactly these. Creation sends WM_NCCREATE and WM_CREATE with the CREATESTRUCTW
// (its lpCreateParams is the creation parameter), then WM_SIZE and WM_MOVE; WM_CREATE answering -1 fails the
// creation (a 0 answer to WM_NCCREATE does not: procedures here answer 0 to what they leave alone).
// Destruction sends WM_DESTROY to the window before its children and WM_NCDESTROY after theirs. Siblings are
// in z-order, the newest on top; SetWindowPos moves a window to the top or the bottom.
// Sizing a window with WS_THICKFRAME asks it for WM_GETMINMAXINFO first and keeps the size within its
// tracking sizes (a person's dragging of the frame comes to the same SetWindowPos here).
#define WS_OVERLAPPED 0x00000000L
#define WS_POPUP 0x80000000L
#define WS_MINIMIZE 0x20000000L
#define WS_CLIPSIBLINGS 0x04000000L
#define WS_MAXIMIZE 0x01000000L
#define WS_CAPTION 0x00C00000L
#define WS_BORDER 0x00800000L
#define WS_DLGFRAME 0x00400000L
#define WS_SYSMENU 0x00080000L
#define WS_THICKFRAME 0x00040000L
#define WS_GROUP 0x00020000L
#define WS_MINIMIZEBOX 0x00020000L
#define WS_MAXIMIZEBOX 0x00010000L
#define WS_OVERLAPPEDWINDOW \
  (WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)
#define WS_EX_DLGMODALFRAME 0x00000001L
#define WS_EX_TOPMOST 0x00000008L
#define WS_EX_TOOLWINDOW 0x00000080L
#define WS_EX_CLIENTEDGE 0x00000200L
#define WS_EX_STATICEDGE 0x00020000L
#define WS_EX_COMPOSITED 0x02000000L

#define CW_USEDEFAULT ((int)0x80000000)
#define CS_DBLCLKS 0x0008

#define WM_MOVE 0x0003
#define WM_SIZE 0x0005
#define WM_GETMINMAXINFO 0x0024
// Sent to a window as it becomes or stops being the active window (low word WA_INACTIVE, WA_ACTIVE or, by a
// click, WA_CLICKACTIVE); nothing sends it by itself here, a test or the window's owner does.
#define WM_ACTIVATE 0x0006
#define WA_INACTIVE 0
#define WA_ACTIVE 1
#define WA_CLICKACTIVE 2
// A window's icon (lParam; ICON_SMALL or ICON_BIG in wParam): kept by nothing here, answered 0.
#define WM_SETICON 0x0080
#define ICON_SMALL 0
#define ICON_BIG 1
#define WM_SHOWWINDOW 0x0018
#define WM_NCCREATE 0x0081
#define WM_NCDESTROY 0x0082
#define SIZE_RESTORED 0

#define SW_SHOWNOACTIVATE 4
#define SW_SHOWNA 8

#define SWP_NOSIZE 0x0001
#define SWP_NOMOVE 0x0002
#define SWP_NOZORDER 0x0004
#define SWP_NOREDRAW 0x0008
#define SWP_NOACTIVATE 0x0010
#define SWP_FRAMECHANGED 0x0020
#define SWP_SHOWWINDOW 0x0040
#define SWP_HIDEWINDOW 0x0080
#define HWND_TOP ((HWND)0)
#define HWND_BOTTOM ((HWND)1)

#define GA_PARENT 1
#define GA_ROOT 2
#define GA_ROOTOWNER 3

#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
#define SM_CYCAPTION 4
#define SM_CXBORDER 5
#define SM_CYBORDER 6
#define SM_CXDLGFRAME 7
#define SM_CYDLGFRAME 8
#define SM_CYMENU 15
#define SM_CXDOUBLECLK 36
#define SM_CYDOUBLECLK 37
#define SM_CXFRAME 32
#define SM_CYFRAME 33
#define SM_CXEDGE 45
#define SM_CYEDGE 46
#define SM_CYSMCAPTION 51

typedef struct tagCREATESTRUCTW {
  LPVOID lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  LPCWSTR lpszName;
  LPCWSTR lpszClass;
  DWORD dwExStyle;
} CREATESTRUCTW, *LPCREATESTRUCTW;

typedef BOOL(CALLBACK* WNDENUMPROC)(HWND, LPARAM);

BOOL WINAPI GetWindowRect(HWND hWnd, LPRECT lpRect);
BOOL WINAPI GetClientRect(HWND hWnd, LPRECT lpRect);
BOOL WINAPI AdjustWindowRectEx(LPRECT lpRect, DWORD dwStyle, BOOL bMenu, DWORD dwExStyle);
BOOL WINAPI AdjustWindowRect(LPRECT lpRect, DWORD dwStyle, BOOL bMenu);
BOOL WINAPI ClientToScreen(HWND hWnd, LPPOINT lpPoint);
// Answers the horizontal shift in the low word and the vertical one in the high word; a null window is the
// screen.
int WINAPI MapWindowPoints(HWND hWndFrom, HWND hWndTo, LPPOINT lpPoints, UINT cPoints);
BOOL WINAPI SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy, UINT uFlags);
BOOL WINAPI MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL bRepaint);
// Answers whether the window was visible before.
BOOL WINAPI ShowWindow(HWND hWnd, int nCmdShow);
// The window and every parent up to the top-level one have WS_VISIBLE.
BOOL WINAPI IsWindowVisible(HWND hWnd);
HWND WINAPI GetDesktopWindow();
HWND WINAPI GetAncestor(HWND hwnd, UINT gaFlags);
// Every descendant, each window's children after it, nearest the viewer first.
BOOL WINAPI EnumChildWindows(HWND hWndParent, WNDENUMPROC lpEnumFunc, LPARAM lParam);
LRESULT WINAPI CallWindowProcW(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
LRESULT WINAPI CallWindowProcA(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);

// More window words: the extended style, the window procedure (subclassing: messages go to the new one) and
// the instance; DWLP_USER is a slot of its own beside GWLP_USERDATA. The ANSI forms are the same calls.
#define GWLP_WNDPROC (-4)
#define GWLP_HINSTANCE (-6)
#define GWL_EXSTYLE (-20)
#define DWLP_USER 16
LONG_PTR WINAPI GetWindowLongPtrA(HWND hWnd, int nIndex);
LONG_PTR WINAPI SetWindowLongPtrA(HWND hWnd, int nIndex, LONG_PTR dwNewLong);
int WINAPI GetClassNameA(HWND hWnd, LPSTR lpClassName, int nMaxCount);

// Focus, capture and the cursor. The keyboard focus is per thread: SetFocus sends WM_KILLFOCUS to the window
// that loses it and WM_SETFOCUS to the one that gains it. One window at a time holds the mouse capture;
// whoever loses it gets WM_CAPTURECHANGED (lParam: the new holder). SetCursor only records the cursor (tests
// read it); each standard cursor id gives a cursor of its own. SetCursorPos keeps the position inside the
// ClipCursor rectangle (right and bottom edges outside).
#define WM_SETFOCUS 0x0007
#define WM_KILLFOCUS 0x0008
#define WM_SETCURSOR 0x0020
#define WM_CAPTURECHANGED 0x0215
#define WM_MOUSEFIRST 0x0200
#define WM_MOUSEMOVE 0x0200
#define WM_LBUTTONDOWN 0x0201
#define WM_LBUTTONUP 0x0202
#define WM_LBUTTONDBLCLK 0x0203
#define WM_RBUTTONDOWN 0x0204
#define WM_RBUTTONUP 0x0205
#define WM_RBUTTONDBLCLK 0x0206
#define WM_MBUTTONDOWN 0x0207
#define WM_MBUTTONUP 0x0208
#define WM_MBUTTONDBLCLK 0x0209
#define WM_MOUSEWHEEL 0x020A
#define WM_MOUSELAST 0x020A
#define WHEEL_DELTA 120
#define GET_WHEEL_DELTA_WPARAM(w) ((short)HIWORD(w))
#define GET_X_LPARAM(l) ((int)(short)LOWORD(l))
#define GET_Y_LPARAM(l) ((int)(short)HIWORD(l))
#define MK_LBUTTON 0x0001
#define MK_RBUTTON 0x0002
#define MK_SHIFT 0x0004
#define MK_CONTROL 0x0008
#define MK_MBUTTON 0x0010
#define HTCLIENT 1
#define VK_BACK 0x08
#define VK_TAB 0x09
#define VK_RETURN 0x0D
#define VK_MENU 0x12
#define VK_SPACE 0x20
#define VK_DELETE 0x2E
#define VK_PACKET 0xE7
#define IDC_IBEAM MAKEINTRESOURCEW(32513)
#define IDC_WAIT MAKEINTRESOURCEW(32514)
#define IDC_CROSS MAKEINTRESOURCEW(32515)
#define IDC_SIZEWE MAKEINTRESOURCEW(32644)
#define IDC_SIZENS MAKEINTRESOURCEW(32645)
#define IDC_SIZEALL MAKEINTRESOURCEW(32646)
#define IDC_HAND MAKEINTRESOURCEW(32649)

HWND WINAPI SetFocus(HWND hWnd);
HWND WINAPI GetFocus();
HWND WINAPI SetCapture(HWND hWnd);
BOOL WINAPI ReleaseCapture();
HWND WINAPI GetCapture();
HCURSOR WINAPI SetCursor(HCURSOR hCursor);
HCURSOR WINAPI LoadCursorA(HINSTANCE hInstance, LPCSTR lpCursorName);
BOOL WINAPI SetCursorPos(int X, int Y);

// Painting. InvalidateRect adds to a window's update rectangle (the bounding box of what was invalidated,
// in client coordinates; null: the whole client area). A visible window with an update rectangle gets
// WM_PAINT when its thread asks for messages and has no posted message or input queued, before due timers;
// WM_PAINT stays until the rectangle is validated (BeginPaint does; DefWindowProcW's WM_PAINT runs BeginPaint
// and EndPaint). ValidateRect of a rectangle that covers the update rectangle (or null) cancels it; a part
// of it leaves the whole box. UpdateWindow sends a pending WM_PAINT at once. Window frames are painted at
// BeginPaint through WM_NCPAINT after a size, a show or RDW_FRAME.
#define WM_PAINT 0x000F
#define WM_ERASEBKGND 0x0014
#define WM_NCPAINT 0x0085
#define RDW_INVALIDATE 0x0001
#define RDW_INTERNALPAINT 0x0002
#define RDW_ERASE 0x0004
#define RDW_VALIDATE 0x0008
#define RDW_NOERASE 0x0020
#define RDW_ALLCHILDREN 0x0080
#define RDW_UPDATENOW 0x0100
#define RDW_ERASENOW 0x0200
#define RDW_FRAME 0x0400
typedef struct HRGN__* HRGN;
BOOL WINAPI InvalidateRect(HWND hWnd, const RECT* lpRect, BOOL bErase);
BOOL WINAPI ValidateRect(HWND hWnd, const RECT* lpRect);
BOOL WINAPI UpdateWindow(HWND hWnd);
// The region argument is not supported (regions are left out): it must be null.
BOOL WINAPI RedrawWindow(HWND hWnd, const RECT* lprcUpdate, HRGN hrgnUpdate, UINT flags);
BOOL WINAPI GetUpdateRect(HWND hWnd, LPRECT lpRect, BOOL bErase);

// The ANSI forms the plain Win32 controls use: their texts are UTF-8, converted at the call. Messages are
// sent through the wide calls, so DefWindowProcA is DefWindowProcW (window-text messages carry UTF-16).
typedef struct tagWNDCLASSEXA {
  UINT cbSize;
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCSTR lpszMenuName;
  LPCSTR lpszClassName;
  HICON hIconSm;
} WNDCLASSEXA, *PWNDCLASSEXA, *LPWNDCLASSEXA;

ATOM WINAPI RegisterClassExA(const WNDCLASSEXA* lpwcx);
BOOL WINAPI UnregisterClassA(LPCSTR lpClassName, HINSTANCE hInstance);
HWND WINAPI CreateWindowExA(DWORD dwExStyle, LPCSTR lpClassName, LPCSTR lpWindowName, DWORD dwStyle, int X, int Y,
                            int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance,
                            LPVOID lpParam);
LRESULT WINAPI DefWindowProcA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
