/*
 * Renders a frame by casting one ray through each pixel against the scene's triangles, and offers
 * this to scripts as the render primitive. renderScript reads the arguments and has the request
 * checked before it makes a folder; renderFrame then opens the render cycle, gathers meshes and
 * lights in camera space and deals the rows out to threads. The threads share one ScanlineScene,
 * which must be complete before they start, while each has its own shade context and writes its
 * own pixels. The closing notifications and RenderEnd calls follow even when a step inside the
 * cycle throws.
 */
#include "platform/host/Renderer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <thread>

#include "platform/host/Atmospheric.h"
#include "platform/host/CameraObject.h"
#include "platform/host/HostMaps.h"
#include "platform/host/Interface.h"
#include "platform/host/Lights.h"
#include "platform/host/MAXScript.h"
#include "platform/host/Notify.h"
#include "platform/host/WideFormat.h"
#include "platform/win32/TestHooks.h"

namespace {

// GetScanlineRenderer builds its object on first call, so this works during static initialization.
std::atomic<Renderer*> currentRenderer{GetScanlineRenderer()};
std::atomic<int> renderThreadSetting{0};
std::atomic<bool> motionBlurSet{false};
std::atomic<bool> objectMotionBlurOn{false};
std::atomic<float> objectMotionBlurFrames{0.5f};
// Plain ints beside an atomic flag: set them between renders, not while a frame is starting.
int motionBlurValues[3] = {0, 0, 0};

// KYX_RENDER_THREADS, when it holds a count from 1 to 1024, is the renderer's thread count (a user compares
// renders on any thread count on one machine); anything else leaves one thread per processor.
int renderThreadsOfEnvironment() {
  const char* text = std::getenv("KYX_RENDER_THREADS");
  if (!text || !*text) return 0;
  char* end = nullptr;
  const long n = std::strtol(text, &end, 10);
  // The whole text must be a number: "8" gives 8, while "8x" stops at the x and gives 0. "0",
  // "2000" and a value too large for long also give 0, which sends renderFrame on to the processor
  // count.
  return *end == '\0' && n >= 1 && n <= 1024 ? static_cast<int>(n) : 0;
}

std::string pictureMemoryRefusal(int width, int height) {
  return "Not enough memory for a picture of " + std::to_string(width) + " x " + std::to_string(height) +
         " pixels";
}

// A mesh of the frame, in camera space.
struct ScanlineMesh {
  INode* node = nullptr;
  Mtl* material = nullptr;
  // A copy, so the object that ConvertToType made can be deleted while the frame is still being
  // drawn.
  Mesh mesh;
  std::vector<Point3> camVerts;
  std::vector<Point3> camNormals;  // per face
  Matrix3 camToObj;
  Box3 objBox;
  // Used for shading when the node has no material.
  Color wire;
};

struct ScanlineScene {
  // Lights and shade contexts are given its address, so the scene must stay where it is for the
  // whole frame.
  RenderGlobalContext rgc;
  std::vector<ScanlineMesh> meshes;
  std::vector<std::unique_ptr<ObjLightDesc>> lights;
  Color background{0.0f, 0.0f, 0.0f};
};

// The nearest hit of the ray from the eye along d: mesh, face, distance along d and barycentric coordinates.
struct ScanlineHit {
  // An index into the scene's meshes; -1 means that the ray met nothing, and the other fields then
  // carry no hit.
  int mesh = -1;
  int face = -1;
  float t = 0.0f;
  Point3 bary;
};

// The eye is the origin of camera space, so d alone describes the ray. Every face of every mesh is
// tested for each ray, so the cost of a pixel grows with the scene's face count.
ScanlineHit nearestScanlineHit(const ScanlineScene& scene, const Point3& d) {
  ScanlineHit best;
  for (size_t m = 0; m < scene.meshes.size(); ++m) {
    const ScanlineMesh& sm = scene.meshes[m];
    for (int f = 0; f < sm.mesh.numFaces; ++f) {
      const Face& face = sm.mesh.faces[f];
      const Point3 &a = sm.camVerts[face.v[0]], &b = sm.camVerts[face.v[1]], &c = sm.camVerts[face.v[2]];
      // Whether the ray meets the face: each vertex's weight is the volume the ray spans with the opposite
      // edge, and a shared edge gives its two faces weights of exactly opposite sign, so a ray along or near
      // it cannot slip between them.
      const float wa = DotProd(d, CrossProd(b, c)), wb = DotProd(d, CrossProd(c, a)),
                  wc = DotProd(d, CrossProd(a, b));
      // Either winding counts as a hit, so faces seen from behind are drawn too. A zero weight
      // fits both cases, which lets a ray exactly on an edge hit.
      const bool front = wa >= 0.0f && wb >= 0.0f && wc >= 0.0f;
      const bool back = wa <= 0.0f && wb <= 0.0f && wc <= 0.0f;
      // With weights of one sign, the sum is zero only when all three are, as for a ray lying in
      // the face's plane.
      if (!(front || back) || wa + wb + wc == 0.0f) continue;
      // Where: the distance and the coordinates as the edge vectors give them, the same bits as before.
      const Point3 e1 = b - a, e2 = c - a;
      const Point3 pv = CrossProd(d, e2);
      const float det = DotProd(e1, pv);
      if (det == 0.0f) continue;
      const float inv = 1.0f / det;
      // The vector from vertex a to the eye, which is the origin.
      const Point3 tv = -a;
      const Point3 qv = CrossProd(tv, e1);
      // The weights above have already accepted the hit, but rounding here may put u or v slightly
      // outside the face. The clamps keep all three coordinates from going negative: with u = 0.7,
      // v can be at most 0.3.
      const float u = std::clamp(DotProd(tv, pv) * inv, 0.0f, 1.0f);
      const float v = std::clamp(DotProd(d, qv) * inv, 0.0f, 1.0f - u);
      const float t = DotProd(e2, qv) * inv;
      // Drops hits behind the eye. At equal distance the first face found stays, so the result
      // follows mesh and face order and not the thread that renders the pixel.
      if (t <= 0.0f || (best.mesh >= 0 && t >= best.t)) continue;
      best = ScanlineHit{static_cast<int>(m), f, t, Point3(1.0f - u - v, u, v)};
    }
  }
  return best;
}

// The context of one render thread: the point being shaded and what the frame knows.
class ScanlineShadeContext : public ShadeContext {
 public:
  // The light count is taken here once, so the lights must have been gathered before a context is
  // made.
  explicit ScanlineShadeContext(ScanlineScene& scene) : scene(scene) {
    globContext = &scene.rgc;
    nLights = static_cast<int>(scene.lights.size());
  }
  // Must be called for each pixel before anything is shaded, because one context serves all the
  // rows of its thread and would otherwise keep the last pixel's hit, normal and output.
  void at(const Point3& point, const Point3& viewDir, const ScanlineHit& h) {
    p = point;
    view = viewDir;
    hit = h;
    // Null on a miss; the accessors below test it and then give neutral answers.
    sm = h.mesh >= 0 ? &scene.meshes[static_cast<size_t>(h.mesh)] : nullptr;
    normal = sm ? sm->camNormals[static_cast<size_t>(h.face)] : Point3(0.0f, 0.0f, 0.0f);
    // viewDir runs from the eye to the point, so a normal with a positive product points away from
    // the eye. With both at (0, 0, -1) the product is 1, and the normal is turned to (0, 0, 1).
    backFace = sm && DotProd(normal, viewDir) > 0.0f;
    if (backFace) normal = -normal;
    geomNormal = normal;
    mode = SCMODE_NORMAL;
    atmosSkipLight = nullptr;
    out.Reset();
  }
  BOOL InMtlEditor() override { return scene.rgc.inMtlEdit; }
  int ProjType() override { return PROJ_PERSPECTIVE; }
  LightDesc* Light(int n) override {
    return n >= 0 && n < nLights ? scene.lights[static_cast<size_t>(n)].get() : nullptr;
  }
  TimeValue CurTime() override { return scene.rgc.time; }
  // The position in this frame's mesh list, so it can change when a node is hidden or left out.
  int NodeID() override { return sm ? hit.mesh : -1; }
  INode* Node() override { return sm ? sm->node : nullptr; }
  Object* GetEvalObject() override { return sm ? sm->node->GetObjectRef() : nullptr; }
  Point3 BarycentricCoords() override { return hit.bary; }
  int FaceNumber() override { return hit.face; }
  Point3 GNormal() override { return geomNormal; }
  Point3 P() override { return p; }
  // Points are held in camera space and multiply the matrix from the left.
  Point3 PObj() override { return sm ? p * sm->camToObj : p; }
  Box3 ObjectBox() override { return sm ? sm->objBox : ShadeContext::ObjectBox(); }
  Point3 UVW(int channel = 0) override {
    if (!sm || !sm->mesh.mapSupport(channel)) return Point3(0.0f, 0.0f, 0.0f);
    Mesh& mesh = sm->mesh;
    const TVFace& tf = mesh.mapFaces(channel)[hit.face];
    const UVVert* v = mesh.mapVerts(channel);
    // Weights the corners' coordinates by the hit: with weights 0.5, 0.25 and 0.25 and corner u
    // values 0, 1 and 0, the result is u = 0.25.
    return v[tf.t[0]] * hit.bary.x + v[tf.t[1]] * hit.bary.y + v[tf.t[2]] * hit.bary.z;
  }
  void GetBGColor(Color& bgcol, Color& transp, BOOL) override {
    bgcol = scene.background;
    transp = Color(0.0f, 0.0f, 0.0f);
  }
  float CamNearRange() override { return scene.rgc.nearRange; }
  float CamFarRange() override { return scene.rgc.farRange; }
  Point3 PointTo(const Point3& q, RefFrame ito) override {
    if (ito == REF_WORLD) return q * scene.rgc.camToWorld;
    if (ito == REF_OBJECT && sm) return q * sm->camToObj;
    // Camera space is the context's own frame, so the point is returned unchanged; this also
    // covers object space on a miss.
    return q;
  }
  Point3 PointFrom(const Point3& q, RefFrame ifrom) override {
    if (ifrom == REF_WORLD) return q * scene.rgc.worldToCam;
    // Only the camera-to-object matrix is stored, so this direction computes an inverse on each
    // call.
    if (ifrom == REF_OBJECT && sm) return q * Inverse(sm->camToObj);
    return q;
  }
  Point3 VectorTo(const Point3& q, RefFrame ito) override {
    if (ito == REF_WORLD) return scene.rgc.camToWorld.VectorTransform(q);
    if (ito == REF_OBJECT && sm) return sm->camToObj.VectorTransform(q);
    return q;
  }
  Point3 VectorFrom(const Point3& q, RefFrame ifrom) override {
    if (ifrom == REF_WORLD) return scene.rgc.worldToCam.VectorTransform(q);
    if (ifrom == REF_OBJECT && sm) return Inverse(sm->camToObj).VectorTransform(q);
    return q;
  }

