// Sits on a grid view's cell window so that the cells' mouse motion reaches the grid view first: it keeps
// the cell window's tool tip on the text of the row under the mouse.
#pragma once

#include <wx/event.h>

namespace KYXGUI {

class GridViewWnd;

class CustomGridEventHandler : public wxEvtHandler {
 public:
  explicit CustomGridEventHandler(GridViewWnd* grid) : grid(grid) {}

  GridViewWnd* grid;

 private:
  void onMotion(wxMouseEvent& event);

  wxDECLARE_EVENT_TABLE();
};

}  // namespace KYXGUI
