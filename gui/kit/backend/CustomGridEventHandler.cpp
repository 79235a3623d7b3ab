/*
 * Updates the row tip on mouse motion, then skips the event so the cell window's own handling
 * still runs.
 */
#include "gui/kit/backend/CustomGridEventHandler.h"

#include "gui/kit/backend/GridViewWnd.h"

namespace KYXGUI {

// clang-format off
wxBEGIN_EVENT_TABLE(CustomGridEventHandler, wxEvtHandler)
  EVT_MOTION(CustomGridEventHandler::onMotion)
wxEND_EVENT_TABLE()
    // clang-format on

    void CustomGridEventHandler::onMotion(wxMouseEvent& event) {
  grid->showRowTip(event.GetPosition());
  event.Skip();
}

}  // namespace KYXGUI