 private:
  ScanlineScene& scene;
  Point3 p;
  Point3 geomNormal;
  ScanlineHit hit;
  ScanlineMesh* sm = nullptr;
};

AColor shadeScanlinePixel(ScanlineScene& scene, ScanlineShadeContext& sc, int x, int y) {
  const RenderGlobalContext& rgc = scene.rgc;
  // Goes through the pixel's centre, with the camera looking along -z. At 640 x 480 and a field of
  // view of 90 degrees, xc and xscale are both 320, so pixel (0, 0) gives x = (0.5 - 320) / 320 =
  // -0.998 and y = (0.5 - 240) / -320 = 0.748. The negative yscale turns rows that count downwards
  // into a y axis that points up.
  const Point3 ray((x + 0.5f - rgc.xc) / rgc.xscale, (y + 0.5f - rgc.yc) / rgc.yscale, -1.0f);
  const Point3 d = Normalize(ray);
  const ScanlineHit hit = nearestScanlineHit(scene, d);
  Color c = scene.background;
  float alpha = 0.0f;
  Point3 end;
  if (hit.mesh >= 0) {
    // d has unit length, so t is the distance from the eye.
    end = d * hit.t;
    sc.at(end, d, hit);
    const ScanlineMesh& sm = scene.meshes[static_cast<size_t>(hit.mesh)];
    Color surface, tr(0.0f, 0.0f, 0.0f);
    if (sm.material) {
      sm.material->Shade(sc);
      surface = sc.out.c;
      tr = sc.out.t;
    } else {
      surface = LambertShade(sc, sm.wire);
    }
    // Mixes the surface with the background in each channel: a surface of 1 with transparency 0.25
    // over black gives 0.75. Other surfaces behind the hit do not show through.
    c = Color(surface.r * (1.0f - tr.r) + c.r * tr.r, surface.g * (1.0f - tr.g) + c.g * tr.g,
              surface.b * (1.0f - tr.b) + c.b * tr.b);
    alpha = 1.0f - (tr.r + tr.g + tr.b) / 3.0f;
  } else {
    // A ray that hits nothing ends at the far range, which gives the atmosphere a finite stretch
    // to work on.
    end = d * rgc.farRange;
    // Clears what the previous pixel left in the context before the atmosphere reads it.
    sc.at(end, d, hit);
  }
  Color trans(1.0f, 1.0f, 1.0f);
  if (rgc.atmos) rgc.atmos->Shade(sc, Point3(0.0f, 0.0f, 0.0f), end, c, trans, hit.mesh < 0);
  // What the atmosphere hides adds to the coverage: with alpha 0.5 and trans 0.5 in each channel,
  // the result is 1 - 0.5 * 1.5 / 3 = 0.75. With trans at 1 alpha stays as it was.
  alpha = 1.0f - (1.0f - alpha) * (trans.r + trans.g + trans.b) / 3.0f;
  return AColor(c, alpha);
}

// A material and what it references, maps and their blocks, each once; nodes and what lies behind them are
// the scene's own and told through the scene's objects.
void collectRenderMakers(ReferenceMaker* maker, std::vector<ReferenceMaker*>& out) {
  if (!maker || maker->SuperClassID() == BASENODE_CLASS_ID) return;
  // This test also ends the recursion when references form a cycle.
  if (std::find(out.begin(), out.end(), maker) != out.end()) return;
  out.push_back(maker);
  for (int i = 0, n = maker->NumRefs(); i < n; ++i) collectRenderMakers(maker->GetReference(i), out);
}

// The frame's meshes and lights at t, in camera space.
void gatherScanlineScene(ScanlineScene& scene, TimeValue t) {
  for (INode* node : GetCOREInterface()->sceneNodes()) {
    Object* obj = node->EvalWorldState(t).obj;
    if (!obj) continue;
    // Lights are taken before the hidden and renderable tests, which therefore apply to meshes
    // alone.
    if (obj->SuperClassID() == LIGHT_CLASS_ID) {
      ObjLightDesc* light = static_cast<LightObject*>(obj)->CreateLightDesc(node);
      if (!light) continue;
      // The scene takes ownership before Update runs, so the description is freed even if Update
      // throws.
      scene.lights.emplace_back(light);
      light->Update(t, RendContext(), &scene.rgc, TRUE, TRUE);
      continue;
    }
    if (node->IsHidden(0, TRUE) || !node->Renderable() || !obj->IsRenderable() ||
        !obj->CanConvertToType(triObjectClassID))
      continue;
    Object* converted = obj->ConvertToType(t, triObjectClassID);
    auto* tri = dynamic_cast<TriObject*>(converted);
    if (!tri) continue;
    ScanlineMesh sm;
    sm.node = node;
    sm.material = node->GetMtl();
    if (sm.material) {
      Interval valid = FOREVER;
      // Done here on the calling thread, because Shade is later called from several threads at
      // once.
      sm.material->Update(t, valid);
    }
    sm.mesh = tri->GetMesh();
    // ConvertToType may return the object itself, which belongs to the scene; only a separate
    // result is deleted, and only after its mesh has been copied.
    if (converted != obj) converted->DeleteThis();
    // Points multiply from the left, so the object's transform applies first and the camera's
    // second.
    const Matrix3 objToCam = node->GetObjectTM(t) * scene.rgc.worldToCam;
    sm.camToObj = Inverse(objToCam);
    sm.objBox = sm.mesh.getBoundingBox();
    const DWORD wire = node->GetWireColor();
    // Red is in the lowest byte: 0x0000FF becomes (1, 0, 0).
    sm.wire = Color((wire & 0xFF) / 255.0f, ((wire >> 8) & 0xFF) / 255.0f, ((wire >> 16) & 0xFF) / 255.0f);
    for (int v = 0; v < sm.mesh.numVerts; ++v) sm.camVerts.push_back(sm.mesh.verts[v] * objToCam);
    bool valid = true;
    for (int f = 0; f < sm.mesh.numFaces && valid; ++f) {
      const Face& face = sm.mesh.faces[f];
      // Must come before the corners index camVerts below.
      for (DWORD corner : face.v) valid = valid && corner < static_cast<DWORD>(sm.mesh.numVerts);
      if (!valid) break;
      const Point3 &a = sm.camVerts[face.v[0]], &b = sm.camVerts[face.v[1]], &c = sm.camVerts[face.v[2]];
      // The winding decides which way the normal points; the shade context turns it towards the
      // eye at each hit.
      sm.camNormals.push_back(Normalize(CrossProd(b - a, c - a)));
    }
    // A mesh whose faces name missing vertices is left out rather than read out of bounds.
    if (valid) scene.meshes.push_back(std::move(sm));
  }
}

}  // namespace

