// Device contexts over 32-bit pixel buffers, and fixed-metric fonts.
//
// Every window has a surface of its window rectangle's size (frame included; it starts white and starts
// again white when the size changes): GetDC draws into its client area (clipped to it, origin at the
// client's top-left corner), GetWindowDC into the whole of it. A memory context (CreateCompatibleDC) draws
// into the bitmap selected into it (a 1 x 1 one until then). Bitmaps are 32 bits per pixel: CreateDIBSection
// takes BI_RGB (blue in the low byte) or BI_BITFIELDS with the masks red 0xFF, green 0xFF00, blue 0xFF0000
// (COLORREF order), top-down (negative height) or bottom-up; CreateCompatibleBitmap makes a BI_RGB
// top-down one. Drawing: BitBlt (SRCCOPY, BLACKNESS, WHITENESS, PATCOPY), FillRect, FrameRect, DrawFocusRect
// (inverts every other pixel of the outline), MoveToEx/LineTo (one-pixel pen, the end point left out),
// Rectangle (pen outline, brush inside), SetPixel/GetPixel, and text. Pens are one pixel wide whatever
// their width. A brush value of COLOR_* + 1 is that system colour's brush.
//
// Every font is fixed-metric: each character, whatever it is, advances the font's average width, and every
// line is the font's height high. A font made with CreateFontW has the height |cHeight| (13 for 0) and the
// average width cWidth, or (height + 1) / 2 when cWidth is 0; the stock GUI font (DEFAULT_GUI_FONT) is 13
// high and 7 wide. A window's device context (GetDC) starts with the font the window answers to WM_GETFONT,
// else the GUI font. Text becomes pixels from a built-in 5 x 7 bitmap font placed in each character's cell
// (characters 32 to 126; a hollow box for the others), without anti-aliasing, in the text colour; an OPAQUE
// background mode fills the cells with the background colour first. DrawTextW lays out lines left, centred
// or right, with word breaks, and DT_CALCRECT only measures.
// GetTabbedTextExtentW puts tab stops every 8 average widths when no positions are given, every
// lpnTabStopPositions[0] pixels for one position, and at the given positions for more (a tab past the last
// one advances one average width). GetSystemMetrics knows the screen, the frame parts of WinUser.h, the
// double-click box and the scroll bars (17); it answers 0 for every other index.
// Left out: mapping modes, regions and clipping beyond a context's own area, raster operations other than
// those named, palettes, bit depths other than 32, real faces and glyph widths, anti-aliasing, pen styles.
#pragma once

#include "platform/win32/WinUser.h"

typedef struct HDC__* HDC;
typedef struct HGDIOBJ__* HGDIOBJ;
typedef HGDIOBJ HFONT;


// Confines the cursor to a screen rectangle, or frees it (null). The headless screen has no pointer to hold,
// so the rectangle is only kept: GetClipCursor answers it, and the whole screen (0, 0, 65536, 65536) when free.
BOOL WINAPI ClipCursor(const RECT* lpRect);
BOOL WINAPI GetClipCursor(LPRECT lpRect);

typedef struct tagSIZE {
  LONG cx;
  LONG cy;
} SIZE, *PSIZE, *LPSIZE;

#define DEFAULT_GUI_FONT 17
#define FW_DONTCARE 0
#define FW_NORMAL 400
#define FW_BOLD 700
#define DEFAULT_CHARSET 1
#define OUT_DEFAULT_PRECIS 0
#define CLIP_DEFAULT_PRECIS 0
#define DEFAULT_QUALITY 0
#define ANTIALIASED_QUALITY 4
#define DEFAULT_PITCH 0
#define FF_DONTCARE 0
#define FF_SWISS 0x20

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
// Answers the object of the same kind selected before (bitmaps only into memory contexts).
HGDIOBJ WINAPI SelectObject(HDC hdc, HGDIOBJ h);
BOOL WINAPI GetTextExtentPoint32W(HDC hdc, LPCWSTR lpString, int c, LPSIZE psizl);
// Width in the low word, height in the high word; 0 for an unknown context.
DWORD WINAPI GetTabbedTextExtentW(HDC hdc, LPCWSTR lpString, int chCount, int nTabPositions,
                                  const INT* lpnTabStopPositions);
int WINAPI GetSystemMetrics(int nIndex);

