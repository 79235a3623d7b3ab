// The render component's side of the GPU previews: the Nitrous item's and the classic preview's preparation
// and upload, their lights, the classic preview's saved images and the viewport items given back.
#include <algorithm>
#include <memory>
#include <new>

#include "gui/win32/KestrixProgressWnd.h"
#include "kyxutils/FramePattern.h"
#include "kyxutils/Log.h"
#include "max/runcontrol/ui/RendererServices.h"
#include "max/simulator/BaseSimObjMax.h"
#include "max/viewport/KestrixViewportRenderer.h"
#include "max/viewport/MTGatherGPUPreviewData.h"
#include "max/viewport/RendComponentMaxGUI.h"
#include "max/viewport/VolumeVis.h"
#include "platform/host/GraphicsDevice.h"
#include "platform/host/INode.h"
#include "platform/host/Interface.h"
#include "platform/host/Object.h"
#include "sim/core/frame/KestrixFrameData.h"

namespace {

// The twelve floats are four rows of three: the three axes first, then the translation in elements
// 9 to 11.
Matrix3 gpuPreviewMatrix(const float tm[12]) {
  return Matrix3(Point3(tm[0], tm[1], tm[2]), Point3(tm[3], tm[4], tm[5]), Point3(tm[6], tm[7], tm[8]),
                 Point3(tm[9], tm[10], tm[11]));
}

// The loaded frame's preview grid at the component's stride, and the gathering of its channels at that
// resolution on the renderer's gather job (made on first use).
struct GpuPreviewGrid {
  // Works out the reduced grid once, so the gathers that follow share one resolution. It keeps
  // references to the component and renderer and is meant to live within one preparation call.
  GpuPreviewGrid(RendComponentMaxGUI& componentArg, KestrixPreviewRendererBase& rendererArg,
                 KestrixFrameData* frameArg, TimeValue tArg, bool normalise)
      : component(componentArg), renderer(rendererArg), frame(frameArg), t(tArg) {
    step = component.getPreviewStride(t);
    // The box holds the lower corner in its first three entries and the upper corner in the last
    // three: 10 to 110 on an axis gives a size of 100.
    for (int k = 0; k < 3; ++k) size[k] = frame->gridBox[3 + k] - frame->gridBox[k];
    KestrixPreviewRendererBase::computeDownsampledGrid(size, frame->gridTransform, step, normalise, firstCell, n,
                                                       previewTm);
    // The first factor is widened so that the whole product is computed in 64 bits: 2000 cells on
    // each axis make 8,000,000,000, beyond a 32-bit int.
    cells = int64_t(n[0]) * n[1] * n[2];
    if (!renderer.gatherJob) renderer.gatherJob = new MTGatherGPUPreviewData();
    // The job is set up again for every grid even when it already exists, because size, stride and
    // colour table may have changed. It takes the stride less one, so full resolution passes 0.
    setupGatherJob(*renderer.gatherJob, size, n, firstCell, component.diffuseColorTable, step - 1);
  }
  // Part 0 fire, 1 smoke colour (three floats a cell), 2 smoke opacity; without an output only the part's
  // range and tables refresh.
  void gather(int part, float* out) {
    // The job outlives this call on the renderer. Its output is reset afterwards so that it keeps
    // no pointer to a buffer the caller may free. The caller must provide room for the whole part,
    // three floats a cell for part 1.
    MTGatherGPUPreviewData& job = *renderer.gatherJob;
    job.output = out;
    gatherPreviewChannel(renderer, component, component, part, job, frame, n, true, t, step);
    job.output = nullptr;
  }
  // The uniform "simple_color", and per-cell colours unless the smoke colour channel is none; colours that
  // cannot be had leave the uniform one.
  void setDiffuseColour() {
    // The second code is the smoke colour channel, and -1 there means none. If the allocation
    // fails the pointer stays null and the uniform colour is set alone.
    int codes[3];
    readShaderChannelArgs(component, codes);
    float* cellColours = nullptr;
    if (codes[1] != -1) {
      cellColours = new (std::nothrow) float[3 * cells];
      if (cellColours) gather(1, cellColours);
    }
    const LmUtils::Vector simple = component.getPoint3("simple_color", t, 0);
    const float simpleColour[3] = {simple.x, simple.y, simple.z};
    renderer.setSimpleColor(simpleColour, cellColours);
  }

  RendComponentMaxGUI& component;
  KestrixPreviewRendererBase& renderer;
  KestrixFrameData* frame;
  TimeValue t;
  int step = 1;
  int32_t size[3], firstCell[3], n[3];
  float previewTm[12];
  int64_t cells = 0;
};

}  // namespace

