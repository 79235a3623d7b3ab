// The numbered control commands (GenWnd::Exec) of combo boxes, edit boxes, check boxes, report views and grid
// views, given through the kit window as a caller would.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <wx/combobox.h>
#include <wx/grid.h>
#include <wx/listctrl.h>
#include <wx/textctrl.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "KitTestSupport.h"
#include "Screenshot.h"
#include "gui/kit/ControlCommands.h"
#include "gui/kit/UIMetrics.h"
#include "gui/kit/WindowType.h"
#include "gui/kit/backend/GridViewWnd.h"
#include "gui/kit/backend/ListViewWnd.h"
#include "platform/host/Interface.h"

using namespace KYXGUI;

namespace {

// Exec takes its arguments as 64-bit integers, so pointers go through this cast. What they point
// to must live at least until the call returns.
int64_t arg(const void* pointer) {
  return static_cast<int64_t>(reinterpret_cast<intptr_t>(pointer));
}

class BackendCommands : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so tests can rely on a handler and a
  // created frame.
  void SetUp() override {
    handler = hookHandler();
    ASSERT_NE(handler, nullptr);
    ASSERT_EQ(frame.Create(handler, nullptr, "Commands", 0x1, 0, 0, 0, 0, 500, 400, -1, -1), 0);
  }
  // Runs before the fixture's members are destroyed, so the probes in kept still exist while the
  // frame and its controls are taken down.
  void TearDown() override {
    frame.DestroyWnd();
    runIdle();
    GetCOREInterface()->EnableAccelerators();
  }
  // The fixture owns the probe. The returned pointer stays valid when more are made, because kept
  // stores pointers and not the objects. Ids start at 41, as the new probe is already counted.
  Probe* make(const char* name, uint32_t style, int x, int y, int width, int height) {
    kept.push_back(std::make_unique<Probe>(name));
    kept.back()->Create(handler, &frame, "", style, 0, 40 + static_cast<int>(kept.size()), x, y, width,
                        height, -1, -1);
    return kept.back().get();
  }
  // Waits until the frame is really on the screen, since GTK gives widgets their sizes, and draws
  // them, only then.
  void showFrame() {
    frame.Show(0);
    ASSERT_TRUE(pumpUntil([&] { return frame.window()->IsShownOnScreen(); }));
    handler->processEvents_All(50);
  }
  GUIHandler* handler = nullptr;
  std::vector<std::unique_ptr<Probe>> kept;
  Probe frame{"Frame"};
};

// The height GTK gave the combo box's text entry (the child of its widget); -1 without one.
int entryHeightOf(wxWindow* box) {
  using Child = void* (*)(void*);
  using Height = int (*)(void*);
  // The GTK functions are looked up in the libraries already loaded into the process, so the test
  // needs neither GTK headers nor linking to GTK. If one is not found, the function returns -1.
  static auto child = reinterpret_cast<Child>(dlsym(RTLD_DEFAULT, "gtk_bin_get_child"));
  static auto height = reinterpret_cast<Height>(dlsym(RTLD_DEFAULT, "gtk_widget_get_allocated_height"));
  static auto isEntry = reinterpret_cast<int (*)(void*)>(dlsym(RTLD_DEFAULT, "gtk_entry_get_type"));
  if (!child || !height || !isEntry || !box->m_widget) return -1;
  void* entry = child(box->m_widget);
  return entry ? height(entry) : -1;
}

