// The viewport's graphics window: it draws nothing and records every drawing call (Calls), with the
// transform, line colour and render limits in force at that moment, for tests to read back.
//
// Projection, from the object space of setTransform through the view's affine transform (world to view) to
// window pixels: an orthographic view shows view point (x, y) at pixel (ox + s·x, oy + s·y), s pixels per
// unit; a perspective view looks down the view's -z axis and shows it at the window's centre plus
// f·(x, y)/(-z), f = (width / 2) / tan(fov / 2), after clipping at the near distance. View y runs down the
// window as pixel rows do. The headless viewport starts orthographic with the identity view, one pixel per
// unit and the origin at pixel (0, 0), 640 × 480 pixels.
//
// Hit testing: with a hit region set, every segment and polyline edge whose projection meets the region
// sets the hit code (1) and keeps the smallest distance in pixels: a point region is met within its epsilon
// (4 pixels when made by MakeHitRegion from a point), a box region by crossing it (crossing) or lying
// wholly inside it (window), a circle region likewise. Triangles and text never hit.
// Left out: pixels, lighting and materials, markers, z-buffering, fence regions (they are never met).
#pragma once

#include <string>
#include <vector>

#include "platform/host/MaxMath.h"
#include "platform/host/MaxTypes.h"
#include "platform/win32/Gdi.h"

// Kinds of hit region and of the host's hit tests.
constexpr DWORD POINT_RGN = 0x0001;
constexpr DWORD RECT_RGN = 0x0002;
constexpr DWORD CIRCLE_RGN = 0x0004;
constexpr DWORD FENCE_RGN = 0x0008;
constexpr int HITTYPE_POINT = 1;
constexpr int HITTYPE_BOX = 2;
constexpr int HITTYPE_CIRCLE = 3;
constexpr int HITTYPE_SOLID = 4;
constexpr int HITTYPE_FENCE = 5;

// A point in window pixels with a depth.
struct IPoint3 {
  int x = 0, y = 0, z = 0;
  constexpr IPoint3() = default;
  constexpr IPoint3(int X, int Y, int Z) : x(X), y(Y), z(Z) {}
};

struct HitRegion {
  DWORD type = POINT_RGN;
  int crossing = 0;
  int epsilon = 0;
  IPoint2 pt;                                    // point regions; the circle's centre
  int left = 0, top = 0, right = 0, bottom = 0;  // box regions
  int radius = 0;                                // circle regions
};

// A region for a hit test of the given type at the screen point(s): a point (HITTYPE_POINT, HITTYPE_SOLID)
// with epsilon pixels around it, a box between p[0] and p[1], a circle around p[0] through p[1].
void MakeHitRegion(HitRegion& hr, int type, int crossing, int epsi, IPoint2* p);

enum ColorType { LINE_COLOR, FILL_COLOR, TEXT_COLOR, CLEAR_COLOR, SELECT_COLOR };

class GraphicsWindow {
 public:
  enum class Call {
    SetRndLimits,
    SetTransform,
    SetColor,
    StartTriangles,
    Triangle,
    EndTriangles,
    StartSegments,
    Segment,
    EndSegments,
    Polyline,
    Text,
    WindowText,
    SetHitRegion,
    ClearHitCode,
    Points,
  };
  // One call as it was made: its points as given (object space; window pixels for WindowText), their colours,
  // the text, a colour or limits argument, and the state in force.
  struct Record {
    Call call;
    std::vector<Point3> points;
    std::vector<Point3> colors;
    std::u16string text;
    int flag = 0;  // Segment: vis; Polyline: closed; SetColor: the colour type
    DWORD limits = 0;
    Matrix3 transform;
    Point3 lineColor;
    // Points: each point's packed colour 0xFFRRGGBB as the buffer held it.
    std::vector<DWORD> packed;
  };
  // One entry of the point buffer: a position of object space and its packed colour 0xFFRRGGBB.
  struct PointBufferEntry {
    Point3 p;
    DWORD color;
  };

