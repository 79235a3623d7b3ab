/*
 * Connects a render component's preview parameters with the voxel gathering that fills its preview
 * data. A gathering call reads the parameters into three records, loads the cache frame or takes
 * an external reader, runs the gathering job, and writes thresholds and downsampling the gathering
 * changed back into the parameters. Fresh streamlines are then handed to their render item. The
 * component owns the preview data and the job, which live across calls until they are released
 * together. Parameters are addressed by name, so the strings used for reading and for writing back
 * must stay the same.
 */
#include "max/viewport/RendComponentPreview.h"

#include <cmath>
#include <cstring>
#include <new>

#include "kyxutils/Log.h"
#include "max/simulator/BaseSimObjMax.h"
#include "max/simulator/PreviewDataReader.h"
#include "max/simulator/SceneNodeServices.h"
#include "max/simulator/SimNodeFunctions.h"
#include "max/simulator/ViewportDrawDelegator.h"
#include "max/viewport/FillStreamlineRenderItem.h"
#include "max/viewport/MTGatherPreviewVoxels.h"
#include "max/viewport/PreviewDataReaderFrame.h"
#include "max/viewport/ViewportPreviewData.h"
#include "platform/host/GraphicsWindow.h"
#include "sim/core/frame/KestrixFrameData.h"

namespace {

void readPreviewColour(RendComponentMaxGUI* c, const char* name, TimeValue t, float* out) {
  const LmUtils::Vector v = c->getPoint3(name, t, 0);
  out[0] = v.x;
  out[1] = v.y;
  out[2] = v.z;
}

void readPreviewPair(RendComponentMaxGUI* c, const char* low, const char* high, TimeValue t, float& a,
                     float& b) {
  a = c->getFloat(low, t, 0);
  b = c->getFloat(high, t, 0);
}

// Writes a threshold pair back when either end changed; true when it did.
bool writePreviewPair(RendComponentMaxGUI* c, const char* low, const char* high, TimeValue t, float readLow,
                      float readHigh, float low2, float high2) {
  // The comparison is exact, so a pair that comes back untouched causes no parameter write. If one
  // end differs, both are written: read 300 and 1000, returned 300 and 1200, stores 300 and 1200.
  if (readLow == low2 && readHigh == high2) return false;
  c->setFloat(low, t, low2, 0);
  c->setFloat(high, t, high2, 0);
  return true;
}

// Counts nodes, not components, so a component reached through two nodes counts twice and shrinks
// each share of the budgets accordingly.
int countPreviewingSimulators(TimeValue t) {
  INodeTab nodes;
  getSceneNodes(nodes);
  int n = 0;
  for (int i = 0; i < nodes.Count(); ++i)
    if (RendComponentMaxGUI* rend = getRendComponent(nodes[i])) n += showsVoxelPreview(rend, t) ? 1 : 0;
  return n;
}

// A liquid never shows black-body colours, whatever its parameters or its ranges say.
bool previewShowsBlackbody(const RendComponentMaxGUI* c) {
  // The cast yields null for a missing owner as well as for one of another type; both count as
  // able to show black-body colours.
  const auto* simulator = dynamic_cast<const BaseSimObjMax*>(c->owner);
  return !simulator || simulator->kind() != BaseSimObjMax::kLiquid;
}

}  // namespace

// Stops at the first switch that is not zero. The names must match the switches tested in
// gatherPreviewVoxels, or the budget would be shared among a different set of simulators than
// those that gather.
bool showsVoxelPreview(RendComponentMaxGUI* c, TimeValue t) {
  for (const char* name : {"prv_temperature", "prv_smoke", "prv_viscosity", "prv_fuel", "prv_uvw",
                           "prv_velocity", "prv_forces", "viewVelStreamlines"})
    if (c->getInt(name, t, 0) != 0) return true;
  return false;
}

