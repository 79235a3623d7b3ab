#include "max/viewport/KestrixColorGradientColorPicker3dsMax.h"

#include <cmath>

#include "platform/host/Interface.h"

namespace {

DWORD colourRefOf(const float rgb[3]) {
  auto byte = [](float v) { return DWORD(std::lround(std::fmin(std::fmax(v, 0.0f), 1.0f) * 255.0f)); };
  return byte(rgb[0]) | (byte(rgb[1]) << 8) | (byte(rgb[2]) << 16);
}

}  // namespace

void KestrixColorGradientColorPicker3dsMax::selectColor(KestrixColorGradient* owner, const float rgb[3]) {
  gradient = owner;
  for (int i = 0; i < 3; ++i) startColor[i] = currentColor[i] = rgb[i];
  startColor[3] = currentColor[3] = 1.0f;
  accepted = 0;
  DWORD colour = colourRefOf(rgb);
  HSVDlg_Do(GetCOREInterface()->GetMAXHWnd(), &colour, nullptr, this, u"Gradient Key Color");
}

void KestrixColorGradientColorPicker3dsMax::apply(const float rgb[4], int phase) {
  if (gradient) gradient->setSelectedKeysColor(rgb, phase, false);
}

void KestrixColorGradientColorPicker3dsMax::ColorChanged(DWORD col, BOOL buttonUp) {
  (void)buttonUp;
  if (!gradient || !gradient->owner) return;
  currentColor[0] = float(col & 0xFF) / 255.0f;
  currentColor[1] = float((col >> 8) & 0xFF) / 255.0f;
  currentColor[2] = float((col >> 16) & 0xFF) / 255.0f;
  apply(currentColor, 0);
  Interface* ip = GetCOREInterface();
  ip->RedrawViews(ip->GetTime());
}

void KestrixColorGradientColorPicker3dsMax::OnOK(DWORD color, IPoint2 pos) {
  (void)color, (void)pos;
  accepted = 1;
  // From the starting colour to the new one as one edit, so that one undo step holds it.
  apply(currentColor, 0);
  apply(startColor, 1);
  apply(currentColor, 2);
}

void KestrixColorGradientColorPicker3dsMax::OnCancel(DWORD color, IPoint2 pos) {
  (void)color, (void)pos;
  if (accepted) return;
  // A live change opened an edit: putting the starting colour back ends it, so that its undo hold closes.
  bool changed = false;
  for (int i = 0; i < 3; ++i) changed = changed || currentColor[i] != startColor[i];
  apply(startColor, changed ? 2 : 1);
}
