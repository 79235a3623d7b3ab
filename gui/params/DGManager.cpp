/*
 * Keeps the diagram and gradient controls of a rollout in step with the tables of a parameter
 * block. DlgProc collects the child controls when the dialog opens; from then on their
 * notifications pass through onNotify, first to the handling common to both kinds, then to that of
 * the diagram or gradient, which writes the tables. updateControls goes the other way and loads
 * the tables into the controls. A drag forms one undo step: the hold opened when it begins is
 * accepted when it ends, under the name left in pendingUndoName by the changes in between.
 */
#include "gui/params/DGManager.h"

#include <vector>

#include "gui/win32/CDiagramControl.h"
#include "gui/win32/GradientControl.h"
#include "platform/host/HSVDlg.h"
#include "platform/host/Hold.h"
#include "platform/host/Interface.h"
#include "platform/win32/Windows.h"

namespace KYXUtils {

namespace {

// Undo step names, apart from the picker's title. The drag and delete names reach theHold through
// pendingUndoName, the others are passed to Accept directly.
constexpr const MCHAR* kDiagramDragName = u"Diagram drag";
constexpr const MCHAR* kDiagramAddName = u"Diagram add point";
constexpr const MCHAR* kDiagramDeleteName = u"Diagram delete";
constexpr const MCHAR* kDiagramEditName = u"Diagram numeric edit";
constexpr const MCHAR* kGradientDragName = u"Gradient drag";
constexpr const MCHAR* kGradientAddName = u"Gradient add point";
constexpr const MCHAR* kGradientDeleteName = u"Gradient delete";
constexpr const MCHAR* kGradientColourName = u"Gradient colour changed";
constexpr const MCHAR* kLoadPointsName = u"Load points";
constexpr const MCHAR* kClearPointsName = u"Clear points";
constexpr const MCHAR* kTransformPointsName = u"Transform points";
constexpr const MCHAR* kColourPickerTitle = u"Gradient colour";
// The layout's marker entry of every point in the integer table P+2.
constexpr int kLayoutMarker = 3;

bool splineMode(const CDiagramControl* d) {
  return (d->style & CDiagramControl::kSplineMode) != 0;
}

// The table entries of point v: the point alone in spline mode, its triple in Bezier mode.
void entriesOf(const CDiagramControl* d, int v, int* first, int* count) {
  // In Bezier mode v = 7 gives first = 3 * (7 / 3) = 6, so entries 6 to 8 are meant whichever of
  // the three was named.
  if (splineMode(d)) {
    *first = v;
    *count = 1;
  } else {
    *first = 3 * (v / 3);
    *count = 3;
  }
}

// Inserts by growing the table by the count, inserting and taking as many entries off the end, so that the
// table ends up longer by the count.
template <typename T>
void growInsertShrink(IParamBlock2* pb, ParamID id, int at, int num, T el) {
  // With 5 entries and 3 to insert, the table grows to 8, the insertion makes it 11, and the last
  // SetCount cuts the 3 spare entries off the end, leaving 8. The insertion point must lie within
  // the old entries or right behind them.
  const int before = pb->Count(id);
  pb->SetCount(id, before + num);
  pb->Insert(id, at, num, el);
  pb->SetCount(id, before + num);
}

Point3 colourOf(const float rgb[3]) {
  return Point3(rgb[0], rgb[1], rgb[2]);
}

// While the person picks: every colour goes into the key and its tables at once.
class LiveKeyColour : public HSVCallback {
 public:
  // The entry is held by reference, so this object must not outlast it in the controls table;
  // pickKeyColour makes it a local for a single dialog call.
  LiveKeyColour(GradientControl* g, IParamBlock2* pbArg, const DGManager::CONTROL& e, int i, TimeValue time)
      : gradient(g), pb(pbArg), entry(e), index(i), t(time) {}
  void ColorChanged(DWORD col, BOOL buttonUp) override {
    (void)buttonUp;
    // The key's position is read first because setKeyColor takes it along with the colour, and the
    // key must stay where it is.
    float p = 0.0f;
    if (!gradient->getKey(index, &p, nullptr)) return;
    gradient->setKeyColor(index, p, col);
    gradient->updateSplines();
    float rgb[3];
    // The colour is read back from the control instead of being converted from col, so that the
    // table receives what the control now holds.
    gradient->getKey(index, nullptr, rgb);
    pb->SetValue(entry.parameterId, t, p, index);
    pb->SetValue(entry.parameterId + 1, t, colourOf(rgb), index);
    // Paints the control at once, without waiting for its turn in the message queue while the
    // picker is open.
    if (gradient->hwnd) UpdateWindow(gradient->hwnd);
    GetCOREInterface()->RedrawViews(t);
  }

