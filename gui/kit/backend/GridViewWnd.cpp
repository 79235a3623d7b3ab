#include "gui/kit/backend/GridViewWnd.h"

#include <algorithm>

#include "gui/kit/backend/CustomGridEventHandler.h"
#include "gui/kit/backend/EventRelays.h"

namespace KYXGUI {

namespace {

// The grid's own selection calls report ranges too; these keep them from feeding back into the range relay.
bool gridClickInProgress = false;
bool gridRangeInProgress = false;

bool gridRowsContain(const wxArrayInt& rows, int row) {
  return rows.Index(row) != wxNOT_FOUND;
}

}  // namespace

// clang-format off
wxBEGIN_EVENT_TABLE(GridViewWnd, wxGrid)
  EVT_GRID_CELL_LEFT_CLICK(GridViewWnd::onCellLeftClick)
  EVT_GRID_CELL_RIGHT_CLICK(GridViewWnd::onCellRightClick)
  EVT_GRID_CELL_LEFT_DCLICK(GridViewWnd::onCellLeftDClick)
  EVT_GRID_RANGE_SELECTED(GridViewWnd::onRangeSelected)
  EVT_MENU_RANGE(kFirstForwardedId, kLastForwardedId, GridViewWnd::onMenu)
  EVT_KEY_DOWN(GridViewWnd::onKeyDown)
  EVT_KEY_UP(GridViewWnd::onKeyUp)
  EVT_CHAR(GridViewWnd::onChar)
wxEND_EVENT_TABLE()
    // clang-format on

    GridViewWnd::GridViewWnd(wxWindow* parentWindow, int id, const wxPoint& pos, const wxSize& size)
    : wxGrid(parentWindow, id, pos, size, 0, "grid") {
  eventHandler = new CustomGridEventHandler(this);
  GetGridWindow()->PushEventHandler(eventHandler);
}

GridViewWnd::~GridViewWnd() {
  if (eventHandler) {
    GetGridWindow()->PopEventHandler(false);
    delete eventHandler;
    eventHandler = nullptr;
  }
  releaseOwner(owner, false);
  rowTips.freeMem();
}

void GridViewWnd::showRowTip(const wxPoint& cellWindowPoint) {
  wxPoint unscrolled = CalcUnscrolledPosition(cellWindowPoint);
  int row = YToRow(unscrolled.y);
  if (row == tipRow) return;
  // A row without an entry has no tip, as one outside the rows.
  wxString tip = row >= 0 && row < rowTips.count ? rowTips[row] : wxString();
  GetGridWindow()->SetToolTip(tip);
  tipRow = row;
}

void GridViewWnd::onCellLeftClick(wxGridEvent& event) {
  int row = event.GetRow();
  gridClickInProgress = true;
  wxArrayInt selected = GetSelectedRows();
  if (event.ControlDown()) {
    anchorRow = row;
    SetGridCursor(row, 1);
    if (selected.IsEmpty()) {
      SelectRow(row, true);
    } else {
      // Rebuilt without the row: a control-click toggles it, except that the only selected row stays.
      bool first = true;
      for (int kept : selected) {
        if (kept == row) continue;
        SelectRow(kept, !first);
        first = false;
      }
      if (!gridRowsContain(selected, row)) SelectRow(row, true);
    }
  } else if (event.ShiftDown()) {
    if (selected.IsEmpty()) {
      SelectRow(row, false);
      SetGridCursor(row, 1);
      anchorRow = row;
    } else {
      int from = std::min(anchorRow, row), to = std::max(anchorRow, row);
      for (int i = from; i <= to; ++i) SelectRow(i, i != from);
    }
  } else {
    anchorRow = row;
    SelectRow(row, false);
    SetGridCursor(row, 1);
  }
  gridClickInProgress = false;
  if (owner) owner->OnLButtonDown(event.GetPosition().x, event.GetPosition().y, 0, 0);
}

void GridViewWnd::onCellRightClick(wxGridEvent& event) {
  int row = event.GetRow();
  if (!gridRowsContain(GetSelectedRows(), row)) {
    ClearSelection();
    SelectRow(row, false);
    anchorRow = row;
  }
  SetGridCursor(row, 1);
  if (owner) owner->OnRButtonDown(event.GetPosition().x, event.GetPosition().y, 0, 0);
}

void GridViewWnd::onCellLeftDClick(wxGridEvent& event) {
  if (owner)
    owner->OnLButtonDblClk(event.GetPosition().x, event.GetPosition().y, event.ControlDown() ? 1 : 0,
                           event.ShiftDown() ? 1 : 0);
}

// Every range the grid reports becomes a selection of whole rows. A single row other than the first is left
// alone: that is how the grid reports its cursor moving.
void GridViewWnd::onRangeSelected(wxGridRangeSelectEvent& event) {
  if (gridClickInProgress || gridRangeInProgress || !event.Selecting()) return;
  int top = event.GetTopRow(), bottom = event.GetBottomRow();
  if (top == bottom && top != 0) return;
  for (int i = top; i <= bottom; ++i) {
    gridRangeInProgress = true;
    SelectRow(i, i != top);
    gridRangeInProgress = false;
  }
}

void GridViewWnd::onMenu(wxCommandEvent& event) {
  if (owner) owner->OnCommand(event.GetId(), -1);
}
void GridViewWnd::onKeyDown(wxKeyEvent& event) {
  if (owner) owner->OnKeyDown(event.GetKeyCode());
}
void GridViewWnd::onKeyUp(wxKeyEvent& event) {
  if (owner) owner->OnKeyUp(event.GetKeyCode());
}
void GridViewWnd::onChar(wxKeyEvent& event) {
  if (owner) owner->OnChar(event.GetKeyCode());
}

}  // namespace KYXGUI
