// The editors' logic without a toolkit: a windowless handler that remembers what the editors set (enabled
// states, texts, positions) and answers with it, as the back end would, and a menu that records its items.
#pragma once

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "gui/editors/KestrixCurveControl.h"
#include "gui/kit/Menu.h"
#include "gui/kit/backend/DLLAppVoid.h"

struct MenuItem {
  int id;  // 0 for a separator
  bool enabled;
};

class RecordingMenu : public KYXGUI::Menu {
 public:
  void AppendItem(int32_t id, const char* text, int32_t, int32_t enabled) override {
    rememberItem(text);
    items.push_back({id, enabled != 0});
  }
  void AppendSeparator() override { items.push_back({0, true}); }
  void EnableItem(int32_t, int32_t) override {}
  void CheckItem(int32_t, int32_t) override {}
  std::vector<MenuItem> items;
};

class RecordingHandler : public KYXGUI::DLLAppVoid {
 public:
  int Enable(KYXGUI::GenWnd* wnd, bool enable) override {
    enabled[wnd] = enable;
    return 0;
  }
  int IsEnabled(KYXGUI::GenWnd* wnd) override {
    auto it = enabled.find(wnd);
    return it == enabled.end() || it->second ? 1 : 0;
  }
  int setWindowText(KYXGUI::GenWnd* wnd, const char* text) override {
    texts[wnd] = text ? text : "";
    return 0;
  }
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
  int getGeometry(KYXGUI::GenWnd*, int* x, int* y, int* width, int* height) override {
    *x = geometry.x;
    *y = geometry.y;
    *width = geometry.width;
    *height = geometry.height;
    return 0;
  }
  // A window's client area is the size it was placed at; client (0, 0) lies at screenOrigin on screen.
  int GetClientSize(KYXGUI::GenWnd* wnd, int* width, int* height) override {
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
  int popupMenu(KYXGUI::GenWnd* wnd, KYXGUI::Menu* menu, int, int) override {
    shownMenu = static_cast<RecordingMenu*>(menu)->items;
    ++menusShown;
    if (menuChoice) wnd->OnCommand(menuChoice, -1);
    return 0;
  }
  int CaptureMouse(KYXGUI::GenWnd*) override { return ++captures, 0; }
  int ReleaseMouse(KYXGUI::GenWnd*) override { return ++releases, 0; }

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
};

// Records every notification.
class RecordingIntegrator : public DiagramIntegrator {
 public:
  void curveChanged(EkvRamps::MultiCurve* curve, int code) override {
    codes.push_back(code);
    last = curve;
  }
  void detach() override { ++detaches; }
  std::vector<int> codes;
  EkvRamps::MultiCurve* last = nullptr;
  int detaches = 0;
};