 private:
  GradientControl* gradient;
  IParamBlock2* pb;
  const DGManager::CONTROL& entry;
  int index;
  TimeValue t;
};

// For a colour that belongs to no key yet: the dialog needs a callback, but there is nothing to
// update during the picking.
class QuietPick : public HSVCallback {
 public:
  void ColorChanged(DWORD col, BOOL buttonUp) override { (void)col, (void)buttonUp; }
};

struct FoundControls {
  Tab<DGManager::CONTROL>* table;
};

// Both paths return TRUE, since FALSE would end the enumeration; child windows without a CIWnd are
// passed over.
BOOL CALLBACK collectControl(HWND window, LPARAM lParam) {
  auto* found = reinterpret_cast<FoundControls*>(lParam);
  CIWnd* control = CIWnd::fromHandle(window);
  if (!control) return TRUE;
  DGManager::CONTROL entry{};
  entry.control = control;
  entry.id = static_cast<int32_t>(GetWindowLongPtrW(window, GWLP_ID));
  entry.window = window;
  // -1 means unbound: notifications from the control are dropped and updateControls disables it
  // until setControlParams gives it a table.
  entry.parameterId = -1;
  entry.currentPointParameterId = -1;
  entry.layout = 0;
  found->table->Append(1, &entry);
  return TRUE;
}

}  // namespace

DGManager::~DGManager() {
  controls.ZeroCount();
}

// Setting the same object again leaves the views alone; a different one has them fitted anew at
// the next updateControls.
void DGManager::setEditedObject(ReferenceTarget* object) {
  if (object == editedObject) return;
  editedObject = object;
  flags |= kRefitViews;
}

// parameterId is the first of consecutive tables. A diagram with layout 0 uses one Point3 table;
// otherwise x, y and markers lie in P, P+1 and P+2. A gradient has positions in P and colours in
// P+1, with markers in P+2 when layout is not 0. The current point's x and y are two consecutive
// parameters as well. An unknown id is ignored.
void DGManager::setControlParams(int id, int parameterId, int currentPointParameterId, int layout) {
  const int i = indexOfControl(id);
  if (i < 0) return;
  controls[i].parameterId = parameterId;
  controls[i].currentPointParameterId = currentPointParameterId;
  controls[i].layout = layout;
}

int DGManager::indexOfControl(int id) {
  for (int i = 0; i < controls.Count(); ++i)
    if (controls[i].id == id) return i;
  return -1;
}

// Null both for an unknown id and for a control that is not a MultiPoint.
MultiPoint* DGManager::getControl(int id) {
  const int i = indexOfControl(id);
  return i < 0 ? nullptr : dynamic_cast<MultiPoint*>(controls[i].control);
}

INT_PTR DGManager::DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_INITDIALOG: {
      flags |= kRefitViews;
      // The order matters: collectControl appends, so old entries must go first, and
      // setControlParams finds only ids already in the table, so configuring comes after the
      // enumeration.
      controls.ZeroCount();
      FoundControls found{&controls};
      EnumChildWindows(hWnd, collectControl, reinterpret_cast<LPARAM>(&found));
      configureControls(map);
      break;
    }
    case WM_PAINT:
      // A wParam of 1 asks for the whole frame of the control to be repainted, not just a region
      // of it.
      for (int i = 0; i < controls.Count(); ++i) SendMessageW(controls[i].window, WM_NCPAINT, 1, 0);
      break;
    case WM_NOTIFY:
      onNotify(t, map, wParam, lParam);
      break;
    default:
      break;
  }
  return 0;
}

