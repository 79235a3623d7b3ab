#include "gui/kit/backend/ComboBoxWnd.h"

#include "gui/kit/backend/EventRelays.h"

namespace KYXGUI {

ComboBoxWnd::ComboBoxWnd(wxWindow* parentWindow, int id, const wxPoint& pos, const wxSize& size, long style)
    : wxComboBox(parentWindow, id, wxEmptyString, pos, size, 0, nullptr, style, wxDefaultValidator,
                 "comboBox") {}

ComboBoxWnd::~ComboBoxWnd() {
  releaseOwner(owner);
}

}  // namespace KYXGUI