void readPreviewGeneralParams(TimeValue t, RendComponentMaxGUI* c, PreviewGeneralParams& g) {
  // Values outside the range are clamped, not rejected: -5 becomes 0 and 250 becomes 100.
  // getPreviewStride applies the same limits, so change both together.
  const int step = c->getInt("prv_dwnsmp", t, 0);
  g.prv_dwnsmp = step < 0 ? 0 : step > 100 ? 100 : step;
  g.prv_autoreduct = c->getInt("prv_autoreduct", 0, 0);
  g.prv_autorange = c->getInt("prv_autorange", 0, 0);
  if (c->getInt("prv_sect", 0, 0) != 0) {
    g.sectionAxis = c->getInt("prv_sect_axis", 0, 0);
    g.sectionLevel = c->getInt("prv_sect_lvl", 0, 0);
  } else {
    // Axis -1 stands for no section, the same mark getPreviewSection returns.
    g.sectionAxis = -1;
    g.sectionLevel = 0;
  }
  // The scene is walked only when automatic reduction is on; otherwise the three budgets keep
  // whatever the record held before the call.
  if (g.prv_autoreduct) {
    const int n = countPreviewingSimulators(t);
    // Four previewing simulators get 25 for gathering, 7.5 for forces and 20 for drawing. The test
    // for zero avoids a division by zero when no node shows a preview.
    g.gatherBudget = n > 0 ? 100.0f / float(n) : kUnlimitedPreviewBudget;
    g.forceBudget = n > 0 ? 30.0f / float(n) : kUnlimitedPreviewBudget;
    g.drawBudget = n > 0 ? 80.0f / float(n) : kUnlimitedPreviewBudget;
  }
}

void readPreviewChannelParams(TimeValue t, RendComponentMaxGUI* c, PreviewChannelParams& p,
                              StreamlineParams& s) {
  // Both records are reset first, so a channel that is off keeps its default thresholds and
  // colours, and nothing survives from an earlier read. Anything stored in them before this call
  // is lost.
  p = PreviewChannelParams{};
  s = StreamlineParams{};
  p.prv_and = c->getInt("prv_and", 0, 0);
  p.prv_temperature = c->getInt("prv_temperature", t, 0);
  p.prv_smoke = c->getInt("prv_smoke", t, 0);
  p.prv_viscosity = c->getInt("prv_viscosity", t, 0);
  p.prv_velocity = c->getInt("prv_velocity", t, 0);
  p.prv_forces = c->getInt("prv_forces", t, 0);
  p.prv_uvw = c->getInt("prv_uvw", t, 0);
  if (p.prv_temperature) {
    readPreviewPair(c, "prv_t_threshold", "prv_t_threshold2", t, p.prv_t_threshold, p.prv_t_threshold2);
    readPreviewColour(c, "prv_t_color", t, p.prv_t_color);
    readPreviewColour(c, "prv_t_color2", t, p.prv_t_color2);
  }
  if (p.prv_smoke) {
    readPreviewPair(c, "prv_smoke_threshold", "prv_smoke_threshold2", t, p.prv_smoke_threshold,
                    p.prv_smoke_threshold2);
    readPreviewColour(c, "prv_smoke_color", t, p.prv_smoke_color);
    readPreviewColour(c, "prv_smoke_color2", t, p.prv_smoke_color2);
  }
  if (p.prv_viscosity) {
    readPreviewPair(c, "prv_visc_threshold1", "prv_visc_threshold2", t, p.prv_visc_threshold1,
                    p.prv_visc_threshold2);
    readPreviewColour(c, "prv_visc_color1", t, p.prv_visc_color1);
    readPreviewColour(c, "prv_visc_color2", t, p.prv_visc_color2);
  }
  if (p.prv_velocity) {
    readPreviewPair(c, "prv_v_threshold", "prv_v_threshold2", t, p.prv_v_threshold, p.prv_v_threshold2);
    readPreviewColour(c, "prv_v_color", t, p.prv_v_color);
    readPreviewColour(c, "prv_v_color2", t, p.prv_v_color2);
  }
  if (p.prv_forces) {
    readPreviewPair(c, "prv_f_threshold", "prv_f_threshold2", t, p.prv_f_threshold, p.prv_f_threshold2);
    readPreviewColour(c, "prv_f_color", t, p.prv_f_color);
    readPreviewColour(c, "prv_f_color2", t, p.prv_f_color2);
  }
  // This channel has thresholds but no colours of its own to read.
  if (p.prv_uvw)
    readPreviewPair(c, "prv_uvw_threshold", "prv_uvw_threshold2", t, p.prv_uvw_threshold,
                    p.prv_uvw_threshold2);
  s.viewVelStreamlines = c->getInt("viewVelStreamlines", t, 0);
  if (s.viewVelStreamlines) {
    s.viewVelStreamlinesMaxIterations = c->getInt("viewVelStreamlinesMaxIterations", t, 0);
    s.viewVelStreamlinesColorCurve = c->getInt("viewVelStreamlinesColorCurve", t, 0);
    readPreviewPair(c, "viewVelStreamlinesThreshold", "viewVelStreamlinesThreshold2", t,
                    s.viewVelStreamlinesThreshold, s.viewVelStreamlinesThreshold2);
    readPreviewColour(c, "viewVelStreamlinesColor", t, s.viewVelStreamlinesColor);
    readPreviewColour(c, "viewVelStreamlinesColor2", t, s.viewVelStreamlinesColor2);
  }
}

