// Shading as texture maps, lights and atmospherics see it: the shade context through which a map or a light
// asks for the point being shaded (its position in camera, world and object space, its normal, view vector,
// mapping coordinates, time, node), the shade output it writes, the light description a context lists, and
// the render's global context (camera transforms, projection, output size, the renderer and the scene's
// atmosphere).
// The operations are declared in the host's slot order. The base context answers as a context that holds
// nothing: time 0, no node (id -1), zero vectors, the unit box, parallel projection, no lights, coordinates
// unchanged between frames; a renderer's or a caller's context overrides what it knows. Points and vectors
// are in camera space: the camera at the origin looking down -z, +y up (a context without a renderer has
// camera space equal to world space).
// The shade caches hold nothing here, and a context renders no elements unless its render's context has
// some.
#pragma once

#include <cstdio>

#include "platform/host/MaxMath.h"
#include "platform/host/MaxTypes.h"

class Atmospheric;
class INode;
class IRenderElement;
class LightDesc;
class Object;
class Renderer;
class ShadeContext;
class Texmap;

// Shading modes: shading a surface for the picture, or the transparency along a shadow ray.
constexpr int SCMODE_NORMAL = 0;
constexpr int SCMODE_SHADOW = 1;

// Frames of PointTo, PointFrom, VectorTo and VectorFrom.
enum RefFrame { REF_CAMERA = 0, REF_WORLD = 1, REF_OBJECT = 2 };

// Projections of ProjType and RenderGlobalContext::projType.
constexpr int PROJ_PERSPECTIVE = 0;
constexpr int PROJ_PARALLEL = 1;

// What shading a point gives: colour, transparency, index of refraction and the G-buffer id.
class ShadeOutput {
 public:
  ULONG flags = 0;
  Color c;
  Color t;
  float ior = 1.0f;
  int gbufId = 0;
  void Reset() { *this = ShadeOutput(); }
};

// A light as a shade context lists it for the point being shaded.
class LightDesc {
 public:
  virtual ~LightDesc() = default;
  // The light arriving at the context's point with the given normal: its colour, the unit direction from
  // the point towards the light, the cosine between normal and direction and the diffuse coefficient.
  // FALSE when no light arrives (off, excluded, outside its cone, behind the surface).
  virtual BOOL Illuminate(ShadeContext& sc, Point3& normal, Color& color, Point3& dir, float& dot_nl,
                          float& diffuseCoef) {
    (void)sc, (void)normal, (void)color, (void)dir, (void)dot_nl, (void)diffuseCoef;
    return FALSE;
  }
  // Camera space.
  virtual Point3 LightPosition() { return Point3(0.0f, 0.0f, 0.0f); }
  BOOL affectDiffuse = TRUE;
  BOOL affectSpecular = TRUE;
  BOOL ambientOnly = FALSE;
};

