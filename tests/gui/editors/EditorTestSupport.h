// The editors' logic without a toolkit: a windowless handler that remembers what the editors set (enabled
// states, texts, positions) and answers with it, as the back end would, a menu that records its items, a
// paint structure that records what is drawn, and a control of 400 x 325 whose editor is 400 x 300.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gui/editors/KestrixCurveControl.h"
#include "gui/editors/KestrixMulticurveEditor.h"
#include "gui/kit/Menu.h"
#include "gui/kit/PaintStruct.h"
#include "gui/kit/backend/DLLAppVoid.h"
#include "platform/win32/Windows.h"

// The defaulted comparison lets a test check a whole menu against a list of expected items.
struct MenuItem {
  int id;  // 0 for a separator
  bool enabled;
  bool operator==(const MenuItem&) const = default;
};

class RecordingMenu : public KYXGUI::Menu {
 public:
  // Only the id and the enabled state land in items; the text goes to the base class through
  // rememberItem.
  void AppendItem(int32_t id, const char* text, int32_t, int32_t enabled) override {
    rememberItem(text);
    items.push_back({id, enabled != 0});
  }
  void AppendSeparator() override { items.push_back({0, true}); }
  // Later changes are ignored, so items keep the state they were appended with.
  void EnableItem(int32_t, int32_t) override {}
  void CheckItem(int32_t, int32_t) override {}
  std::vector<MenuItem> items;
};

// Painting without X: every call is kept with the colours in force when it was made, and the last RGB
// image handed over is kept whole. Text is 6 pixels a character and 13 high.
class RecordingPaint : public KYXGUI::PaintStruct {
 public:
  // A snapshot rather than a bare operation: a test can ask which colour a circle had even after
  // the editor has moved on to another.
  struct Call {
    std::string op;
    std::vector<int> args;
    std::string text;
    int32_t fill;
    int32_t line;
    int32_t textColour;
    int32_t textBackground;
    int32_t fontSize;
    int32_t fontWeight;
  };

  void SetFillColor(int32_t colour) override { fill = colour; }
  // The width is not part of a Call, so only the last one set can be checked.
  void SetLineColor(int32_t colour, int32_t width) override {
    line = colour;
    lineWidth = width;
  }
  void SetFontInfo(const KYXGUI::FontInfo* font) override {
    SetFont(font->pointSize, font->family, font->italic, font->weight, font->faceName);
  }
  void SetFont(int32_t pointSize, int32_t, int32_t, int32_t weight, const char* faceName) override {
    fontSize = pointSize;
    fontWeight = weight;
    fontFace = faceName ? faceName : "";
  }
  void SetDefaultFont() override {}
  void SetTextColor(int32_t colour) override { textColour = colour; }
  void SetTextBackground(int32_t colour) override { textBackground = colour; }
  void DrawRectLTRB(int32_t l, int32_t t, int32_t r, int32_t b) override { add("RectLTRB", {l, t, r, b}); }
  void DrawRect(int32_t x, int32_t y, int32_t w, int32_t h) override { add("Rect", {x, y, w, h}); }
  void DrawRoundRect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t r) override {
    add("RoundRect", {x, y, w, h, r});
  }
  // Recorded under the same name as DrawRoundRect, so tests can't tell the two apart.
  void DrawRoundRect2(int32_t x, int32_t y, int32_t w, int32_t h, int32_t r) override {
    add("RoundRect", {x, y, w, h, r});
  }
  void DrawImageRGBA(int32_t x, int32_t y, int32_t w, int32_t h, const uint8_t*) override {
    add("ImageRGBA", {x, y, w, h});
  }
  void DrawImageRGB(int32_t x, int32_t y, int32_t w, int32_t h, const uint8_t* pixels) override {
    add("ImageRGB", {x, y, w, h});
    imageWidth = w;
    imageHeight = h;
    // Copied, so the checks don't depend on the caller's buffer afterwards. Rows are packed at
    // three bytes a pixel without padding: 400 x 300 takes 360000 bytes.
    image.assign(pixels, pixels + size_t(w) * size_t(h) * 3);
  }
  void DrawPolygon(const int32_t* points, int32_t count) override {
    // count is in points, each an x and a y, hence twice as many integers.
    add("Polygon", std::vector<int>(points, points + 2 * count));
  }
  void DrawText(int32_t x, int32_t y, const char* text, int32_t align, const int32_t*) override {
    add("Text", {x, y, align}, text ? text : "");
  }
  void DrawLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2) override { add("Line", {x1, y1, x2, y2}); }
  void DrawCircle(int32_t x, int32_t y, int32_t r) override { add("Circle", {x, y, r}); }
  void SetClipRect(int32_t, int32_t, int32_t, int32_t) override {}
  // Keeps only the pointer, for comparison; the calls and image of the other structure are not
  // merged into this one.
  void CopyFrom(PaintStruct* other) override {
    add("CopyFrom", {});
    copiedFrom = other;
  }
  void GetTextExtent(const char* text, int32_t* width, int32_t* height) override {
    *width = 6 * int32_t(std::string(text ? text : "").size());
    *height = 13;
  }
  // Reads the last RGB image alone, so lines, circles and text drawn over it don't show. In a 400
  // wide image pixel (2, 1) starts at byte (400 + 2) * 3 = 1206, and bytes 5E 8E 84 come back as
  // 0x5E8E84. Outside the image, or before there is one, the answer is -1.
  int32_t GetPixel(int32_t x, int32_t y) override {
    if (x < 0 || y < 0 || x >= imageWidth || y >= imageHeight) return -1;
    const uint8_t* p = &image[(size_t(y) * size_t(imageWidth) + size_t(x)) * 3];
    return (p[0] << 16) | (p[1] << 8) | p[2];
  }
  int32_t ReadPixelsRGB(uint8_t*, int32_t, int32_t) override { return 0; }
  double GetScaleFactor(int32_t) override { return 1.0; }

  // The pointers lead into calls, in drawing order, and are good only until something more is
  // drawn or the structure is assigned anew.
  std::vector<const Call*> all(const std::string& op) const {
    std::vector<const Call*> out;
    for (const Call& c : calls)
      if (c.op == op) out.push_back(&c);
    return out;
  }
  // Needs the exact text and position; returns the first match, or null when there is none.
  const Call* text(const std::string& t, int x, int y) const {
    for (const Call& c : calls)
      if (c.op == "Text" && c.text == t && c.args[0] == x && c.args[1] == y) return &c;
    return nullptr;
  }

  std::vector<Call> calls;
  std::vector<uint8_t> image;
  int imageWidth = 0;
  int imageHeight = 0;
  PaintStruct* copiedFrom = nullptr;
  int32_t fill = -1, line = -1, lineWidth = 0, textColour = 0, textBackground = 0, fontSize = 0,
          fontWeight = 0;
  std::string fontFace;

 private:
  // Every recorded call passes through here, which is where the current colours and font are
  // copied into it. A new drawing method must use it too, or tests won't see its calls.
  void add(const char* op, std::vector<int> args, std::string t = {}) {
    calls.push_back(
        {op, std::move(args), std::move(t), fill, line, textColour, textBackground, fontSize, fontWeight});
  }
};

