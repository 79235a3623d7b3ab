// Records the dialogs whose modal loop is running on the GUI thread and, when the back end shuts down, ends
// them all, newest first, before telling the main frame that none is left. Ending is all it does: a dialog
// belongs to whoever showed it (a kit dialog to its GenWnd, a common dialog to the stack of the operation
// that runs it), so the hook never destroys one.
#pragma once

#include <wx/modalhook.h>

#include "lmutils/base/Table.h"

class wxDialog;
class wxEvtHandler;

namespace KYXGUI {

class TxGenModalDialogHook : public wxModalDialogHook {
 public:
  // Lists the dialog once; always lets it show.
  int Enter(wxDialog* dialog) override;
  // Forgets every listing of the dialog; while closing, ends the newest remaining dialog with wxID_CANCEL,
  // or, when none remains, posts command 100003 to notifyTarget.
  void Exit(wxDialog* dialog) override;

  int32_t closing = 0;
  LmUtils::Table<wxDialog*, 10> dialogs;
  wxEvtHandler* notifyTarget = nullptr;
};

}  // namespace KYXGUI
