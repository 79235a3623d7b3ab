// The controls of rollout windows; see RolloutControls.h.
#include "platform/host/RolloutControls.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>
#include <mutex>

#include "platform/host/CustCtrl.h"
#include "platform/host/IParamMap2.h"
#include "platform/host/Interface.h"
#include "platform/host/WideFormat.h"
#include "platform/win32/DialogControls.h"

namespace {

// The layouts registered per dialog template id. The registering functions and createControls take
// the lock around each use of the map, since the map and its vectors may be reallocated while
// another thread reads them.
struct Layouts {
  std::mutex lock;
  std::map<int, std::vector<RolloutControl>> byTemplate;
};

// Built on first use and never deleted, so it stays valid even while other statics are being
// destroyed at exit.
Layouts& layouts() {
  static auto* l = new Layouts;
  return *l;
}

// Which block accessor fits a parameter: GetInt, GetFloat or GetStr. For Other, storeNumber stores
// nothing and only shows the values again.
enum class Kind { Int, Float, Text, Other };

Kind kindOf(const ParamDef& def) {
  switch (base_type(def.type)) {
    case TYPE_INT:
    case TYPE_BOOL:
    case TYPE_TIMEVALUE:
      return Kind::Int;
    case TYPE_FLOAT:
    case TYPE_WORLD:
    case TYPE_ANGLE:
    case TYPE_PCNT_FRAC:
      return Kind::Float;
    case TYPE_STRING:
    case TYPE_FILENAME:
      return Kind::Text;
    default:
      return Kind::Other;
  }
}

// The parameters of the map's block shown on this map, with controls named.
std::vector<ParamDef*> boundParams(IParamMap2* map) {
  std::vector<ParamDef*> out;
  IParamBlock2* block = map->GetParamBlock();
  if (!block || !block->GetDesc()) return out;
  ParamBlockDesc2* desc = block->GetDesc();
  for (int i = 0; i < desc->Count(); ++i) {
    ParamDef& def = desc->GetParamDefByIndex(i);
    if (def.map_id == map->GetMapID() && def.ctrl_type != TYPE_NOCONTROL && !def.ctrl_ids.empty())
      out.push_back(&def);
  }
  return out;
}

// A control that already has this id is returned untouched, whatever its class or style, so
// creating twice makes no duplicates. For a child window the menu argument of CreateWindowExW
// carries the control id.
HWND makeControl(HWND parent, int id, const MCHAR* cls, DWORD style, const MCHAR* text = u"", int width = 0,
                 int height = 0) {
  if (HWND existing = GetDlgItem(parent, id)) return existing;
  return CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, 0, 0, width, height, parent,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
}

// Two ids mean edit field first, spinner second; a single id is the spinner itself.
// makeParamControls creates them in the same order, so the two must change together.
ISpinnerControl* spinnerOf(HWND rollout, const ParamDef& def) {
  int id = def.ctrl_ids.size() > 1 ? def.ctrl_ids[1] : def.ctrl_ids[0];
  return GetISpinner(GetDlgItem(rollout, id));
}

void makeParamControls(HWND w, const ParamDef& def) {
  const std::vector<int>& ids = def.ctrl_ids;
  switch (def.ctrl_type) {
    case TYPE_SPINNER:
    case TYPE_SLIDER: {
      HWND edit = ids.size() > 1 ? makeControl(w, ids[0], WC_EDITW, ES_AUTOHSCROLL) : nullptr;
      HWND spinner = makeControl(w, ids.size() > 1 ? ids[1] : ids[0], SPINNERWINDOWCLASS, 0);
      ISpinnerControl* s = GetISpinner(spinner);
      if (!s) break;
      bool isInt = kindOf(def) == Kind::Int;
      // Without a range the limits are the whole int range. With one, clamping the extremes yields
      // its ends: for a range of 1 to 10, INT_MIN gives 1 and INT_MAX gives 10.
      if (isInt)
        s->SetLimits(def.has_range ? def.clampToRange(INT_MIN) : INT_MIN,
                     def.has_range ? def.clampToRange(INT_MAX) : INT_MAX, FALSE);
      else
        s->SetLimits(def.has_range ? def.range_low : -1.0e30f, def.has_range ? def.range_high : 1.0e30f,
                     FALSE);
      if (edit) s->LinkToEdit(edit, isInt ? EDITTYPE_INT : EDITTYPE_FLOAT);
      break;
    }
    case TYPE_SINGLECHEKBOX:
      makeControl(w, ids[0], WC_BUTTONW, BS_AUTOCHECKBOX);
      break;
    case TYPE_CHECKBUTTON:
      makeControl(w, ids[0], WC_BUTTONW, BS_AUTOCHECKBOX | BS_PUSHLIKE);
      break;
    case TYPE_RADIO:
      for (int id : ids) makeControl(w, id, WC_BUTTONW, BS_AUTORADIOBUTTON);
      break;
    case TYPE_EDITBOX:
      makeControl(w, ids[0], WC_EDITW, ES_AUTOHSCROLL);
      break;
    case TYPE_INTLISTBOX: {
      HWND combo = makeControl(w, ids[0], WC_COMBOBOXW, CBS_DROPDOWNLIST);
      // The combo box may have existed before this call, so it is filled only while empty;
      // otherwise its entries would appear twice. The entries are the resource ids written as
      // decimal numbers.
      if (SendMessageW(combo, CB_GETCOUNT, 0, 0) == 0)
        for (StringResID item : def.items)
          SendMessageW(combo, CB_ADDSTRING, 0,
                       reinterpret_cast<LPARAM>(HostText::fromUtf8(std::to_string(item)).c_str()));
      break;
    }
    case TYPE_NODELISTBOX:
      makeControl(w, ids[0], WC_LISTBOXW, 0);
      break;
    default:
      makeControl(w, ids[0], WC_BUTTONW, BS_PUSHBUTTON);
      break;
  }
}

// The position in the item values of a stored value (the value itself without a list); -1 when absent.
int positionOf(const ParamDef& def, int value) {
  if (def.item_values.empty()) return value;
  auto at = std::find(def.item_values.begin(), def.item_values.end(), value);
  return at == def.item_values.end() ? -1 : static_cast<int>(at - def.item_values.begin());
}

// The reverse of positionOf: with item values 10, 20, 30, position 1 gives 20 and the value 20
// gives position 1. A position past the list, or any position without a list, is returned as it
// is. The cast turns a negative position into a huge one, so it never indexes the list.
int valueAt(const ParamDef& def, int position) {
  return static_cast<size_t>(position) < def.item_values.size()
             ? def.item_values[static_cast<size_t>(position)]
             : position;
}

void showParam(IParamMap2* map, const ParamDef& def, TimeValue t) {
  HWND w = map->GetHWnd();
  IParamBlock2* block = map->GetParamBlock();
  const std::vector<int>& ids = def.ctrl_ids;
  Kind kind = kindOf(def);
  switch (def.ctrl_type) {
    case TYPE_SPINNER:
    case TYPE_SLIDER:
      if (ISpinnerControl* s = spinnerOf(w, def)) {
        // FALSE asks the spinner not to notify. A notification from here would come back as
        // CC_SPINNER_CHANGE and store the value again.
        if (kind == Kind::Int)
          s->SetValue(block->GetInt(def.ID, t), FALSE);
        else if (kind == Kind::Float)
          s->SetValue(block->GetFloat(def.ID, t), FALSE);
      }
      break;
    case TYPE_SINGLECHEKBOX:
    case TYPE_CHECKBUTTON:
      CheckDlgButton(w, ids[0], block->GetInt(def.ID, t) ? BST_CHECKED : BST_UNCHECKED);
      break;
    case TYPE_RADIO: {
      // With item values 10, 20, 30, a stored 20 gives position 1 and checks the second button. A
      // value not in the list gives -1, which matches no button, so all are cleared.
      int at = positionOf(def, block->GetInt(def.ID, t));
      for (size_t i = 0; i < ids.size(); ++i)
        CheckDlgButton(w, ids[i], static_cast<int>(i) == at ? BST_CHECKED : BST_UNCHECKED);
      break;
    }
    case TYPE_EDITBOX:
      if (kind == Kind::Text) {
        const MCHAR* text = block->GetStr(def.ID, t);
        SetDlgItemTextW(w, ids[0], text ? text : u"");
      }
      break;
    case TYPE_INTLISTBOX:
      // A position of -1 clears the combo box's selection, so a value outside the list shows as no
      // choice.
      SendDlgItemMessageW(w, ids[0], CB_SETCURSEL,
                          static_cast<WPARAM>(positionOf(def, block->GetInt(def.ID, t))), 0);
      break;
    default:
      break;
  }
  BOOL enabled = map->isEnabled(def.ID) ? TRUE : FALSE;
  if (def.ctrl_type == TYPE_SPINNER || def.ctrl_type == TYPE_SLIDER) {
    if (ISpinnerControl* s = spinnerOf(w, def)) s->Enable(enabled);
  } else {
    for (int id : ids)
      if (HWND control = GetDlgItem(w, id)) EnableWindow(control, enabled);
  }
}

// The first bound parameter naming the id wins. Null means the control belongs to no parameter, as
// with one that only the layout lists; then nothing is stored and just the user's procedure
// handles it.
ParamDef* paramOfControl(IParamMap2* map, int ctrlId) {
  for (ParamDef* def : boundParams(map))
    if (std::find(def->ctrl_ids.begin(), def->ctrl_ids.end(), ctrlId) != def->ctrl_ids.end()) return def;
  return nullptr;
}

// A number the person gave a control, clamped into the parameter's range, stored; then the rollout shows the
// block again (an accessor may have changed the value, an enables list the states).
void storeNumber(IParamMap2* map, const ParamDef& def, double v, TimeValue t) {
  IParamBlock2* block = map->GetParamBlock();
  // Text such as "nan" or "inf" reads as a number that no range holds: the control shows the stored value
  // again.
  if (!std::isfinite(v)) {
    HostRollouts::showValues(map);
    return;
  }
  if (kindOf(def) == Kind::Int) {
    // Clamped while still a double, because converting a double outside the int range is
    // undefined: 3e9 becomes 2147483647 first. The cast then drops the fraction, so 2.7 is stored
    // as 2, and the parameter's own range comes last.
    double c = std::min(std::max(v, static_cast<double>(INT_MIN)), static_cast<double>(INT_MAX));
    block->SetValue(def.ID, t, def.clampToRange(static_cast<int>(c)));
  } else if (kindOf(def) == Kind::Float) {
    block->SetValue(def.ID, t, def.clampToRange(static_cast<float>(v)));
  }
  HostRollouts::showValues(map);
}

void controlCommand(IParamMap2* map, int ctrlId, WORD code, HWND control, TimeValue t) {
  // An edit field linked to a spinner hands its text to the spinner and stops here. The block is
  // written when the window procedure handles the spinner's CC_SPINNER_CHANGE.
  if (code == EN_CHANGE) {
    if (ISpinnerControl* s = spinnerOfEdit(control)) {
      s->takeEditText();
      return;
    }
  }
  ParamDef* def = paramOfControl(map, ctrlId);
  if (!def) return;
  HWND w = map->GetHWnd();
  switch (def->ctrl_type) {
    case TYPE_SINGLECHEKBOX:
    case TYPE_CHECKBUTTON:
      // An auto check box has already toggled when BN_CLICKED arrives, so the state read here is
      // the new one.
      if (code == BN_CLICKED) storeNumber(map, *def, IsDlgButtonChecked(w, ctrlId) == BST_CHECKED ? 1 : 0, t);
      break;
    case TYPE_RADIO:
      if (code == BN_CLICKED) {
        auto at = std::find(def->ctrl_ids.begin(), def->ctrl_ids.end(), ctrlId) - def->ctrl_ids.begin();
        storeNumber(map, *def, valueAt(*def, static_cast<int>(at)), t);
      }
      break;
    case TYPE_INTLISTBOX:
      if (code == CBN_SELCHANGE) {
        int at = static_cast<int>(SendMessageW(control, CB_GETCURSEL, 0, 0));
        // CB_GETCURSEL answers -1 when nothing is selected. Without this test valueAt would pass
        // the -1 through and it would be stored as a value.
        if (at >= 0) storeNumber(map, *def, valueAt(*def, at), t);
      }
      break;
    case TYPE_EDITBOX:
      if (code == EN_CHANGE) {
        // The extra character makes room for the terminator GetWindowTextW writes. Its return
        // value excludes the terminator, so the resize cuts it off.
        std::u16string text(static_cast<size_t>(GetWindowTextLengthW(control)) + 1, u'\0');
        text.resize(static_cast<size_t>(GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
        if (kindOf(*def) == Kind::Text) {
          map->GetParamBlock()->SetValue(def->ID, t, text.c_str());
          HostRollouts::showValues(map);
        } else {
          std::string narrow = HostText::toUtf8(text);
          char* end = nullptr;
          double v = std::strtod(narrow.c_str(), &end);
          // strtod reads as far as the text is a number: "12abc" stores 12, while "abc" or an
          // empty field leaves end at the start and stores nothing.
          if (end != narrow.c_str()) storeNumber(map, *def, v, t);
        }
      }
      break;
    default:
      break;
  }
}

}  // namespace

// Replaces the template's whole list, including anything AddRolloutLayoutControls put there
// before.
void RegisterRolloutLayout(int dialogTemplate, std::vector<RolloutControl> controls) {
  std::lock_guard<std::mutex> guard(layouts().lock);
  layouts().byTemplate[dialogTemplate] = std::move(controls);
}

// Adds only ids not yet listed, so the earlier entry wins, also between duplicates within the
// argument. A template not yet registered starts with an empty list.
void AddRolloutLayoutControls(int dialogTemplate, const std::vector<RolloutControl>& controls) {
  std::lock_guard<std::mutex> guard(layouts().lock);
  std::vector<RolloutControl>& list = layouts().byTemplate[dialogTemplate];
  for (const RolloutControl& c : controls) {
    bool listed = false;
    for (const RolloutControl& old : list) listed = listed || old.id == c.id;
    if (!listed) list.push_back(c);
  }
}

namespace HostRollouts {

LRESULT CALLBACK rolloutWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  IParamMap2* map = HostRollouts::mapOfWindow(hwnd);
  // Messages that arrive while no map is tied to the window, such as those sent during its
  // creation, get the default handling.
  if (!map) return DefWindowProcW(hwnd, msg, wParam, lParam);
  TimeValue t = GetCOREInterface()->GetTime();
  if (msg == WM_COMMAND)
    controlCommand(map, LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam), t);
  if (msg == CC_SPINNER_CHANGE) {
    auto* spinner = reinterpret_cast<ISpinnerControl*>(lParam);
    ParamDef* def = paramOfControl(map, LOWORD(wParam));
    if (def && spinner && (def->ctrl_type == TYPE_SPINNER || def->ctrl_type == TYPE_SLIDER))
      storeNumber(map, *def, spinner->IsFloat() ? spinner->GetFVal() : spinner->GetIVal(), t);
  }
  ParamMap2UserDlgProc* proc = map->GetUserDlgProc();
  // Called after the change has been stored, so a user procedure that reads the block on the same
  // message finds the new value.
  INT_PTR answer = proc ? proc->DlgProc(t, map, hwnd, msg, wParam, lParam) : 0;
  // As a dialog's default handling does: a shown rollout (a modeless map) whose procedure leaves its painting
  // alone still gets its update area validated, or its WM_PAINT would come back forever ahead of every timer.
  if (answer == 0 && (msg == WM_ERASEBKGND || msg == WM_NCPAINT || msg == WM_PAINT || msg == WM_SETCURSOR))
    return DefWindowProcW(hwnd, msg, wParam, lParam);
  // A window's caption is kept by the default procedure, so text messages the user procedure
  // leaves unanswered must reach it, or the caption could be neither set nor read.
  if (answer == 0 && (msg == WM_SETTEXT || msg == WM_GETTEXT || msg == WM_GETTEXTLENGTH))
    return DefWindowProcW(hwnd, msg, wParam, lParam);
  return answer;
}

void createControls(IParamMap2* map) {
  HWND w = map->GetHWnd();
  if (!w) return;
  std::vector<RolloutControl> list;
  {
    // The list is copied so that the lock is released before any window is created. Creating
    // children sends messages to the parent, and a handler that registered a layout would
    // otherwise block on the mutex its own thread holds.
    std::lock_guard<std::mutex> guard(layouts().lock);
    auto found = layouts().byTemplate.find(map->dialogTemplate());
    if (found != layouts().byTemplate.end()) list = found->second;
  }
  for (const RolloutControl& c : list)
    makeControl(w, c.id, c.className.c_str(), c.style, c.text.c_str(), c.width, c.height);
  // Runs after the layout's controls: makeControl keeps those already there, so the layout decides
  // class, style and size, and this adds only the missing ones, with zero size.
  for (ParamDef* def : boundParams(map)) makeParamControls(w, *def);
  showValues(map);
}

// An id of -1 shows all bound parameters, at the interface's current time. A map without a window
// is skipped.
void showValues(IParamMap2* map, ParamID id) {
  if (!map->GetHWnd()) return;
  TimeValue t = GetCOREInterface()->GetTime();
  for (ParamDef* def : boundParams(map))
    if (id == -1 || def->ID == id) showParam(map, *def, t);
}

}  // namespace HostRollouts