// Painting a window: BeginPaint takes the window's update rectangle (rcPaint; validating it), paints the
// frame when due (WM_NCPAINT) and, when erasing was asked for, sends WM_ERASEBKGND with the context
// (fErase stays TRUE when the window left the background unerased). EndPaint releases the context.
typedef struct tagPAINTSTRUCT {
  HDC hdc;
  BOOL fErase;
  RECT rcPaint;
  BOOL fRestore;
  BOOL fIncUpdate;
  BYTE rgbReserved[32];
} PAINTSTRUCT, *PPAINTSTRUCT, *LPPAINTSTRUCT;

HDC WINAPI BeginPaint(HWND hWnd, LPPAINTSTRUCT lpPaint);
BOOL WINAPI EndPaint(HWND hWnd, const PAINTSTRUCT* lpPaint);

typedef HGDIOBJ HBITMAP;
typedef HGDIOBJ HPEN;

#define WHITE_BRUSH 0
#define LTGRAY_BRUSH 1
#define GRAY_BRUSH 2
#define DKGRAY_BRUSH 3
#define BLACK_BRUSH 4
#define NULL_BRUSH 5
#define HOLLOW_BRUSH NULL_BRUSH
#define WHITE_PEN 6
#define BLACK_PEN 7
#define NULL_PEN 8
#define SYSTEM_FONT 13

#define COLOR_SCROLLBAR 0
#define COLOR_BACKGROUND 1
#define COLOR_WINDOW 5
#define COLOR_WINDOWFRAME 6
#define COLOR_WINDOWTEXT 8
#define COLOR_CAPTIONTEXT 9
#define COLOR_HIGHLIGHT 13
#define COLOR_HIGHLIGHTTEXT 14
#define COLOR_BTNFACE 15
#define COLOR_3DFACE COLOR_BTNFACE
#define COLOR_BTNSHADOW 16
#define COLOR_GRAYTEXT 17
#define COLOR_BTNTEXT 18
#define COLOR_BTNHIGHLIGHT 20
#define COLOR_ACTIVECAPTION 2

#define RGB(r, g, b) ((COLORREF)(((BYTE)(r) | ((WORD)((BYTE)(g)) << 8)) | (((DWORD)(BYTE)(b)) << 16)))
#define GetRValue(c) ((BYTE)(c))
#define GetGValue(c) ((BYTE)(((WORD)(c)) >> 8))
#define GetBValue(c) ((BYTE)((c) >> 16))
#define CLR_INVALID 0xFFFFFFFF

#define TRANSPARENT 1
#define OPAQUE 2

#define SRCCOPY 0x00CC0020
#define PATCOPY 0x00F00021
#define BLACKNESS 0x00000042
#define WHITENESS 0x00FF0062

#define PS_SOLID 0
#define PS_NULL 5

#define BI_RGB 0
#define BI_BITFIELDS 3
#define DIB_RGB_COLORS 0

#define ETO_OPAQUE 0x0002
#define ETO_CLIPPED 0x0004

#define DT_TOP 0x0000
#define DT_LEFT 0x0000
#define DT_CENTER 0x0001
#define DT_RIGHT 0x0002
#define DT_VCENTER 0x0004
#define DT_BOTTOM 0x0008
#define DT_WORDBREAK 0x0010
#define DT_SINGLELINE 0x0020
#define DT_NOCLIP 0x0100
#define DT_CALCRECT 0x0400
#define DT_NOPREFIX 0x0800
#define DT_END_ELLIPSIS 0x8000

#define LF_FACESIZE 32

typedef struct tagBITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
} BITMAPINFOHEADER, *LPBITMAPINFOHEADER, *PBITMAPINFOHEADER;

typedef struct tagRGBQUAD {
  BYTE rgbBlue;
  BYTE rgbGreen;
  BYTE rgbRed;
  BYTE rgbReserved;
} RGBQUAD;

// With BI_BITFIELDS the three colour masks follow the header where bmiColors starts.
typedef struct tagBITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
} BITMAPINFO, *LPBITMAPINFO, *PBITMAPINFO;

typedef struct tagBITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  LONG bmWidthBytes;
  WORD bmPlanes;
  WORD bmBitsPixel;
  LPVOID bmBits;
} BITMAP, *PBITMAP, *LPBITMAP;

