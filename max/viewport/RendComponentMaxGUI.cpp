/*
 * Backs a simulator's render and preview blocks: it reads settings by name, hands them over as
 * plain structs, and turns parameter edits into stale marks. Edits arrive on two routes. The
 * accessor writes dependent values such as the channel mapping, while notifyRefChanged decides
 * what has to be prepared again. Most reactions only reset a time-stamp (loadedFrameTime,
 * renderDataTime, displacementTime, meshTime) or set bits in previewChangeFlags or stateWord, and
 * the work waits for the next preparation. The constructor registers host callbacks that hold this
 * object's address, so the destructor withdraws them before it releases anything else.
 */
#include "max/viewport/RendComponentMaxGUI.h"

#include <climits>
#include <string_view>

#include "cache/CacheIO.h"
#include "cache/CacheSequenceSearch.h"
#include "gui/win32/MessageBox.h"
#include "max/runcontrol/ui/DebugInfoText.h"
#include "max/simulator/BaseObjMax.h"
#include "max/simulator/IEValidator.h"
#include "max/simulator/KestrixIds.h"
#include "max/simulator/ObjectRoutines.h"
#include "max/simulator/ParamServices.h"
#include "max/simulator/PathPanel.h"
#include "max/simulator/PlaybackExportControls.h"
#include "max/simulator/PresetExclusions.h"
#include "max/simulator/RenderParamBuilders.h"
#include "max/simulator/RolloutSlots.h"
#include "max/simulator/SceneNodeServices.h"
#include "max/simulator/SharedParamObjects.h"
#include "max/simulator/SimRenderParamIds.h"
#include "max/viewport/ChannelMappingDialog.h"
#include "max/viewport/KestrixParticleBaseMax.h"
#include "max/viewport/PreviewPanel.h"
#include "max/viewport/RendComponentPreview.h"
#include "max/viewport/RenderingPanel.h"
#include "max/viewport/VolumeVis.h"
#include "platform/host/INode.h"
#include "platform/host/Object.h"
#include "platform/host/ViewExp.h"
#include "sim/core/frame/FrameDataArray.h"
#include "sim/core/frame/KestrixFrameData.h"

using KYXUtils::KyxString;

namespace {

// One default row of the particle-preview list, which initParticlePreviewDefaults spreads over
// several parallel tables. The name doubles as the key by which a row that is already present is
// recognised.
struct PreviewRow {
  const char* name;
  LmUtils::Vector colour;
  float wspeed;
};

// The liquid and its splashes are coloured by speed up to 100 units; mist and foam keep their colour.
constexpr PreviewRow kPreviewRows[] = {{"Liquid", {0.0f, 0.0f, 1.0f}, 100.0f},
                                       {"Splashes", {0.0f, 1.0f, 1.0f}, 100.0f},
                                       {"Mist", {1.0f, 1.0f, 0.0f}, 0.0f},
                                       {"Foam", {0.0f, 1.0f, 0.0f}, 0.0f}};

}  // namespace

// The host is given the address of the member timeChangeCallback, which in turn points back at
// this component, so the object must stay where it was built until the destructor unregisters it.
RendComponentMaxGUI::RendComponentMaxGUI(BaseObjMax* owner) : RendComponentMaxBase(owner) {
  particles = new RendComponentParticles(this);
  registerRenderNotifications();
  GetCOREInterface()->RegisterTimeChangeCallback(&timeChangeCallback);
}

// Each call makes a new panel and keeps no pointer to it here, so the caller has to take it over.
// A map without a panel of its own yields null.
ParamMap2UserDlgProc* RendComponentMaxGUI::makeRolloutPanel(int map) {
  switch (map) {
    case kMapPreview:
      return new PreviewPanel;
    case kMapRendering:
      return new RenderingPanel;
    default:
      return nullptr;
  }
}

// The target has to be set before the dialog is shown, because show receives only the window and
// not the component.
void RendComponentMaxGUI::showChannelMapping(HWND window) {
  ChannelMappingDialog::setTarget(this);
  ChannelMappingDialog::show(window);
}

