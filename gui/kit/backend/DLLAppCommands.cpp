// The numbered commands of the kit's controls (GenWnd::Exec), chosen by the window's type. They run on the
// GUI thread; an unknown type or command does nothing and answers 0.
#include <wx/bitmap.h>
#include <wx/image.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "gui/kit/ControlCommands.h"
#include "gui/kit/UIMetrics.h"
#include "gui/kit/WindowType.h"
#include "gui/kit/backend/CheckBoxWnd.h"
#include "gui/kit/backend/ComboBoxWnd.h"
#include "gui/kit/backend/DLLApp.h"
#include "gui/kit/backend/EditBoxWnd.h"
#include "gui/kit/backend/GridViewWnd.h"
#include "gui/kit/backend/ListViewWnd.h"
#include "gui/kit/backend/wxGridCellImageRenderer.h"

namespace KYXGUI {

namespace {

// A null text gives an empty string, so callers hand over optional labels, tips and item texts
// without testing them first.
wxString fromUtf8(const char* text) {
  return text ? wxString::FromUTF8(text) : wxString();
}

// The numbered commands carry pointers in their 64-bit arguments. Going through intptr_t keeps the
// conversion well defined where pointers are narrower than 64 bits.
const char* textArg(int64_t value) {
  return reinterpret_cast<const char*>(static_cast<intptr_t>(value));
}

// Nothing checks the pointer or its type: the command number alone decides which record the caller
// must pass, and most cases read it at once.
template <typename T>
T* recordArg(int64_t value) {
  return reinterpret_cast<T*>(static_cast<intptr_t>(value));
}

// Red sits in bits 16 to 23 here, so 0x102030 gives red 16, green 32, blue 48. An index that
// getColor leaves unanswered gives black, because rgb starts at 0.
wxColour paletteColour(GUIHandler* handler, int index) {
  int rgb = 0;
  handler->getColor(index, &rgb);
  return wxColour((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

// Holds the callable by reference, so the object may not outlive the runSync frame that owns the
// callable.
template <typename F>
class RunNow final : public ExecuteCallback {
 public:
  explicit RunNow(F& f) : f(f) {}
  void execute(GUIHandler*) override { f(); }

 private:
  F& f;
};

// The handler's synchronous call, which runs at once on the GUI thread.
template <typename F>
void runSync(GUIHandler* handler, F f) {
  // Both the callback and the callable live on this stack frame. The call must therefore be the
  // waiting one; a queued call would run on a dead frame.
  RunNow<F> call(f);
  handler->execSync(&call, 1);
}

// An index outside 0 to count - 1 is ignored by commands 3 and 4 and answers 0 for command 6. That
// includes -1, so command 4 cannot be used to clear the selection.
int64_t comboCommand(ComboBoxWnd* box, uint32_t command, int64_t a, int64_t b) {
  int count = static_cast<int>(box->GetCount());
  bool inRange = a >= 0 && a < count;
  switch (command) {
    case 1:
      box->wxItemContainer::Clear();
      if (!box->HasFlag(wxCB_READONLY)) box->SetValue(wxEmptyString);
      return 0;
    case 2:
      // Answers the new item's index, which the caller needs for attaching data with command 3 or
      // selecting with command 4.
      return box->Append(fromUtf8(textArg(b)));
    case 3:
      if (inRange)
        box->SetClientData(static_cast<unsigned>(a), reinterpret_cast<void*>(static_cast<intptr_t>(b)));
      return 0;
    case 4:
      if (inRange) box->SetSelection(static_cast<int>(a));
      return 0;
    case 5:
      return box->GetSelection();
    case 6:
      return inRange ? reinterpret_cast<intptr_t>(box->GetClientData(static_cast<unsigned>(a))) : 0;
    case 7:
      return count;
    case 8: {
      // The edit item's place inside a box of height a; GTK's text entry stands for Windows' edit item.
      int entry = box->entryHeight();
      if (entry < 0) return 0;
      // Half the spare height, less 2: a box of 30 with an entry of 20 gives 10 / 2 - 2 = 3. A box
      // barely taller than its entry gives a negative place, as 22 and 20 give -1.
      return (static_cast<int>(a) - entry) / 2 - 2;
    }
    default:
      return 0;
  }
}

// The mask names the fields that a later GetItem fills in or SetItem stores; fields outside it are
// left alone.
wxListItem listItem(long row, int column, long mask) {
  wxListItem item;
  item.SetId(row);
  item.SetColumn(column);
  item.SetMask(mask);
  return item;
}

int64_t reportCommand(ListViewWnd* view, uint32_t command, int64_t a, int64_t b) {
  switch (command) {
    case 1:
      view->DeleteAllItems();
      // The pictures go with their rows, so indices start at 0 again. imagesCreated stays set, and
      // the emptied list keeps the picture size it was created with.
      if (view->imagesCreated) view->images.RemoveAll();
      return 0;
    case 2: {
      auto* info = recordArg<const ListColumnInfo>(a);
      wxListColumnFormat format = info->align == 2   ? wxLIST_FORMAT_RIGHT
                                  : info->align == 3 ? wxLIST_FORMAT_CENTRE
                                                     : wxLIST_FORMAT_LEFT;
      view->InsertColumn(info->column, fromUtf8(info->heading), format, info->width);
      return 0;
    }
    case 3:
    case 4: {
      auto* info = recordArg<const ListItemInfo>(a);
      wxListItem item = listItem(info->row, info->column, wxLIST_MASK_TEXT | wxLIST_MASK_DATA);
      item.SetText(fromUtf8(info->text));
      item.SetData(static_cast<wxUIntPtr>(info->data));
      long row = info->row;
      // InsertItem answers the row where the item really landed, or -1 on failure, and the
      // selection below relies on that value. A zero selected field never removes an existing
      // selection.
      if (command == 3)
        row = view->InsertItem(item);
      else
        view->SetItem(item);
      // The toolkit's list takes no state with a new item: the selection is set on its own.
      if (info->selected && row >= 0) view->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
      return 0;
    }
    case 5:
      return view->GetItemCount();
    case 6: {
      auto* info = recordArg<ListItemInfo>(b);
      wxListItem item = listItem(static_cast<long>(a), 0, wxLIST_MASK_TEXT | wxLIST_MASK_DATA);
      if (!view->GetItem(item)) return 0;
      // The text is kept in the view because the record only receives a pointer to it. That
      // pointer holds until the next command 6 on the same view replaces the string.
      view->itemText = item.GetText().utf8_string();
      info->row = static_cast<int32_t>(a);
      info->column = 0;
      info->text = view->itemText.c_str();
      info->data = static_cast<int64_t>(item.GetData());
      info->selected = view->GetItemState(static_cast<long>(a), wxLIST_STATE_SELECTED) != 0 ? 1 : 0;
      return 0;
    }
    case 7: {
      long row = static_cast<long>(a);
      wxListItem item = listItem(row, 0, wxLIST_MASK_IMAGE);
      // The image index has to be read before the row is deleted; afterwards nothing tells which
      // picture belonged to it.
      int image = view->GetItem(item) ? item.GetImage() : -1;
      view->DeleteItem(row);
      if (view->imagesCreated && image >= 0) {
        // With pictures 0 to 3, removing 1 turns 2 and 3 into 1 and 2, so rows showing those are
        // lowered by one. This counts on no two rows sharing a picture, which holds as command 9
        // adds a new one each time.
        view->images.Remove(image);
        // The items' image indices follow the list, which closed up behind the removed image.
        for (long i = 0; i < view->GetItemCount(); ++i) {
          wxListItem other = listItem(i, 0, wxLIST_MASK_IMAGE);
          if (view->GetItem(other) && other.GetImage() > image) view->SetItemImage(i, other.GetImage() - 1);
        }
      }
      return 0;
    }
    case 8:
      // The search starts after row a, so -1 begins at the top and passing the last answer back
      // walks through the selection. -1 means there are no more.
      return view->GetNextItem(static_cast<long>(a), wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    case 9: {
      auto* info = recordArg<const ListImageInfo>(b);
      if (!info->pixels || info->width <= 0 || info->height <= 0) return 0;
      // The list is made when the first picture arrives and takes its size from it. SetImageList
      // leaves ownership with the view, whose member it is.
      if (!view->imagesCreated) {
        view->imagesCreated = 1;
        view->images.Create(info->width, info->height, false, 1);
        view->SetImageList(&view->images, wxIMAGE_LIST_SMALL);
      }
      // The final true marks the pixels as borrowed: wxImage neither copies nor frees them. The
      // bitmap takes its own copy, so the caller's buffer, three bytes per pixel, is needed only
      // during this call.
      wxImage picture(info->width, info->height, const_cast<unsigned char*>(info->pixels), true);
      int index = view->images.Add(wxBitmap(picture));
      view->SetItemImage(static_cast<long>(a), index);
      return 0;
    }
    default:
      return 0;
  }
}

// CreateGrid has to come before the other settings and may run only once for a grid, so command 1
// precedes every other grid command.
void setUpGrid(GUIHandler* handler, GridViewWnd* grid, GridRowPainter* painter) {
  wxColour cells = paletteColour(handler, 6), text = paletteColour(handler, 7);
  wxColour lines = paletteColour(handler, 1), highlight = paletteColour(handler, 3);
  grid->CreateGrid(0, 0, wxGrid::wxGridSelectCells);
  grid->EnableEditing(false);
  grid->DisableDragColSize();
  grid->DisableDragGridSize();
  grid->SetRowLabelSize(0);
  // The height is cut to whole pixels: a scale of 1.5 gives 30, and 1.33 gives 26.
  grid->SetColLabelSize(static_cast<int>(20.0f * getUIMetrics().getScale()));
  grid->SetColLabelAlignment(wxALIGN_LEFT, wxALIGN_CENTRE);
  grid->SetDefaultCellAlignment(wxALIGN_LEFT, wxALIGN_TOP);
  grid->SetSelectionMode(wxGrid::wxGridSelectRows);
  grid->SetDefaultCellBackgroundColour(cells);
  grid->SetLabelBackgroundColour(cells);
  grid->SetDefaultCellTextColour(text);
  grid->SetLabelTextColour(text);
  grid->SetGridLineColour(lines);
  grid->SetCellHighlightColour(highlight);
  grid->SetCellHighlightPenWidth(0);
  grid->SetCellHighlightROPenWidth(0);
  grid->rowPainter = painter;
  wxFont labels = grid->GetLabelFont();
  labels.SetWeight(wxFONTWEIGHT_NORMAL);
  grid->SetLabelFont(labels);
}

// A row beyond the grid's rows would leave the images and tips out of step with the rows: it does nothing.
void insertImageRow(GridViewWnd* grid, const GridImageRowInfo* info) {
  int row = info->row;
  if (row < 0 || row > grid->GetNumberRows() || row > grid->rowTips.count) return;
  // Taken before the insertion, so it is in the old row numbering that the cursor correction below
  // compares with row.
  int cursorRow = grid->GetGridCursorRow();
  grid->InsertRows(row, 1);
  grid->SetRowSize(row, info->rowHeight);

  auto& tips = grid->rowTips;
  if (tips.setCount(tips.count + 1, false)) {
    // Shifts from the end so that no tip is overwritten before it is copied: inserting at 1 among
    // three tips moves 2 to 3, then 1 to 2, then empties 1.
    for (int i = tips.count - 1; i > row; --i) tips[i] = tips[i - 1];
    tips[row] = wxString();
  }

  GridViewWnd::RowImage image;
  if (info->pixels && info->pixelCount > 0)
    image.pixels.assign(info->pixels, info->pixels + static_cast<size_t>(info->pixelCount) * 3);
  image.width = info->imageWidth;
  image.height = info->imageHeight;
  // The image list can be shorter than the grid, so the place is limited to its end.
  size_t at = std::min(static_cast<size_t>(row), grid->rowImages.size());
  grid->rowImages.insert(grid->rowImages.begin() + static_cast<std::ptrdiff_t>(at), std::move(image));

  int columns = grid->GetNumberCols();
  if (columns > 0) grid->SetCellRenderer(row, 0, new wxGridCellImageRenderer);
  if (columns > 1) {
    wxFont font = grid->GetCellFont(row, 1);
    // The text column uses a smaller font: 12 points become 10, and 9 become 7.5, rounded to 8.
    font.SetPointSize(static_cast<int>(std::lround(font.GetPointSize() / 1.2)));
    grid->SetCellFont(row, 1, font);
    grid->SetCellValue(row, 1, fromUtf8(info->text));
  }

  // The first row takes the cursor and the anchor. Later, a row inserted at or above the cursor
  // pushes both down by one, so they stay on the same content: cursor 2 with an insertion at 1
  // becomes 3.
  if (grid->GetNumberRows() == 1) {
    grid->SetGridCursor(0, 1);
    grid->anchorRow = 0;
  } else if (cursorRow >= row) {
    grid->SetGridCursor(cursorRow + 1, 1);
    grid->anchorRow += 1;
  }
  if (columns > 0) grid->SetReadOnly(row, 0);
  if (columns > 1) grid->SetReadOnly(row, 1);
}

// Needs an index from 0 to count - 1, since the last slot is cleared without a test. Clearing it
// releases the text before the count drops.
void removeTip(LmUtils::Table<wxString, 100>& tips, int index) {
  for (int i = index; i + 1 < tips.count; ++i) tips[i] = tips[i + 1];
  tips[tips.count - 1] = wxString();
  --tips.count;
}

// Images and tips are checked against their own lengths, as either list may be shorter than the
// grid. Resetting tipRow forces a fresh lookup, because the rows below have changed number.
void deleteRow(GridViewWnd* grid, int row) {
  if (row < 0 || row >= grid->GetNumberRows()) return;
  if (static_cast<size_t>(row) < grid->rowImages.size()) grid->rowImages.erase(grid->rowImages.begin() + row);
  grid->DeleteRows(row, 1);
  if (row < grid->rowTips.count) removeTip(grid->rowTips, row);
  grid->tipRow = -1;
}

void deleteAllRows(GridViewWnd* grid) {
  int rows = grid->GetNumberRows();
  grid->rowImages.clear();
  // Drops one tip per grid row from the front. Tips can outnumber rows, since setRowTip may append
  // one past the end, and the surplus stays.
  for (int i = 0; i < rows && grid->rowTips.count > 0; ++i) removeTip(grid->rowTips, 0);
  if (rows > 0) grid->DeleteRows(0, rows);
  grid->tipRow = -1;
}

// Replaces a tip by removing it and inserting the new one at the same place. A row equal to the
// count appends; one beyond it is ignored, so the list never has gaps.
void setRowTip(GridViewWnd* grid, const char* text, int row) {
  auto& tips = grid->rowTips;
  if (row < 0 || row > tips.count) return;
  if (row < tips.count) removeTip(tips, row);
  if (!tips.setCount(tips.count + 1, false)) return;
  for (int i = tips.count - 1; i > row; --i) tips[i] = tips[i - 1];
  tips[row] = fromUtf8(text);
  grid->tipRow = -1;  // the row under the mouse shows its new text when next hovered
}

// The argument order differs by command: 9 and 16 take the text in a and the row in b, while 10
// takes the column in a and the width in b.
int64_t gridCommand(GUIHandler* handler, GridViewWnd* grid, uint32_t command, int64_t a, int64_t b) {
  switch (command) {
    case 1:
      setUpGrid(handler, grid, recordArg<GridRowPainter>(a));
      return 0;
    case 2: {
      auto* info = recordArg<const GridColumnInfo>(a);
      grid->InsertCols(info->column, 1);
      grid->SetColLabelValue(info->column, fromUtf8(info->label));
      grid->SetColSize(info->column, info->width);
      return 0;
    }
    case 3:
      insertImageRow(grid, recordArg<const GridImageRowInfo>(a));
      return 0;
    case 4:
      deleteRow(grid, static_cast<int>(a));
      return 0;
    case 5:
      deleteAllRows(grid);
      return 0;
    case 6:
      return grid->GetNumberRows();
    case 7: {
      wxArrayInt rows = grid->GetSelectedRows();
      // The selected rows come in no promised order, so the topmost is searched for: 7, 3 and 5
      // answer 3. No selection answers -1.
      return rows.IsEmpty() ? -1 : *std::min_element(rows.begin(), rows.end());
    }
    case 9:
      grid->SetCellValue(static_cast<int>(b), 1, fromUtf8(textArg(a)));
      return 0;
    case 10:
      grid->SetColSize(static_cast<int>(a), static_cast<int>(b));
      return 0;
    case 11:
      // One cell is passed as a block with equal corners, but the row selection mode from
      // setUpGrid widens it to the whole row. The false replaces the earlier selection instead of
      // adding to it.
      grid->SelectBlock(static_cast<int>(a), static_cast<int>(b), static_cast<int>(a), static_cast<int>(b),
                        false);
      return 0;
    case 12:
      grid->SelectRow(static_cast<int>(a), false);
      return 0;
    case 13:
      grid->SelectCol(static_cast<int>(a), false);
      return 0;
    case 14: {
      auto* block = recordArg<const GridBlock>(a);
      grid->SelectBlock(block->topRow, block->leftColumn, block->bottomRow, block->rightColumn, false);
      return 0;
    }
    case 15:
      grid->Refresh(true);
      return 0;
    case 16:
      setRowTip(grid, textArg(a), static_cast<int>(b));
      return 0;
    case 17:
      grid->rowPainter = recordArg<GridRowPainter>(a);
      return 0;
    default:
      return 0;
  }
}

}  // namespace

// The type picks the command set and the dynamic_cast confirms the class, so a missing or
// different native window answers 0. The lambdas write result by reference, which works because
// runSync returns only after they have run.
int64_t DLLApp::Exec(GenWnd* wnd, uint32_t command, int64_t a, int64_t b) {
  auto* window = static_cast<wxWindow*>(wnd->nativeWindow);
  int64_t result = 0;
  switch (wnd->type) {
    case kTypeComboBox:
      if (auto* box = dynamic_cast<ComboBoxWnd*>(window))
        runSync(this, [&] { result = comboCommand(box, command, a, b); });
      return result;
    case kTypeEditBox:
      if (auto* edit = dynamic_cast<EditBoxWnd*>(window); edit && command == 1)
        edit->WriteText(fromUtf8(textArg(a)));
      return 0;
    case kTypeCheckBox:
      if (auto* box = dynamic_cast<CheckBoxWnd*>(window)) {
        if (command == 1) return box->GetValue() ? 1 : 0;
        if (command == 2) box->SetValue(a != 0);
      }
      return 0;
    case kTypeReportView:
      if (auto* view = dynamic_cast<ListViewWnd*>(window))
        runSync(this, [&] { result = reportCommand(view, command, a, b); });
      return result;
    case kTypeGridView:
      if (auto* grid = dynamic_cast<GridViewWnd*>(window))
        runSync(this, [&] { result = gridCommand(this, grid, command, a, b); });
      return result;
    default:
      return 0;
  }
}

}  // namespace KYXGUI
