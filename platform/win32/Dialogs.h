// Modal dialogs built from in-memory templates, on the headless window model (WinUser.h).
//
// What it does:
// - DialogBoxIndirectParamW reads an extended template (DLGTEMPLATEEX), makes the dialog window (class
//   "#32770", owned by hWndParent) and one child window per control with the control's id, style, position,
//   size and text, sends WM_INITDIALOG to the dialog procedure and runs the modal loop on the calling thread:
//   the thread's messages (timers included) are dispatched until EndDialog; then the controls and the dialog
//   are destroyed and EndDialog's result is returned. WM_QUIT ends the loop with 0 and is posted again.
// - Nobody sits in front of the screen: a scripted responder (Win32Test::setDialogResponder) answers. It is
//   called on the dialog's thread after WM_INITDIALOG and after every message that the loop dispatches to the
//   dialog window, and acts through the ordinary calls: BM_CLICK on a button is a person's click (an auto
//   check box or radio button toggles, then the dialog gets WM_COMMAND with BN_CLICKED), WM_COMMAND with
//   IDCANCEL is the Esc key, and Win32Test::makeTimerDue lets a timer's second pass at once.
// - When the loop would wait while the thread has no message queued and the dialog has no timer set, nobody
//   can answer any more: the dialog gets WM_COMMAND IDCANCEL (Esc), as it does at once without a responder.
// - The dialog window passes every message to the dialog procedure and answers DM_SETDEFID, DM_GETDEFID and
//   the window-text messages itself when the procedure leaves them. The controls are the standard controls of
//   DialogControls.h (GetDlgItem and its kin are in WinUser.h and DialogControls.h).
// What it leaves out: classic DLGTEMPLATE templates (-1, ERROR_INVALID_PARAMETER), dialog resources,
// modeless dialogs, dialog-unit conversion and fonts (positions stay in dialog units), keyboard navigation
// (IsDialogMessage), disabling the owner, DWLP_MSGRESULT (the dialog procedure's answer is the window's).
#pragma once

#include "platform/win32/DialogControls.h"
#include "platform/win32/WinTypes.h"
#include "platform/win32/WinUser.h"

typedef INT_PTR(CALLBACK* DLGPROC)(HWND, UINT, WPARAM, LPARAM);

#pragma pack(push, 2)
typedef struct {
  DWORD style;
  DWORD dwExtendedStyle;
  WORD cdit;
  short x;
  short y;
  short cx;
  short cy;
} DLGTEMPLATE;
#pragma pack(pop)
typedef const DLGTEMPLATE* LPCDLGTEMPLATEW;

// Dialog results.
#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7

// Message-box flags.
#define MB_OK 0x00000000L
#define MB_OKCANCEL 0x00000001L
#define MB_ABORTRETRYIGNORE 0x00000002L
#define MB_YESNOCANCEL 0x00000003L
#define MB_YESNO 0x00000004L
#define MB_RETRYCANCEL 0x00000005L
#define MB_ICONHAND 0x00000010L
#define MB_ICONERROR MB_ICONHAND
#define MB_ICONQUESTION 0x00000020L
#define MB_ICONEXCLAMATION 0x00000030L
#define MB_ICONWARNING MB_ICONEXCLAMATION
#define MB_ICONASTERISK 0x00000040L
#define MB_ICONINFORMATION MB_ICONASTERISK
#define MB_TYPEMASK 0x0000000FL
#define MB_ICONMASK 0x000000F0L

// System icons.
#define IDI_APPLICATION MAKEINTRESOURCEW(32512)
#define IDI_HAND MAKEINTRESOURCEW(32513)
#define IDI_QUESTION MAKEINTRESOURCEW(32514)
#define IDI_EXCLAMATION MAKEINTRESOURCEW(32515)
#define IDI_ASTERISK MAKEINTRESOURCEW(32516)

// Window and dialog styles (the controls' styles are in DialogControls.h).
#define DS_FIXEDSYS 0x0008L
#define DS_SETFONT 0x0040L
#define DS_CENTER 0x0800L

// Messages.
#define DM_GETDEFID (WM_USER + 0)
#define DM_SETDEFID (WM_USER + 1)
#define DC_HASDEFID 0x534B

// -1 when the template cannot be read or a window cannot be made.
INT_PTR WINAPI DialogBoxIndirectParamW(HINSTANCE hInstance, LPCDLGTEMPLATEW hDialogTemplate, HWND hWndParent,
                                       DLGPROC lpDialogFunc, LPARAM dwInitParam);
// Ends the modal loop of the dialog with the result once the current message is handled.
BOOL WINAPI EndDialog(HWND hDlg, INT_PTR nResult);

#define DialogBoxIndirectParam DialogBoxIndirectParamW