// Both registrations are withdrawn first, so that no time change or render notification arrives
// while the members below are being taken apart.
RendComponentMaxGUI::~RendComponentMaxGUI() {
  GetCOREInterface()->UnRegisterTimeChangeCallback(&timeChangeCallback);
  unregisterRenderNotifications();
  closeRenderDialog();
  // The dialog is closed before its procedure is deleted, because an open dialog could still send
  // messages to it.
  delete rendDlgProc;
  for (CurveEditorPlacement*& placement : editorPlacement) {
    delete placement;
    placement = nullptr;
  }
  closeRollouts();
  releaseCurrentFrame();
  // False asks for all viewport items, not just those with lost device resources. The streamline
  // item keeps a bare pointer to this component, so the reference has to be given back here.
  releaseViewportItems(false);
  releaseVoxelPreview(this);
  releaseMeshBuilding();
  delete particles;
}

// The three maps are used as a set: if one is missing, none is redrawn. The new time is not passed
// on, since invalidating a map is enough to make it show its values afresh.
void RendComponentMaxGUI::TCC::TimeChanged(TimeValue) {
  IParamMap2* const* maps = component->rendDlgMaps;
  if (!maps[0] || !maps[1] || !maps[2]) return;
  for (int i = 0; i < 3; ++i) maps[i]->Invalidate();
}

// Both switches are read at the host's current time. A null viewport counts as inactive and a null
// node as unselected, so either one hides the preview only while the matching switch is on.
bool RendComponentMaxGUI::isShownInView(ViewExp* vpt, INode* node) {
  const TimeValue t = GetCOREInterface()->GetTime();
  if (getInt("prv_avonly", t, 0) != 0 && !(vpt && vpt->IsActive())) return false;
  return getInt("show_only_sel", t, 0) == 0 || (node && node->Selected());
}

// The new reference is taken before the old one is given back, so that handing in the item already
// held is harmless: a count of 1 goes to 2 and back to 1, whereas the reverse order would pass
// through 0 and destroy it. Null simply drops the held item.
void RendComponentMaxGUI::setGpuPreviewItem(KestrixViewportRenderer* item) {
  if (item) item->AddRef();
  if (gpuPreviewItem) gpuPreviewItem->Release();
  gpuPreviewItem = item;
}

// The AddRef belongs to the component, not to the caller. Whoever keeps the returned pointer
// longer than the component holds the item needs a reference of their own.
RendComponentMaxGUI::StreamlinesRenderItem* RendComponentMaxGUI::getStreamlinesItem() {
  if (!streamlinesItem) {
    streamlinesItem = new StreamlinesRenderItem(this);
    streamlinesItem->AddRef();
  }
  return streamlinesItem;
}

// Keeps the grid at one cell or more per axis and the cell size positive. For example, (0, 20, -3)
// with cell size 0 is stored as 1, 20, 1 and 0.001.
void RendComponentMaxGUI::setContainerGrid(int nx, int ny, int nz, float cellSize) {
  containerGrid[0] = nx < 1 ? 1 : nx;
  containerGrid[1] = ny < 1 ? 1 : ny;
  containerGrid[2] = nz < 1 ? 1 : nz;
  containerCellSize = cellSize < 0.001f ? 0.001f : cellSize;
}

// Only "t2f" and "animmode" are read at t. The other settings are taken at time 0, so animating
// them has no effect on playback.
PlaybackSettings RendComponentMaxGUI::getPlaybackSettings(TimeValue t) {
  PlaybackSettings p;
  p.play_speed = getFloat("play_speed", 0, 0);
  p.inpoffset = getInt("inpoffset", 0, 0);
  p.playat = getInt("playat", 0, 0);
  p.inplength = getInt("inplength", 0, 0);
  p.t2f = getFloat("t2f", t, 0);
  p.animmode = getInt("animmode", t, 0);
  p.loadnearest = getInt("loadnearest", 0, 0);
  p.loopjnt = getInt("loopjnt", 0, 0);
  return p;
}