// Stages the loaded frame into the Nitrous item, making the item if there is none. True means that
// the item is ready or that the viewport preview is off; false means an unsupported device level
// or no frame.
bool RendComponentMaxGUI::prepareGPUViewport(TimeValue t) {
  if (getInt("gpu_viewport", t, 0) == 0) return true;
  if (!gpuPreviewItem) {
    const int level = MaxSDK::Graphics::GetIDisplayManager()->GetDeviceFeatureLevel();
    if (level != 50 && level != 30) return false;
    setGpuPreviewItem(new KestrixViewportRenderer(this));
    // A new item, also one made again after a device change, holds no volume until it is staged.
    stateWord |= 2;
  }
  KestrixViewportRenderer& item = *gpuPreviewItem;
  loadCacheFrame(t, 0);
  KestrixFrameData* loaded = getCurrentFrame();
  if (!loaded) {
    item.clearStagedValues();
    return false;
  }
  // Nothing new since the last staging: the item's arrays still hold the current volume, so the
  // costly gathers are skipped.
  if (!(stateWord & 2)) return true;
  item.newData = 1;

  GpuPreviewGrid grid(*this, item, loaded, t, false);
  item.setPreviewGrid(grid.n, grid.previewTm);
  // An array that cannot be had stays short of n: the item then draws nothing rather than read past it.
  item.transparencyValues.setSize(0);
  // This gather comes before smokeTransmittanceLog below, which multiplies by
  // transparencyRange[1], and the gather refreshes the range of its part.
  if (item.transparencyValues.setSize(grid.cells)) grid.gather(2, item.transparencyValues.data);

  constexpr int kTable = KestrixVolumeRenderLUTholder::kTableSize;
  // With "targ" on, the component's own opacity table is used and the logarithm is 0; a missing
  // table is passed with size 0. Otherwise the table is null and the single logarithm stands for
  // the opacity.
  if (getInt("targ", 0, 0) != 0)
    item.setTransparencyTable(transparencyTable, 0.0f, transparencyTable ? kTable : 0);
  else
    item.setTransparencyTable(nullptr, smokeTransmittanceLog(t), kTable);
  // "rendstep" is a percentage: 50 becomes 0.5.
  item.setRenderSettings(float(getInt("rendstep", t, 0)) * 0.01f, nullptr, item.opacityScale,
                         getInt("jitter", t, 0), getFloat("gpu_gamma", t, 0), float(grid.step));
  const int fireOpacityMode = getInt("fire_opacity_mode", t, 0);
  item.setShaderMode(getInt("earg", 0, 0), fireOpacityMode);

  if (item.modeFlags & KestrixPreviewRendererBase::kModeFire) {
    item.emissionValues.setSize(0);
    if (item.emissionValues.setSize(grid.cells)) grid.gather(0, item.emissionValues.data);
    item.emissionColors.setSize(0);
    // The table holds three floats an entry, so 3 * kTable floats are copied, starting at the red
    // of the first colour and running on through the array.
    if (emissionColorTable && item.emissionColors.setSize(kTable))
      std::copy(emissionColorTable, emissionColorTable + 3 * kTable, &item.emissionColors.data[0].r);
    // Emptied even when the mode is not 2, so that a table from an earlier mode does not stay in
    // use.
    item.emissionTransmittanceSource.setSize(0);
    if (fireOpacityMode == 2 && fireOpacityTable && item.emissionTransmittanceSource.setSize(kTable))
      std::copy(fireOpacityTable, fireOpacityTable + kTable, item.emissionTransmittanceSource.data);
  }
  grid.setDiffuseColour();
  // Cleared at the end, so the early returns above leave the staging pending. The classic preview
  // has its own bit, 1, and neither preview clears the other's.
  stateWord &= ~DWORD(2);
  return true;
}

// With onlyLost the items go only if the device is really lost. The pointers are nulled, so a
// second call finds nothing to release, and prepareGPUViewport makes its item anew.
void RendComponentMaxGUI::releaseViewportItems(bool onlyLost) {
  if (onlyLost && !MaxSDK::Graphics::GetIDisplayManager()->IsDeviceLost()) return;
  setGpuPreviewItem(nullptr);
  if (streamlinesItem) streamlinesItem->Release();
  streamlinesItem = nullptr;
}

