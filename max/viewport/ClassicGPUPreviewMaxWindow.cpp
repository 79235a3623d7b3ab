// The classic GPU preview's extended viewport: its windows, its redraw after the host's viewports, the
// fitting of its drawing window and the frame that draws every shown simulator through the volume
// visualisation.
#include <algorithm>
#include <cmath>
#include <string>

#include "max/descriptors/ClassDescriptor.h"
#include "max/simulator/KestrixIds.h"
#include "max/viewport/RendComponentMaxGUI.h"
#include "max/viewport/VolumeVis.h"
#include "platform/host/CameraObject.h"
#include "platform/host/INode.h"
#include "platform/host/Interface.h"
#include "platform/host/Object.h"
#include "platform/win32/Gdi.h"
#include "platform/win32/WinUser.h"
#include "sim/core/frame/KestrixFrameData.h"

namespace {

constexpr const WCHAR* kClassicPreviewClass = u"RedodarEVPreviewClass";
constexpr UINT_PTR kClassicPreviewControlId = 0xFFFF;
constexpr float kClassicOrthoWidth = 400.0f;

// Serves both the outer window and the drawing window inside it, which share one window class;
// comparing the handle with preview.window tells them apart.
LRESULT CALLBACK classicPreviewWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  ClassicGPUPreviewMaxWindow& preview = classicGPUPreviewWindow();
  switch (msg) {
    case WM_SIZE:
      // The inner window's own size messages are ignored, since the layout itself resizes that
      // window.
      if (hwnd == preview.window) preview.layout();
      return 0;
    case WM_PAINT:
      // Nothing is drawn here, but the area has to be marked valid or Windows would keep sending
      // WM_PAINT. The picture comes from proc.
      ValidateRect(hwnd, nullptr);
      return 0;
    case WM_ERASEBKGND:
      if (currentVolumeVis) {
        RECT r = {};
        GetClientRect(hwnd, &r);
        FillRect(reinterpret_cast<HDC>(wParam), &r, reinterpret_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        // The black fill wipes the last picture, so the host is asked to redraw its views, after
        // which the preview is drawn again. Returning 1 tells Windows that the background is done.
        GetCOREInterface()->RedrawViews(GetCOREInterface()->GetTime());
        return 1;
      }
      break;
    case WM_LBUTTONDOWN:
      // The drawing window covers most of the preview; a click anywhere in it is a click in the viewport.
      if (preview.window) GetCOREInterface()->MakeExtendedViewportActive(preview.window);
      return 0;
    case WM_RBUTTONDOWN: {
      POINT at = {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      GetCOREInterface()->PutUpViewMenu(hwnd, at);
      return 0;
    }
    default:
      break;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

}  // namespace

bool ClassicGPUPreviewMaxWindow::SimDistanceArray::compare(const SimDistance& a, const SimDistance& b) const {
  // Whether a belongs after b: farther first, a distance that is no number before every other.
  if (std::isnan(a.distance)) return false;
  // Distances of 5, NaN and 20 come out as NaN, 20, 5.
  if (std::isnan(b.distance)) return true;
  return a.distance < b.distance;
}

ClassicGPUPreviewMaxWindow::~ClassicGPUPreviewMaxWindow() {
  delete currentVolumeVis;
  currentVolumeVis = nullptr;
}

const MCHAR* ClassicGPUPreviewMaxWindow::GetName() {
  return u"Kestrix GPU Preview";
}

// The requested width and height are not used: both windows start at 100 by 100 and get their real
// size later. Returns null, with the visualisation deleted again, when the outer window cannot be
// made.
HWND ClassicGPUPreviewMaxWindow::CreateViewWindow(HWND parent, int x, int y, int, int) {
  HINSTANCE instance = pluginInstance();
  WNDCLASSEXW known = {};
  if (!GetClassInfoExW(instance, kClassicPreviewClass, &known)) {
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = classicPreviewWindowProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = kClassicPreviewClass;
    RegisterClassExW(&wc);
  }
  // The visualisation is a global that this class creates and deletes; elsewhere a null pointer
  // means there is nothing to draw with.
  if (!currentVolumeVis) currentVolumeVis = new VolumeVis();
  const auto id = reinterpret_cast<HMENU>(kClassicPreviewControlId);
  window = CreateWindowExW(0, kClassicPreviewClass, u"kestrix preview", WS_CHILD | WS_VISIBLE, x, y, 100, 100,
                           parent, id, instance, nullptr);
  if (!window) {
    delete currentVolumeVis;
    currentVolumeVis = nullptr;
    return nullptr;
  }
  inner = CreateWindowExW(0, kClassicPreviewClass, u"kestrix preview", WS_CHILD | WS_VISIBLE, 0, 0, 100, 100,
                          window, id, instance, nullptr);
  visible = true;
  // Drawing goes to the inner window, so the outer one can show black bars when the proportions
  // differ.
  currentVolumeVis->init(inner, "volumeshader_ps");
  GetCOREInterface()->RedrawViews(GetCOREInterface()->GetTime());
  return window;
}

void ClassicGPUPreviewMaxWindow::DestroyViewWindow(HWND hwnd) {
  // The visualisation goes before the windows it draws into. Destroying the outer window also
  // destroys its child, so inner only needs clearing.
  delete currentVolumeVis;
  currentVolumeVis = nullptr;
  if (hwnd) DestroyWindow(hwnd);
  window = nullptr;
  inner = nullptr;
  visible = false;
  statusText.clear();
}

void ClassicGPUPreviewMaxWindow::close() {
  if (!window) return;
  // The host gets the first chance to close its view windows; the direct teardown is used only
  // when it reports failure.
  if (!GetCOREInterface()->CloseViewWindows()) DestroyViewWindow(window);
}

void ClassicGPUPreviewMaxWindow::fitToViewport() {
  if (!window || !inner) return;
  Interface* ip = GetCOREInterface();
  GraphicsWindow* gw = ip->GetActiveViewExp().getGW();
  int target[2] = {gw->getWinSizeX(), gw->getWinSizeY()};
  if (useRenderSize) target[0] = ip->GetRendWidth(), target[1] = ip->GetRendHeight();
  if (target[0] < 1 || target[1] < 1) return;
  RECT r = {};
  GetClientRect(window, &r);
  // The sides are 64-bit so that the products below cannot overflow.
  const int64_t w = r.right - r.left, h = r.bottom - r.top;
  int x = 0, y = 0, fw = int(w), fh = int(h);
  // Fits the largest rectangle of the target's proportions and centres it. An 800 by 600 window
  // and a 1920 by 1080 target compare 864000 with 1152000, so the height becomes 800 * 1080 / 1920
  // = 450 and y becomes 75.
  if (w * target[1] < h * target[0]) {
    fh = int(w * target[1] / target[0]);
    y = int((h - fh) / 2);
  } else {
    fw = int(h * target[0] / target[1]);
    x = int((w - fw) / 2);
  }
  MoveWindow(inner, x, y, fw, fh, FALSE);
  if (!currentVolumeVis) return;
  // With useRenderSize the back buffer has the full render resolution whatever the window's size.
  // Otherwise it follows the window, with at least 1 per side because the fitting can round down
  // to 0.
  const bool resized = useRenderSize ? currentVolumeVis->resizeBackBuffer(target[0], target[1])
                                     : currentVolumeVis->resizeBackBuffer(std::max(fw, 1), std::max(fh, 1));
  if (resized) InvalidateRect(window, nullptr, FALSE);
}

void ClassicGPUPreviewMaxWindow::setupCamera() {
  VolumeVis* vis = currentVolumeVis;
  if (!vis) return;
  Interface* ip = GetCOREInterface();
  ViewExp& view = ip->GetActiveViewExp();
  int w = vis->backBufferSize[0], h = vis->backBufferSize[1];
  if (useRenderSize) w = ip->GetRendWidth(), h = ip->GetRendHeight();
  if (w < 1 || h < 1) return;
  float fov = view.GetFOV();
  if (INode* cameraNode = view.GetViewCamera()) {
    const ObjectState& state = cameraNode->EvalWorldState(ip->GetTime());
    // A view can look through a node that is no camera, so the super class is checked before the
    // cast; in that case the view's own angle stays.
    if (state.obj && state.obj->SuperClassID() == CAMERA_CLASS_ID)
      fov = static_cast<CameraObject*>(state.obj)->GetFOV(ip->GetTime());
  }
  float camera[4][4];
  int perspective = 0;
  float nearZ = 0.0f, farZ = 0.0f;
  view.getGW()->getCameraMatrix(camera, nullptr, &perspective, &nearZ, &farZ);
  float rows[4][3];
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 3; ++c) rows[r][c] = camera[r][c];
  float width = float(w), height = float(h);
  if (!perspective) {
    const float scale = view.GetViewScale();
    // An orthographic view has no angle to rely on, so its width comes from the zoom: scale 2
    // gives 200, and with a 1600 by 800 buffer a height of 100. A scale of zero or less falls back
    // to the full 400.
    width = scale > 0.0f ? kClassicOrthoWidth / scale : kClassicOrthoWidth;
    height = width * float(h) / float(w);
  }
  // The angle is scaled by the aspect ratio: 1.0 at 1600 by 800 is passed as 0.5.
  vis->setCamera(rows, fov * float(h) / float(w), int(width), int(height), perspective != 0, nearZ, farZ);
}

void ClassicGPUPreviewMaxWindow::drawSimulators() {
  VolumeVis* vis = currentVolumeVis;
  if (!vis) return;
  Interface* ip = GetCOREInterface();
  const TimeValue t = ip->GetTime();
  float camera[4][4];
  ip->GetActiveViewExp().getGW()->getCameraMatrix(camera, nullptr, nullptr, nullptr, nullptr);
  // Row 3 of the camera matrix serves as the eye position from which the sorting distances are
  // measured.
  const Point3 eye(camera[3][0], camera[3][1], camera[3][2]);
  for (int k = 0; k < 3; ++k) background[k] = 0.0f;
  background[3] = 0.0f;
  for (float& g : gamma) g = 1.0f;
  drawn.setSize(0);
  INode* root = ip->GetRootNode();
  for (int i = 0; i < root->NumberOfChildren(); ++i) {
    INode* node = root->GetChildNode(i);
    RendComponentMaxGUI* component = getRendComponent(node);
    if (!component) continue;
    Object* object = node->GetObjectRef();
    if (object && object->FindBaseObject()->ClassID() == KestrixIds::kParticleSysNode3dsMaxClassId) continue;
    // A selected simulator sets the background and gamma for the whole frame; with several
    // selected, the last one visited wins. A gpu_gamma of 2 gives 0.5, and 0 gives 1 instead of a
    // division by zero.
    if (node->Selected()) {
      const LmUtils::Vector colour = component->getPoint3("prv_gpu_color", t, 0);
      background[0] = colour.x, background[1] = colour.y, background[2] = colour.z, background[3] = 1.0f;
      const float power = component->getFloat("gpu_gamma", t, 0);
      for (float& g : gamma) g = power != 0.0f ? 1.0f / power : 1.0f;
    } else if (component->getInt("show_only_sel", t, 0) != 0) {
      continue;
    }
    const KestrixFrameData* loaded = component->getCurrentFrame();
    if (!loaded) continue;
    int32_t size[3], firstCell[3], n[3];
    // The box holds its lower corner in 0 to 2 and its upper corner in 3 to 5, so an axis from 10
    // to 60 has 50 cells.
    for (int k = 0; k < 3; ++k) size[k] = loaded->gridBox[3 + k] - loaded->gridBox[k];
    float previewTm[12];
    KestrixPreviewRendererBase::computeDownsampledGrid(
        size, loaded->gridTransform, component->getPreviewStride(t), false, firstCell, n, previewTm);
    const float* g = loaded->gridTransform;
    // The grid transform leads from object space to cells, so its inverse brings a cell corner
    // back to object space and the node's matrix takes it on to the world.
    const Matrix3 toObject = Inverse(Matrix3(Point3(g[0], g[1], g[2]), Point3(g[3], g[4], g[5]),
                                             Point3(g[6], g[7], g[8]), Point3(g[9], g[10], g[11])));
    const Matrix3 toWorld = toObject * node->GetObjectTM(t);
    float nearest = INFINITY;
    for (int corner = 0; corner < 8; ++corner) {
      // The three bits of corner choose the low or high end of each axis: corner 5 is the high end
      // in x and z and the low end in y.
      const Point3 cell(float(corner & 1 ? size[0] : 0), float(corner & 2 ? size[1] : 0),
                        float(corner & 4 ? size[2] : 0));
      const float d = Length(toWorld.PointTransform(cell) - eye);
      // A distance that is no number stays one, so that the sort can put it first.
      if (std::isnan(d) || d < nearest) nearest = d;
      if (std::isnan(d)) break;
    }
    drawn.append({nearest, node, component});
  }
  drawn.sort();
  if (vis->state & (VolumeVis::kSavingFrames | VolumeVis::kSavingRunFrames))
    for (float& c : background) c = 0.0f;
  vis->beginFrame(background, gamma[0]);
  for (int i = 0; i < drawn.count; ++i)
    if (drawn[i].component->prepareClassicGPUPreview(drawn[i].node, t)) vis->draw();
  vis->endFrame();
}

void ClassicGPUPreviewMaxWindow::proc(Interface*) {
  VolumeVis* vis = currentVolumeVis;
  if (!window || !vis || !vis->device) return;
  // The order matters: fitting may resize the back buffer, whose size the camera setup reads, and
  // drawing needs the camera in place.
  fitToViewport();
  setupCamera();
  drawSimulators();
  statusText.clear();
  COLORREF colour = 0;
  // The size warning takes precedence, so the self-illumination note appears only when the grid
  // fits.
  if (vis->state & VolumeVis::kGridTooLarge) {
    const std::string extent = std::to_string(vis->maxVolumeExtent);
    statusText = u"THE GRID SIDE CANNOT EXCEED " + std::u16string(extent.begin(), extent.end()) + u" CELLS";
    colour = RGB(255, 0, 0);
  } else if (vis->lightCacheTexture) {
    statusText = u"SELF-ILLUMINATED";
    colour = RGB(255, 255, 0);
  }
  if (statusText.empty()) return;
  RECT r = {};
  GetWindowRect(inner, &r);
  POINT corner = {r.left, r.top};
  // The text is drawn through the outer window's device context, so the inner window's corner is
  // converted to the outer's client coordinates. The outer window is created without
  // WS_CLIPCHILDREN, which lets the text appear over its child.
  ScreenToClient(window, &corner);
  HDC dc = GetDC(window);
  SetBkMode(dc, OPAQUE);
  SetBkColor(dc, RGB(0, 0, 0));
  SetTextColor(dc, colour);
  TextOutW(dc, corner.x, corner.y, statusText.c_str(), int(statusText.size()));
  ReleaseDC(window, dc);
}
