// The rollout manager of the diagram and gradient controls: a host rollout's dialog procedure that finds the
// "DiagramControl" and "ColorGradientControl" windows when the rollout opens, fills them from table parameters
// whenever the host updates the rollout, and turns every edit a control reports (its WM_NOTIFY records) into
// parameter values inside host undo steps, so that dragging, adding, deleting and editing marks can be undone.
//
// A subclass says which parameters belong to which control (configureControls, through setControlParams).
// Parameter layout of a control with parameter id P:
//   diagram, layout 0: Point3 table P of (x, y, 0); layout not 0: float tables P (x) and P+1 (y) and the
//   integer table P+2 (every entry 3);
//   gradient: float table P (positions), colour table P+1, and with layout not 0 the integer table P+2.
// A diagram in Bezier mode stores its points as triples (in-handle, key, out-handle), in spline mode one entry
// per point.
//
// Host main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "gui/win32/MultiPoint.h"
#include "platform/host/IParamMap2.h"
#include "platform/host/Tab.h"

namespace KYXUtils {

class CDiagramControl;
class GradientControl;

class DGManager : public ParamMap2UserDlgProc {
 public:
  // flags
  // Refit the controls' views at the next update.
  static constexpr int32_t kRefitViews = 4;
  static constexpr int kMaxLinkedIds = 10;

  struct CONTROL {
    CIWnd* control;
    int32_t id;
    HWND window;
    // -1: none.
    int32_t parameterId;
    // Two float parameters (this id and the next) that show the current mark's x and y; -1: none.
    int32_t currentPointParameterId;
    int32_t layout;
    // Dialog item ids of controls that follow this one's x range and are written with it; zero-terminated.
    int32_t linkedIds[kMaxLinkedIds];
  };

  DGManager() = default;
  ~DGManager() override;

  // ParamMap2UserDlgProc
  INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
  void DeleteThis() override { delete this; }
  // The object the rollout now edits: another one than before refits the views at the next update.
  void SetThing(ReferenceTarget* m) override { setEditedObject(m); }
  // Fills every control from its parameters; answers the number of controls.
  void Update(TimeValue t, Interval& valid, IParamMap2* map) override { (void)updateControls(t, valid, map); }
  void Update(TimeValue t) override { (void)t; }
  void SetParamBlock(IParamBlock2* pb) override { (void)pb; }
  // The subclass binds its controls with setControlParams; runs at the start of every update and every
  // notification.
  virtual void configureControls(IParamMap2* map) = 0;

  void setEditedObject(ReferenceTarget* object);
  int updateControls(TimeValue t, Interval& valid, IParamMap2* map);
  // Nothing when no entry has the id.
  void setControlParams(int id, int parameterId, int currentPointParameterId, int layout);
  // The first entry's control of the id as a multi-point control, or null.
  MultiPoint* getControl(int id);
  // The first entry of the id, or -1.
  int indexOfControl(int id);
  // Every point of a diagram (or key of a gradient) into its tables at time 0; resize sets the tables' counts
  // to the control's first. Each does nothing for the other kind of control or an entry without a parameter.
  void writeDiagramToParams(TimeValue t, IParamMap2* map, CONTROL& entry, bool resize);
  void writeGradientToParams(TimeValue t, IParamMap2* map, CONTROL& entry, bool resize);
  // The point at index (its whole triple in Bezier mode) into table P (Point3) or P and P+1 (floats).
  void writeDiagramPoint(int index, IParamMap2* map, CDiagramControl* control, int parameterId, TimeValue t);

  int32_t flags = 0;
  Tab<CONTROL> controls;
  ReferenceTarget* editedObject = nullptr;

 private:
  void onNotify(TimeValue t, IParamMap2* map, WPARAM wParam, LPARAM lParam);
  void notifyAny(TimeValue t, IParamMap2* map, CONTROL& entry, int code, int64_t value);
  void notifyDiagram(TimeValue t, IParamMap2* map, CONTROL& entry, CDiagramControl* diagram, int code,
                     int64_t value);
  void notifyGradient(TimeValue t, IParamMap2* map, CONTROL& entry, GradientControl* gradient, int code,
                      MultiPoint::NotifyRecord* record);
  void setCurrentPoint(TimeValue t, IParamMap2* map, const CONTROL& entry, float x, float y);
  void insertDiagramPoint(IParamMap2* map, const CONTROL& entry, CDiagramControl* diagram, int index);
  void writeGradientKey(TimeValue t, IParamMap2* map, const CONTROL& entry, GradientControl* gradient, int index);
  // The host picker on key v's colour, written into the control and its tables while the person picks.
  int64_t pickKeyColour(TimeValue t, IParamMap2* map, const CONTROL& entry, GradientControl* gradient, int index);

  // The name of the drag or deletion step that notification 2 closes.
  std::u16string pendingUndoName;
};

}  // namespace KYXUtils