ScanlineRenderer* GetScanlineRenderer() {
  static ScanlineRenderer* renderer = new ScanlineRenderer;  // lives as long as the process
  return renderer;
}

BOOL ScanlineRenderer::GetObjMotBlur() {
  return objectMotionBlurOn.load() ? TRUE : FALSE;
}

float ScanlineRenderer::GetObjBlurDuration() {
  return objectMotionBlurFrames.load();
}

void ScanlineRenderer::SetObjMotBlur(BOOL on) {
  objectMotionBlurOn.store(on != FALSE);
}

void ScanlineRenderer::SetObjBlurDuration(float frames) {
  // Zero, negative, infinite and NaN durations are ignored and the previous value stays.
  if (frames > 0.0f && std::isfinite(frames)) objectMotionBlurFrames.store(frames);
}

Renderer* Interface::GetCurrentRenderer() {
  return currentRenderer.load();
}

// Returns an empty string when the request can be rendered, otherwise the reason for refusing it.
// It changes no render state, so renderScript can call it ahead of renderFrame.
std::string ScanlineRenderer::checkRequest(INode* camera, TimeValue t, int width, int height) {
  if (width < 1 || height < 1) return "The output size must be at least 1 x 1 pixels";
  Object* camObj = camera ? camera->EvalWorldState(t).obj : nullptr;
  auto* cam = camObj ? dynamic_cast<CameraObject*>(camObj) : nullptr;
  if (!cam) return "No camera to render through";
  if (cam->IsOrtho()) return "Orthographic cameras are not rendered";
  const float fov = cam->GetFOV(t);
  // Written as a negation so that NaN is refused too. The limits keep tan(fov / 2) positive, which
  // renderFrame divides by.
  if (!(fov > 0.0f && fov < 3.14159f)) return "The camera's field of view must lie between 0 and 180 degrees";
  // The picture and the file's bytes are held at once: a size whose memory the system refuses is refused
  // before anything is made. The probe takes address space only; no page of it is touched.
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  // The four extra bytes are the RGBA copy that writeRenderedPng makes of each pixel.
  const size_t perPixel = sizeof(AColor) + 4;
  // Compared by division because the product itself could wrap round and look small. If AColor
  // takes 16 bytes, a 1920 x 1080 picture asks for 2073600 * 20 = 41472000 bytes.
  if (pixels > SIZE_MAX / perPixel) return pictureMemoryRefusal(width, height);
  const size_t bytes = pixels * perPixel;
  if (void* probe = ::operator new(bytes, std::nothrow))
    ::operator delete(probe);
  else
    return pictureMemoryRefusal(width, height);
  return "";
}