SmoothingSettings RendComponentMaxGUI::getSmoothingSettings() {
  SmoothingSettings s{};
  // The two arrays run in parallel: names[i] fills triples[i]. A new channel needs its entry at
  // the same position in both, and the loop bound raised with them.
  float* triples[5] = {s.smoothtemp, s.smoothsmoke, s.smoothuvw, s.smoothfuel, s.smoothvel};
  const char* names[5] = {"smoothtemp", "smoothsmoke", "smoothuvw", "smoothfuel", "smoothvel"};
  for (int i = 0; i < 5; ++i) {
    const LmUtils::Vector v = getPoint3(names[i], 0, 0);
    triples[i][0] = v.x;
    triples[i][1] = v.y;
    triples[i][2] = v.z;
  }
  s.enablesmoothtemp = getInt("enablesmoothtemp", 0, 0) != 0;
  s.enablesmoothsmoke = getInt("enablesmoothsmoke", 0, 0) != 0;
  s.enablesmoothuvw = getInt("enablesmoothuvw", 0, 0) != 0;
  s.enablesmoothfuel = getInt("enablesmoothfuel", 0, 0) != 0;
  s.enablesmoothvel = getInt("enablesmoothvel", 0, 0) != 0;
  return s;
}

// Repacks the named triples into five rows and five switches that share one order: temperature,
// smoke, colour, fuel, velocity. Swapping two rows would smooth one channel with another's
// settings without any error.
bool RendComponentMaxGUI::updateFrameSmoothing(uint32_t blending) {
  const SmoothingSettings s = getSmoothingSettings();
  const FrameSmoothParams smoothing{
      {{s.smoothtemp[0], s.smoothtemp[1], s.smoothtemp[2]},
       {s.smoothsmoke[0], s.smoothsmoke[1], s.smoothsmoke[2]},
       {s.smoothuvw[0], s.smoothuvw[1], s.smoothuvw[2]},
       {s.smoothfuel[0], s.smoothfuel[1], s.smoothfuel[2]},
       {s.smoothvel[0], s.smoothvel[1], s.smoothvel[2]}},
      {s.enablesmoothtemp, s.enablesmoothsmoke, s.enablesmoothuvw, s.enablesmoothfuel, s.enablesmoothvel}};
  return frame.loadFromParams(&smoothing, blending, GetTicksPerFrame());
}

// A result of 0 can only mean a bad axis, because a valid one gives at least 1: a stored 0 comes
// back as 1, and 25000 as 10000.
int RendComponentMaxGUI::getEmptyGridSize(int axis, TimeValue t) {
  static const char* const names[3] = {"empszx", "empszy", "empszz"};
  if (axis < 0 || axis > 2) return 0;
  const int n = getInt(names[axis], t, 0);
  return n < 1 ? 1 : n > 10000 ? 10000 : n;
}

// Everything is read at time 0 whatever t is, so two loads at different times differ in these
// settings only if a parameter was edited in between.
void RendComponentMaxGUI::getFrameLoadSettings(TimeValue t, FrameLoadSettings& s) {
  (void)t;
  s.pattern = owner ? owner->getCachePath(kPreviewCacheKind) : KyxString();
  // Frames are shown as they were stored: no smoothing, no blending.
  s.mode = 0;
  s.ticksPerFrame = GetTicksPerFrame();
  const float cell = getFloat("empcell_size", 0, 0);
  // The size is a length, not a cell count: 100 cells of 0.5 give 50.
  for (int axis = 0; axis < 3; ++axis) s.emptySize[axis] = static_cast<float>(getEmptyGridSize(axis)) * cell;
  s.cellSize = cell;
  s.axisMode = getInt("ifyz", 0, 0) ? 1 : 0;
  // The switch is inverted here: with "loadnearest" on, a frame other than the exact one is
  // acceptable.
  s.exact = getInt("loadnearest", 0, 0) == 0;
  s.loopJoint = getInt("loopjnt", 0, 0);
  s.mapping = getString("usrchmap", 0, 0);
}

// Maps a scene time in ticks to a cache frame number through the playback settings. It is more
// than a query: the loop blend weight and frame are passed by address into the frame holder, so a
// call can change how that holder blends.
int RendComponentMaxGUI::getCacheFrameNumber(double time, bool flag) {
  const PlaybackSettings p = getPlaybackSettings(static_cast<TimeValue>(time));
  const CachePlaybackParams params{p.play_speed, p.inpoffset, p.playat,      p.inplength,
                                   p.t2f,        p.animmode,  p.loadnearest, p.loopjnt};
  const int tpf = GetTicksPerFrame();
  const int cacheTime = timeToCacheFrame(static_cast<int>(time), tpf, flag, &params, &frame.loopBlendWeight,
                                         &frame.loopBlendFrame);
  // INT_MIN means that no cache frame belongs to this time and must be passed on undivided. At 160
  // ticks per frame the division would turn it into -13421772, which looks like a real frame
  // number, while an ordinary 1600 gives frame 10.
  return cacheTime == INT_MIN ? INT_MIN : cacheTime / tpf;
}