  DWORD getRndLimits() const { return rndLimits; }
  void setRndLimits(DWORD limits);
  void setTransform(const Matrix3& m);
  Matrix3 getTransform() const { return transform; }
  // The camera's axes in world space as rows 0 to 2 and its position as row 3 (the inverse of the view's
  // affine transform, with (0, 0, 0, 1) as the fourth column); invTM gets the affine transform itself.
  void getCameraMatrix(float mat[4][4], Matrix3* invTM, int* perspective, float* hither, float* yon) const;
  BOOL isPerspectiveView() const { return perspective ? TRUE : FALSE; }

  void startTriangles();
  void triangle(Point3* xyz, Point3* rgb);
  void endTriangles();
  void startSegments();
  void segment(Point3* xyz, int vis);
  void endSegments();
  // ct points; closed joins the last to the first. es (edge visibility) is recorded nowhere.
  void polyline(int ct, Point3* xyz, Point3* rgb, int closed, int* es);
  void setColor(ColorType t, float r, float g, float b);
  void setColor(ColorType t, Point3 clr) { setColor(t, clr.x, clr.y, clr.z); }
  // Text at a point of object space, and at a window position.
  void text(Point3* xyz, const MCHAR* s);
  void wText(IPoint3* xyz, const MCHAR* s);
  // The text's size in the fixed-metric GUI font (Gdi.h).
  void getTextExtents(const MCHAR* text, SIZE* sp) const;
  int getWinSizeX() const { return width; }
  int getWinSizeY() const { return height; }

  void setHitRegion(HitRegion* rgn);
  void clearHitCode();
  BOOL checkHitCode() const { return hitCode != 0 ? TRUE : FALSE; }
  DWORD getHitCode() const { return hitCode; }
  void setHitCode(DWORD h) { hitCode = h; }
  // The smallest distance in pixels of what hit since the hit code was cleared.
  DWORD getHitDistance() const { return hitDistance; }

  // Window pixels of a point of object space (through the current transform) and of a world point; false
  // (pixel left alone) when a perspective view has it behind its near distance.
  bool transPoint(const Point3& objectPoint, Point3* pixel) const;
  bool wTransPoint(const Point3& worldPoint, Point3* pixel) const;

  // The view, set by its ViewExp.
  void setView(const Matrix3& worldToView, bool perspectiveView, float fieldOfView);
  void setOrthoScale(float pixelsPerUnit, IPoint2 origin);
  void setWinSize(int w, int h);
  const Matrix3& viewTM() const { return affine; }
  float fov() const { return fieldOfView; }
  float orthoScale() const { return scale; }
  IPoint2 orthoOrigin() const { return origin; }

  // The point buffer: one sized for `wanted` of `total` points (at most pointBufferCapacity), its capacity
  // written out; null when the window offers none. Drawing hands the first `count` entries over, recorded as
  // one Points call (colours as 0..1 components and packed).
  PointBufferEntry* getPointBuffer(int wanted, int total, int& capacity);
  void drawPointBuffer(int count);
  bool offersPointBuffer = true;
  int pointBufferCapacity = 65536;

  // What was drawn, in order, and forgetting it.
  const std::vector<Record>& calls() const { return records; }
  void clearCalls() { records.clear(); }

 private:
  void record(Call call, std::vector<Point3> points = {}, std::vector<Point3> colors = {},
              std::u16string text = {}, int flag = 0);
  void hitTestSegment(const Point3& a, const Point3& b);

  DWORD rndLimits = 0;
  Matrix3 transform;
  Point3 lineColor;
  Matrix3 affine;
  bool perspective = false;
  float fieldOfView = 0.7853982f;
  float scale = 1.0f;
  IPoint2 origin;
  float hither = 0.1f, yon = 1.0e5f;
  int width = 640, height = 480;
  bool hitting = false;
  HitRegion region;
  DWORD hitCode = 0;
  DWORD hitDistance = 0;
  std::vector<Record> records;
  std::vector<PointBufferEntry> pointBuffer;
};