void readPreviewFuelParams(TimeValue t, RendComponentMaxGUI* c, PreviewChannelParams& p) {
  // Read whether or not fuel is on, since the temperature write-back also deals with this value.
  p.prv_plank_t = c->getInt("prv_plank_t", 0, 0);
  p.prv_fuel = c->getInt("prv_fuel", t, 0);
  if (p.prv_fuel) {
    readPreviewPair(c, "prv_fuel_threshold", "prv_fuel_threshold2", t, p.prv_fuel_threshold,
                    p.prv_fuel_threshold2);
    readPreviewColour(c, "prv_fuel_color", t, p.prv_fuel_color);
    readPreviewColour(c, "prv_fuel_color2", t, p.prv_fuel_color2);
  }
}

// Deleting null does nothing and both pointers are nulled, so a second call is harmless. The next
// gathering makes a new job when it finds none.
void releaseVoxelPreview(RendComponentMaxGUI* c) {
  delete c->previewData;
  c->previewData = nullptr;
  delete c->voxelJob;
  c->voxelJob = nullptr;
}

void RendComponentMaxGUI::readPreviewParams(TimeValue t, PreviewGeneralParams& general,
                                            PreviewChannelParams& channel, StreamlineParams& streamline) {
  // The channel read must come first: it resets the channel record, and would wipe the fuel values
  // if it ran after the fuel read.
  readPreviewChannelParams(t, this, channel, streamline);
  readPreviewGeneralParams(t, this, general);
  readPreviewFuelParams(t, this, channel);
}

int RendComponentMaxGUI::getPreviewStride(TimeValue t) {
  const int step = getInt("prv_dwnsmp", t, 0);
  // The parameter counts skipped cells, so the stride is one more: 0 gives 1, every cell, and 100
  // gives 101.
  return (step < 0 ? 0 : step > 100 ? 100 : step) + 1;
}

