// libFuzzer target: the input as the clipboard's text, pasted into a multi-curve editor and into a colour strip
// (windowless). The curve afterwards is either valid or the one it was; the ramp evaluates to colours in
// [0, 1].
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "gui/editors/KestrixColorGradient.h"
#include "gui/editors/KestrixCurveControl.h"
#include "gui/editors/KestrixMulticurveEditor.h"
#include "gui/kit/backend/DLLAppVoid.h"
#include "kyxutils/ClipboardText.h"
#include "platform/win32/Clipboard.h"

namespace {

// Windows of this handler take input.
struct EnabledVoid : KYXGUI::DLLAppVoid {
  int IsEnabled(KYXGUI::GenWnd*) override { return 1; }
};

struct Parent : KYXGUI::GenWnd {
  void Release() override {}
};

KestrixCurveControl* editorControl() {
  static EnabledVoid* handler = new EnabledVoid;
  static Parent* parent = [] {
    auto* p = new Parent;
    p->Create(handler, nullptr, "parent", 0x1605, 0, 0, 0, 0, 400, 300, -1, -1);
    return p;
  }();
  static KestrixCurveControl* control = [] {
    auto* c = new KestrixCurveControl;
    c->create(KestrixCurveControl::DisplaySettings(), handler, "Curve", parent, 0, 0, 400, 375, true, true,
              nullptr, nullptr);
    return c;
  }();
  return control;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  KestrixCurveControl* control = editorControl();
  KestrixMulticurveEditor* editor = control->editor;
  if (!editor || !control->gradient) std::abort();
  EkvRamps::MultiCurve before;
  before.insertPoint(0, EkvRamps::Linear, 0.0f, 0.0f);
  before.insertPoint(1, EkvRamps::BezierInHandle, 0.3f, 0.2f);
  before.insertPoint(2, EkvRamps::BezierSmooth, 0.5f, 0.5f);
  before.insertPoint(3, EkvRamps::BezierOutHandle, 0.7f, 0.8f);
  before.insertPoint(4, EkvRamps::Spline, 1.0f, 1.0f);
  control->setCurve(before, false, true);
  const std::string text(reinterpret_cast<const char*>(data), size);
  KYXUtils::copyTextToClipboard(text.c_str());
  editor->OnCommand(KestrixMulticurveEditor::kPaste, -1);
  EkvRamps::ColorRamp ramp;
  const float black[3] = {0, 0, 0}, white[3] = {1, 1, 1};
  ramp.addKey(0.0f, black);
  ramp.addKey(1.0f, white);
  control->setColorRamp(ramp, false, true);
  control->gradient->OnCommand(KestrixColorGradient::kPaste, -1);
  // The clipboard owns the text until it is emptied; the process would end with it still held.
  if (OpenClipboard(nullptr)) {
    EmptyClipboard();
    CloseClipboard();
  }
  if (!editor->curve.isValid() && !editor->curve.equals(before)) std::abort();
  editor->curve.updateSplines();
  for (float x : {-1.0f, 0.0f, 0.25f, 0.5f, 2.0f}) (void)editor->curve.evaluate(x, 0);
  for (float x : {-1.0f, 0.0f, 0.5f, 2.0f}) {
    const LmUtils::Color c = control->gradient->ramp.evaluate(x);
    if (!(c.r >= 0.0f && c.r <= 1.0f && c.g >= 0.0f && c.g <= 1.0f && c.b >= 0.0f && c.b <= 1.0f)) std::abort();
  }
  return 0;
}