RenderedImage ScanlineRenderer::renderFrame(INode* camera, TimeValue t, int width, int height) {
  RenderedImage image;
  // Checked here as well, since callers can reach this method without going through renderScript.
  image.error = checkRequest(camera, t, width, height);
  if (!image.error.empty()) return image;
  // The picture is made before the render cycle starts: a size refused here leaves no cycle half open.
  try {
    image.pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height),
                        AColor(0.0f, 0.0f, 0.0f, 0.0f));
  } catch (const std::bad_alloc&) {
    image.error = pictureMemoryRefusal(width, height);
    return image;
  }
  image.width = width;
  image.height = height;
  // The static cast relies on checkRequest having found a CameraObject at this time.
  auto* cam = static_cast<CameraObject*>(camera->EvalWorldState(t).obj);
  const float fov = cam->GetFOV(t);
  Interface* ip = GetCOREInterface();
  // An abort left over from an earlier render would stop every thread at its first row.
  ip->ClearRenderAbort();
  // Kept so that the camera set before the render can be put back at the end.
  INode* const setupCamera = ip->GetRendCamNode();
  ip->SetRendCamNode(camera);
  RendParams params;
  params.width = width;
  params.height = height;
  params.frameDur = static_cast<float>(GetTicksPerFrame());
  BroadcastNotification(NOTIFY_PRE_RENDER, &params);
  std::vector<ReferenceMaker*> renderObjects;
  ScanlineScene scene;
  RenderGlobalContext& rgc = scene.rgc;
  // Set just before the frame's opening notification, so the closing one is sent only if that
  // point was reached.
  bool frameBegun = false;
  // Whatever fails inside the cycle, the frame and the render are ended as they were begun.
  try {
    // Every object of the scene, and every material with the maps it references, is told that a render
    // begins (once, however many nodes share it) and ends.
    for (INode* node : GetCOREInterface()->sceneNodes()) {
      Object* obj = node->GetObjectRef();
      obj = obj ? obj->FindBaseObject() : nullptr;
      if (obj && std::find(renderObjects.begin(), renderObjects.end(), obj) == renderObjects.end())
        renderObjects.push_back(obj);
    }
    for (INode* node : GetCOREInterface()->sceneNodes())
      if (Mtl* mtl = node->GetMtl()) collectRenderMakers(mtl, renderObjects);
    // If one of these calls throws, RenderEnd is still called on the whole list, so a maker must
    // accept an end without a begin.
    for (ReferenceMaker* obj : renderObjects) obj->RenderBegin(t, 0);
    // Handlers get the address of a copy, so t itself stays fixed for the rest of the frame.
    TimeValue evalTime = t;
    BroadcastNotification(NOTIFY_RENDER_PREEVAL, &evalTime);
    Atmospheric* atmos = GetSceneAtmosphere();
    Interval valid = FOREVER;
    atmos->Update(t, valid);

    rgc.renderer = this;
    rgc.projType = PROJ_PERSPECTIVE;
    rgc.devWidth = width;
    rgc.devHeight = height;
    rgc.xc = width / 2.0f;
    rgc.yc = height / 2.0f;
    // The field of view spans the width; yscale has the same size, so pixels are square.
    rgc.xscale = rgc.xc / std::tan(fov / 2.0f);
    rgc.yscale = -rgc.xscale;
    rgc.camToWorld = camera->GetNodeTM(t);
    rgc.worldToCam = Inverse(rgc.camToWorld);
    rgc.nearRange = cam->GetClipDist(t, CAM_HITHER_CLIP);
    rgc.farRange = cam->GetClipDist(t, CAM_YON_CLIP);
    rgc.fov = fov;
    rgc.time = t;
    rgc.frameDur = params.frameDur;
    rgc.atmos = atmos;
    rgc.motionBlurOn = motionBlurSet.load();
    std::copy(motionBlurValues, motionBlurValues + 3, rgc.motionBlur);
    frameBegun = true;
    // Sent with the context filled in but before the scene is gathered, so changes a handler makes
    // to the scene still reach the picture.
    BroadcastNotification(NOTIFY_PRE_RENDERFRAME, &rgc);

    gatherScanlineScene(scene, t);
    int threads = renderThreadSetting.load();
    if (threads <= 0) threads = renderThreadsOfEnvironment();
    // The setting comes first, then the environment, then the processors. hardware_concurrency may
    // return 0 when the count is unknown, hence the minimum of 1.
    if (threads <= 0) threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    // A thread beyond the number of rows would have nothing to do.
    threads = std::min(threads, height);
    std::atomic<int> rowsDone{0};
    // Renders every threads-th row from first on: with 4 threads and 10 rows, work(1) takes rows
    // 1, 5 and 9. No two shares have a row in common, so the pixels need no lock. An abort is
    // noticed between rows, and only finished rows are counted.
    auto work = [&](int first) {
      ScanlineShadeContext sc(scene);
      for (int y = first; y < height; y += threads) {
        if (ip->CheckForRenderAbort()) return;
        for (int x = 0; x < width; ++x)
          image.pixels[static_cast<size_t>(y) * width + x] = shadeScanlinePixel(scene, sc, x, y);
        rowsDone.fetch_add(1);
      }
    };
    // The rows of a thread that could not be started are rendered by this one.
    std::vector<std::thread> pool;
    // Starts at 1 because share 0 is kept for the calling thread.
    int started = 1;
    try {
      pool.reserve(static_cast<size_t>(threads));
      for (; started < threads; ++started) pool.emplace_back(work, started);
    } catch (const std::exception&) {
    }
    // When starting thread 5 of 8 fails, started stays at 5 and shares 5, 6 and 7 are done here
    // before share 0.
    for (int k = started; k < threads; ++k) work(k);
    work(0);
    // The threads use scene, image and rowsDone by reference, so they must finish before the
    // results are read or these go out of scope.
    for (std::thread& th : pool) th.join();
    image.rowsDone = rowsDone.load();
    image.aborted = image.rowsDone < height;
  } catch (const std::exception& e) {
    image.error = std::string("The render failed: ") + e.what();
  }
  if (frameBegun) BroadcastNotification(NOTIFY_POST_RENDERFRAME, &rgc);
  // Runs outside the try block, so it follows a failed render as well as a finished one.
  for (ReferenceMaker* obj : renderObjects) obj->RenderEnd(t);
  BroadcastNotification(NOTIFY_POST_RENDER);
  ip->SetRendCamNode(setupCamera);
  return image;
}

