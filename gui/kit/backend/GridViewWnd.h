// The back end of a kit grid view (type 6): a toolkit grid that selects whole rows its own way (control
// toggles, shift spans from the anchor row) and shows a tool tip per row.
#pragma once

#include <wx/grid.h>

#include <cstdint>

#include "gui/kit/GenWnd.h"
#include "lmutils/base/Table.h"

namespace KYXGUI {

class CustomGridEventHandler;

class GridViewWnd : public wxGrid {
 public:
  GridViewWnd(wxWindow* parentWindow, int id, const wxPoint& pos, const wxSize& size);
  ~GridViewWnd() override;

  // Sets the cell window's tool tip to the text of the row at the cell window's point, when that row is not
  // the one whose tip is set already.
  void showRowTip(const wxPoint& cellWindowPoint);

  int32_t anchorRow = 0;
  GenWnd* owner = nullptr;
  LmUtils::Table<wxString, 100> rowTips;
  int32_t tipRow = -1;
  CustomGridEventHandler* eventHandler = nullptr;

 private:
  void onCellLeftClick(wxGridEvent& event);
  void onCellRightClick(wxGridEvent& event);
  void onCellLeftDClick(wxGridEvent& event);
  void onRangeSelected(wxGridRangeSelectEvent& event);
  void onMenu(wxCommandEvent& event);
  void onKeyDown(wxKeyEvent& event);
  void onKeyUp(wxKeyEvent& event);
  void onChar(wxKeyEvent& event);

  wxDECLARE_EVENT_TABLE();
};

}  // namespace KYXGUI