class ShadeContext {
 public:
  virtual ~ShadeContext() = default;
  virtual void* GetInterface(ULONG id) {
    (void)id;
    return nullptr;
  }
  virtual Class_ID ClassID() { return Class_ID(0, 0); }
  virtual BOOL InMtlEditor() { return FALSE; }
  virtual int Antialias() { return 0; }
  virtual int ProjType() { return PROJ_PARALLEL; }
  // The n-th of the nLights lights; null outside that range.
  virtual LightDesc* Light(int n) {
    (void)n;
    return nullptr;
  }
  virtual TimeValue CurTime() { return 0; }
  virtual int NodeID() { return -1; }
  virtual INode* Node() { return nullptr; }
  virtual Object* GetEvalObject() { return nullptr; }
  virtual Point3 BarycentricCoords() { return Point3(0.0f, 0.0f, 0.0f); }
  virtual int FaceNumber() { return 0; }
  virtual Point3 Normal() { return normal; }
  virtual void SetNormal(Point3 p) { normal = p; }
  virtual Point3 OrigNormal() { return Normal(); }
  virtual Point3 GNormal() { return normal; }
  virtual float Curve() { return 0.0f; }
  // Unit vector from the eye to the point.
  virtual Point3 V() { return view; }
  virtual void SetView(Point3 p) { view = p; }
  virtual Point3 OrigView() { return V(); }
  virtual Point3 ReflectVector() { return Point3(0.0f, 0.0f, 1.0f); }
  virtual Point3 RefractVector(float ior) {
    (void)ior;
    return Point3(0.0f, 0.0f, 1.0f);
  }
  virtual void SetIOR(float ior) { (void)ior; }
  virtual float GetIOR() { return 1.0f; }
  virtual Point3 CamPos() { return Point3(0.0f, 0.0f, 0.0f); }
  // The point, in camera space.
  virtual Point3 P() { return Point3(0.0f, 0.0f, 0.0f); }
  virtual Point3 DP() { return Point3(0.0f, 0.0f, 0.0f); }
  virtual void DP(Point3& dpdx, Point3& dpdy) { (void)dpdx, (void)dpdy; }
  // The point in the space of the object being shaded.
  virtual Point3 PObj() { return P(); }
  virtual Point3 DPObj() { return Point3(0.0f, 0.0f, 0.0f); }
  virtual Box3 ObjectBox() { return Box3(Point3(0.0f, 0.0f, 0.0f), Point3(1.0f, 1.0f, 1.0f)); }
  // PObj relative to the object box: -1 at its low corner, +1 at its high corner.
  virtual Point3 PObjRelBox() {
    Box3 b = ObjectBox();
    Point3 a = PObj() - b.pmin, s = b.pmax - b.pmin;
    return Point3(2.0f * a.x / s.x - 1.0f, 2.0f * a.y / s.y - 1.0f, 2.0f * a.z / s.z - 1.0f);
  }
  virtual Point3 DPObjRelBox() { return Point3(0.0f, 0.0f, 0.0f); }
  virtual void ScreenUV(Point2& uv, Point2& duv) {
    uv = Point2();
    duv = Point2();
  }
  virtual IPoint2 ScreenCoord() { return IPoint2(0, 0); }
  virtual Point2 SurfacePtScreen() { return Point2(); }
  // The point's coordinates in a map channel (1 the texture coordinates, 0 the vertex colours).
  virtual Point3 UVW(int channel = 0) {
    (void)channel;
    return Point3(0.0f, 0.0f, 0.0f);
  }
  virtual Point3 DUVW(int channel = 0) {
    (void)channel;
    return Point3(0.0f, 0.0f, 0.0f);
  }
  virtual void DPdUVW(Point3 dP[3], int channel = 0) {
    (void)channel;
    dP[0] = dP[1] = dP[2] = Point3(0.0f, 0.0f, 0.0f);
  }
  // The surface's derivatives along u and v for bump mapping in a map channel: 1 when given, 0 when the
  // context knows none (then dPdUV is left as it is).
  virtual int BumpBasisVectors(Point3 dPdUV[2], int axis, int channel = 0) {
    (void)dPdUV, (void)axis, (void)channel;
    return 0;
  }
  virtual BOOL IsSuperSampleOn() { return FALSE; }
  virtual BOOL IsTextureSuperSampleOn() { return FALSE; }
  virtual int GetNSuperSample() { return 0; }
  virtual float GetSampleSizeScale() { return 1.0f; }
  virtual Point3 UVWNormal(int channel = 0) {
    (void)channel;
    return Point3(0.0f, 0.0f, 1.0f);
  }
  virtual float RayDiam() { return Length(DP()); }
  virtual float RayConeAngle() { return 0.0f; }
  // The environment seen along view; no environment here: opaque black.
  virtual AColor EvalEnvironMap(Texmap* map, Point3 view) {
    (void)map, (void)view;
    return AColor(0.0f, 0.0f, 0.0f, 1.0f);
  }
  // The background behind the point and its transparency; left as they are without a renderer.
  virtual void GetBGColor(Color& bgcol, Color& transp, BOOL fogBG = TRUE) {
    (void)bgcol, (void)transp, (void)fogBG;
  }
  virtual float CamNearRange() { return 0.0f; }
  virtual float CamFarRange() { return 0.0f; }
  // Camera space to and from another frame; unchanged without a renderer.
  virtual Point3 PointTo(const Point3& p, RefFrame ito) {
    (void)ito;
    return p;
  }
  virtual Point3 PointFrom(const Point3& p, RefFrame ifrom) {
    (void)ifrom;
    return p;
  }
  virtual Point3 VectorTo(const Point3& p, RefFrame ito) {
    (void)ito;
    return p;
  }
  virtual Point3 VectorFrom(const Point3& p, RefFrame ifrom) {
    (void)ifrom;
    return p;
  }
  // VectorTo and VectorFrom without the frame's scale: each axis of the frame taken at unit length.
  virtual Point3 VectorToNoScale(const Point3& p, RefFrame ito) {
    return p.x * Normalize(VectorTo(Point3(1.0f, 0.0f, 0.0f), ito)) +
           p.y * Normalize(VectorTo(Point3(0.0f, 1.0f, 0.0f), ito)) +
           p.z * Normalize(VectorTo(Point3(0.0f, 0.0f, 1.0f), ito));
  }
  virtual Point3 VectorFromNoScale(const Point3& p, RefFrame ifrom) {
    return p.x * Normalize(VectorFrom(Point3(1.0f, 0.0f, 0.0f), ifrom)) +
           p.y * Normalize(VectorFrom(Point3(0.0f, 1.0f, 0.0f), ifrom)) +
           p.z * Normalize(VectorFrom(Point3(0.0f, 0.0f, 1.0f), ifrom));
  }
  virtual void SetGBufferID(int gbid) { out.gbufId = gbid; }
  virtual FILE* DebugFile() { return nullptr; }
  virtual AColor EvalGlobalEnvironMap(Point3 dir) {
    (void)dir;
    return AColor(0.0f, 0.0f, 0.0f, 0.0f);
  }
  // A map's value already worked out for this point: FALSE, none is kept.
  virtual BOOL GetCache(Texmap* map, AColor& c) {
    (void)map, (void)c;
    return FALSE;
  }
  virtual BOOL GetCache(Texmap* map, float& f) {
    (void)map, (void)f;
    return FALSE;
  }
  virtual BOOL GetCache(Texmap* map, Point3& p) {
    (void)map, (void)p;
    return FALSE;
  }
  virtual void PutCache(Texmap* map, const AColor& c) { (void)map, (void)c; }
  virtual void PutCache(Texmap* map, const float f) { (void)map, (void)f; }
  virtual void PutCache(Texmap* map, const Point3& p) { (void)map, (void)p; }
  virtual void TossCache(Texmap* map) { (void)map; }
  virtual INT_PTR Execute(int cmd, ULONG_PTR arg1 = 0, ULONG_PTR arg2 = 0, ULONG_PTR arg3 = 0) {
    (void)cmd, (void)arg1, (void)arg2, (void)arg3;
    return 0;
  }
  // The render's elements, through its global context: none without one.
  virtual int NRenderElements();
  virtual IRenderElement* GetRenderElement(int n);
  // The diffuse light arriving at the point from the context's nLights lights: an ambient-only light's
  // colour whole, every other light that affects the diffuse shading and lies above the surface by its
  // diffuse coefficient.
  virtual Color DiffuseIllum() {
    Color total(0.0f, 0.0f, 0.0f);
    for (int i = 0; i < nLights; ++i) {
      LightDesc* light = Light(i);
      Point3 normal = Normal(), dir;
      Color colour;
      float dotNL = 0.0f, diffuse = 0.0f;
      if (!light || !light->Illuminate(*this, normal, colour, dir, dotNL, diffuse)) continue;
      const float weight = light->ambientOnly ? 1.0f : dotNL > 0.0f && light->affectDiffuse ? diffuse : 0.0f;
      total.r += colour.r * weight;
      total.g += colour.g * weight;
      total.b += colour.b * weight;
    }
    return total;
  }