// The time-stamp goes with the data. If it were kept, loadedFrameTime would still claim a frame
// that has been released.
void RendComponentMaxGUI::releaseCurrentFrame() {
  frame.releaseFrames();
  loadedFrameTime = kNoTime;
}

void RendComponentMaxGUI::redrawRollouts(bool onlyAnimated) {
  RolloutSlots::redraw(rollouts, onlyAnimated);
}

void RendComponentMaxGUI::closeRollouts() {
  RolloutSlots::close(rollouts);
}

IParamMap2* RendComponentMaxGUI::findRollout(MapID id) {
  return RolloutSlots::find(rollouts, id);
}

bool RendComponentMaxGUI::addRollout(IParamMap2* map) {
  return RolloutSlots::add(rollouts, map);
}

ParamID RendComponentMaxGUI::findParam(const char* name, IParamBlock2*& block) {
  IParamBlock2* blocks[2] = {rendPB, previewPB};
  return findParamInBlocks(name, blocks, 2, block);
}

bool RendComponentMaxGUI::isPresetParam(const char* name) {
  return isRenderPresetParam(name);
}

// The streamline switch counts as well, because streamlines are drawn from grid velocities even
// though they are not voxels.
bool RendComponentMaxGUI::hasGridPreviewChannel() {
  for (const char* name : {"prv_temperature", "prv_smoke", "prv_viscosity", "prv_velocity", "prv_forces",
                           "prv_uvw", "prv_fuel", "viewVelStreamlines"})
    if (getInt(name, 0, 0)) return true;
  return false;
}

// Safe to repeat: a row whose name is found is left with its settings, and only absent ones are
// appended. A list holding just "Mist" gets "Liquid", "Splashes" and "Foam" at indices 1, 2 and 3.
void RendComponentMaxGUI::initParticlePreviewDefaults() {
  if (!previewPB) return;
  for (const PreviewRow& row : kPreviewRows) {
    // The count is read again for each row, since the previous round may have appended one.
    const int n = getCount("prv_prt_name");
    bool present = false;
    for (int i = 0; i < n && !present; ++i) present = getString("prv_prt_name", 0, i) == row.name;
    if (present) continue;
    // All six tables grow before any value is written, so that index n exists in each of them and
    // the rows stay aligned.
    for (const char* table : {"prv_prt_name", "show_prt", "prv_prt_color", "prv_prt_awspeed",
                              "prv_prt_wspeed", "prv_prt_colscale_chan"})
      setCount(table, n + 1);
    setString("prv_prt_name", 0, row.name, n);
    setInt("show_prt", 0, 1, n);
    setPoint3("prv_prt_color", 0, row.colour, n);
    setInt("prv_prt_awspeed", 0, 1, n);
    setFloat("prv_prt_wspeed", 0, row.wspeed, n);
    setInt("prv_prt_colscale_chan", 0, 1, n);
  }
  // Scenes whose channel table fell out of step with the rows get it back, every row scaled by its channel.
  const int rows = getCount("prv_prt_name");
  // Tables that are in step are not touched, which preserves the choice made for each row. Once
  // the counts differ, every row is set to 1, including those that still had a value.
  if (getCount("prv_prt_colscale_chan") != rows) {
    setCount("prv_prt_colscale_chan", rows);
    for (int i = 0; i < rows; ++i) setInt("prv_prt_colscale_chan", 0, 1, i);
  }
}