void DGManager::onNotify(TimeValue t, IParamMap2* map, WPARAM wParam, LPARAM lParam) {
  configureControls(map);
  const int i = indexOfControl(static_cast<int>(wParam));
  // Without a bound table nothing is handled, so an unbound control opens no hold and does not
  // confine the cursor.
  if (i < 0 || controls[i].parameterId == -1 || !map || !map->GetParamBlock()) return;
  auto* record = reinterpret_cast<MultiPoint::NotifyRecord*>(lParam);
  if (!record) return;
  CONTROL& entry = controls[i];
  const int code = static_cast<int>(record->header.code);
  const int64_t value = record->value;
  notifyAny(t, map, entry, code, value);
  if (auto* diagram = dynamic_cast<CDiagramControl*>(entry.control))
    notifyDiagram(t, map, entry, diagram, code, value);
  // The gradient handler gets the record itself because the colour requests return their answer in
  // record->value.
  if (auto* gradient = dynamic_cast<GradientControl*>(entry.control))
    notifyGradient(t, map, entry, gradient, code, record);
}

void DGManager::notifyAny(TimeValue t, IParamMap2* map, CONTROL& entry, int code, int64_t value) {
  switch (code) {
    case MultiPoint::kDragBegins: {
      // Cleared so that the undo name can come only from what happens during this drag.
      pendingUndoName.clear();
      theHold.Begin();
      RECT r{};
      GetWindowRect(entry.window, &r);
      // Confines the cursor to the control for the length of the drag; kDragEnds must lift this
      // again.
      ClipCursor(&r);
      break;
    }
    case MultiPoint::kDragEnds:
      // Closes the hold of kDragBegins, so that all moves of the drag are undone together. The
      // last move or deletion has set the name.
      theHold.Accept(pendingUndoName.c_str());
      ClipCursor(nullptr);
      break;
    case MultiPoint::kRangeChanged: {
      auto* source = dynamic_cast<MultiPoint*>(entry.control);
      if (!source) break;
      float low = 0.0f, high = 0.0f;
      // Only range 0 is shared with the linked controls; each keeps its own range 1.
      source->getRange(0, &low, &high);
      HWND rollout = GetParent(entry.window);
      // The list of linked ids ends at the first 0 or after kMaxLinkedIds entries. They are looked
      // up as siblings, in the parent window of the control.
      for (int k = 0; k < kMaxLinkedIds && entry.linkedIds[k] != 0; ++k) {
        auto* linked = dynamic_cast<MultiPoint*>(CIWnd::fromHandle(GetDlgItem(rollout, entry.linkedIds[k])));
        if (!linked) continue;
        linked->setRange(0, low, high, false, (value & 4) != 0);
        linked->redraw(false);
      }
      break;
    }
    case MultiPoint::kMarksReplaced:
      theHold.Begin();
      // The whole set of marks is new, so the tables are resized as well. Both writers can be
      // called for any entry, since each returns at once when the control is of the other kind.
      writeDiagramToParams(t, map, entry, true);
      writeGradientToParams(t, map, entry, true);
      if (entry.currentPointParameterId != -1) setCurrentPoint(t, map, entry, 0.0f, 0.0f);
      theHold.Accept(value != 0 ? kLoadPointsName : kClearPointsName);
      break;
    case MultiPoint::kViewMoveEnds: {
      // The points keep their number, so the tables are rewritten without resizing. Linked
      // controls are written inside the same hold, so one undo restores them together with the
      // sender.
      theHold.Begin();
      writeDiagramToParams(t, map, entry, false);
      writeGradientToParams(t, map, entry, false);
      for (int k = 0; k < kMaxLinkedIds && entry.linkedIds[k] != 0; ++k) {
        const int linked = indexOfControl(entry.linkedIds[k]);
        if (linked < 0) continue;
        writeDiagramToParams(t, map, controls[linked], false);
        writeGradientToParams(t, map, controls[linked], false);
      }
      theHold.Accept(kTransformPointsName);
      break;
    }
    default:
      break;
  }
}

