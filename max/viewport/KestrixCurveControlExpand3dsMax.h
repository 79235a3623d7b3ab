// The host's home for an expanded curve control: the twin in a top-level window of the host, owned by the
// host's main window and registered with it as a dialog window, so that the host leaves its keyboard alone.
// Closing that window destroys the twin, which hands its edits back to its home control. The rollouts that
// make a curve control (the floating render dialog's, the discharge modifier's) give it the allocator.
#pragma once

#include <cstdint>

#include "gui/editors/KestrixCurveControl.h"
#include "platform/win32/WinUser.h"

// Where the expanded window of a rollout's curve control stood when the rollout last closed, and whether it
// was open: position first, then size, as the control reports them.
struct CurveEditorPlacement {
  int32_t x = 0, y = 0, width = 0, height = 0;
  bool expanded = false;
};

// The expanded window's place in a curve control's display settings: from a placement, or without one a
// quarter of the host main window's width from its left edge and a third of its height from its top.
void placeExpandedEditor(KestrixCurveControl::DisplaySettings& settings,
                         const CurveEditorPlacement* placement);
// Where the control's expanded window stands now (expanded), else where it would open.
CurveEditorPlacement currentEditorPlacement(KestrixCurveControl* control);

class KestrixCurveControlExpand3dsMax : public EkvRamps::RampUiExpandInterface {
 public:
  static constexpr const char16_t* kWindowClass = u"RedodarEVExpandedDiagramContainerClass";
  // The window's smallest size in either direction.
  static constexpr int kMinimumTrackSize = 150;
  static constexpr int kIconResource = 140;

  ~KestrixCurveControlExpand3dsMax() override;
  // The window at (x, y) with width x height times the kit's scale, the twin filling its client area. Nothing
  // is made when the host window cannot be.
  void createWindow(KYXGUI::GUIHandler* handler, const char* title, int zero, int x, int y, int width,
                    int height, bool hasEditor, bool hasGradient, KestrixCurveControl* homeControl) override;
  void close() override;
  KestrixCurveControl* getControl() override { return control; }
  // Left, top, width and height of the window; false without one.
  bool getGeometry(int* x, int* y, int* width, int* height) override;

  static LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

  HWND hwnd = nullptr;
  KYXGUI::GenWnd* wrapper = nullptr;
  KestrixCurveControl* control = nullptr;

 private:
  // The window is going: the twin first (it hands back and may release this object), then the wrapper.
  void dropControlAndWrapper();
};

class KestrixCurveControlExpandAllocator3dsMax : public EkvRamps::RampUiExpandAllocatorInterface {
 public:
  EkvRamps::RampUiExpandInterface* create() override;
  void release(EkvRamps::RampUiExpandInterface* expand) override;
};
