// The records that the numbered control commands (GenWnd::Exec) of report views and grid views take, and the
// object a grid view calls whenever it draws the image of a row. Texts are NUL-terminated UTF-8.
#pragma once

#include <cstdint>

namespace KYXGUI {

// Report view, command 2.
struct ListColumnInfo {
  int32_t column;
  int32_t unused;
  const char* heading;
  int32_t align;  // 2 right, 3 centre, anything else left
  int32_t width;
};

// Report view, commands 3, 4 and 6. Command 6 fills `text` with storage the view keeps until its next read.
struct ListItemInfo {
  int32_t row;
  int32_t column;
  const char* text;
  int64_t data;
  int32_t selected;
};

// Report view, command 9: width × height pixels of 3 bytes (red, green, blue), rows top to bottom.
struct ListImageInfo {
  int32_t width;
  int32_t height;
  const uint8_t* pixels;
};

// Grid view, command 2.
struct GridColumnInfo {
  int32_t column;
  int32_t width;
  const char* label;
};

// Grid view, command 3.
struct GridImageRowInfo {
  int32_t row;
  int32_t rowHeight;
  int32_t imageWidth;
  int32_t imageHeight;
  int64_t unused;
  const uint8_t* pixels;
  int32_t pixelCount;
  int32_t unused2;
  const char* text;
};

// Grid view, command 14.
struct GridBlock {
  int32_t topRow;
  int32_t bottomRow;
  int32_t leftColumn;
  int32_t rightColumn;
};

// Told the row each time a grid view draws a row's image (grid commands 1 and 17).
class GridRowPainter {
 public:
  virtual void paintRow(int32_t row) = 0;

 protected:
  ~GridRowPainter() = default;
};

}  // namespace KYXGUI
