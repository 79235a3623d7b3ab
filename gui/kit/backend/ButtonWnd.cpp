/*
 * Creates the native push button under the window name "button" and hands its owner to
 * releaseOwner when it is destroyed.
 */
#include "gui/kit/backend/ButtonWnd.h"

#include "gui/kit/backend/EventRelays.h"

namespace KYXGUI {

ButtonWnd::ButtonWnd(wxWindow* parentWindow, int id, const wxString& label, const wxPoint& pos,
                     const wxSize& size, long style)
    : wxButton(parentWindow, id, label, pos, size, style, wxDefaultValidator, "button") {}

ButtonWnd::~ButtonWnd() {
  releaseOwner(owner);
}

}  // namespace KYXGUI