TEST_F(BackendCommands, ComboBox) {
  Probe* box = make("ComboBox", 0, 10, 10, 150, 30);
  auto* combo = static_cast<wxComboBox*>(box->window());
  EXPECT_EQ(box->Exec(7, 0, 0), 0);
  // Adding returns the index of the new item, so the first gives 0 and the second 1, while command
  // 7 returns their number.
  EXPECT_EQ(box->Exec(2, 0, arg("Alpha")), 0);
  EXPECT_EQ(box->Exec(2, 0, arg("Beta")), 1);
  EXPECT_EQ(box->Exec(7, 0, 0), 2);
  EXPECT_EQ(combo->GetString(1), "Beta");

  EXPECT_EQ(box->Exec(5, 0, 0), -1) << "nothing selected";
  box->Exec(4, 1, 0);
  EXPECT_EQ(box->Exec(5, 0, 0), 1);
  // With two items the valid indexes are 0 and 1. The values just outside on either side leave the
  // selection at 1.
  for (int64_t outside : {int64_t{-1}, int64_t{2}}) {
    box->Exec(4, outside, 0);
    EXPECT_EQ(box->Exec(5, 0, 0), 1) << outside;
  }
  // Needs more than 32 bits, so reading it back shows that an item's data is not cut to an int.
  box->Exec(3, 0, 0x123456789A);
  box->Exec(3, 2, 77);  // beyond the items: nothing
  EXPECT_EQ(box->Exec(6, 0, 0), 0x123456789A);
  EXPECT_EQ(box->Exec(6, 1, 0), 0);

  combo->SetValue("typed");
  EXPECT_EQ(box->Exec(1, 0, 0), 0);
  EXPECT_EQ(box->Exec(7, 0, 0), 0);
  EXPECT_EQ(combo->GetValue(), "") << "an editable box loses its text too";
}

TEST_F(BackendCommands, ComboBoxEditItemOffset) {
  Probe* box = make("ComboBox", 0, 10, 10, 150, 30);
  showFrame();
  // Read only after showFrame; before that the entry has no height allocated.
  int entry = entryHeightOf(box->window());
  ASSERT_GT(entry, 0);

  for (int height : {30, 17, 60}) {
    // For example, an entry of 26 and a height of 17 give -9 / 2 = -4 and then -6, where rounding
    // down would give -7. The height of 17 is there to reach such negative values.
    int expected = (height - entry) / 2 - 2;  // C++ division truncates, as the command's does
    EXPECT_EQ(box->Exec(8, height, 0), expected) << "entry " << entry << ", height " << height;
  }
  // A combo-box window without the toolkit's combo box has no entry to measure.
  Probe* other = make("Other", 0x8, 10, 50, 150, 30);
  // Only the kit's type says combo box now, while the native control is a different one. The
  // commands must notice this and answer 0.
  other->setType(kTypeComboBox);
  EXPECT_EQ(other->Exec(8, 30, 0), 0);
  EXPECT_EQ(other->Exec(7, 0, 0), 0);
}

TEST_F(BackendCommands, EditAndCheckBoxes) {
  Probe* edit = make("EditBox", 0, 10, 10, 150, 30);
  auto* text = static_cast<wxTextCtrl*>(edit->window());
  text->ChangeValue("Gr");
  // The command inserts at the cursor, so the cursor has to stand behind "Gr" for the text to come
  // out in order.
  text->SetInsertionPointEnd();
  // The text is UTF-8. The literal is split before the "e" because e is a hex digit and would
  // otherwise be read as part of the escape before it.
  EXPECT_EQ(edit->Exec(1,
                       arg("\xC3\xBC\xC3\x9F"
                           "e"),
                       0),
            0);
  EXPECT_EQ(text->GetValue().utf8_string(),
            "Gr\xC3\xBC\xC3\x9F"
            "e");

  Probe* check = make("CheckBox", 0, 10, 50, 150, 30);
  EXPECT_EQ(check->Exec(1, 0, 0), 0);
  // Any value but 0 checks the box, and command 1 reads it back as 1, not as the 5 given.
  EXPECT_EQ(check->Exec(2, 5, 0), 0);
  EXPECT_EQ(check->Exec(1, 0, 0), 1);
  EXPECT_EQ(check->Exec(2, 0, 0), 0);
  EXPECT_EQ(check->Exec(1, 0, 0), 0);
  EXPECT_EQ(check->Exec(9, 0, 0), 0) << "an unknown command";
}