// Writes the two parameters that show the current point; does nothing for an entry without them,
// so callers need not check.
void DGManager::setCurrentPoint(TimeValue t, IParamMap2* map, const CONTROL& entry, float x, float y) {
  if (entry.currentPointParameterId == -1) return;
  IParamBlock2* pb = map->GetParamBlock();
  pb->SetValue(entry.currentPointParameterId, t, x);
  pb->SetValue(entry.currentPointParameterId + 1, t, y);
}

void DGManager::notifyDiagram(TimeValue t, IParamMap2* map, CONTROL& entry, CDiagramControl* diagram, int code,
                              int64_t value) {
  IParamBlock2* pb = map->GetParamBlock();
  const int P = entry.parameterId;
  const int v = static_cast<int>(value);
  // Guards each use of values[v] below, as the index comes from the notification.
  const bool hasPoint = v >= 0 && v < diagram->values.count;
  switch (code) {
    case MultiPoint::kMarkMoved:
      // No hold is opened here: the one from kDragBegins is still open and takes in every move
      // until the drag ends.
      pendingUndoName = kDiagramDragName;
      if (!hasPoint) break;
      writeDiagramPoint(v, map, diagram, P, t);
      // The current point's parameters follow only when the moved mark is the current one.
      if (v == diagram->currentMark) setCurrentPoint(t, map, entry, diagram->values[v].x, diagram->values[v].y);
      break;
    case MultiPoint::kMarkAdded:
      if (!hasPoint) break;
      theHold.Begin();
      insertDiagramPoint(map, entry, diagram, v);
      theHold.Accept(kDiagramAddName);
      break;
    case MultiPoint::kMarkDeleted: {
      // Only a negative index is refused, because the deletion uses table entries and reads no
      // point from the diagram.
      if (v < 0) break;
      int first = 0, count = 0;
      entriesOf(diagram, v, &first, &count);
      pb->Delete(P, first, count);
      if (entry.layout != 0) {
        pb->Delete(P + 1, first, count);
        pb->Delete(P + 2, first, count);
      }
      // Only the name is left here, for kDragEnds to use when it accepts the hold.
      pendingUndoName = kDiagramDeleteName;
      break;
    }
    case MultiPoint::kMarkEdited:
      if (!hasPoint) break;
      // Unlike a move, an edit gets a hold of its own and so becomes an undo step by itself.
      theHold.Begin();
      writeDiagramPoint(v, map, diagram, P, t);
      setCurrentPoint(t, map, entry, diagram->values[v].x, diagram->values[v].y);
      theHold.Accept(kDiagramEditName);
      break;
    case MultiPoint::kCurrentChanged:
      // Without a valid current mark the two parameters are set to zero.
      if (hasPoint)
        setCurrentPoint(t, map, entry, diagram->values[v].x, diagram->values[v].y);
      else
        setCurrentPoint(t, map, entry, 0.0f, 0.0f);
      break;
    default:
      break;
  }
}

// Expects the diagram to hold the new point already: its entries are copied from there and
// inserted at the same place in the tables. In Bezier mode the whole triple goes in, in spline
// mode a single entry.
void DGManager::insertDiagramPoint(IParamMap2* map, const CONTROL& entry, CDiagramControl* diagram, int v) {
  IParamBlock2* pb = map->GetParamBlock();
  const int P = entry.parameterId;
  int first = 0, count = 0;
  entriesOf(diagram, v, &first, &count);
  // An incomplete triple at the end would be read beyond the diagram's values, so nothing is
  // inserted.
  if (first + count > diagram->values.count) return;
  std::vector<float> xs, ys;
  std::vector<int> markers(size_t(count), kLayoutMarker);
  std::vector<Point3> points;
  for (int i = first; i < first + count; ++i) {
    xs.push_back(diagram->values[i].x);
    ys.push_back(diagram->values[i].y);
    points.emplace_back(diagram->values[i].x, diagram->values[i].y, 0.0f);
  }
  if (entry.layout != 0) {
    growInsertShrink(pb, P, first, count, static_cast<const float*>(xs.data()));
    growInsertShrink(pb, P + 1, first, count, static_cast<const float*>(ys.data()));
    growInsertShrink(pb, P + 2, first, count, static_cast<const int*>(markers.data()));
  } else {
    // The Point3 table takes an array of pointers. They are collected only once points is
    // complete, since its growth could move the elements and leave earlier pointers dangling.
    std::vector<Point3*> pointers;
    for (Point3& p : points) pointers.push_back(&p);
    growInsertShrink(pb, P, first, count, pointers.data());
  }
}

