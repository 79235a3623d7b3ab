// The file dialogs, answered by the scripted user (ScriptedUser.h): GetOpenFileNameW and GetSaveFileNameW
// record what they were asked (owner, filters with the filter index, initial folder, title, default
// extension, flags, the name already in the buffer) and take the next queued file name and filter index. A
// queued name without a folder is put into the initial folder; a name without an extension gets the default
// extension when one is given. The chosen path goes into lpstrFile (at most nMaxFile characters with the
// terminator; longer fails with FNERR_BUFFERTOOSMALL and the needed size in the buffer's first character),
// its file part into lpstrFileTitle, its offsets into nFileOffset and nFileExtension, a queued filter index
// above 0 into nFilterIndex. With nothing queued the dialog is cancelled: FALSE with CommDlgExtendedError 0.
// A save dialog with OFN_OVERWRITEPROMPT whose chosen file exists records that the person was asked and
// answered yes.
// Left out: multiple selection, hooks and templates, custom filters, the check flags (a queued name is taken
// whether or not the file or its folder exists).
#pragma once

#include "platform/win32/WinUser.h"

#define OFN_READONLY 0x00000001
#define OFN_OVERWRITEPROMPT 0x00000002
#define OFN_HIDEREADONLY 0x00000004
#define OFN_NOCHANGEDIR 0x00000008
#define OFN_PATHMUSTEXIST 0x00000800
#define OFN_FILEMUSTEXIST 0x00001000
#define OFN_EXPLORER 0x00080000
#define OFN_ENABLESIZING 0x00800000

#define FNERR_BUFFERTOOSMALL 0x3003

typedef UINT_PTR(CALLBACK* LPOFNHOOKPROC)(HWND, UINT, WPARAM, LPARAM);

typedef struct tagOFNW {
  DWORD lStructSize;
  HWND hwndOwner;
  HINSTANCE hInstance;
  LPCWSTR lpstrFilter;
  LPWSTR lpstrCustomFilter;
  DWORD nMaxCustFilter;
  DWORD nFilterIndex;
  LPWSTR lpstrFile;
  DWORD nMaxFile;
  LPWSTR lpstrFileTitle;
  DWORD nMaxFileTitle;
  LPCWSTR lpstrInitialDir;
  LPCWSTR lpstrTitle;
  DWORD Flags;
  WORD nFileOffset;
  WORD nFileExtension;
  LPCWSTR lpstrDefExt;
  LPARAM lCustData;
  LPOFNHOOKPROC lpfnHook;
  LPCWSTR lpTemplateName;
  void* pvReserved;
  DWORD dwReserved;
  DWORD FlagsEx;
} OPENFILENAMEW, *LPOPENFILENAMEW;

BOOL WINAPI GetOpenFileNameW(LPOPENFILENAMEW unnamedParam1);
BOOL WINAPI GetSaveFileNameW(LPOPENFILENAMEW unnamedParam1);
// The error of the calling thread's last file dialog (0: none, or cancelled).
DWORD WINAPI CommDlgExtendedError();

typedef OPENFILENAMEW OPENFILENAME;
#define GetOpenFileName GetOpenFileNameW
#define GetSaveFileName GetSaveFileNameW

// The colour chooser, answered by the scripted user: it records the owner, the flags, the initial colour
// (with CC_RGBINIT) and the 16 custom colours it was given, and takes the next queued colour into rgbResult
// (TRUE); with none queued the person cancels (FALSE, CommDlgExtendedError 0). Left out: hooks, templates and
// the person's changes to the custom colours.
#define CC_RGBINIT 0x00000001
#define CC_FULLOPEN 0x00000002
#define CC_PREVENTFULLOPEN 0x00000004
#define CC_ANYCOLOR 0x00000100

typedef struct tagCHOOSECOLORW {
  DWORD lStructSize;
  HWND hwndOwner;
  HWND hInstance;
  COLORREF rgbResult;
  COLORREF* lpCustColors;
  DWORD Flags;
  LPARAM lCustData;
  LPOFNHOOKPROC lpfnHook;
  LPCWSTR lpTemplateName;
} CHOOSECOLORW, *LPCHOOSECOLORW;

BOOL WINAPI ChooseColorW(LPCHOOSECOLORW lpcc);