namespace {

// The light classes the GPU preview never takes as its lights: the plug-in's fire light and two further
// classes.
constexpr Class_ID kPreviewLightSkippedClasses[] = {KestrixIds::kFireLightObjectLumoMaxClassId,
                                                    Class_ID(0x42e83fda, 0x94136ad4),
                                                    Class_ID(0x778b7e62, 0x43095afd)};

// The node's base object when it is a light of a class the preview may take; null otherwise.
Object* previewLightObject(INode* node) {
  // The class test needs the base object, because modifiers on the node would otherwise hide the
  // light beneath them.
  Object* obj = node ? node->GetObjectRef() : nullptr;
  Object* base = obj ? obj->FindBaseObject() : nullptr;
  if (!base || base->SuperClassID() != LIGHT_CLASS_ID) return nullptr;
  for (const Class_ID& skipped : kPreviewLightSkippedClasses)
    if (base->ClassID() == skipped) return nullptr;
  return base;
}

}  // namespace

// previewLightObject also rejects a null node, so it has to run before the marker is read from the
// node.
void RendComponentMaxGUI::addPreviewLight(INode* node) {
  if (!previewLightObject(node)) return;
  // A light the plug-in made to stand in for a fire carries this marker.
  const AppDataChunk* marker =
      node->GetAppDataChunk(KestrixIds::kFireLightObjectLumoMaxClassId, LIGHT_CLASS_ID, 0);
  // Only a marker of exactly one byte with value 0 excludes the light. Any other length or value
  // lets it through to the remaining checks.
  if (marker && marker->length == 1 && static_cast<const uint8_t*>(marker->data)[0] == 0) return;
  if (!getInt("gpu_light_incl", 0, 0)) return;
  // A node is listed once at most by this route, which is why removePreviewLight can stop after
  // deleting a single entry.
  if (indexOfNode("gpu_lightnodes", node) >= 0) return;
  appendNode("gpu_lightnodes", 1, node);
}

// Unlike adding, removal does not look at "gpu_light_incl", so a listed light also leaves the list
// while inclusion is switched off.
void RendComponentMaxGUI::removePreviewLight(INode* node) {
  if (!previewLightObject(node)) return;
  const int i = indexOfNode("gpu_lightnodes", node);
  if (i >= 0) deleteItems("gpu_lightnodes", i, 1);
}

void RendComponentMaxGUI::askForStaticOceanGeometry() {
  if (!owner) return;
  INodeTab nodes;
  getObjectInstanceNodes(nodes, owner);
  for (INode* node : nodes) {
    // The default of 1 matters only if the property is absent. A node is skipped when a stored 0
    // is found; answering No stores nothing, so the question returns the next time mode 5 is set.
    int value = 1;
    if (node->GetUserPropInt(u"Lumo_Mesh_Geometry", value) && value == 0) continue;
    const KyxString question =
        KyxString("An infinite ocean renders best with static default geometry.\nShould \"") +
        KyxString(node->GetName()).c_str() + "\" use static default geometry for rendering?";
    if (showMessageBox(question.c_str(), MB_YESNO | MB_ICONQUESTION) == IDYES)
      node->SetUserPropInt(u"Lumo_Mesh_Geometry", 0);
  }
}

void RendComponentMaxGUI::invalidatePreview() {
  stateWord |= kStateNewFrameData;
  meshTime = TIME_NegInfinity;
  if (particles) particles->previewTime = TIME_NegInfinity;
  for (const char* name : {"gpu_viewport", "showmesh"})
    if (getInt(name, 0, 0) != 0) {
      // Writing 1 over 1 would not be a change, hence the step through 0. The switch ends up as
      // the user left it, and one that is off is never turned on.
      setInt(name, 0, 0, 0);
      setInt(name, 0, 1, 0);
    }
}

// Resets stamps only: the frame data stays in memory and getCurrentFrame still returns it until it
// is replaced or released. meshTime is not among them, so a change that affects the surface must
// also call invalidateMesh.
void RendComponentMaxGUI::invalidateRenderData() {
  renderDataTime = TIME_NegInfinity;
  loadedFrameTime = TIME_NegInfinity;
  displacementTime = TIME_NegInfinity;
}

// Both casts can fail quietly. Null, an object that is no simulator, and a simulator whose render
// component is of another kind all give null, so callers must test the result.
RendComponentMaxGUI* getRendComponent(ReferenceMaker* object) {
  auto* sim = dynamic_cast<BaseObjMax*>(object);
  return sim ? dynamic_cast<RendComponentMaxGUI*>(sim->rendComponent) : nullptr;
}