// Copies one key's position and colour from the control to the tables; writes nothing when the
// control has no such key.
void DGManager::writeGradientKey(TimeValue t, IParamMap2* map, const CONTROL& entry, GradientControl* gradient,
                                 int index) {
  float p = 0.0f, rgb[3];
  if (!gradient->getKey(index, &p, rgb)) return;
  IParamBlock2* pb = map->GetParamBlock();
  pb->SetValue(entry.parameterId, t, p, index);
  pb->SetValue(entry.parameterId + 1, t, colourOf(rgb), index);
}

void DGManager::notifyGradient(TimeValue t, IParamMap2* map, CONTROL& entry, GradientControl* gradient, int code,
                               MultiPoint::NotifyRecord* record) {
  // Set anew at every notification, so a change of the host's gamma settings takes effect at the
  // next one; 1.0 applies when gamma is switched off.
  gradient->gamma = gammaMgr.IsEnabled() ? gammaMgr.GetDisplayGamma() : 1.0f;
  IParamBlock2* pb = map->GetParamBlock();
  const int P = entry.parameterId;
  const int v = static_cast<int>(record->value);
  const bool hasKey = v >= 0 && v < gradient->getNumPoints();
  switch (code) {
    case MultiPoint::kMarkMoved:
      pendingUndoName = kGradientDragName;
      if (hasKey) writeGradientKey(t, map, entry, gradient, v);
      break;
    case MultiPoint::kMarkAdded: {
      float p = 0.0f, rgb[3];
      // getKey serves as the range check here, and nothing has been held or inserted yet when it
      // fails.
      if (!gradient->getKey(v, &p, rgb)) break;
      theHold.Begin();
      Point3 colour = colourOf(rgb);
      // The colour table takes an array of pointers even for a single element.
      Point3* colours[1] = {&colour};
      const int marker = kLayoutMarker;
      growInsertShrink(pb, P, v, 1, static_cast<const float*>(&p));
      growInsertShrink(pb, P + 1, v, 1, static_cast<Point3**>(colours));
      if (entry.layout != 0) growInsertShrink(pb, P + 2, v, 1, &marker);
      theHold.Accept(kGradientAddName);
      break;
    }
    case MultiPoint::kMarkDeleted:
      if (v < 0) break;
      pb->Delete(P, v, 1);
      pb->Delete(P + 1, v, 1);
      if (entry.layout != 0) pb->Delete(P + 2, v, 1);
      pendingUndoName = kGradientDeleteName;
      break;
    case MultiPoint::kMarkEdited:
      if (!hasKey) break;
      theHold.Begin();
      writeGradientKey(t, map, entry, gradient, v);
      theHold.Accept(kGradientColourName);
      break;
    case MultiPoint::kColorChoice: {
      // For this code the value is the address of a colour, not an index, so v and hasKey mean
      // nothing here. The dialog's result then replaces the address as the answer to the sender.
      auto* colour = reinterpret_cast<DWORD*>(record->value);
      if (!colour) break;
      QuietPick quiet;
      IPoint2 at;
      record->value =
          HSVDlg_Do(GetCOREInterface()->GetMAXHWnd(), colour, &at, &quiet, kColourPickerTitle);
      break;
    }
    case MultiPoint::kColorRequest:
      // The value arrives as the key's index and leaves as the dialog's result.
      if (hasKey) record->value = pickKeyColour(t, map, entry, gradient, v);
      break;
    default:
      break;
  }
}

