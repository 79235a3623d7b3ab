// A viewport of the headless host: its recording graphics window (GraphicsWindow.h) and the view that the
// window projects with, the screen-to-world ray, the construction plane (world z = 0 by default) with grid
// snapping (off by default; spacing 10), snap previews (recorded) and the viewport's window. Tests steer
// what a person's viewport would show: the view (orthographic with the identity view, one pixel per unit and
// the origin at pixel (0, 0) to begin with, so that pixel (x, y) lies over the plane's point (x, y, 0)),
// whether it is the active viewport (it is) and whether it shows the safe frame (it does not).
// Left out: zoom and pan by the mouse, grids other than the construction plane's, object snaps.
#pragma once

#include <utility>
#include <vector>

#include "platform/host/GraphicsWindow.h"
#include "platform/host/MaxMath.h"
#include "platform/win32/WinUser.h"

class INode;

// Kinds of view (GetViewType): the six axis-aligned orthographic views, then the user, perspective and
// camera views.
constexpr int VIEW_LEFT = 0;
constexpr int VIEW_RIGHT = 1;
constexpr int VIEW_TOP = 2;
constexpr int VIEW_BOTTOM = 3;
constexpr int VIEW_FRONT = 4;
constexpr int VIEW_BACK = 5;
constexpr int VIEW_ISO_USER = 6;
constexpr int VIEW_PERSP_USER = 7;
constexpr int VIEW_CAMERA = 8;

// A ray: its start and unit direction.
class Ray {
 public:
  Point3 p;
  Point3 dir;
};

class ViewExp {
 public:
  BOOL IsPerspView() const { return gw.isPerspectiveView(); }
  // The kind of view; the headless viewport's identity view looks down -z: the top view.
  int GetViewType() const { return viewType; }
  void getAffineTM(Matrix3& tm) const { tm = gw.viewTM(); }
  GraphicsWindow* getGW() { return &gw; }
  BOOL IsActive() const { return active ? TRUE : FALSE; }
  // Radians.
  float GetFOV() const { return gw.fov(); }
  // The camera node a camera view looks through; none unless a test sets one.
  INode* GetViewCamera() const { return viewCamera; }
  // How far in front of the eye the view focuses (its orbit centre).
  float GetFocalDist() const { return focalDist; }
  // The zoom of the view: world units per unit of the view's standard width (1 to begin with).
  float GetViewScale() const { return viewScale; }
  // Whether the viewport shows the safe frame.
  BOOL getSFDisplay() const { return safeFrame ? TRUE : FALSE; }
  // The world ray under a window pixel: from the eye of a perspective view, or from the view plane (view
  // z = 0) of an orthographic one, along the viewing direction.
  void MapScreenToWorldRay(float sx, float sy, Ray& ray) const;
  // The construction-plane point under a window pixel, in the plane's coordinates (with the default plane,
  // world coordinates): snapped to the grid when snapping is on (SnapPoint) or not (GetPointOnCP); out gets
  // the pixel of the snapped point. A ray along the plane gives the plane's origin.
  Point3 SnapPoint(const IPoint2& in, IPoint2& out, Matrix3* plane2d = nullptr, DWORD flags = 0);
  Point3 GetPointOnCP(const IPoint2& ps);
  // A length rounded to the grid spacing while snapping is on.
  float SnapLength(float len) const;
  // How far the mouse moved from sp1 to m along the line through base in direction dir, in world units: the
  // difference of the line's points nearest to the two mouse rays. When the line runs along the viewing
  // direction, the mouse's motion down the window counts, at the view's pixels per unit at base.
  float GetCPDisp(const Point3& base, const Point3& dir, const IPoint2& sp1, const IPoint2& m,
                  BOOL snap = FALSE);
  // Shows where a click would snap to: recorded (snapPreviews); out gets the snapped pixel.
  void SnapPreview(const IPoint2& in, IPoint2& out, Matrix3* plane2d = nullptr, DWORD flags = 0);
  // The viewport's window, a child of the host's main window, made on first use.
  HWND GetHWnd();

  // What a test sets.
  void setView(const Matrix3& worldToView, bool perspective, float fov = 0.7853982f) {
    gw.setView(worldToView, perspective, fov);
  }
  void setOrthoScale(float pixelsPerUnit, IPoint2 origin = IPoint2()) {
    gw.setOrthoScale(pixelsPerUnit, origin);
  }
  void setWindowSize(int width, int height) { gw.setWinSize(width, height); }
  void setActive(bool on) { active = on; }
  // The camera node only; the view's transform and field of view stay setView's.
  void setViewCamera(INode* camera) { viewCamera = camera; }
  // The kind of view only; the view's transform is setView's.
  void setViewType(int type) { viewType = type; }
  void setFocalDist(float d) { focalDist = d; }
  void setViewScale(float s) { viewScale = s; }
  void setSafeFrame(bool on) { safeFrame = on; }
  void setSnap(bool on, float spacing = 10.0f) {
    snapping = on;
    snapSpacing = spacing;
  }
  // The construction plane's transform (plane to world); its z = 0 is the plane.
  void setConstructionPlane(const Matrix3& planeToWorld) { cp = planeToWorld; }
  // Back to the view, flags, plane and snapping the viewport starts with; forgets what was drawn and
  // previewed.
  void resetView();
  // The previews asked for: the mouse pixel and the snapped pixel.
  const std::vector<std::pair<IPoint2, IPoint2>>& snapPreviews() const { return previews; }

 private:
  Point3 pointOnPlane(const IPoint2& ps, bool* found) const;
  IPoint2 pixelOfPlanePoint(const Point3& planePoint) const;

  GraphicsWindow gw;
  bool active = true;
  int viewType = VIEW_TOP;
  bool safeFrame = false;
  float focalDist = 200.0f;
  float viewScale = 1.0f;
  bool snapping = false;
  float snapSpacing = 10.0f;
  Matrix3 cp;
  HWND window = nullptr;
  INode* viewCamera = nullptr;
  std::vector<std::pair<IPoint2, IPoint2>> previews;
};
