/*
 * Reports a left press on the text to the owner as OnLButtonDown, the one event its table handles,
 * and hands the owner to releaseOwner on destruction.
 */
#include "gui/kit/backend/StaticWnd.h"

#include "gui/kit/backend/EventRelays.h"

namespace KYXGUI {

// clang-format off
wxBEGIN_EVENT_TABLE(StaticWnd, wxStaticText)
  EVT_LEFT_DOWN(StaticWnd::onLeftDown)
wxEND_EVENT_TABLE()
    // clang-format on

    StaticWnd::StaticWnd(wxWindow* parentWindow, int id, const wxString& label, const wxPoint& pos,
                         const wxSize& size, long style)
    : wxStaticText(parentWindow, id, label, pos, size, style, "staticText") {}

StaticWnd::~StaticWnd() {
  releaseOwner(owner);
}

void StaticWnd::onLeftDown(wxMouseEvent& event) {
  relayMouse(owner, &GenWnd::OnLButtonDown, event);
}

}  // namespace KYXGUI
