// The simulator in the viewports: the legacy display and hit test, and the retained display's preparation and
// render items. The preview itself is gathered by the render component.
#include <cmath>

#include "max/simulator/BaseSimObjMax.h"
#include "max/simulator/PreviewDataReaderForcesMax.h"
#include "max/simulator/StatisticsText.h"
#include "platform/host/GraphicsWindow.h"
#include "platform/host/INode.h"
#include "platform/host/Interface.h"
#include "platform/host/RenderItems.h"
#include "platform/host/ViewExp.h"
#include "sim/core/frame/KestrixFrameData.h"
#include "sim/core/solver/SimThreadSynchronizer.h"

using KYXUtils::KyxString;

namespace {

constexpr DWORD kDisplayLimits = 0x400;
constexpr DWORD kHitTestLimits = 0x1001;
constexpr int kHitPixels = 4;

// Puts the graphics window's render limits back however the display leaves.
class RenderLimits {
 public:
  // Saves the limits first and adds bits to them, so bits that were already set stay set.
  RenderLimits(GraphicsWindow* gw, DWORD added) : gw(gw), saved(gw->getRndLimits()) {
    gw->setRndLimits(saved | added);
  }
  ~RenderLimits() { restore(); }
  // Clearing the pointer makes a second call harmless: after an early restore the destructor does
  // nothing and cannot overwrite limits set since.
  void restore() {
    if (gw) gw->setRndLimits(saved);
    gw = nullptr;
  }

 private:
  GraphicsWindow* gw;
  DWORD saved;
};

// Builds the mouse ray in the object's own space. The origin takes the full inverse transform, the
// direction just its rotation and scale, since a translation would bend it.
PreviewCursorRay cursorRay(ViewExp* vpt, const Matrix3& inverseObjectTM) {
  POINT cursor{};
  GetCursorPos(&cursor);
  ScreenToClient(vpt->GetHWnd(), &cursor);
  Ray world;
  vpt->MapScreenToWorldRay(float(cursor.x), float(cursor.y), world);
  const Point3 origin = world.p * inverseObjectTM;
  Point3 direction = inverseObjectTM.VectorTransform(world.dir);
  // Object scale changes the length of the direction, so it is normalized again. A zero direction
  // stays zero instead of being divided by zero.
  const float length = direction.Length();
  if (length > 0) direction = direction / length;
  PreviewCursorRay ray{};
  for (int a = 0; a < 3; ++a) {
    ray.origin[a] = origin[a];
    ray.direction[a] = direction[a];
    // Keeps the reciprocal finite: a component of 0.5 gives 2, a component of 0 gives 1e18, and
    // tiny components are clamped to that same magnitude with their sign kept.
    const double inverse = direction[a] != 0 ? 1.0 / double(direction[a]) : 1e18;
    ray.inverseDirection[a] = float(inverse < -1e18 ? -1e18 : inverse > 1e18 ? 1e18 : inverse);
  }
  ray.nearDistance = 0.0f;
  ray.farDistance = 1e18f;
  return ray;
}

// The 12 edges of a box (minimum x, y, z, maximum x, y, z) as segments.
void boxEdges(GraphicsWindow* gw, const float* b) {
  const Point3 lo(b[0], b[1], b[2]), hi(b[3], b[4], b[5]);
  gw->startSegments();
  for (int a = 0; a < 3; ++a) {
    // The two other axes select one of four parallel edges. For a = 0 and corner = 2, y takes the
    // minimum and z the maximum, and the segment runs along x from lo to hi.
    const int b1 = (a + 1) % 3, b2 = (a + 2) % 3;
    for (int corner = 0; corner < 4; ++corner) {
      Point3 ends[2] = {lo, lo};
      ends[0][b1] = ends[1][b1] = corner & 1 ? hi[b1] : lo[b1];
      ends[0][b2] = ends[1][b2] = corner & 2 ? hi[b2] : lo[b2];
      ends[1][a] = hi[a];
      gw->segment(ends, 1);
    }
  }
  gw->endSegments();
}

}  // namespace