class ReportView : public BackendCommands {
 protected:
  void SetUp() override {
    BackendCommands::SetUp();
    view = make("ReportView", 0, 10, 10, 300, 200);
    // The cast relies on the back end making a ListViewWnd for this control; it is not checked at
    // run time.
    list = static_cast<ListViewWnd*>(view->window());
    // The 2 asks for right alignment, which the column test reads back as wxLIST_FORMAT_RIGHT.
    ListColumnInfo column{0, 0, "Name", 2, 120};
    view->Exec(2, arg(&column), 0);
    const char* names[] = {"Alpha", "Beta", "Gamma", "Delta"};
    // Rows 0 to 3 carry the data 100 to 103, and rows 1 and 3 are selected. The tests below count
    // on these values.
    for (int i = 0; i < 4; ++i) {
      ListItemInfo item{i, 0, names[i], 100 + i, i == 1 || i == 3};
      view->Exec(3, arg(&item), 0);
    }
  }
  // -99 means that the item could not be read, which keeps it apart from -1, the value wxWidgets
  // uses for no image.
  int imageOf(long row) {
    wxListItem item;
    item.SetId(row);
    item.SetMask(wxLIST_MASK_IMAGE);
    return list->GetItem(item) ? item.GetImage() : -99;
  }
  Probe* view = nullptr;
  ListViewWnd* list = nullptr;
};

TEST_F(ReportView, ColumnsItemsAndSelection) {
  wxListItem column;
  column.SetMask(wxLIST_MASK_TEXT | wxLIST_MASK_FORMAT | wxLIST_MASK_WIDTH);
  ASSERT_TRUE(list->GetColumn(0, column));
  EXPECT_EQ(column.GetText(), "Name");
  EXPECT_EQ(column.GetAlign(), wxLIST_FORMAT_RIGHT);
  EXPECT_EQ(column.GetWidth(), 120);
  EXPECT_EQ(view->Exec(5, 0, 0), 4);
  // The argument is the row after which the search starts: -1 finds row 1, 1 finds row 3, and
  // after row 3 there is none, so -1.
  EXPECT_EQ(view->Exec(8, -1, 0), 1) << "the first selected";
  EXPECT_EQ(view->Exec(8, 1, 0), 3);
  EXPECT_EQ(view->Exec(8, 3, 0), -1);

  // Filled with values that differ from the expected ones, so a field the command does not write
  // is noticed.
  ListItemInfo read{-1, -1, nullptr, 0, -1};
  EXPECT_EQ(view->Exec(6, 1, arg(&read)), 0);
  EXPECT_EQ(read.row, 1);
  EXPECT_EQ(read.column, 0);
  EXPECT_EQ(read.data, 101);
  EXPECT_EQ(read.selected, 1);
  ASSERT_NE(read.text, nullptr);
  EXPECT_STREQ(read.text, "Beta");
  // Command 4 changes an existing row, so the count stays at 4; command 3 is the one that adds
  // rows.
  ListItemInfo changed{2, 0, "Gamma two", 202, 0};
  view->Exec(4, arg(&changed), 0);
  EXPECT_EQ(view->Exec(5, 0, 0), 4);
  EXPECT_STREQ(read.text, "Beta") << "still valid after the next call";
  ListItemInfo again{};
  view->Exec(6, 2, arg(&again));
  EXPECT_STREQ(again.text, "Gamma two");
  EXPECT_EQ(again.data, 202);
  EXPECT_EQ(again.selected, 0);

  view->Exec(1, 0, 0);
  EXPECT_EQ(view->Exec(5, 0, 0), 0);
}

