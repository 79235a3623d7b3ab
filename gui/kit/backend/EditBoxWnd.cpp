#include "gui/kit/backend/EditBoxWnd.h"

#include "gui/kit/backend/EventRelays.h"

namespace KYXGUI {

// clang-format off
wxBEGIN_EVENT_TABLE(EditBoxWnd, wxTextCtrl)
  EVT_SET_FOCUS(EditBoxWnd::onSetFocus)
  EVT_KILL_FOCUS(EditBoxWnd::onKillFocus)
wxEND_EVENT_TABLE()
    // clang-format on

    EditBoxWnd::EditBoxWnd(wxWindow* parentWindow, int id, const wxPoint& pos, const wxSize& size, long style)
    : wxTextCtrl(parentWindow, id, wxEmptyString, pos, size, style, wxDefaultValidator, "text") {}

EditBoxWnd::~EditBoxWnd() {
  // GTK tells a window that goes with the focus nothing of losing it: the host's shortcuts would stay off.
  if (FindFocus() == this) releaseHostKeyboard();
  releaseOwner(owner);
  focusText.clear();
  focusText.shrink_to_fit();
}

void EditBoxWnd::onSetFocus(wxFocusEvent& event) {
  focusText = GetValue().utf8_string();
  acquireHostKeyboard();
  event.Skip();
}

void EditBoxWnd::onKillFocus(wxFocusEvent& event) {
  // An owner without a parent has no one to tell.
  if (owner && owner->parent && GetValue().utf8_string() != focusText) owner->parent->OnCommand(5, GetId());
  releaseHostKeyboard();
  event.Skip();
}

}  // namespace KYXGUI