  int mode = SCMODE_NORMAL;
  BOOL doMaps = TRUE;
  BOOL filterMaps = TRUE;
  BOOL shadow = TRUE;
  BOOL backFace = FALSE;
  int mtlNum = 0;
  Color ambientLight{0.0f, 0.0f, 0.0f};
  int nLights = 0;
  int rayLevel = 0;
  int xshadeID = 0;
  // While a light asks the atmospherics for its shadow: that light.
  LightDesc* atmosSkipLight = nullptr;
  class RenderGlobalContext* globContext = nullptr;
  ShadeOutput out;

 protected:
  Point3 normal{0.0f, 0.0f, 0.0f};
  Point3 view{0.0f, 0.0f, 0.0f};
};

// RenderGlobalContext::Execute command: the render's motion-blur interval. Answers the address of three
// ints while an interval is set (HostTest::setRenderMotionBlur), else 0: motion blur off.
constexpr int RENDER_MOTION_BLUR_QUERY = 0x4DDC8F23;

// One frame's render as the renderer describes it to plug-ins. Screen position of a camera-space point p
// (perspective): x = xc + xscale * p.x / -p.z, y = yc + yscale * p.y / -p.z, pixel (0, 0) top left; yscale
// is -xscale (square pixels, y down).
class RenderGlobalContext {
 public:
  virtual ~RenderGlobalContext() = default;
  virtual INT_PTR Execute(int cmd, ULONG_PTR arg1 = 0, ULONG_PTR arg2 = 0, ULONG_PTR arg3 = 0) {
    (void)arg1, (void)arg2, (void)arg3;
    return cmd == RENDER_MOTION_BLUR_QUERY && motionBlurOn ? reinterpret_cast<INT_PTR>(motionBlur) : 0;
  }
  // The render elements the renderer fills beside the picture; the stand-in renderer has none.
  virtual int NRenderElements() { return 0; }
  virtual IRenderElement* GetRenderElement(int n) {
    (void)n;
    return nullptr;
  }
  Renderer* renderer = nullptr;
  int projType = PROJ_PERSPECTIVE;
  int devWidth = 0;
  int devHeight = 0;
  float devAspect = 1.0f;
  float xscale = 0.0f;
  float yscale = 0.0f;
  float xc = 0.0f;
  float yc = 0.0f;
  BOOL antialias = FALSE;
  Matrix3 camToWorld;
  Matrix3 worldToCam;
  float nearRange = 0.0f;
  float farRange = 0.0f;
  // Horizontal, radians; and the lens zoom (1: none).
  float fov = 0.0f;
  float zoom = 1.0f;
  // Ticks.
  TimeValue time = 0;
  float frameDur = 1.0f;
  BOOL inMtlEdit = FALSE;
  // Shades a segment through every atmospheric of the scene, in the scene's order.
  Atmospheric* atmos = nullptr;
  bool motionBlurOn = false;
  int motionBlur[3] = {0, 0, 0};
};

inline int ShadeContext::NRenderElements() {
  return globContext ? globContext->NRenderElements() : 0;
}

inline IRenderElement* ShadeContext::GetRenderElement(int n) {
  return globContext ? globContext->GetRenderElement(n) : nullptr;
}