TEST_F(ReportView, RowImagesFollowDeletedItems) {
  const uint8_t colours[4][3] = {{0xFF, 0, 0}, {0, 0xFF, 0}, {0, 0, 0xFF}, {0x12, 0x34, 0x56}};
  std::vector<std::vector<uint8_t>> pictures;
  for (auto& c : colours) {
    // Three bytes for each pixel: 8 * 6 * 3 = 144.
    std::vector<uint8_t> pixels(8 * 6 * 3);
    for (size_t i = 0; i < pixels.size(); i += 3) std::memcpy(&pixels[i], c, 3);
    pictures.push_back(std::move(pixels));
  }
  for (int row = 0; row < 4; ++row) {
    ListImageInfo image{8, 6, pictures[row].data()};
    view->Exec(9, row, arg(&image));
  }
  EXPECT_EQ(list->imagesCreated, 1);
  ASSERT_EQ(list->images.GetImageCount(), 4);
  for (int row = 0; row < 4; ++row) EXPECT_EQ(imageOf(row), row);

  // Removing row 2 also removes its picture. The last row moves from 3 to 2 and its image index
  // must drop with it, or it would point past the three images left.
  view->Exec(7, 2, 0);
  ASSERT_EQ(view->Exec(5, 0, 0), 3);
  EXPECT_EQ((std::vector<int>{imageOf(0), imageOf(1), imageOf(2)}), (std::vector<int>{0, 1, 2}));
  ASSERT_EQ(list->images.GetImageCount(), 3);
  wxImage last = list->images.GetBitmap(2).ConvertToImage();
  EXPECT_EQ(last.GetWidth(), 8);
  // The fourth colour has three different bytes, so this also shows that red, green and blue are
  // not swapped.
  EXPECT_EQ((std::vector<int>{last.GetRed(3, 3), last.GetGreen(3, 3), last.GetBlue(3, 3)}),
            (std::vector<int>{0x12, 0x34, 0x56}))
      << "the last item kept its own picture";

  view->Exec(1, 0, 0);
  EXPECT_EQ(list->images.GetImageCount(), 0);
  EXPECT_EQ(list->imagesCreated, 1) << "stays set";
}

struct CountsRows : GridRowPainter {
  std::vector<int> rows;
  void paintRow(int32_t row) override { rows.push_back(row); }
};

class GridView : public BackendCommands {
 protected:
  Probe* makeGrid(int x, CountsRows* painter) {
    Probe* grid = make("GridView", 0, x, 10, 200, 200);
    // The cast to the base class comes before the pointer loses its type, because the receiver
    // takes it as a GridRowPainter. A pointer to the derived class need not have the same address.
    grid->Exec(1, arg(static_cast<GridRowPainter*>(painter)), 0);
    GridColumnInfo image{0, 40, "Image"}, name{1, 120, "Name"};
    grid->Exec(2, arg(&image), 0);
    grid->Exec(2, arg(&name), 0);
    return grid;
  }
  // An image row of a picture in one colour.
  void insertRow(Probe* grid, int row, const char* text, uint32_t rgb, int pixelCount = 16 * 12) {
    // When pictures grows, the inner vectors are moved and keep their buffers, so pixel pointers
    // given to earlier rows stay valid.
    pictures.emplace_back(16 * 12 * 3);
    std::vector<uint8_t>& pixels = pictures.back();
    for (size_t i = 0; i < pixels.size(); i += 3) {
      pixels[i] = rgb >> 16;
      pixels[i + 1] = (rgb >> 8) & 0xFF;
      pixels[i + 2] = rgb & 0xFF;
    }
    // pixelCount is the number of pixels claimed, not of bytes: 16 * 12 = 192 by default. A test
    // can claim fewer than the size needs while the buffer itself stays full size.
    GridImageRowInfo info{row, 30, 16, 12, 0, pixels.data(), pixelCount, 0, text};
    grid->Exec(3, arg(&info), 0);
  }
  static GridViewWnd* native(Probe* grid) { return static_cast<GridViewWnd*>(grid->window()); }
  std::vector<std::vector<uint8_t>> pictures;
};

