/*
 * Passes left double clicks on the list to the owner's OnLButtonDblClk, and on destruction hands
 * the owner to releaseOwner before the image list is emptied.
 */
#include "gui/kit/backend/ListViewWnd.h"

#include "gui/kit/backend/EventRelays.h"

namespace KYXGUI {

// clang-format off
wxBEGIN_EVENT_TABLE(ListViewWnd, wxListCtrl)
  EVT_LEFT_DCLICK(ListViewWnd::onLeftDClick)
wxEND_EVENT_TABLE()
    // clang-format on

    ListViewWnd::ListViewWnd(wxWindow* parentWindow, int id, const wxPoint& pos, const wxSize& size,
                             long style)
    : wxListCtrl(parentWindow, id, pos, size, style, wxDefaultValidator, "listCtrl") {}

ListViewWnd::~ListViewWnd() {
  releaseOwner(owner);
  // Drops the row images while the list control base still exists.
  images.RemoveAll();
}

void ListViewWnd::onLeftDClick(wxMouseEvent& event) {
  relayMouse(owner, &GenWnd::OnLButtonDblClk, event);
}

}  // namespace KYXGUI
