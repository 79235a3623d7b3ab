// The back end of a kit report view (type 5): a list control in report mode. Its image list is made when the
// first row image is set.
#pragma once

#include <wx/imaglist.h>
#include <wx/listctrl.h>

#include <cstdint>
#include <string>

#include "gui/kit/GenWnd.h"

namespace KYXGUI {

class ListViewWnd : public wxListCtrl {
 public:
  ListViewWnd(wxWindow* parentWindow, int id, const wxPoint& pos, const wxSize& size, long style);
  ~ListViewWnd() override;

  wxImageList images;
  int32_t imagesCreated = 0;
  GenWnd* owner = nullptr;
  // The text of the item last read (command 6), kept so that the pointer handed out stays valid until the
  // next read.
  std::string itemText;

 private:
  void onLeftDClick(wxMouseEvent& event);

  wxDECLARE_EVENT_TABLE();
};

}  // namespace KYXGUI