// Brings the classic preview up to date in two parts: matrix, settings and lights on each call,
// the volume itself only when the frame or its data changed. False means no preview, node or
// frame.
bool RendComponentMaxGUI::prepareClassicGPUPreview(INode* node, TimeValue t) {
  VolumeVis* vis = currentVolumeVis;
  if (!vis || !node) return false;
  classicGPUPreviewWindow().useRenderSize = getInt("gpu_img_rend_sz", t, 0) != 0;
  loadCacheFrame(t, 0);
  KestrixFrameData* loaded = getCurrentFrame();
  if (!loaded) return false;

  GpuPreviewGrid grid(*this, *vis, loaded, t, true);
  // Transforms apply from left to right: the inverse takes preview grid coordinates back to the
  // object, and the node's matrix then takes them to the world.
  const Matrix3 world = Inverse(gpuPreviewMatrix(grid.previewTm)) * node->GetObjectTM(t);
  float rows[4][3];
  for (int r = 0; r < 4; ++r) {
    const Point3 row = world.GetRow(r);
    rows[r][0] = row.x, rows[r][1] = row.y, rows[r][2] = row.z;
  }
  vis->setWorldMatrix(rows);

  // Taken before the settings are touched and compared at the end, so a call that changes nothing
  // does not mark the preview's data as changed.
  const uint64_t stampBefore = vis->getSettingsStamp();
  const bool ownOpacity = getInt("targ", 0, 0) != 0;
  const bool stale = loaded != vis->lastFrame || (stateWord & 1) != 0;
  // Gathers without an output, just to refresh the opacity range that smokeTransmittanceLog uses a
  // few lines below. With the component's own table the logarithm is not needed.
  if (!ownOpacity && stale) grid.gather(2, nullptr);
  const LmUtils::Vector colour = getPoint3("prv_gpu_color", t, 0);
  const float previewColour[3] = {colour.x, colour.y, colour.z};
  vis->setRenderSettings(float(getInt("rendstep", t, 0)) * 0.01f, previewColour,
                         ownOpacity ? 0.0f : smokeTransmittanceLog(t), getInt("jitter", t, 0),
                         getFloat("gpu_gamma", t, 0), float(grid.step));
  const int fireOpacityMode = getInt("fire_opacity_mode", t, 0);
  vis->setShaderMode(getInt("earg", 0, 0), fireOpacityMode);
  setupPreviewLighting(node, t, vis);

  if (stale) {
    stateWord &= ~DWORD(1);
    if (loaded != vis->lastFrame) {
      // The light map was computed for the previous frame and would light the new one wrongly. A
      // refresh of the same frame keeps it.
      vis->releaseLightCacheTexture();
      // Set before the allocations below, so if they fail the frame comparison no longer reports a
      // change, and state bit 1 alone keeps the volume stale.
      vis->lastFrame = loaded;
    }
    const int64_t cells = grid.cells;
    std::unique_ptr<float[]> emission(new (std::nothrow) float[cells]);
    std::unique_ptr<float[]> transparency(new (std::nothrow) float[cells]);
    if (!emission || !transparency) {
      // The previous volume stays on the device; the data is still stale for the next redraw.
      stateWord |= 1;
      KYXUtils::logMessage(1, "The classic GPU preview keeps its previous volume: not enough memory.\n");
    } else {
      // The arrays come uninitialised from new, so without fire the emission has to be zeroed
      // before the upload.
      if (vis->modeFlags & KestrixPreviewRendererBase::kModeFire)
        grid.gather(0, emission.get());
      else
        std::fill(emission.get(), emission.get() + cells, 0.0f);
      grid.gather(2, transparency.get());
      grid.setDiffuseColour();
      vis->uploadVolume(emissionColorTable, ownOpacity ? transparencyTable : nullptr,
                        fireOpacityMode == 2 ? fireOpacityTable : nullptr,
                        KestrixVolumeRenderLUTholder::kTableSize, emission.get(), transparency.get(), grid.n);
    }
  }
  if (vis->getSettingsStamp() != stampBefore) vis->state |= VolumeVis::kDataChanged;
  return true;
}