// Converts the section from the object's axis to the grid axis closest to it. The first nine
// floats of m are a 3x3 matrix and the next three its offset. Without a section the result is axis
// -1 and level 0; an axis outside 0 to 2 is returned as read, with its level unshifted.
void RendComponentMaxGUI::getPreviewSection(const float* m, int& axis, int& level) {
  axis = -1;
  level = 0;
  if (getInt("prv_sect", 0, 0) == 0) return;
  axis = getInt("prv_sect_axis", 0, 0);
  level = getInt("prv_sect_lvl", 0, 0);
  if (axis < 0 || axis > 2) return;
  float inverse[9];
  // The inversion works in place, so it is done on a copy of the nine matrix floats.
  std::memcpy(inverse, m, sizeof inverse);
  invertMatrix3x3(inverse);
  const float* row = inverse + 3 * axis;
  // Picks the component with the largest magnitude, ignoring sign: a row of 0.1, -0.9, 0.2 gives
  // grid axis 1. The comparisons are strict, so a tie goes to the lower axis.
  int gridAxis = 0;
  if (std::fabs(row[1]) > std::fabs(row[0])) gridAxis = 1;
  if (std::fabs(row[2]) > std::fabs(row[0]) && std::fabs(row[2]) > std::fabs(row[1])) gridAxis = 2;
  axis = gridAxis;
  // The offset along the chosen axis is rounded to the nearest whole cell, halves upwards, and
  // added: level 10 with offset 3.6 gives 14, and an offset of -2.5 adds -2.
  level += int(std::floor(m[9 + gridAxis] + 0.5f));
}

// Each path returns true, also when nothing is shown, no data exists or the job cannot be
// allocated, so the result does not tell whether voxels were gathered.
bool RendComponentMaxGUI::gatherPreviewVoxels(TimeValue t, GraphicsWindow* gw, PreviewDataReader* external,
                                              const Matrix3& objectTM, bool noCache, bool,
                                              const PreviewCursorRay&) {
  PreviewGeneralParams general;
  PreviewChannelParams channel;
  StreamlineParams streamline;
  readPreviewParams(t, general, channel, streamline);
  // Clears the contents but keeps the object, so a later gathering can fill it again.
  auto emptyPreview = [this] {
    if (previewData) {
      previewData->clear();
      previewData->clearVoxelStamps();
    }
  };
  if (!channel.prv_temperature && !channel.prv_smoke && !channel.prv_viscosity && !channel.prv_fuel &&
      !channel.prv_uvw && !channel.prv_velocity && !channel.prv_forces && !streamline.viewVelStreamlines) {
    emptyPreview();
    return true;
  }
  // Stays null when the cache is not to be used; then only an external reader can supply data.
  KestrixFrameData* frameData = nullptr;
  if (!noCache) {
    loadCacheFrame(t, 0);
    frameData = getCurrentFrame();
  }
  if (!frameData && !external) {
    emptyPreview();
    return true;
  }
  ViewportDrawDelegatorMax delegator(Inverse(objectTM), gw);
  PreviewDataReaderFrame frameReader(frameData);
  // Made on first use and kept for later calls. The non-throwing new returns null on failure,
  // which ends the call with a log message and leaves the existing preview data as it was.
  if (!voxelJob) {
    voxelJob = new (std::nothrow) MTGatherPreviewVoxels;
    if (!voxelJob) {
      KYXUtils::logMessage(2, "newObject failed to allocate!\n");
      return true;
    }
  }
  // An external reader takes precedence over the cache frame. The frame reader is chosen only
  // without one, and the return above guarantees a frame in that case.
  PreviewDataReader& reader = external ? *external : static_cast<PreviewDataReader&>(frameReader);
  runPreviewGathering(general, channel, streamline, *voxelJob, reader, previewData, delegator,
                      previewShowsBlackbody(this));

  PreviewChannelParams c2;
  PreviewGeneralParams g2;
  StreamlineParams s2;
  // The settings held by the preview data are compared with those read at the start of this call,
  // so only what the gathering changed reaches the parameters.
  if (getPreviewDataSettings(previewData, &c2, &g2, &s2))
    storePreviewAutoRanges(t, g2.prv_dwnsmp, general.prv_dwnsmp, c2, channel, s2, streamline);
  if (streamline.viewVelStreamlines && previewData && previewData->newStreamlines)
    getStreamlinesItem()->realize(true);
  // Data that came from an external reader alone is not kept in the component after the call.
  if (!frameData) emptyPreview();
  return true;
}

