// Modal dialogs built from in-memory templates, on the headless window model (WinUser.h).
//
// What it does:
// - DialogBoxIndirectParamW reads an extended template (DLGTEMPLATEEX), makes the dialog window (class
//   "#32770", owned by hWndParent) and one child window per control with the control's id, style, position,
//   size and text, sends WM_INITDIALOG to the dialog procedure and runs the modal loop on the calling thread:
//   the thread's messages (timers included) are dispatched until EndDialog; then the controls and the dialog
//   are destroyed and EndDialog's result is returned. WM_QUIT ends the loop with 0 and is posted again.
// - Nobody sits in front of the screen: a scripted responder (Win32Test::setDialogResponder) answers. It is
//   called on the dialog's thread after WM_INITDIALOG and after every message but WM_PAINT that the loop
//   dispatches to the dialog window, and acts through the ordinary calls: BM_CLICK on a button is a person's click (an auto
//   check box or radio button toggles, then the dialog gets WM_COMMAND with BN_CLICKED), WM_COMMAND with
//   IDCANCEL is the Esc key, and Win32Test::makeTimerDue lets a timer's second pass at once.
// - When the loop would wait while the thread has no message queued and the dialog has no timer set, nobody
//   can answer any more: the dialog gets WM_COMMAND IDCANCEL (Esc), as it does at once without a responder.
// - The dialog window passes every message to the dialog procedure and answers DM_SETDEFID, DM_GETDEFID and
//   the window-text messages itself when the procedure leaves them. The controls are the standard controls of
//   DialogControls.h (GetDlgItem and its kin are in WinUser.h and DialogControls.h).
// - Templates are classic (DLGTEMPLATE) or extended (DLGTEMPLATEEX); their dialog units become pixels through
//   the fixed font's base units (7 across, 13 down: x * 7 / 4, y * 13 / 8, as MapDialogRect converts); the
//   template's size is the client area's. A popup dialog's position counts from its owner's client area
//   (DS_CENTER centres it there, or on the screen without an owner); DS_MODALFRAME gives the modal frame.
// - While a modal dialog runs its owner is disabled; it is enabled again before the result is returned. The
//   loop hands every message to IsDialogMessageW: Enter presses the default button (DM_SETDEFID, else IDOK),
//   Esc sends IDCANCEL, Tab and Shift+Tab move the focus along the enabled visible WS_TABSTOP controls.
//   A test's Win32Test::whenWaiting actions count as someone who answers.
// - CreateDialogIndirectParamW makes a modeless dialog (shown when its template says WS_VISIBLE); it is
//   forgotten when its window is destroyed. DialogBoxParamW and CreateDialogParamW take the template from
//   the module's resources (Resources.h).
// What it leaves out: dialog fonts (every dialog uses the fixed font), DWLP_MSGRESULT (the dialog
// procedure's answer is the window's), group navigation with the arrow keys, mnemonics, the focus given to
// the first control when WM_INITDIALOG answers TRUE (the focus stays where the procedure put it).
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
#define DS_MODALFRAME 0x80L

// Messages.
#define DM_GETDEFID (WM_USER + 0)
#define DM_SETDEFID (WM_USER + 1)
#define DC_HASDEFID 0x534B

// -1 when the template cannot be read or a window cannot be made.
INT_PTR WINAPI DialogBoxIndirectParamW(HINSTANCE hInstance, LPCDLGTEMPLATEW hDialogTemplate, HWND hWndParent,
                                       DLGPROC lpDialogFunc, LPARAM dwInitParam);
// Ends the modal loop of the dialog with the result once the current message is handled.
BOOL WINAPI EndDialog(HWND hDlg, INT_PTR nResult);

HWND WINAPI CreateDialogIndirectParamW(HINSTANCE hInstance, LPCDLGTEMPLATEW lpTemplate, HWND hWndParent,
                                       DLGPROC lpDialogFunc, LPARAM dwInitParam);
INT_PTR WINAPI DialogBoxParamW(HINSTANCE hInstance, LPCWSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                               LPARAM dwInitParam);
HWND WINAPI CreateDialogParamW(HINSTANCE hInstance, LPCWSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                               LPARAM dwInitParam);
// Handles the message for the dialog when it is meant for it or one of its controls (keyboard navigation,
// else translated and dispatched) and answers TRUE; FALSE leaves it to the caller.
BOOL WINAPI IsDialogMessageW(HWND hDlg, LPMSG lpMsg);
BOOL WINAPI MapDialogRect(HWND hDlg, LPRECT lpRect);

#define DialogBoxIndirectParam DialogBoxIndirectParamW
