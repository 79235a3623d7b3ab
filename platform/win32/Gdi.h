// Device contexts and fonts as far as measuring text goes. Every font is fixed-metric: each character,
// whatever it is, advances the font's average width, and every line is the font's height high. A font made
// with CreateFontW has the height |cHeight| (13 for 0) and the average width cWidth, or (height + 1) / 2 when
// cWidth is 0; the stock GUI font (DEFAULT_GUI_FONT) is 13 high and 7 wide. A window's device context
// (GetDC) starts with the font the window answers to WM_GETFONT, else the GUI font.
// GetTabbedTextExtentW puts tab stops every 8 average widths when no positions are given, every
// lpnTabStopPositions[0] pixels for one position, and at the given positions for more (a tab past the last
// one advances one average width). GetSystemMetrics knows the width of a vertical scroll bar (17) and the
// height of a horizontal one (17); it answers 0 for every other index.
// Left out: painting pixels, real faces and glyph widths, mapping modes, other GDI objects than fonts.
#pragma once

#include "platform/win32/WinUser.h"

typedef struct HDC__* HDC;
typedef struct HGDIOBJ__* HGDIOBJ;
typedef HGDIOBJ HFONT;

typedef struct tagRECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
} RECT, *PRECT, *LPRECT;

// Confines the cursor to a screen rectangle, or frees it (null). The headless screen has no pointer to hold,
// so the rectangle is only kept: GetClipCursor answers it, and the whole screen (0, 0, 65536, 65536) when free.
BOOL WINAPI ClipCursor(const RECT* lpRect);
BOOL WINAPI GetClipCursor(LPRECT lpRect);

typedef struct tagSIZE {
  LONG cx;
  LONG cy;
} SIZE, *PSIZE, *LPSIZE;

#define DEFAULT_GUI_FONT 17
#define FW_NORMAL 400
#define FW_BOLD 700
#define DEFAULT_CHARSET 1
#define OUT_DEFAULT_PRECIS 0
#define CLIP_DEFAULT_PRECIS 0
#define DEFAULT_QUALITY 0
#define DEFAULT_PITCH 0
#define FF_DONTCARE 0

#define SM_CXVSCROLL 2
#define SM_CYHSCROLL 3

HFONT WINAPI CreateFontW(int cHeight, int cWidth, int cEscapement, int cOrientation, int cWeight,
                         DWORD bItalic, DWORD bUnderline, DWORD bStrikeOut, DWORD iCharSet,
                         DWORD iOutPrecision, DWORD iClipPrecision, DWORD iQuality, DWORD iPitchAndFamily,
                         LPCWSTR pszFaceName);
HGDIOBJ WINAPI GetStockObject(int i);
// Deleting a stock object does nothing and succeeds, as on Windows.
BOOL WINAPI DeleteObject(HGDIOBJ ho);
HDC WINAPI GetDC(HWND hWnd);
int WINAPI ReleaseDC(HWND hWnd, HDC hDC);
// Answers the font selected before (fonts are the only objects a context takes here).
HGDIOBJ WINAPI SelectObject(HDC hdc, HGDIOBJ h);
BOOL WINAPI GetTextExtentPoint32W(HDC hdc, LPCWSTR lpString, int c, LPSIZE psizl);
// Width in the low word, height in the high word; 0 for an unknown context.
DWORD WINAPI GetTabbedTextExtentW(HDC hdc, LPCWSTR lpString, int chCount, int nTabPositions,
                                  const INT* lpnTabStopPositions);
int WINAPI GetSystemMetrics(int nIndex);