void RendComponentMaxGUI::storePreviewAutoRanges(TimeValue t, int newDownsample, int oldDownsample,
                                                 const PreviewChannelParams& n, const PreviewChannelParams& o,
                                                 const StreamlineParams& newStreamline,
                                                 const StreamlineParams& oldStreamline) {
  // The order of the conditions matters. The pair is written inside the test, before the liquid
  // check, so a liquid still gets its new thresholds and only prv_plank_t is held back. That value
  // is also left alone when the thresholds did not change.
  if (n.prv_temperature == 1 &&
      writePreviewPair(this, "prv_t_threshold", "prv_t_threshold2", t, o.prv_t_threshold, o.prv_t_threshold2,
                       n.prv_t_threshold, n.prv_t_threshold2) &&
      previewShowsBlackbody(this))
    setInt("prv_plank_t", t, n.prv_plank_t, 0);
  if (n.prv_smoke == 1)
    writePreviewPair(this, "prv_smoke_threshold", "prv_smoke_threshold2", t, o.prv_smoke_threshold,
                     o.prv_smoke_threshold2, n.prv_smoke_threshold, n.prv_smoke_threshold2);
  if (n.prv_viscosity == 1)
    writePreviewPair(this, "prv_visc_threshold1", "prv_visc_threshold2", t, o.prv_visc_threshold1,
                     o.prv_visc_threshold2, n.prv_visc_threshold1, n.prv_visc_threshold2);
  if (n.prv_fuel == 1)
    writePreviewPair(this, "prv_fuel_threshold", "prv_fuel_threshold2", t, o.prv_fuel_threshold,
                     o.prv_fuel_threshold2, n.prv_fuel_threshold, n.prv_fuel_threshold2);
  if (n.prv_velocity == 1)
    writePreviewPair(this, "prv_v_threshold", "prv_v_threshold2", t, o.prv_v_threshold, o.prv_v_threshold2,
                     n.prv_v_threshold, n.prv_v_threshold2);
  if (n.prv_forces == 1)
    writePreviewPair(this, "prv_f_threshold", "prv_f_threshold2", t, o.prv_f_threshold, o.prv_f_threshold2,
                     n.prv_f_threshold, n.prv_f_threshold2);
  if (n.prv_uvw == 1)
    writePreviewPair(this, "prv_uvw_threshold", "prv_uvw_threshold2", t, o.prv_uvw_threshold,
                     o.prv_uvw_threshold2, n.prv_uvw_threshold, n.prv_uvw_threshold2);
  // The old value is the clamped one, so a parameter of 250 counts as 100 here and is not
  // rewritten if the gathering kept 100.
  if (newDownsample != oldDownsample) setInt("prv_dwnsmp", t, newDownsample, 0);
  if (newStreamline.viewVelStreamlines == 1)
    writePreviewPair(this, "viewVelStreamlinesThreshold", "viewVelStreamlinesThreshold2", t,
                     oldStreamline.viewVelStreamlinesThreshold, oldStreamline.viewVelStreamlinesThreshold2,
                     newStreamline.viewVelStreamlinesThreshold, newStreamline.viewVelStreamlinesThreshold2);
}

void RendComponentMaxGUI::StreamlinesRenderItem::realize(bool liveView) {
  ViewportPreviewData* data = component ? component->previewData : nullptr;
  // Comes before the check for new streamlines, so stale lines go even when nothing new has
  // arrived. The flag stays set on this path, and a later live call can still fill the lines.
  if (!component || !component->getCurrentFrame() || !liveView || !data) {
    ClearLines();
    return;
  }
  // Lines already filled stay as they are until the gathering delivers new ones.
  if (!data->newStreamlines) return;
  fillStreamlineRenderItem(data->streamlineIndices, data->streamlinePositions, data->streamlineColors, *this);
  // Lowered only after the fill, so each set of streamlines is copied into the item once.
  data->newStreamlines = false;
}