// Lets the person pick a colour for an existing key and returns the dialog's result. LiveKeyColour
// changes control and tables during the picking, so a cancelled dialog has to be undone
// explicitly.
int64_t DGManager::pickKeyColour(TimeValue t, IParamMap2* map, const CONTROL& entry, GradientControl* gradient,
                                 int index) {
  float p = 0.0f, before[3];
  // The colour is kept as floats for the way back: the COLORREF made from it has only 8 bits per
  // channel and could not restore it exactly.
  gradient->getKey(index, &p, before);
  DWORD colour = rgbToColorref(before);
  LiveKeyColour live(gradient, map->GetParamBlock(), entry, index, t);
  IPoint2 at;
  const int picked = HSVDlg_Do(GetCOREInterface()->GetMAXHWnd(), &colour, &at, &live, kColourPickerTitle);
  if (picked) {
    gradient->setKeyColor(index, p, colour);
  } else {
    // The live picking wrote its colours into the table too: both go back, so that control and parameter agree.
    gradient->setKey(index, p, before);
    writeGradientKey(t, map, entry, gradient, index);
  }
  // Both branches change the key, so the splines are rebuilt after either.
  gradient->updateSplines();
  return picked;
}

// Writes a point's entries at time t, in Bezier mode the whole triple even if only one of its
// points was named. The tables must already have these entries, since none is inserted here.
void DGManager::writeDiagramPoint(int index, IParamMap2* map, CDiagramControl* control, int parameterId,
                                  TimeValue t) {
  IParamBlock2* pb = map->GetParamBlock();
  int first = 0, count = 0;
  entriesOf(control, index, &first, &count);
  // The type of the table itself decides the form here: one Point3 per entry, or x and y in two
  // consecutive tables.
  const bool point3 = pb->GetParameterType(parameterId) == TYPE_POINT3_TAB;
  for (int j = first; j < first + count && j < control->values.count; ++j) {
    const CDiagramControl::Value& v = control->values[j];
    if (point3) {
      pb->SetValue(parameterId, t, Point3(v.x, v.y, 0.0f), j);
    } else {
      pb->SetValue(parameterId, t, v.x, j);
      pb->SetValue(parameterId + 1, t, v.y, j);
    }
  }
}

// Writes all points of a diagram; does nothing for a gradient or an unbound entry. With resize the
// tables first take the diagram's count, without it they must already have that many entries.
void DGManager::writeDiagramToParams(TimeValue t, IParamMap2* map, CONTROL& entry, bool resize) {
  (void)t;
  auto* diagram = dynamic_cast<CDiagramControl*>(entry.control);
  if (!diagram || entry.parameterId == -1) return;
  IParamBlock2* pb = map->GetParamBlock();
  const int P = entry.parameterId;
  const int n = diagram->values.count;
  if (resize) {
    const int last = entry.layout != 0 ? P + 2 : P;
    for (int id = P; id <= last; ++id) {
      // Emptied before being sized, so that no old entry is carried over into the new table.
      pb->SetCount(id, 0);
      pb->SetCount(id, n);
    }
  }
  for (int i = 0; i < n; ++i) {
    const CDiagramControl::Value& v = diagram->values[i];
    if (entry.layout != 0) {
      // These whole-table writes go to time 0 whatever the current time, unlike writeDiagramPoint,
      // which uses t.
      pb->SetValue(P, 0, v.x, i);
      pb->SetValue(P + 1, 0, v.y, i);
      pb->SetValue(P + 2, 0, kLayoutMarker, i);
    } else {
      pb->SetValue(P, 0, Point3(v.x, v.y, 0.0f), i);
    }
  }
}

