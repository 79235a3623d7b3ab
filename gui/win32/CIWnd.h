// The small Win32 window framework of the windows that live on the host's own user-interface thread: the
// diagram and gradient controls in rollouts, the progress window and the one-line text input.
//
// Every native window of a registered class maps to its object through WLIST, a process-wide list sorted by
// window handle. Windows that dialog templates create get their object from the factory of their class;
// objects passed at creation stay their creator's. Messages go to 29 virtual handlers, and a window may have
// an off-screen 32-bit canvas with anti-aliased primitives that is copied to the screen on paint.
//
// Everything here runs on the thread that owns the windows: WLIST and the class list are not locked.
#pragma once

#include <cstdint>

#include "kyxutils/KyxArray.h"
#include "platform/win32/Dialogs.h"
#include "platform/win32/Gdi.h"
#include "platform/win32/WinUser.h"

namespace KYXUtils {

class CIWnd {
 public:
  // flags
  static constexpr int32_t kLeftHeld = 1;
  static constexpr int32_t kMiddleHeld = 2;
  static constexpr int32_t kRightHeld = 4;
  // The object was passed in at creation: its creator owns it, the window procedure never deletes it.
  static constexpr int32_t kCreatorOwned = 8;
  static constexpr int32_t kInputOk = 16;

  using Factory = CIWnd* (*)();

  // The off-screen picture: 32-bit COLORREF pixels (0x00BBGGRR), rows from the top, row length = width.
  class Canvas {
   public:
    // canvasFlags
    static constexpr int32_t kDirty = 1;
    // Every y given to the canvas and every mouse y delivered to the handlers counts from the bottom row.
    static constexpr int32_t kBottomUp = 2;
    // x and y in 0 ... 1 are multiplied by width and height.
    static constexpr int32_t kNormalized = 4;
    // The colour's top byte is an opacity (0 to 255) for the blending primitives.
    static constexpr int32_t kOpacity = 8;

    Canvas() = default;
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    // Nothing when a bitmap of that size exists; otherwise a new blank one (1 x 1 when either size is 0),
    // selected into the memory context and marked dirty. False when it cannot be made.
    bool resizeCanvas(int newWidth, int newHeight);
    // A bilinear splat of one point onto its four pixels.
    void plotPoint(float x, float y, COLORREF colour);
    // Points from p0 towards p1 (p1 left out), two per pixel of the longer axis; point i is drawn in the
    // inverted colour where dashMask & i is non-zero.
    void drawLine(float x0, float y0, float x1, float y1, COLORREF colour, uint32_t dashMask = 0);
    void lineTo(float x, float y, COLORREF colour);
    void drawEllipse(float cx, float cy, float rx, float ry, COLORREF colour, bool filled);
    // An integer rectangle set to the colour; a negative width or height extends to the left or upwards.
    void fillRect(int x, int y, int w, int h, COLORREF colour);
    // A one-pixel outline in runs of four pixels alternating black and white by position.
    void drawDashedRect(int x0, int y0, int x1, int y1);
    // Adds the colour's three bytes to the pixel's, each modulo 256.
    void addPixel(int x, int y, COLORREF colour);
    void drawText(int x, int y, const WCHAR* text, COLORREF colour);
    // The single-line extent of the formatted text in the memory context's font; an over-long text is cut.
    SIZE textExtent(const WCHAR* format, ...);

    // The pixel at integer canvas coordinates (bottom-up applied), or CLR_INVALID outside.
    COLORREF pixel(int x, int y) const;
    // Releases the bitmap and the memory context.
    void release();

    float penPos[2] = {0.0f, 0.0f};
    int32_t canvasFlags = kDirty;
    int32_t width = -1;
    int32_t height = -1;
    uint32_t* pixels = nullptr;
    HDC memoryDC = nullptr;
    HBITMAP bitmap = nullptr;

   private:
    // Scales and flips a point as the flags ask.
    void toPixels(float& x, float& y) const;
    void blend(int x, int y, COLORREF colour, int weight);
    void setPixel(int x, int y, COLORREF colour);
    void splat(float x, float y, COLORREF colour, float scale);
  };

  CIWnd() = default;
  CIWnd(const CIWnd&) = delete;
  CIWnd& operator=(const CIWnd&) = delete;

