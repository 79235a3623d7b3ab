/*
 * Creates the native check box under the window name "check" and hands its owner to releaseOwner
 * when it is destroyed.
 */
#include "gui/kit/backend/CheckBoxWnd.h"

#include "gui/kit/backend/EventRelays.h"

namespace KYXGUI {

CheckBoxWnd::CheckBoxWnd(wxWindow* parentWindow, int id, const wxString& label, const wxPoint& pos,
                         const wxSize& size, long style)
    : wxCheckBox(parentWindow, id, label, pos, size, style, wxDefaultValidator, "check") {}

CheckBoxWnd::~CheckBoxWnd() {
  releaseOwner(owner);
}

}  // namespace KYXGUI
