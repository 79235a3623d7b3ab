// The back end of a kit grid view (type 6): a toolkit grid that selects whole rows its own way (control
// toggles, shift spans from the anchor row) and shows a tool tip per row. Image rows keep their picture in
// the view itself, so that two grid views never show each other's images.
#pragma once

#include <wx/grid.h>

#include <cstdint>
#include <vector>

#include "gui/kit/ControlCommands.h"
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

  // The picture of an image row: width × height pixels of 3 bytes (red, green, blue) when complete.
  struct RowImage {
    std::vector<uint8_t> pixels;
    int32_t width = 0;
    int32_t height = 0;
  };
  // One entry per image row, in row order.
  std::vector<RowImage> rowImages;
  // Told each row whose image is drawn; the caller's, not owned.
  GridRowPainter* rowPainter = nullptr;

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