// The paused text uses the name alone, so callers may pass zeros for the figures. Otherwise the
// step is rounded to the nearest and the frame is rounded up: 4 steps, a fraction of 0.6, a total
// of 0.255 and 100 frames give STEP 2/4 and FRAME 26/100.
KyxString simulationStatusText(const char* nodeName, bool paused, double stepsPerFrame, double frameFraction,
                               double total, int frameCount) {
  KyxString text;
  if (paused) return text.format("Tavix Kestrix \"%s\": [PAUSED]", nodeName);
  // At least one step, so the text never shows a step count of zero.
  const int steps = stepsPerFrame > 1.0 ? int(stepsPerFrame) : 1;
  const int step = int(std::floor(steps * frameFraction + 0.5));
  const int frame = int(std::ceil(frameCount * total));
  return text.format("Tavix Kestrix \"%s\" running: [STEP %d/%d][FRAME %d/%d]", nodeName, step, steps, frame,
                     frameCount);
}

void BaseSimObjMax::drawStatusLine(GraphicsWindow* gw, ViewExp* vpt, INode* node) {
  SimComponentMax* sim = simComp();
  if (!sim || !isSimulating() || !vpt->IsActive()) return;
  const KyxString name(node ? node->GetName() : u"");
  KyxString text;
  // A counter rather than a flag: the line shows the pause until every pause has been taken back.
  if (sim->synchronizer && sim->synchronizer->pauseCount.load() > 0) {
    text = simulationStatusText(name.c_str(), true, 0, 0, 0, 0);
  } else {
    SimStats stats;
    double frameFraction = 0, total = 0;
    int frameCount = 1;
    // Simulation time is in ticks. At 160 ticks per frame, time 1600 is frame 10, and progress is
    // asked for frame 9.
    const int frame = int(std::floor(double(sim->getSimTime()) / GetTicksPerFrame())) - 1;
    getProgress(stats, frame, frameFraction, total, frameCount);
    text = simulationStatusText(name.c_str(), false, stats.stepsPerFrame, frameFraction, total, frameCount);
  }
  // Replaces the window's current transform, which is why Display sets the object's transform
  // after this call and not before.
  gw->setTransform(Matrix3());
  const float width = float(gw->getWinSizeX()), height = float(gw->getWinSizeY());
  // The text is centred horizontally, one sixteenth of the height below the top edge.
  float x = width / 2.0f, y = height * 0.0625f;
  if (vpt->getSFDisplay()) {
    Interface* ip = GetCOREInterface();
    const float aspect = ip->GetRendHeight() > 0
                             ? float(ip->GetRendWidth()) * ip->GetRendApect() / float(ip->GetRendHeight())
                             : 1.3333334f;
    // In a window narrower than the rendered image, the image sits between bands above and below,
    // so the offset is measured inside it. A window of 800 by 800 with aspect 1.6 has an image 500
    // high, and y becomes 150 + 31.25. A wider window has its bands at the sides and needs no
    // correction.
    if (height > 0 && width / height < aspect) {
      const float h = width / aspect;
      y = (height - h) / 2.0f + h * 0.0625f;
    }
  }
  const WCHAR* wide = text.getWide();
  SIZE extent{};
  gw->getTextExtents(wide, &extent);
  x -= float(extent.cx) / 2.0f;
  IPoint3 at(int(x), int(y), 0);
  gw->setColor(TEXT_COLOR, 0.0f, 0.0f, 0.0f);
  gw->wText(&at, wide);
  // The white text is drawn last, shifted by one pixel, so the black copy shows behind it as a
  // shadow and the line stays readable on light and dark backgrounds.
  IPoint3 lit(int(x) - 1, int(y) + 1, 0);
  gw->setColor(TEXT_COLOR, 1.0f, 1.0f, 1.0f);
  gw->wText(&lit, wide);
}

