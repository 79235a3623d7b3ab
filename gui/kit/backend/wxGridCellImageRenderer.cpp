/*
 * Draws and measures a grid cell from the RGB picture that the GridViewWnd keeps for the cell's
 * row. Both paths fetch the picture through one range-checked lookup, so another kind of grid or a
 * row without an entry draws nothing and measures 0 × 0.
 */
#include "gui/kit/backend/wxGridCellImageRenderer.h"

#include <wx/bitmap.h>
#include <wx/dc.h>
#include <wx/image.h>

#include "gui/kit/backend/GridViewWnd.h"

namespace KYXGUI {

namespace {

const GridViewWnd::RowImage* rowImage(wxGrid& grid, int row) {
  auto* view = dynamic_cast<GridViewWnd*>(&grid);
  if (!view || row < 0 || static_cast<size_t>(row) >= view->rowImages.size()) return nullptr;
  return &view->rowImages[row];
}

}  // namespace

void wxGridCellImageRenderer::Draw(wxGrid& grid, wxGridCellAttr&, wxDC& dc, const wxRect& rect, int row, int,
                                   bool) {
  // The painter runs before the lookup, so the pointer taken next reflects whatever paintRow did
  // to rowImages and cannot be left dangling by a resize there.
  if (auto* view = dynamic_cast<GridViewWnd*>(&grid); view && view->rowPainter)
    view->rowPainter->paintRow(row);
  const GridViewWnd::RowImage* image = rowImage(grid, row);
  if (!image || image->width <= 0 || image->height <= 0) return;
  // A picture given fewer pixels than its size asks for is not drawn: nothing is read beyond what was copied.
  if (image->pixels.size() < static_cast<size_t>(image->width) * image->height * 3) return;
  // The final true marks the buffer as static data: wxImage neither frees nor owns it, so the
  // pixels stay the view's property.
  wxImage picture(image->width, image->height, const_cast<unsigned char*>(image->pixels.data()), true);
  dc.DrawBitmap(wxBitmap(picture), rect.GetLeft(), rect.GetTop(), false);
}

wxSize wxGridCellImageRenderer::GetBestSize(wxGrid& grid, wxGridCellAttr&, wxDC&, int row, int) {
  const GridViewWnd::RowImage* image = rowImage(grid, row);
  return image ? wxSize(image->width, image->height) : wxSize(0, 0);
}

int wxGridCellImageRenderer::GetBestHeight(wxGrid& grid, wxGridCellAttr& attr, wxDC& dc, int row, int col,
                                           int) {
  return GetBestSize(grid, attr, dc, row, col).y;
}

int wxGridCellImageRenderer::GetBestWidth(wxGrid& grid, wxGridCellAttr& attr, wxDC& dc, int row, int col,
                                          int) {
  return GetBestSize(grid, attr, dc, row, col).x;
}

wxGridCellRenderer* wxGridCellImageRenderer::Clone() const {
  auto* self = const_cast<wxGridCellImageRenderer*>(this);
  // A shared renderer is handed out instead of a copy; the count changes, hence the const_cast.
  self->IncRef();
  return self;
}

}  // namespace KYXGUI
