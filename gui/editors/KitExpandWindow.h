// The kit's own home for an expanded curve control: the twin in a top-level window of the window API.
// Closing that window destroys the twin, which hands its edits back to its home control. Owners without an
// adapter of their host give the control a KitExpandAllocator.
#pragma once

#include "gui/editors/KestrixCurveControl.h"

class KitExpandWindow;

class KitExpandAllocator : public EkvRamps::RampUiExpandAllocatorInterface {
 public:
  EkvRamps::RampUiExpandInterface* create() override;
  void release(EkvRamps::RampUiExpandInterface* expand) override;
};

// The top-level window around the twin.
class KitExpandFrame : public KYXGUI::GenWnd {
 public:
  int OnClose() override;
  int OnSize(int width, int height) override;
  KitExpandWindow* owner = nullptr;
};

class KitExpandWindow : public EkvRamps::RampUiExpandInterface {
 public:
  ~KitExpandWindow() override;
  void createWindow(KYXGUI::GUIHandler* handler, const char* title, int zero, int x, int y, int width, int height,
                    bool hasEditor, bool hasGradient, KestrixCurveControl* homeControl) override;
  void close() override;
  KestrixCurveControl* getControl() override { return twin; }
  bool getGeometry(int* x, int* y, int* width, int* height) override;

  KitExpandFrame* frame = nullptr;
  KestrixCurveControl* twin = nullptr;

 private:
  friend class KitExpandFrame;
  // Deletes the twin; this object may be released by it.
  void dropTwin();
};