  // Destroys a window still registered in WLIST (without deleting this object again) and the canvas.
  virtual ~CIWnd();
  virtual int wantsCanvas() { return 1; }
  virtual void onNcCreate(CREATESTRUCTW* create) { (void)create; }
  virtual void onCreate(CREATESTRUCTW* create) { (void)create; }
  virtual void onDestroy() {}
  virtual void onPaint(PAINTSTRUCT* paint) { (void)paint; }
  // The brush returned to Windows; 0 keeps the default colours.
  virtual HBRUSH onCtlColorStatic(HWND control, HDC dc) {
    (void)control;
    (void)dc;
    return nullptr;
  }
  virtual int onEraseBackground() { return 0; }
  virtual void onMouseMove(POINT pt, int keys) { (void)pt, (void)keys; }
  virtual void onLButtonDown(POINT pt, int keys) { (void)pt, (void)keys; }
  virtual void onMButtonDown(POINT pt, int keys) { (void)pt, (void)keys; }
  virtual void onRButtonDown(POINT pt, int keys) { (void)pt, (void)keys; }
  virtual void onLButtonUp(POINT pt, int keys) { (void)pt, (void)keys; }
  virtual void onMButtonUp(POINT pt, int keys) { (void)pt, (void)keys; }
  virtual void onRButtonUp(POINT pt, int keys) { (void)pt, (void)keys; }
  virtual void onLButtonDblClk(POINT pt, int keys) { (void)pt, (void)keys; }
  virtual void onMouseWheel(POINT pt, int keys, int delta) { (void)pt, (void)keys, (void)delta; }
  virtual void onSize(int w, int h, WPARAM sizeType) { (void)w, (void)h, (void)sizeType; }
  virtual void onCommand(int id) { (void)id; }
  virtual int onSetCursor(HWND window, int hitTest, int mouseMessage) {
    (void)window, (void)hitTest, (void)mouseMessage;
    return 0;
  }
  virtual void onKeyDown(WPARAM wParam, LPARAM lParam) { (void)wParam, (void)lParam; }
  virtual void onKeyUp(WPARAM wParam, LPARAM lParam) { (void)wParam, (void)lParam; }
  virtual void onChar(WPARAM wParam, LPARAM lParam) { (void)wParam, (void)lParam; }
  virtual void onTimer(UINT_PTR id) { (void)id; }
  virtual int drawsFocusFrame() { return 1; }
  // Non-zero swallows the message (the procedure answers 0); the filter may change it first.
  virtual int onPreFilter(UINT* message, WPARAM* wParam, LPARAM* lParam) {
    (void)message, (void)wParam, (void)lParam;
    return 0;
  }
  virtual void onInitDialog() {}
  virtual void onOK() {}
  virtual void onCancel() {}

  // A window of class "CIWndInstantable" for this object, centred on the parent's client area (the
  // desktop's without a parent); a style other than 0 makes width and height the client size. False when
  // the object already has a window or creation fails.
  bool create(int w, int h, const WCHAR* title, HWND parent, DWORD style, DWORD exStyle, HBRUSH backgroundBrush);
  // A dialog resource run for this object: modal answers the dialog's result (-1 on failure), modeless
  // keeps the window in hwnd and answers whether it was made.
  INT_PTR showDialog(HINSTANCE instance, int templateId, HWND parent, bool modal);

  // Registers a window class on the CIWnd window procedure whose windows without an object get one from
  // the factory; a name already registered keeps its first brush and factory. False when the class cannot
  // be registered.
  static bool registerControlClass(HINSTANCE instance, const WCHAR* className, Factory factory,
                                   HBRUSH backgroundBrush);
  // The live object of a window, or null.
  static CIWnd* fromHandle(HWND window);
  // The one-line text input: 1 always; the buffer (size characters with its terminator) changes only when
  // OK or Enter ended the input.
  static int Input(const WCHAR* title, WCHAR* buffer, int size, HWND parent);

  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  static INT_PTR CALLBACK dialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

  int32_t flags = 0;
  HWND hwnd = nullptr;
  Canvas canvas;
  // The window whose screen the canvas is copied to.
  CIWnd* owner = this;

  // The live windows, sorted by handle.
  class WLIST : public KyxArray<CIWnd*> {
   public:
    bool compare(CIWnd* const& a, CIWnd* const& b) const override { return b->hwnd < a->hwnd; }
    // The index of the window, or -1.
    int find(HWND window) const;
    bool add(CIWnd* wnd);
    void remove(CIWnd* wnd);
  };
  static WLIST& windowList();

  // One registered control class.
  struct ClsCouple {
    static constexpr int kNameUnits = 64;
    WCHAR className[kNameUnits];
    Factory factory;
  };
  static KyxArray<ClsCouple>& classList();

 private:
  bool makeCanvas();
  LRESULT dispatch(UINT message, WPARAM wParam, LPARAM lParam);
};

// HKEY_LOCAL_MACHINE\subKey\valueName as a 4-byte value, or the default when the key or the value is missing.
int readRegistryDword(const char* subKey, const char* valueName, int defaultValue);
// Stores the value as REG_DWORD, making the key when missing; failures are ignored.
void writeRegistryDword(const char* subKey, const char* valueName, int value);

}  // namespace KYXUtils