// Draws from the outside in: status line, grid and channel boxes, particles, then voxels and mesh.
// Each stage may end the drawing, and the limits object restores the window on every return.
int BaseSimObjMax::Display(TimeValue t, INode* inode, ViewExp* vpt, int flags) {
  if (!vpt || !inode) return 0;
  t = frameTime(t);
  const bool readsCache = shouldReadPreviewCache();
  if (editFlags & kEditRolloutsOpen) updateStatisticsText(this, inode);
  GraphicsWindow* gw = vpt->getGW();
  RenderLimits limits(gw, kDisplayLimits);
  const Matrix3 objectTM = inode->GetObjectTM(t);
  drawStatusLine(gw, vpt, inode);
  // The high bits of the key state tell that the middle button is held down now; the low toggle
  // bit is masked off.
  const bool interactive = vpt->IsActive() && (GetKeyState(VK_MBUTTON) & 0xFF00) != 0;
  const Matrix3 inverseTM = Inverse(objectTM);
  const PreviewCursorRay ray = cursorRay(vpt, inverseTM);
  gw->setTransform(objectTM);
  ViewportDrawDelegatorMax delegator(inverseTM, gw);

  RendComponentMaxGUI* rend = rendComp();
  SimComponentMax* sim = simComp();
  if (!rend) return 0;
  // Comes before the visibility test below, so the grid is drawn even in a view where
  // isShownInView says no.
  if (rend->getInt("showgrid", t, 0) != 0) {
    const int gridCells = rend->getInt("gridcells", t, 0);
    if (sim) sim->drawGrid(t, delegator, gridCells);
    if (readsCache) rend->drawChannelBoxes(t, delegator, gridCells);
  }
  if (!rend->isShownInView(vpt, inode)) return 0;
  if (readsCache && !rend->gatherPreviewParticles(inode, t, gw, interactive, ray)) return 0;

  ClassicGPUPreviewMaxWindow& classic = classicGPUPreviewWindow();
  // Without cache reading the voxels are gathered whatever gpu_viewport says; with it, that
  // setting ends the legacy drawing further down.
  bool voxels = !readsCache;
  // The classic preview window works from cache frames, so it is closed once the cache is not
  // read. Otherwise its frame is loaded just for the active viewport at the current time, not for
  // redraws at other times.
  if (classic.isShown()) {
    if (!readsCache) {
      classic.close();
    } else if (classic.isVisible() && vpt->IsActive() && t == GetCOREInterface()->GetTime()) {
      rend->loadCacheFrame(t, 0);
      if (!rend->getCurrentFrame()) return 0;
    }
  }
  if (!voxels && rend->getInt("gpu_viewport", t, 0) != 0) return 0;

  // Declared out here because reader points to it and gatherPreviewVoxels uses that pointer after
  // the block below has ended.
  PreviewDataReaderForcesMax forces;
  PreviewDataReader* reader = nullptr;
  if (rend->getInt("prv_forces", t, 0) != 0) {
    // The pending-change bit goes in through refresh and is cleared when prepareForcePreview
    // resets it. If it stays set, the bit survives and the next redraw tries again.
    bool refresh = (rend->previewChangeFlags & RendComponentMaxGUI::kPreviewChangeForces) != 0;
    // The forces are sampled on the grid of the frame of this time, which may not be loaded yet.
    if (readsCache) rend->loadCacheFrame(t, 0);
    if (prepareForcePreview(rend->getParams(), sim ? sim->getParams() : nullptr,
                            readsCache ? rend->getCurrentFrame() : nullptr, &refresh, t, objectTM, forces))
      reader = &forces;
    if (!refresh) rend->previewChangeFlags &= ~RendComponentMaxGUI::kPreviewChangeForces;
  }
  // The order of the two conditions matters: the voxels are gathered even with showmesh off, and
  // their result decides whether the mesh is drawn at all.
  if (rend->gatherPreviewVoxels(t, gw, reader, objectTM, !readsCache, interactive, ray) &&
      rend->getInt("showmesh", t, 0) != 0) {
    // The mesh is drawn by the base class under the limits the host had set, without the bits
    // added for the preview.
    limits.restore();
    SimpleObject2::Display(t, inode, vpt, flags);
  }
  return 0;
}