RendComponentMaxGUI* getRendComponent(INode* node) {
  Object* obj = node ? node->GetObjectRef() : nullptr;
  return obj ? getRendComponent(obj->FindBaseObject()) : nullptr;
}

namespace {

RendComponentMaxGUI::ValidatorRend renderSourceValidatorObject;
RendComponentMaxGUI::ParamChangeAccessor renderChangeAccessorObject;

}  // namespace

// The references expose the two objects under the host's base types. They are defined in the same
// translation unit as the objects and after them, so they bind to objects that are already
// constructed.
PBValidator& renderSourceValidator = renderSourceValidatorObject;
PBAccessor& renderChangeAccessor = renderChangeAccessorObject;

BOOL RendComponentMaxGUI::ValidatorRend::Validate(PB2Value& v) {
  bool isNode = true;
  INode* node = validatedNode(v, isNode);
  if (!node) return FALSE;
  Object* object = node->GetObjectRef();
  Object* base = object ? object->FindBaseObject() : nullptr;
  if (!base) return FALSE;
  // The interface is asked of the base object, so a simulator with modifiers on it is still
  // accepted. Particle systems do not need the interface and are recognised by class below.
  if (base->GetInterface(KestrixIds::kRenderComponent)) return TRUE;
  return base->ClassID() == KestrixIds::kParticleSysNode3dsMaxClassId ? TRUE : FALSE;
}

// Runs on a write to one of the listed parameters and brings whatever depends on it into line. An
// owner without a render component of this kind is ignored.
void RendComponentMaxGUI::ParamChangeAccessor::Set(PB2Value& v, ReferenceMaker* owner, ParamID id,
                                                   int tabIndex, TimeValue t) {
  (void)v, (void)tabIndex;
  RendComponentMaxGUI* rend = getRendComponent(owner);
  if (!rend) return;
  switch (id) {
    case RendPB::rendinput:
      // The user's own mapping is never replaced.
      if (rend->getString("usrchmap", t, 0).length() == 0) {
        const KyxString mapping = CacheIO::getChannelMapping(rend->getString("rendinput", t, 0).c_str());
        // An input for which no mapping is found leaves the parameter untouched.
        if (mapping.length() > 0) rend->setString("usrchmap", t, mapping.c_str(), 0);
      }
      break;
    case RendPB::inpathraw: {
      const KyxString raw = rend->getString("inpathraw", t, 0);
      rend->setString("rendinput", t, findSequenceFramePath(raw.c_str()).c_str(), 0);
      break;
    }
    case RendPB::animmode:
      updatePlaybackControls(rend->findRollout(PathPanel::kInputMap));
      break;
    case RendPB::ifyz: {
      KestrixFrameData* frame = rend->getCurrentFrame();
      const bool wanted = rend->getInt("ifyz", t, 0) != 0;
      // Comparing the frame's state with the wanted one keeps a repeated write from swapping
      // twice. Mode 1 is used on an unswapped frame and mode 2 on a swapped one: axisSwapped 1
      // with the switch now off calls swapAxes(2). Without a loaded frame nothing is done, as a
      // later preview load receives the switch as axisMode.
      if (frame && (frame->axisSwapped != 0) != wanted) frame->swapAxes(frame->axisSwapped ? 2 : 1);
      break;
    }
    default:
      break;
  }
}

// Works by id ranges, so the order of the RendPB ids is part of the logic. Gradient ids run in
// threes counted from ecolor_tp, and the third of each is the interpolation kind: offset 4 leaves
// remainder 1 and is accepted, offset 5 leaves 2 and gives -1.
int RendComponentMaxGUI::curveRolloutOf(ParamID id) {
  // The ramps: positions and colours of the colour gradients (not their interpolation kinds) and every
  // table of the power curves.
  const bool colourRamp =
      id >= RendPB::ecolor_tp && id <= RendPB::dcolor_fc && (id - RendPB::ecolor_tp) % 3 != 2;
  const bool powerCurve = id >= RendPB::epower_t_p && id <= RendPB::tpower_f_i;
  if (!colourRamp && !powerCurve) return -1;
  // The first test has no upper bound and relies on the filter above to have removed everything
  // past the last curve. It also needs the smoke opacity ids to come after both colour gradients;
  // what matches neither test belongs to fire.
  return id >= RendPB::tpower_t_p                             ? kMapSmokeOpacity
         : id >= RendPB::dcolor_tp && id <= RendPB::dcolor_fc ? kMapSmokeColor
                                                              : kMapFire;
}

