// The standard controls of dialogs and rollouts, as child windows of the window model: static text
// ("STATIC"), edit box ("EDIT"), buttons ("BUTTON": push button, check box, radio button, group box), combo
// box ("COMBOBOX"), list box ("LISTBOX") and progress bar ("msctls_progress32"). Their classes exist from
// the start. Each keeps what its messages set and answers what they ask: the text (WM_SETTEXT/WM_GETTEXT;
// a combo box answers its selected item's text), the check state, the items with their data and the
// selection (combo and list boxes, sorted when made with CBS_SORT/LBS_SORT; a multiple-selection list box
// keeps one selection flag per item), the list box's tab stops and horizontal extent, the edit box's
// selection and read-only flag, the static control's icon, the progress bar's range, position and step, and
// the font of WM_SETFONT. Messages from a program change a control silently. An edit box takes typed
// characters (WM_CHAR) at its caret, replacing the selection, and Backspace. What a person does comes from
// the scripted user (ScriptedUser.h: clicking, choosing an item, typing) and tells the parent through
// WM_COMMAND (BN_CLICKED, CBN_SELCHANGE, LBN_SELCHANGE, EN_CHANGE), as BM_CLICK does; a disabled control
// ignores the person. A button also takes a left click of the mouse (press and release over it).
// A new text or bar position invalidates the control. The controls paint themselves as flat pictures on
// WM_PAINT, in the fixed font and system colours: a push
// button is its face with a shadow frame (two black frames for the default one) and its caption centred; a
// check box is a white 13 x 13 box at the left, with a two-stroke black mark when checked, and its caption
// to the right; a static text is its face (or the brush its parent answers to WM_CTLCOLORSTATIC) with the
// text word-wrapped from the top left, an SS_ICON static its icon at the top left; an edit box is white with
// its text; a progress bar is a shadow frame filled from the left in COLOR_HIGHLIGHT for the part of the
// range reached. Left out: keyboard focus and navigation inside controls, owner-drawn and combo-box edit parts
// (a drop-down's text is its selected item's), notifications other than those four, scrolling, pressed and
// focused looks.
#pragma once

#include "platform/win32/WinUser.h"

#define WC_STATICW u"STATIC"
#define WC_EDITW u"EDIT"
#define WC_BUTTONW u"BUTTON"
#define WC_COMBOBOXW u"COMBOBOX"
#define WC_LISTBOXW u"LISTBOX"
#define PROGRESS_CLASSW u"msctls_progress32"

// Button styles (the low four bits choose the kind) and messages.
#define BS_PUSHBUTTON 0x0000L
#define BS_DEFPUSHBUTTON 0x0001L
#define BS_CHECKBOX 0x0002L
#define BS_AUTOCHECKBOX 0x0003L
#define BS_RADIOBUTTON 0x0004L
#define BS_3STATE 0x0005L
#define BS_AUTO3STATE 0x0006L
#define BS_GROUPBOX 0x0007L
#define BS_AUTORADIOBUTTON 0x0009L
#define BS_TYPEMASK 0x000FL
#define BS_PUSHLIKE 0x1000L
#define BM_GETCHECK 0x00F0
#define BM_SETCHECK 0x00F1
#define BM_CLICK 0x00F5
#define BST_UNCHECKED 0x0000
#define BST_CHECKED 0x0001
#define BST_INDETERMINATE 0x0002
#define BN_CLICKED 0

// Edit boxes.
#define ES_MULTILINE 0x0004L
#define ES_AUTOHSCROLL 0x0080L
#define ES_READONLY 0x0800L
#define EM_GETSEL 0x00B0
#define EM_SETSEL 0x00B1
#define EM_SETREADONLY 0x00CF
#define EN_CHANGE 0x0300

// Static text and icons.
#define WM_CTLCOLORSTATIC 0x0138
#define SS_LEFT 0x0000L
#define SS_ICON 0x0003L
#define STM_SETICON 0x0170
#define STM_GETICON 0x0171

// Combo boxes.
#define CBS_DROPDOWN 0x0002L
#define CBS_DROPDOWNLIST 0x0003L
#define CBS_SORT 0x0100L
#define CB_ERR (-1)
#define CB_ADDSTRING 0x0143
#define CB_DELETESTRING 0x0144
#define CB_GETCOUNT 0x0146
#define CB_GETCURSEL 0x0147
#define CB_GETLBTEXT 0x0148
#define CB_GETLBTEXTLEN 0x0149
#define CB_INSERTSTRING 0x014A
#define CB_RESETCONTENT 0x014B
#define CB_FINDSTRING 0x014C
#define CB_SELECTSTRING 0x014D
#define CB_SETCURSEL 0x014E
#define CB_GETITEMDATA 0x0150
#define CB_SETITEMDATA 0x0151
#define CB_FINDSTRINGEXACT 0x0158
#define CBN_SELCHANGE 1

// List boxes.
#define LBS_SORT 0x0002L
#define LBS_MULTIPLESEL 0x0008L
#define LBS_USETABSTOPS 0x0080L
#define LBS_EXTENDEDSEL 0x0800L
#define LB_ERR (-1)
#define LB_ADDSTRING 0x0180
#define LB_INSERTSTRING 0x0181
#define LB_DELETESTRING 0x0182
#define LB_RESETCONTENT 0x0184
#define LB_SETSEL 0x0185
#define LB_SETCURSEL 0x0186
#define LB_GETSEL 0x0187
#define LB_GETCURSEL 0x0188
#define LB_GETTEXT 0x0189
#define LB_GETTEXTLEN 0x018A
#define LB_GETCOUNT 0x018B
#define LB_GETSELCOUNT 0x0190
#define LB_GETSELITEMS 0x0191
#define LB_SETTABSTOPS 0x0192
#define LB_GETHORIZONTALEXTENT 0x0193
#define LB_SETHORIZONTALEXTENT 0x0194
#define LB_GETITEMDATA 0x0199
#define LB_SETITEMDATA 0x019A
#define LB_FINDSTRINGEXACT 0x01A2
#define LBN_SELCHANGE 1

// Progress bars.
#define PBM_SETRANGE 0x0401
#define PBM_SETPOS 0x0402
#define PBM_DELTAPOS 0x0403
#define PBM_SETSTEP 0x0404
#define PBM_STEPIT 0x0405
#define PBM_SETRANGE32 0x0406
#define PBM_GETRANGE 0x0407
#define PBM_GETPOS 0x0408

typedef struct {
  int iLow;
  int iHigh;
} PBRANGE, *PPBRANGE;

BOOL WINAPI SetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPCWSTR lpString);
UINT WINAPI GetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPWSTR lpString, int cchMax);
BOOL WINAPI CheckDlgButton(HWND hDlg, int nIDButton, UINT uCheck);
UINT WINAPI IsDlgButtonChecked(HWND hDlg, int nIDButton);
LRESULT WINAPI SendDlgItemMessageW(HWND hDlg, int nIDDlgItem, UINT Msg, WPARAM wParam, LPARAM lParam);

#define SetDlgItemText SetDlgItemTextW
#define GetDlgItemText GetDlgItemTextW
#define SendDlgItemMessage SendDlgItemMessageW