void RendComponentMaxGUI::setupPreviewLighting(INode* node, TimeValue t,
                                               KestrixPreviewRendererBase* renderer) {
  if (!node || !renderer) return;
  KYXUtils::KyxArray<KestrixPreviewRendererBase::PrvLightProps> found;
  // The lights are expressed in the grid of the loaded frame. Without a frame the list stays
  // empty, and not even the default light is added.
  if (const KestrixFrameData* loaded = getCurrentFrame()) {
    const Matrix3 toNode = Inverse(node->GetObjectTM(t));
    const Matrix3 grid = gpuPreviewMatrix(loaded->gridTransform);
    for (int i = 0, count = getCount("gpu_lightnodes"); i < count; ++i) {
      INode* lightNode = getNode("gpu_lightnodes", t, i);
      Object* object = lightNode ? lightNode->EvalWorldState(t).obj : nullptr;
      // The superclass check is what makes the static_cast below valid; nodes that are gone or no
      // longer evaluate to a light are skipped.
      if (!object || object->SuperClassID() != LIGHT_CLASS_ID) continue;
      auto* light = static_cast<LightObject*>(object);
      if (!light->GetUseLight()) continue;
      // The light's position is brought into the node's space and then turned into the grid's
      // axes. VectorTransform leaves out the grid's translation, so the result is relative to the
      // node's origin.
      const Point3 direction =
          grid.VectorTransform(toNode.PointTransform(lightNode->GetNodeTM(t).GetTrans()));
      Interval valid = FOREVER;
      // Colour and intensity are folded into one value: (1, 0.5, 0) at intensity 2 becomes (2, 1,
      // 0).
      const Point3 colour = light->GetRGBColor(t, valid) * light->GetIntensity(t, valid);
      found.append({{colour.x, colour.y, colour.z}, {direction.x, direction.y, direction.z}});
    }
    // One distant white light stands in when no listed light counts, which includes a list whose
    // lights are all switched off.
    if (found.count == 0) found.append({{1.0f, 1.0f, 1.0f}, {100000.0f, -100000.0f, 100000.0f}});
  }
  const bool lighting = getInt("gpu_lighting", t, 0) != 0 && getInt("darg", 0, 0) != 0;
  const LmUtils::Vector ambient = getPoint3("gpu_ambient", t, 0);
  const float ambientColour[3] = {ambient.x, ambient.y, ambient.z};
  const int noScatter = getInt("noscatter", 0, 0);
  renderer->setLights(lighting, ambientColour, getFloat("transfext", t, 0), noScatter == 2 || noScatter == 3,
                      found.data, found.count);
}

void RendComponentMaxGUI::saveGPUPreviewFrames(TimeValue startTime, int count, bool showProgress) {
  VolumeVis* vis = currentVolumeVis;
  auto* simulator = dynamic_cast<BaseSimObjMax*>(owner);
  if (!vis || !vis->device || !simulator || count < 1) return;
  // Whole frames from ticks: at 160 ticks a frame, 1600 gives frame 10. A start between two frames
  // is cut down to the earlier one for positive times.
  const int first = startTime / GetTicksPerFrame();
  const KYXUtils::KyxString pattern = KYXUtils::makeImageSequencePath(
      KYXUtils::replaceExtension(simulator->getCachePath(102).c_str(), "png").c_str(), 0);
  ProgressWindowHolder holder;
  KYXUtils::KestrixProgressWnd* progress = showProgress ? getProgressWindow(&holder) : nullptr;
  if (progress) {
    progress->setText("Saving the GPU preview frames");
    // The loop reports 0 to count - 1, so that is the total: five frames end at 4.
    progress->setTotal(count - 1);
    progress->setProgress(0);
    progress->start();
  }
  // Stays set for the whole loop. An abort leaves by break, not return, so the flag is still
  // cleared and the progress window still finished.
  vis->state |= VolumeVis::kSavingFrames;
  const bool withAlpha = getInt("gpu_alpha", 0, 0) != 0;
  for (int i = 0; i < count; ++i) {
    if (progress) {
      progress->setProgress(i);
      progress->update();
      if (progress->getAbort()) break;
    }
    const int frameNumber = first + i;
    const TimeValue t = frameNumber * GetTicksPerFrame();
    // The time change redraws the views, and with them the classic preview, which draws the frame.
    GetCOREInterface()->SetTime(t);
    // If the redraw did not present the preview, the frame is loaded and drawn here directly, so
    // that the image does not depend on the viewport having redrawn.
    if (!(vis->state & VolumeVis::kPresented)) {
      loadCacheFrame(t, 0);
      if (getCurrentFrame()) {
        // In a sequence a light map built for one frame does not fit the others; a single saved
        // frame keeps it.
        if (count > 1) vis->releaseLightCacheTexture();
        classicGPUPreviewWindow().drawSimulators();
      }
    }
    const KYXUtils::KyxString file = KYXUtils::expandFramePattern(pattern.c_str(), frameNumber);
    // A failed image is logged and the loop goes on, so one bad file does not cost the rest of the
    // sequence.
    if (!vis->savePNG(file.c_str(), withAlpha))
      KYXUtils::logMessage(1, "The GPU preview image %s could not be saved.\n", file.c_str());
  }
  vis->state &= ~VolumeVis::kSavingFrames;
  if (progress) progress->finish();
  delete holder.window;
}