namespace {

std::u16string widenRenderText(const std::string& s) {
  // Turns each byte into one character, which suits the ASCII messages made above.
  return std::u16string(s.begin(), s.end());
}

// The file's folder, made when missing, before anything is rendered.
void makeRenderFolder(const MCHAR* file) {
  const std::filesystem::path path = Win32Test::posixPath(file);
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  // The directory test also catches a parent path that exists as an ordinary file. A bare file
  // name has no parent and needs no folder.
  if (ec || (path.has_parent_path() && !std::filesystem::is_directory(path.parent_path())))
    throw RuntimeError(u"render: cannot make the folder of " + std::u16string(file));
}

// Writes the picture through a temporary file in the same folder, renamed over path on success.
void writeRenderedPng(const RenderedImage& image, const MCHAR* file) {
  const std::filesystem::path path = Win32Test::posixPath(file);
  std::error_code ec;
  std::vector<uint8_t> rgba;
  rgba.reserve(image.pixels.size() * 4);
  // Each channel is limited to 0 to 1 and rounded to the nearest step: 0.5 gives floor(127.5 +
  // 0.5) = 128, and 1.7 gives 255.
  for (const AColor& c : image.pixels)
    for (float v : {c.r, c.g, c.b, c.a})
      rgba.push_back(static_cast<uint8_t>(std::floor(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f)));
  std::filesystem::path temp = path;
  // Appended to the full name, so out.png is written as out.png.rendering first, and a failed
  // write leaves an existing out.png untouched.
  temp += ".rendering";
  if (!Win32Test::writeRgbaPng(image.width, image.height, rgba, temp.string())) {
    std::filesystem::remove(temp, ec);
    throw RuntimeError(u"render: cannot write " + std::u16string(file));
  }
  std::filesystem::rename(temp, path, ec);
  if (ec) {
    std::filesystem::remove(temp, ec);
    throw RuntimeError(u"render: cannot write " + std::u16string(file));
  }
}

Value* renderScript(Value** args, int count) {
  // All arguments are named; any positional one is an error.
  if (positional_count(args, count) != 0) throw ArgCountError(u"render", 0, positional_count(args, count));
  Interface* ip = GetCOREInterface();
  // The current renderer can be replaced, and one of another type has no renderFrame to call.
  auto* renderer = dynamic_cast<ScanlineRenderer*>(ip->GetCurrentRenderer());
  if (!renderer) throw RuntimeError(u"render: the production renderer cannot render here");
  Value* camera = key_arg(args, count, u"camera");
  if (!camera || camera->kind == Value::Kind::Undefined) throw RuntimeError(u"render: no camera: given");
  INode* node = camera->to_node();
  Value* frame = key_arg(args, count, u"frame");
  // Fractions of a frame are allowed: at 160 ticks per frame, frame 2.5 is tick 400. Without the
  // argument the current time is used.
  const TimeValue t =
      frame ? static_cast<TimeValue>(std::lround(frame->to_float() * GetTicksPerFrame())) : ip->GetTime();
  Value* w = key_arg(args, count, u"outputwidth");
  Value* h = key_arg(args, count, u"outputheight");
  const int width = w ? w->to_int() : ip->GetRendWidth();
  const int height = h ? h->to_int() : ip->GetRendHeight();
  Value* file = key_arg(args, count, u"outputfile");
  const MCHAR* path = file ? file->to_string() : nullptr;
  if (path && !*path) throw RuntimeError(u"render: outputfile is empty");
  // Refused before the folder is made.
  const std::string refused = renderer->checkRequest(node, t, width, height);
  if (!refused.empty()) throw RuntimeError(u"render: " + widenRenderText(refused));
  if (path) makeRenderFolder(path);
  RenderedImage image = renderer->renderFrame(node, t, width, height);
  if (!image.error.empty()) throw RuntimeError(u"render: " + widenRenderText(image.error));
  // Thrown before the file is written, so an aborted render leaves no partial picture.
  if (image.aborted) throw RuntimeError(u"render: the render was aborted");
  if (path) writeRenderedPng(image, path);
  return &ok;
}

Primitive renderPrimitive(u"render", renderScript);

}  // namespace

namespace HostTest {

void setCurrentRenderer(Renderer* renderer) {
  currentRenderer.store(renderer);
}

void setRenderThreads(int n) {
  // Negative counts become 0, which means that the environment or the processor count decides.
  renderThreadSetting.store(std::max(0, n));
}

RenderedImage renderFrame(INode* camera, TimeValue t, int width, int height) {
  return GetScanlineRenderer()->renderFrame(camera, t, width, height);
}

void setRenderMotionBlur(bool on, int a, int b, int c) {
  motionBlurValues[0] = a;
  motionBlurValues[1] = b;
  motionBlurValues[2] = c;
  motionBlurSet.store(on);
}

void setObjectMotionBlur(bool on, float durationFrames) {
  objectMotionBlurOn.store(on);
  // Stored as given, without the range test that SetObjBlurDuration applies.
  objectMotionBlurFrames.store(durationFrames);
}

}  // namespace HostTest