class RecordingHandler : public KYXGUI::DLLAppVoid {
 public:
  int Enable(KYXGUI::GenWnd* wnd, bool enable) override {
    enabled[wnd] = enable;
    return 0;
  }
  int IsEnabled(KYXGUI::GenWnd* wnd) override {
    auto it = enabled.find(wnd);
    // A window that was never enabled or disabled counts as enabled.
    return it == enabled.end() || it->second ? 1 : 0;
  }
  int setWindowText(KYXGUI::GenWnd* wnd, const char* text) override {
    texts[wnd] = text ? text : "";
    return 0;
  }
  // size includes the terminator, so "0.25" read into 4 bytes gives "0.2". string::copy writes no
  // terminator, hence the explicit one. With a size of zero or less the buffer is left untouched.
  int getWindowText(KYXGUI::GenWnd* wnd, char* out, int size) override {
    const std::string& text = texts[wnd];
    if (size <= 0) return 0;
    const int n = std::min<int>(int(text.size()), size - 1);
    text.copy(out, size_t(n));
    out[n] = '\0';
    return 0;
  }
  int SizeMove(KYXGUI::GenWnd* wnd, int x, int y, int width, int height) override {
    placed[wnd] = {x, y, width, height};
    return 0;
  }
  // Gives the same answer for every window; a test sets geometry before the step that reads it.
  int getGeometry(KYXGUI::GenWnd*, int* x, int* y, int* width, int* height) override {
    *x = geometry.x;
    *y = geometry.y;
    *width = geometry.width;
    *height = geometry.height;
    return 0;
  }
  // A window's client area is the size it was placed at; client (0, 0) lies at screenOrigin on screen.
  int GetClientSize(KYXGUI::GenWnd* wnd, int* width, int* height) override {
    // A window that was never placed reports 0 x 0.
    auto it = placed.find(wnd);
    *width = it == placed.end() ? 0 : it->second.width;
    *height = it == placed.end() ? 0 : it->second.height;
    return 0;
  }
  int ClientToScreen(KYXGUI::GenWnd*, int* x, int* y) override {
    *x += screenOrigin.x;
    *y += screenOrigin.y;
    return 0;
  }
  KYXGUI::Menu* newMenu() override { return new RecordingMenu; }
  void deleteMenu(KYXGUI::GenWnd*, KYXGUI::Menu* menu) override { delete menu; }
  // Behaves as if the user chose at once: with menuChoice set, the command reaches the window
  // before this returns. The items are copied first because the menu may be deleted afterwards.
  // The cast holds for menus from newMenu, which makes no other kind.
  int popupMenu(KYXGUI::GenWnd* wnd, KYXGUI::Menu* menu, int, int) override {
    shownMenu = static_cast<RecordingMenu*>(menu)->items;
    ++menusShown;
    if (menuChoice) wnd->OnCommand(menuChoice, -1);
    return 0;
  }
  // With memoryPaints set, back buffers are recording paint structures; otherwise none can be made.
  KYXGUI::PaintStruct* newMemoryPaintStruct(int, int) override {
    // Without a back buffer the editor paints straight onto the structure given to OnPaint, where
    // tests find the image.
    if (!memoryPaints) return nullptr;
    ++memoryPaintsMade;
    return new RecordingPaint;
  }
  void deleteMemoryPaintStruct(KYXGUI::PaintStruct* paint) override {
    ++memoryPaintsDeleted;
    delete paint;
  }
  int CaptureMouse(KYXGUI::GenWnd*) override { return ++captures, 0; }
  int ReleaseMouse(KYXGUI::GenWnd*) override { return ++releases, 0; }