// The gradient's counterpart of writeDiagramToParams, with the same conditions on the entry and on
// resize, and also writing at time 0.
void DGManager::writeGradientToParams(TimeValue t, IParamMap2* map, CONTROL& entry, bool resize) {
  (void)t;
  auto* gradient = dynamic_cast<GradientControl*>(entry.control);
  if (!gradient || entry.parameterId == -1) return;
  IParamBlock2* pb = map->GetParamBlock();
  const int P = entry.parameterId;
  const int n = gradient->getNumPoints();
  if (resize) {
    // A gradient has separate position and colour tables in either layout, so the last id is at
    // least P+1; a diagram without layout has P alone.
    const int last = entry.layout != 0 ? P + 2 : P + 1;
    for (int id = P; id <= last; ++id) {
      pb->SetCount(id, 0);
      pb->SetCount(id, n);
    }
  }
  for (int i = 0; i < n; ++i) {
    float p = 0.0f, rgb[3];
    gradient->getKey(i, &p, rgb);
    pb->SetValue(P, 0, p, i);
    pb->SetValue(P + 1, 0, colourOf(rgb), i);
    if (entry.layout != 0) pb->SetValue(P + 2, 0, kLayoutMarker, i);
  }
}

// Loads the tables, as they stand at time t, into the controls and returns how many controls there
// are. An unbound control, or any control when there is no parameter block, is disabled and
// redrawn without new data.
int DGManager::updateControls(TimeValue t, Interval& valid, IParamMap2* map) {
  (void)valid;
  configureControls(map);
  IParamBlock2* pb = map ? map->GetParamBlock() : nullptr;
  for (int i = 0; i < controls.Count(); ++i) {
    CONTROL& entry = controls[i];
    const bool unbound = entry.parameterId == -1 || !pb;
    const int P = entry.parameterId;
    if (auto* diagram = dynamic_cast<CDiagramControl*>(entry.control)) {
      EnableWindow(entry.window, unbound ? FALSE : TRUE);
      if (entry.currentPointParameterId != -1 && map) {
        // The current point's fields can be edited only while the diagram is bound and has a
        // current mark.
        const BOOL on = (diagram->currentMark >= 0 && !unbound) ? TRUE : FALSE;
        map->Enable(entry.currentPointParameterId, on);
        map->Enable(entry.currentPointParameterId + 1, on);
      }
      if (unbound) {
        diagram->redraw(true);
        continue;
      }
      if (flags & kRefitViews) {
        // A provisional range only: fitView follows below, once the new points are in place.
        diagram->setRange(0, 1.0f, 2.0f, false, false);
        diagram->setRange(1, 1.0f, 2.0f, false, false);
      }
      const int n = pb->Count(P);
      if (n != diagram->getNumPoints()) diagram->setNumPoints(n);
      for (int k = 0; k < n; ++k) {
        if (entry.layout != 0) {
          diagram->setPoint(k, pb->GetFloat(P, t, k), pb->GetFloat(P + 1, t, k), false);
        } else {
          const Point3 p = pb->GetPoint3(P, t, k);
          diagram->setPoint(k, p.x, p.y, false);
        }
      }
      // One update after the loop serves all the points set in it.
      diagram->updatePointsAndRedraw(false);
      if (flags & kRefitViews) {
        diagram->fitView();
        // Only Bezier curves have their corners updated, and only when the view is refitted.
        if (!splineMode(diagram)) diagram->curve.updateCorners();
      }
    } else if (auto* gradient = dynamic_cast<GradientControl*>(entry.control)) {
      EnableWindow(entry.window, unbound ? FALSE : TRUE);
      if (unbound) {
        gradient->redraw(true);
        continue;
      }
      const int n = pb->Count(P);
      if (n != gradient->getNumPoints()) gradient->setNumKeys(n);
      for (int k = 0; k < n; ++k) {
        const Point3 c = pb->GetPoint3(P + 1, t, k);
        const float rgb[3] = {c.x, c.y, c.z};
        gradient->setKey(k, pb->GetFloat(P, t, k), rgb);
      }
      gradient->updateSplines();
      if (flags & kRefitViews) gradient->fitView();
    }
  }
  // Cleared after the loop, so that one request refits every bound diagram and gradient, and later
  // updates leave the view as the person has set it.
  flags &= ~kRefitViews;
  return controls.Count();
}

}  // namespace KYXUtils