TEST_F(GridView, SetUpColumnsAndImageRows) {
  CountsRows painter;
  Probe* grid = makeGrid(10, &painter);
  GridViewWnd* g = native(grid);
  EXPECT_EQ(g->GetNumberCols(), 2);
  EXPECT_EQ(g->GetColLabelValue(1), "Name");
  EXPECT_EQ(g->GetColSize(0), 40);
  EXPECT_EQ(g->GetRowLabelSize(), 0);
  EXPECT_FALSE(g->IsEditable());
  EXPECT_EQ(g->GetSelectionMode(), wxGrid::wxGridSelectRows);
  EXPECT_EQ(g->rowPainter, &painter);
  // Splits the handler's 0xRRGGBB value into a wxColour, so the grid is compared with the palette
  // instead of fixed colours.
  auto palette = [&](int index) {
    int rgb = 0;
    handler->getColor(index, &rgb);
    return wxColour((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
  };
  EXPECT_EQ(g->GetDefaultCellBackgroundColour(), palette(6));
  EXPECT_EQ(g->GetLabelBackgroundColour(), palette(6));
  EXPECT_EQ(g->GetDefaultCellTextColour(), palette(7));
  EXPECT_EQ(g->GetGridLineColour(), palette(1));
  EXPECT_EQ(g->GetCellHighlightColour(), palette(3));
  EXPECT_EQ(g->GetCellHighlightPenWidth(), 0);
  EXPECT_EQ(g->GetColLabelSize(), static_cast<int>(20.0f * getUIMetrics().getScale()));
  EXPECT_EQ(g->GetLabelFont().GetWeight(), wxFONTWEIGHT_NORMAL);

  insertRow(grid, 0, "First", 0xFF0000);
  EXPECT_EQ((std::vector<int>{g->GetGridCursorRow(), g->GetGridCursorCol()}), (std::vector<int>{0, 1}));
  // Inserting at row 0 pushes "First" down to row 1. The cursor, the anchor row and the picture
  // have to follow it.
  insertRow(grid, 0, "Second", 0x0000FF);
  EXPECT_EQ((std::vector<int>{g->GetGridCursorRow(), g->GetGridCursorCol()}), (std::vector<int>{1, 1}))
      << "the current cell moves down with its row";
  EXPECT_EQ(g->anchorRow, 1);
  EXPECT_EQ(grid->Exec(6, 0, 0), 2);
  EXPECT_EQ(g->GetCellValue(0, 1), "Second");
  EXPECT_EQ(g->GetRowSize(0), 30);
  EXPECT_TRUE(g->IsReadOnly(0, 1));
  ASSERT_EQ(g->rowImages.size(), 2u);
  // The first byte is red: "First" is 0xFF0000 and gives 0xFF, while "Second" is 0x0000FF and
  // would give 0.
  EXPECT_EQ(g->rowImages[1].pixels[0], 0xFF);
  EXPECT_EQ(g->rowTips.count, 2);

  insertRow(grid, 5, "Beyond", 0x00FF00);
  EXPECT_EQ(grid->Exec(6, 0, 0), 2) << "a row beyond the rows does nothing";
  EXPECT_EQ(g->rowImages.size(), 2u);

  grid->Exec(12, 1, 0);
  EXPECT_EQ(grid->Exec(7, 0, 0), 1);
  grid->Exec(9, arg("Renamed"), 1);
  EXPECT_EQ(g->GetCellValue(1, 1), "Renamed");

  grid->Exec(4, 7, 0);  // not a row: nothing
  EXPECT_EQ(grid->Exec(6, 0, 0), 2);
  // Deletes "Second", so "First" is row 0 again and its picture and tip move to index 0 with it.
  grid->Exec(4, 0, 0);
  EXPECT_EQ(grid->Exec(6, 0, 0), 1);
  EXPECT_EQ(g->rowImages.size(), 1u);
  EXPECT_EQ(g->rowImages[0].pixels[0], 0xFF) << "the first row's picture is left";
  EXPECT_EQ(g->rowTips.count, 1);

  grid->Exec(5, 0, 0);
  EXPECT_EQ(grid->Exec(6, 0, 0), 0);
  EXPECT_EQ(grid->Exec(7, 0, 0), -1);
  EXPECT_TRUE(g->rowImages.empty());
  EXPECT_EQ(g->rowTips.count, 0);
}

TEST_F(GridView, RowToolTips) {
  Probe* grid = makeGrid(10, nullptr);
  GridViewWnd* g = native(grid);
  insertRow(grid, 0, "A", 0xFF0000);
  insertRow(grid, 1, "B", 0x00FF00);
  grid->Exec(16, arg("first"), 0);
  grid->Exec(16, arg("second"), 1);
  grid->Exec(16, arg("replaced"), 1);
  grid->Exec(16, arg("beyond"), 3);  // past the entries: nothing
  ASSERT_EQ(g->rowTips.count, 2);
  EXPECT_EQ(g->rowTips[0], "first");
  EXPECT_EQ(g->rowTips[1], "replaced");

  wxWindow* cells = g->GetGridWindow();
  wxMouseEvent motion(wxEVT_MOTION);
  // Two pixels below the top edge of row 1, so the point lies inside that row. The event is handed
  // to the cell window directly and needs no real mouse.
  motion.SetPosition(wxPoint(5, g->CellToRect(1, 0).GetTop() + 2));
  motion.SetEventObject(cells);
  cells->GetEventHandler()->ProcessEvent(motion);
  EXPECT_EQ(cells->GetToolTipText(), "replaced");
}

TEST_F(GridView, EachGridViewDrawsItsOwnImages) {
  CountsRows leftRows, rightRows;
  Probe* left = makeGrid(10, &leftRows);
  Probe* right = makeGrid(250, &rightRows);
  insertRow(left, 0, "Red", 0xFF0000);
  insertRow(right, 0, "Blue", 0x0000FF);
  insertRow(right, 1, "Short", 0x00FF00, 10);  // fewer pixels than its size: not drawn
  showFrame();
  left->Exec(15, 0, 0);
  right->Exec(15, 0, 0);
  // Row painters are called while the grids draw, so the screenshots wait until the left grid has
  // painted its row and the right one both of its rows.
  ASSERT_TRUE(pumpUntil([&] { return !leftRows.rows.empty() && rightRows.rows.size() >= 2; }));
  handler->processEvents_All(50);
  EXPECT_EQ(leftRows.rows[0], 0);

  // CellToRect counts from the start of the grid's content, while the screenshot shows the window,
  // so the position is first converted for scrolling.
  auto cellPixel = [&](Probe* grid, int row, int dx, int dy) {
    GridViewWnd* g = native(grid);
    Screenshot shot = captureClientArea(g->GetGridWindow());
    wxRect cell = g->CellToRect(row, 0);
    wxPoint at = g->CalcScrolledPosition(cell.GetTopLeft());
    return shot.pixel(at.x + dx, at.y + dy);
  };
  EXPECT_EQ(cellPixel(left, 0, 3, 3), 0xFF0000u);
  EXPECT_EQ(cellPixel(right, 0, 3, 3), 0x0000FFu);
  EXPECT_NE(cellPixel(right, 1, 3, 3), 0x00FF00u);
  // The image column is 40 pixels wide, so 20 is still in the cell but right of the 16-pixel
  // picture.
  EXPECT_NE(cellPixel(left, 0, 20, 3), 0xFF0000u) << "the picture is 16 pixels wide";
  saveScreenshot(captureClientArea(frame.window()),
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());

  CountsRows later;
  right->Exec(17, arg(static_cast<GridRowPainter*>(&later)), 0);
  EXPECT_EQ(native(right)->rowPainter, &later);
}

}  // namespace