// Draws up to three boxes as edges against the hit region and combines the result with the base
// class's test of the mesh.
int BaseSimObjMax::HitTest(TimeValue t, INode* inode, int type, int crossing, int flags, IPoint2* p,
                           ViewExp* vpt) {
  if (!vpt || !inode) return 0;
  GraphicsWindow* gw = vpt->getGW();
  HitRegion region;
  MakeHitRegion(region, type, crossing, kHitPixels, p);
  gw->setHitRegion(&region);
  RenderLimits limits(gw, kHitTestLimits);
  gw->clearHitCode();
  gw->setTransform(inode->GetObjectTM(t));
  // Starts at zero, so a box that is not filled below collapses to a single point at the object's
  // origin.
  float boxes[3][6] = {};
  RendComponentMaxGUI* rend = getRendComponent(inode);
  SimComponentMax* sim = getSimComponent(inode);
  if (rend && sim && rend->getInt("showgrid", t, 0) != 0) {
    // The first box passes no expansion, the second passes the limits up to which an adaptive grid
    // may grow, so a click on either outline counts.
    sim->getGridBox(t, boxes[0], nullptr);
    int expansion[6];
    sim->getExpansionLimits(t, expansion);
    sim->getGridBox(t, boxes[1], expansion);
  }
  if (rend && rend->getCurrentFrame()) rend->getCurrentFrame()->getBoundingBox(boxes[2], false);
  for (const float* box : boxes) boxEdges(gw, box);
  // Read before the mesh test, which works on the same graphics window; the two results are then
  // joined with OR.
  int hit = gw->checkHitCode();
  limits.restore();
  if (rend && rend->getInt("showmesh", t, 0) != 0)
    hit |= SimpleObject2::HitTest(t, inode, type, crossing, flags, p, vpt);
  return hit;
}

// Readies the retained display before the per-node items are collected. The GPU path returns
// early, so the mesh is not updated while gpu_viewport is on.
bool BaseSimObjMax::PrepareDisplay(const MaxSDK::Graphics::UpdateDisplayContext& context) {
  RendComponentMaxGUI* rend = rendComp();
  if (!rend) return false;
  // Items whose resources a device change took are given back here and made again by this update.
  rend->releaseViewportItems(true);
  const TimeValue t = context.GetDisplayTime();
  if (shouldReadPreviewCache()) {
    if (rend->getInt("gpu_viewport", t, 0) != 0) {
      rend->prepareGPUViewport(t);
      return true;
    }
    // The host makes the mesh's render items from the mesh; the headless host makes none.
    if (rend->getInt("showmesh", t, 0) != 0) UpdateMesh(t);
  } else if (rend->gpuPreviewItem) {
    // Nothing is read from the cache now, so values staged for an earlier frame must not be shown.
    rend->gpuPreviewItem->clearStagedValues();
  }
  return true;
}

bool BaseSimObjMax::UpdatePerNodeItems(const MaxSDK::Graphics::UpdateDisplayContext& context,
                                       MaxSDK::Graphics::UpdateNodeContext& nodeContext,
                                       MaxSDK::Graphics::IRenderItemContainer& container) {
  using namespace MaxSDK::Graphics;
  RendComponentMaxGUI* rend = rendComp();
  if (!rend) return false;
  const TimeValue t = context.GetDisplayTime();
  const bool gpu = rend->getInt("gpu_viewport", t, 0) != 0;
  // The mesh's own render items (showmesh) come from the host's mesh; the headless host makes none.
  (void)nodeContext;
  // Streamlines need a loaded frame and give way to the GPU preview, so at most one of the two
  // items is added per call.
  if (!gpu && rend->getInt("viewVelStreamlines", t, 0) != 0 && rend->getCurrentFrame()) {
    CustomRenderItemHandle item;
    item.Initialize();
    item.SetVisibilityGroup(RenderItemVisibilityGroup(3));
    item.SetCustomImplementation(rend->getStreamlinesItem());
    // The key belongs to the render component, and its address is handed over, so it has to
    // outlive this function.
    item.SetConsolidationData({&SplineConsolidationStrategy::GetInstance(), &rend->streamlineKey});
    container.AddRenderItem(item);
  }
  if (gpu && rend->gpuPreviewItem) {
    CustomRenderItemHandle item;
    item.Initialize();
    item.SetVisibilityGroup(RenderItemVisibilityGroup(3));
    item.SetCustomImplementation(rend->gpuPreviewItem);
    container.AddRenderItem(item);
  }
  return true;
}