  // The maps are keyed by window address and written by the calls above; tests read them directly.
  std::map<KYXGUI::GenWnd*, bool> enabled;
  std::map<KYXGUI::GenWnd*, std::string> texts;
  std::map<KYXGUI::GenWnd*, KYXGUI::Rect> placed;
  KYXGUI::Rect geometry{0, 0, 0, 0};
  KYXGUI::Point screenOrigin{100, 50};
  std::vector<MenuItem> shownMenu;
  int menusShown = 0;
  int menuChoice = 0;
  int captures = 0;
  int releases = 0;
  bool memoryPaints = false;
  int memoryPaintsMade = 0;
  int memoryPaintsDeleted = 0;
};

// Records every notification.
class RecordingIntegrator : public DiagramIntegrator {
 public:
  void curveChanged(EkvRamps::MultiCurve* curve, int code) override {
    codes.push_back(code);
    // Keeps the pointer, not a copy, so it may be compared later but followed only while that
    // curve exists.
    last = curve;
  }
  void detach() override { ++detaches; }
  std::vector<int> codes;
  EkvRamps::MultiCurve* last = nullptr;
  int detaches = 0;
};

// A point of a curve to load.
struct P {
  EkvRamps::MultiCurvePointType type;
  float x, y;
};

// A control 400 wide whose editor is 400 x 300 pixels and shows the unit square: curve (x, y) is pixel
// (400 x, 300 (1 - y)).
class EditorFixture {
 public:
  // The parent has to exist before the control is created in it. The view is set explicitly at the
  // end, centre 0.5 and size 1 on both axes, so that pixel positions don't depend on the control's
  // defaults.
  EditorFixture() {
    parent.setClassName("Frame");
    parent.Create(&handler, nullptr, "parent", 0x1605, 0, 0, 0, 0, 800, 600, -1, -1);
    control = std::make_unique<KestrixCurveControl>();
    control->create(KestrixCurveControl::DisplaySettings(), &handler, "Curve", &parent, 0, 0, 400, 325, true,
                    false, nullptr, nullptr);
    editor = control->editor;
    control->addIntegrator(&integrator);
    show(0.5f, 0.5f, 1.0f, 1.0f);
  }
  ~EditorFixture() {
    // Reset by hand because members are destroyed only after this body, which would be after the
    // parent window. It also matters for integrator: declared after control, it would otherwise be
    // gone when the control calls detach on it.
    control.reset();
    parent.DestroyWnd();
    // The clipboard keeps the last text until it is emptied.
    if (OpenClipboard(nullptr)) {
      EmptyClipboard();
      CloseClipboard();
    }
  }
  // Writes the fields directly, without clamping. For example show(1250, 0.5, 2500, 1) spans x
  // from 0 to 2500.
  void show(float cx, float cy, float w, float h) {
    control->centerX = cx;
    control->centerY = cy;
    control->viewWidth = w;
    control->viewHeight = h;
  }
  // Points are inserted in the order listed, so handles must be given next to their key point:
  // in-handle, key, out-handle. The curve loaded before is replaced.
  void load(std::initializer_list<P> points) {
    EkvRamps::MultiCurve c;
    int i = 0;
    for (const P& p : points) c.insertPoint(i++, p.type, p.x, p.y);
    control->setCurve(c, false, false);
  }
  // Truncates to whole pixels as the editor's mouse calls take them; in the unit view px(0.5) is
  // 200 and py(0.75) is 75.
  int px(float x) const { return int(editor->toPixelX(x)); }
  int py(float y) const { return int(editor->toPixelY(y)); }
  // The editor's live curve, so a test can select points through it without any notification.
  EkvRamps::MultiCurve& curve() { return editor->curve; }

  RecordingHandler handler;
  struct : KYXGUI::GenWnd {
    void Release() override {}
  } parent;
  std::unique_ptr<KestrixCurveControl> control;
  // Belongs to control and dangles once that is reset.
  KestrixMulticurveEditor* editor = nullptr;
  RecordingIntegrator integrator;
};