typedef struct tagLOGFONTW {
  LONG lfHeight;
  LONG lfWidth;
  LONG lfEscapement;
  LONG lfOrientation;
  LONG lfWeight;
  BYTE lfItalic;
  BYTE lfUnderline;
  BYTE lfStrikeOut;
  BYTE lfCharSet;
  BYTE lfOutPrecision;
  BYTE lfClipPrecision;
  BYTE lfQuality;
  BYTE lfPitchAndFamily;
  WCHAR lfFaceName[LF_FACESIZE];
} LOGFONTW, *LPLOGFONTW;

HDC WINAPI GetWindowDC(HWND hWnd);
HDC WINAPI CreateCompatibleDC(HDC hdc);
BOOL WINAPI DeleteDC(HDC hdc);
// The bits of a DIB section are the bitmap's own memory; ppvBits receives them. Only 32 bits per pixel.
HBITMAP WINAPI CreateDIBSection(HDC hdc, const BITMAPINFO* pbmi, UINT usage, void** ppvBits, HANDLE hSection,
                                DWORD offset);
HBITMAP WINAPI CreateCompatibleBitmap(HDC hdc, int cx, int cy);
// A device-dependent bitmap: one plane of 32 bits per pixel only, rows from the top; lpBits (may be null,
// giving black) holds width x height pixels, copied.
HBITMAP WINAPI CreateBitmap(int nWidth, int nHeight, UINT nPlanes, UINT nBitCount, const void* lpBits);
// Copies up to cb bytes of a bitmap's pixels, rows from the top, into lpvBits; answers the bytes copied (0 for
// no bitmap).
LONG WINAPI GetBitmapBits(HBITMAP hbit, LONG cb, LPVOID lpvBits);
// A bitmap's BITMAP record (32 bytes); 0 for other objects or a short buffer.
int WINAPI GetObjectW(HANDLE h, int c, LPVOID pv);
int WINAPI GetObjectA(HANDLE h, int c, LPVOID pv);
HBRUSH WINAPI CreateSolidBrush(COLORREF color);
HPEN WINAPI CreatePen(int iStyle, int cWidth, COLORREF color);
HFONT WINAPI CreateFontIndirectW(const LOGFONTW* lplf);
// Fixed system colours: COLOR_BTNFACE 0xF0F0F0, COLOR_BTNSHADOW 0xA0A0A0, COLOR_BTNHIGHLIGHT and COLOR_WINDOW
// 0xFFFFFF, COLOR_WINDOWTEXT, COLOR_BTNTEXT and COLOR_CAPTIONTEXT 0, COLOR_GRAYTEXT 0x6D6D6D, COLOR_HIGHLIGHT
// 0xD77800 (0x0078D7 as RGB), COLOR_HIGHLIGHTTEXT 0xFFFFFF, COLOR_ACTIVECAPTION 0xD1B499, others 0xC0C0C0.
DWORD WINAPI GetSysColor(int nIndex);
HBRUSH WINAPI GetSysColorBrush(int nIndex);

BOOL WINAPI BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop);
int WINAPI FillRect(HDC hDC, const RECT* lprc, HBRUSH hbr);
int WINAPI FrameRect(HDC hDC, const RECT* lprc, HBRUSH hbr);
BOOL WINAPI DrawFocusRect(HDC hDC, const RECT* lprc);
BOOL WINAPI MoveToEx(HDC hdc, int x, int y, LPPOINT lppt);
BOOL WINAPI LineTo(HDC hdc, int x, int y);
BOOL WINAPI Rectangle(HDC hdc, int left, int top, int right, int bottom);
COLORREF WINAPI SetPixel(HDC hdc, int x, int y, COLORREF color);
COLORREF WINAPI GetPixel(HDC hdc, int x, int y);
COLORREF WINAPI SetTextColor(HDC hdc, COLORREF color);
COLORREF WINAPI SetBkColor(HDC hdc, COLORREF color);
int WINAPI SetBkMode(HDC hdc, int mode);
BOOL WINAPI TextOutW(HDC hdc, int x, int y, LPCWSTR lpString, int c);
BOOL WINAPI ExtTextOutW(HDC hdc, int x, int y, UINT options, const RECT* lprect, LPCWSTR lpString, UINT c,
                        const INT* lpDx);
// Answers the height of the text drawn (or measured).
int WINAPI DrawTextW(HDC hdc, LPCWSTR lpchText, int cchText, LPRECT lprc, UINT format);
// Brushes are GDI objects as any other.
HGDIOBJ WINAPI SelectObject(HDC hdc, HBRUSH h);
BOOL WINAPI DeleteObject(HBRUSH ho);
