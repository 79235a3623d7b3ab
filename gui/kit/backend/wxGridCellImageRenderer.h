// Draws the image column of a kit grid view: the row's picture at the cell's top-left corner, without
// painting the cell's background, after telling the view's row painter which row it draws.
#pragma once

#include <wx/grid.h>

namespace KYXGUI {

class wxGridCellImageRenderer : public wxGridCellRenderer {
 public:
  void Draw(wxGrid& grid, wxGridCellAttr& attr, wxDC& dc, const wxRect& rect, int row, int col,
            bool isSelected) override;
  // The picture's size; 0 × 0 for a row without one.
  wxSize GetBestSize(wxGrid& grid, wxGridCellAttr& attr, wxDC& dc, int row, int col) override;
  int GetBestHeight(wxGrid& grid, wxGridCellAttr& attr, wxDC& dc, int row, int col, int width) override;
  int GetBestWidth(wxGrid& grid, wxGridCellAttr& attr, wxDC& dc, int row, int col, int height) override;
  // The same renderer, with one more reference for the taker to release.
  wxGridCellRenderer* Clone() const override;
};

}  // namespace KYXGUI