// Sorts a change by what it makes stale: the preview alone, the render data, or the mesh too. The
// target is cast to a parameter block before it is compared with the two blocks, so callers must
// pass nothing but parameter blocks. Parameters without a case need no reaction here.
RefResult RendComponentMaxGUI::notifyRefChanged(RefTargetHandle target, RefMessage message) {
  if (message != REFMSG_CHANGE || !target) return REF_SUCCEED;
  const ParamID id = static_cast<IParamBlock2*>(target)->LastNotifyParamID();
  constexpr int kMarkPreview = kPreviewChangeVoxels | kPreviewChangeParticles;
  // The legacy volume visualisation reads the preview data again with the rest of the preview.
  auto regather = [this] { markPreviewChanged(kMarkPreview); };
  if (target == previewPB) {
    switch (id) {
      case PreviewPB::show_prt_face:
      case PreviewPB::prv_prt_color_face:
      case PreviewPB::prv_prt_wspeed_face:
      case PreviewPB::prv_prt_awspeed_face:
      case PreviewPB::prv_prt_colscale_chan_face: {
        const int i = selectedPreviewParticleSystem;
        PreviewPanel::enableParticlePreviewControls(this);
        // The face parameters are an edit buffer for the selected row and are copied back as a
        // group. While the component itself is filling them they hold a mixture of two rows, so
        // copying then would corrupt the selected one. With no selection there is no row to write
        // to.
        if (fillingParticleFaces || i < 0) break;
        setInt("show_prt", 0, getInt("show_prt_face", 0, 0), i);
        setPoint3("prv_prt_color", 0, getPoint3("prv_prt_color_face", 0, 0), i);
        setInt("prv_prt_awspeed", 0, getInt("prv_prt_awspeed_face", 0, 0), i);
        setFloat("prv_prt_wspeed", 0, getFloat("prv_prt_wspeed_face", 0, 0), i);
        setInt("prv_prt_colscale_chan", 0, getInt("prv_prt_colscale_chan_face", 0, 0), i);
        break;
      }
      case PreviewPB::gpu_lighting:
        PreviewPanel::enableGpuLightingControls(this);
        regather();
        break;
      case PreviewPB::gpu_lightnodes:
        regather();
        break;
      case PreviewPB::prv_autorange:
        PreviewPanel::enablePreviewThresholds(this);
        break;
      case PreviewPB::gpu_img_rend_sz:
        classicGPUPreviewWindow().layout();
        break;
      case PreviewPB::gpu_gamma:
      case PreviewPB::prv_dwnsmp:
        markPreviewChanged(kMarkPreview);
        break;
      case PreviewPB::showmesh:
      case PreviewPB::exportas:
        invalidateRenderData();
        break;
      case PreviewPB::gpu_viewport:
        markPreviewChanged(kPreviewChangeParticles);
        break;
      case PreviewPB::prv_force_list:
        markPreviewChanged(kPreviewChangeForces);
        break;
      case PreviewPB::prv_read_cache:
        // Switching the source makes everything built from the old one invalid, so the frame and
        // the volume visualisation are dropped outright instead of just being marked stale.
        releaseCurrentFrame();
        markPreviewChanged(kMarkPreview);
        delete currentVolumeVis;
        // Cleared at once so that later code finds no visualisation rather than a dangling
        // pointer.
        currentVolumeVis = nullptr;
        invalidateRenderData();
        break;
      default:
        break;
    }
    return REF_SUCCEED;
  }
  if (target != rendPB) return REF_SUCCEED;
  // Comes before the curve branch, which returns early, so that the floating dialog follows curve
  // edits as well.
  updateRendDlgRollouts(id);
  const int rollout = curveRolloutOf(id);
  if (rollout >= 0) {
    // A curve alters how values are shown, not the values themselves, so the preview gathers again
    // while the loaded frame, the render data stamps and the mesh stay current.
    regather();
    if (IParamMap2* map = findRollout(MapID(rollout))) map->Invalidate();
    return REF_SUCCEED;
  }
  switch (id) {
    // These settings take the same route as the curves: the preview is marked for gathering, and
    // no time-stamp is reset.
    case RendPB::simple_color:
    case RendPB::basedensityscale:
    case RendPB::alphaunitscale:
    case RendPB::smoketransp:
    case RendPB::emult:
    case RendPB::transfext:
    case RendPB::etmult:
    case RendPB::fire_opacity_mode:
    case RendPB::blackbody:
    case RendPB::rendstep:
    case RendPB::earg:
    case RendPB::darg:
    case RendPB::targ:
      if (id == RendPB::rendstep || id == RendPB::earg || id == RendPB::darg || id == RendPB::targ)
        markPreviewChanged(kMarkPreview);
      else
        regather();
      break;
    // The accessor may already have swapped the loaded frame in place. Resetting the stamps here
    // makes the next preparation pick up the new orientation.
    case RendPB::ifyz:
      invalidateRenderData();
      markPreviewChanged(kMarkPreview);
      break;
    // These settings can change the surface itself, so the mesh stamp is reset along with the
    // render data. invalidateMesh does nothing while the component has no mesh.
    case RendPB::frmblend:
    case RendPB::loopjnt:
    case RendPB::loadnearest:
    case RendPB::sarg:
    case RendPB::surflevel:
    case RendPB::solidbelow:
    case RendPB::displacement:
    case RendPB::stex:
    case RendPB::empszx:
    case RendPB::empszy:
    case RendPB::empszz:
    case RendPB::usegizmo:
    case RendPB::gizmo:
    case RendPB::invgizmo:
    case RendPB::smoothmesh:
    case RendPB::oceanlevel:
    case RendPB::fadeobj:
    case RendPB::pureocean:
    case RendPB::meshsubdiv:
    case RendPB::oceantransitionzone:
    case RendPB::cachestretchzone:
    case RendPB::useprt:
    case RendPB::prtsz:
      invalidateMesh();
      invalidateRenderData();
      break;
    // These need fresh render data, and the displacement stamp is reset with it, but they do not
    // request a new mesh build through meshTime.
    case RendPB::play_speed:
    case RendPB::displ0:
    case RendPB::displ1:
    case RendPB::displ2:
    case RendPB::displmul:
    case RendPB::usefadeobj:
    case RendPB::displgeomfade:
    case RendPB::displ2d:
    case RendPB::fadebylevel:
    case RendPB::displvelfade:
    case RendPB::displfade:
    case RendPB::fadebyvel:
      invalidateRenderData();
      break;
    case RendPB::rendMode:
      invalidateRenderData();
      // Mode 5 can bring up one question per instance node, so setting this parameter may wait for
      // the user.
      if (getInt("rendMode", 0, 0) == 5) askForStaticOceanGeometry();
      loadedFrameTime = kNoTime;
      if (IParamMap2* map = findRollout(kMapRendering)) map->Invalidate();
      break;
    case RendPB::animmode:
      if (IParamMap2* map = findRollout(kMapInput)) map->Invalidate();
      break;
    case RendPB::sm_ch:
    case RendPB::smoothprm_face:
    case RendPB::smoothenable_face: {
      // The stamps are reset only when the frame holder reports a real difference, so an edit that
      // leaves the effective smoothing as it was costs no new preparation. The rollout is redrawn
      // either way.
      if (updateFrameSmoothing(static_cast<uint32_t>(getInt("frmblend", 0, 0)))) {
        invalidateRenderData();
        markPreviewChanged(kMarkPreview);
      }
      if (IParamMap2* map = findRollout(kMapInput)) map->Invalidate();
      break;
    }
    default:
      break;
  }
  return REF_SUCCEED;
}

// Slots of the rollout array may be empty, hence the null test. A block that does not know
// "dbgvoxidx" gives a negative id and is passed over, so only rollouts with the debugging controls
// are updated.
void RendComponentMaxGUI::updateDebugText(TimeValue t) {
  for (IParamMap2* map : rollouts)
    if (map && getParamIdByName(map->GetParamBlock(), "dbgvoxidx") >= 0) updateDebugInfoText(t, map, owner);
}
