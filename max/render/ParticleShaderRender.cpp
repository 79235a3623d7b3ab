// The particle shader object at render time: it follows the host's render cycle, makes its renderer shader
// through the bridge, writes the frame's settings into it and gathers, multiplies, splats and indexes the
// particles of every system it lists. Only one object prepares at a time (the process-wide particle shader
// lock); the render threads only read what the preparation left.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>

#include "gui/win32/MessageBox.h"
#include "kyxutils/Log.h"
#include "max/render/Atmos.h"
#include "max/render/ParticleShaderMaxGUI.h"
#include "max/render/RendGlobalMax.h"
#include "max/render/RenderDescriptors.h"
#include "max/render/RendererBridge.h"
#include "max/runcontrol/scene/MeshTreeMaxNode.h"
#include "max/runcontrol/scene/ParticleDataReader3dsMaxBase.h"
#include "max/runcontrol/ui/RendererServices.h"
#include "max/simulator/IParticleShader3dsMax.h"
#include "max/simulator/KestrixRendDataInterface.h"
#include "max/simulator/ObjectRoutines.h"
#include "max/simulator/ProcessLocks.h"
#include "max/simulator/SimNodeFunctions.h"
#include "platform/host/INode.h"
#include "platform/host/IParamBlock2.h"
#include "platform/host/Interface.h"
#include "platform/host/Renderer.h"
#include "platform/host/Texmap.h"
#include "platform/host/WideFormat.h"
#include "shading/ParticleShader.h"
#include "shading/Transform12.h"
#include "sim/core/frame/FrameDataArray.h"
#include "sim/core/frame/KestrixFrameData.h"

using KYXUtils::logMessage;

namespace {

// Scoped hold on the process-wide particle shader lock: the constructor enters it and the
// destructor leaves it, so an early return from the preparation or the build gives it back as
// well.
class ParticleShaderPrepareLock {
 public:
  ParticleShaderPrepareLock() { particleShaderLock().enter(); }
  ~ParticleShaderPrepareLock() { particleShaderLock().leave(); }
  // A copy would leave the lock a second time when it is destroyed, so copying is ruled out.
  ParticleShaderPrepareLock(const ParticleShaderPrepareLock&) = delete;
  ParticleShaderPrepareLock& operator=(const ParticleShaderPrepareLock&) = delete;
};

// Without a core interface or a current renderer the answer is false, so callers need no checks of
// their own.
bool currentRendererIs(const Class_ID& id) {
  Interface* ip = GetCOREInterface();
  Renderer* renderer = ip ? ip->GetCurrentRenderer() : nullptr;
  return renderer && renderer->ClassID() == id;
}

// The name as UTF-8; a null node or one without a name gives an empty string, so log and message
// texts can be put together without a check.
std::string psNodeName(INode* node) {
  return node && node->GetName() ? HostText::toUtf8(node->GetName()) : std::string();
}

// Lays the matrix out row after row, three floats each: the axes take rows[0] to rows[8] and the
// translation, row 3, takes rows[9] to rows[11].
void psMatrixRows(const Matrix3& m, float rows[12]) {
  for (int r = 0; r < 4; ++r) {
    const Point3 p = m.GetRow(r);
    rows[3 * r] = p.x;
    rows[3 * r + 1] = p.y;
    rows[3 * r + 2] = p.z;
  }
}

// Texture slots of the particle shader record.
constexpr int kReflectionSlot = 0;
// The slots index the record's textures; prepareRenderData empties them all before it fills these
// three, so a map that is switched off does not linger from the frame before.
constexpr int kEnvironmentSlot = 1;
constexpr int kColourSlot = 2;

// The shading core's job stages.
constexpr int kStageDirect = ParticleShaderCommon::kGatherDirect;
// Taken for fog and for a count multiplier above 1: the later steps then work on the intermediate
// mul arrays instead of the finished particles.
constexpr int kStageForMultiply = ParticleShaderCommon::kGatherForMultiply;
// The second pass after multiplyCount, which turns the multiplied entries into particles for the
// modes other than fog.
constexpr int kStageMultiplied = ParticleShaderCommon::kGatherMultiplied;

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// The render cycle

void ParticleShaderMaxGUI::onRenderBegin(bool full) {
  if (RendGlobalMax* globals = getRendGlobals()) globals->beginRenderState();
  rendering = true;
  fullRender = full;
  // fillSizeByAge gives its memory advice once and then sets this; clearing it here lets the next
  // render give it again.
  sizeByAgeAdviceGiven = false;
  // A render that is not full makes no renderer shader, and onRenderFrame and buildPerFrameData
  // return at once while fullRender is false.
  if (!full) return;
  getOrCreateAtmos();
  INode* node = getFirstNodeOf(this);
  if (!node) return;
  // A render that broke off before its end left its shader behind.
  if (rendererShader) deleteParticleShaderLumoMax(rendererShader);
  // Overwrites the pointer just deleted. The result may be null, which is why the later steps of
  // the cycle test rendererShader first.
  rendererShader = createParticleShaderLumoMax(node, this, this);
  // Whichever renderer made the shader, its gathering jobs hand over to this object.
  if (rendererShader) rendererShader->getRecord()->jobRoutine = &gatherJob;
}

// Handles a frame in two steps: prepareRenderData writes the settings, then the build runs by way
// of the atmospheric effect. The order matters, since the gathering jobs read the sample time, the
// liquid shader and the mesher settings that the first step stores.
void ParticleShaderMaxGUI::onRenderFrame(double time, bool motionBlurGiven, int motionBlurOn, int start,
                                         int end) {
  if (!fullRender || !rendererShader || currentRendererIs(kMakerRenderer2ClassId)) return;
  const TimeValue t = static_cast<TimeValue>(time);
  ParticleShaderRecord* record = rendererShader->getRecord();
  // Kept in the record because buildPerFrameData takes no blur arguments: it hands these values to
  // motionBlurInterval when they were given and null when they were not.
  record->motionBlurGiven = motionBlurGiven;
  record->motionBlur = PreparedMotionBlur{motionBlurOn ? 1 : 0, start, end};
  VolumeShader* shader = rendererShader->getShader();
  // A shader still holding its grid box from a frame that was not cleaned up prepares nothing.
  const bool blocked = shader && (shader->flags & VolumeShader::kGridBoxSet);
  // The object may sit under several nodes, so the search stops at the first one that is
  // renderable and not hidden. If there is none, the frame is neither prepared nor built.
  bool shown = false;
  if (!blocked && !(renderStateFlags & kMaterialEditorRender) && rendering) {
    for (INode* node : GetCOREInterface()->sceneNodes()) {
      Object* ref = node->GetObjectRef();
      // The base object is compared, not the node's direct reference, so a node with modifiers on
      // top of this object still matches.
      if (!ref || ref->FindBaseObject() != this) continue;
      if (node->Renderable() && !node->IsHidden(0, TRUE)) {
        shown = true;
        break;
      }
    }
  }
  if (!shown) return;
  prepareRenderData(t);
  // An abort during the preparation skips the build. The effect receives a plain function pointer,
  // and buildPerFrameDataOf finds its way back to this class from the Object.
  if (!rendererProgressAborted()) atmosParticleBuildPerFrameData(this, t, &buildPerFrameDataOf);
}

// Gives up what the frame made. The renderer shader itself stays until onRenderEnd, so the next
// frame uses it again.
void ParticleShaderMaxGUI::onRenderFrameEnd() {
  if (!rendererShader) return;
  ParticleShaderCommon* common = rendererShader->getCommon();
  if (common && common->liquidShader) {
    deleteVolumeShaderLumoMax2(common->liquidShader);
    // prepareRenderData assigns this pointer only when a liquid is switched on and has render
    // data, so it is cleared here rather than left pointing at the deleted shader.
    common->liquidShader = nullptr;
  }
  // Goes through SetReference, which also takes the mesh trees out of the volume shader and the
  // common data, so neither keeps a tree that is no longer referenced.
  ReplaceReference(1, nullptr);
  ReplaceReference(2, nullptr);
  rendererShader->releaseCommonData();
}

void ParticleShaderMaxGUI::onRenderEnd() {
  if (rendererShader) {
    // The references must go before the shader is deleted: they live in its record, and without a
    // renderer shader SetReference returns without doing anything.
    ReplaceReference(1, nullptr);
    ReplaceReference(2, nullptr);
    deleteParticleShaderLumoMax(rendererShader);
  }
  // A null pointer makes GetReference report no mesh trees and stops the frame callbacks until the
  // next onRenderBegin.
  rendererShader = nullptr;
  rendering = false;
}

// Builds a table with one float per tick, both ends of the animation range included: a range from
// 0 to 16000 gives 16001 entries. Without a renderer shader or a block it returns false and leaves
// the table alone.
bool ParticleShaderMaxGUI::fillSizeByAge() {
  ParticleShaderCommon* common = rendererShader ? rendererShader->getCommon() : nullptr;
  if (!common || !pblock2) return false;
  const Interval range = GetCOREInterface()->GetAnimRange();
  // Counted in 64 bits, because the difference of two 32-bit times plus one may not fit in 32
  // bits; the test below then keeps the count within what setSize takes.
  const int64_t n = int64_t(range.End()) - int64_t(range.Start()) + 1;
  // The old table is freed first, so that the old and the new one need not fit in memory together.
  common->sizeByAge.freeMem();
  if (n < 1 || n > int64_t(INT32_MAX) || !common->sizeByAge.setSize(int(n))) {
    common->sizeByAge.freeMem();
    // Rendered without the table rather than with a part of it; the advice is given once per render.
    if (!sizeByAgeAdviceGiven) {
      sizeByAgeAdviceGiven = true;
      logMessage(2, "ParticleShaderMaxGUI: no memory for the size-by-age table of %lld entries\n",
                 static_cast<long long>(n));
      showMessageBox("Not enough memory for the size animation by age of the Kestrix particles: the particles "
                     "render without it. Shorten the animation range and try again.",
                     MB_OK | MB_ICONWARNING);
    }
    return false;
  }
  // The index itself is the time at which the parameter is read; the range's start is not added. A
  // range from 800 to 1600 gives 801 entries, read at ticks 0 to 800.
  for (int i = 0; i < common->sizeByAge.count; ++i)
    common->sizeByAge[i] = std::max(0.0f, pblock2->GetFloat(pb_ps_szmul, TimeValue(i)));
  return true;
}

// ---------------------------------------------------------------------------------------------------------
// References 1 and 2

RefTargetHandle ParticleShaderMaxGUI::GetReference(int i) {
  if (i == 0) return pblock2;
  // References 1 and 2 exist only as long as the renderer shader's record does; at other times the
  // host is told that they are empty.
  if ((i != 1 && i != 2) || !rendererShader) return nullptr;
  ParticleShaderRecord* record = rendererShader->getRecord();
  return i == 1 ? record->cutter : record->glass;
}

// Stores references 1 and 2 twice: the target as given in the record, where GetReference finds it,
// and as a mesh tree where the shading code looks for it. Reference 0, the block, is left to the
// base class.
void ParticleShaderMaxGUI::SetReference(int i, RefTargetHandle target) {
  if (i == 0) {
    Versionable<CBaseComponent>::SetReference(i, target);
    return;
  }
  if ((i != 1 && i != 2) || !rendererShader) return;
  ParticleShaderRecord* record = rendererShader->getRecord();
  // Only a mesh tree cuts or refracts.
  auto* tree = target && target->ClassID() == MeshTreeMaxNode::kClassId ? static_cast<MeshTreeMaxNode*>(target)
                                                                         : nullptr;
  if (i == 1) {
    // The record keeps a target of any class so that GetReference returns what was set; the shader
    // gets null for anything but a mesh tree, and then nothing is cut.
    record->cutter = target;
    if (VolumeShader* shader = rendererShader->getShader()) shader->cutGeometry = tree;
  } else {
    record->glass = target;
    if (ParticleShaderCommon* common = rendererShader->getCommon()) common->glassMesh = tree;
  }
}

// ---------------------------------------------------------------------------------------------------------
// The frame's settings

void ParticleShaderMaxGUI::prepareRenderData(TimeValue t) {
  // Checked before the lock is taken, so an object with nothing to prepare does not wait for
  // another one.
  if (!rendererShader || !pblock2) return;
  ParticleShaderPrepareLock lock;
  IParamBlock2* pb = pblock2;
  // Comes before everything else, since the code below writes over the reset settings and would
  // lose its values if the reset came later.
  rendererShader->resetSettings();
  ParticleShaderRecord* record = rendererShader->getRecord();
  VolumeShader* shader = rendererShader->getShader();
  ParticleShaderCommon* common = rendererShader->getCommon();
  INode* node = record->node;
  logMessage(0, "#prepareRenderData of %llx %s\n",
             static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(this)), psNodeName(node).c_str());
  if (RendGlobalMax* globals = getRendGlobals())
    globals->renderParamLog.logParamBlocks(this, 0, t, psNodeName(node).c_str(), node ? node->GetHandle() : 0,
                                           nullptr);
  // The cutter's and the glass's mesh trees, each found among its node's dependents by key 0 or made.
  if (node) {
    // Pairs each on/off switch with its node parameter and the reference number its tree goes to,
    // so that the cutter and the glass take the same path.
    const struct {
      ParamID use;
      ParamID node;
      int reference;
    } trees[] = {{pb_ps_usegizmo, pb_ps_gizmo, 1}, {pb_ps_useglass, pb_ps_glass, 2}};
    for (const auto& entry : trees) {
      INode* meshNode = pb->GetInt(entry.use, t) ? pb->GetINode(entry.node, t) : nullptr;
      // ReplaceReference ends in SetReference, which passes the tree on to the shader. A
      // switched-off or empty pick changes nothing here; onRenderFrameEnd has already emptied the
      // references of the frame before.
      if (meshNode) ReplaceReference(entry.reference, findMeshTree(meshNode, true, 0));
    }
  }
  for (Texmap*& slot : record->textures) slot = nullptr;
  // gatherJob has no time argument and reads its parameters at this time, so it has to be stored
  // before a build starts, even when the source list is empty.
  record->sampleTime = t;
  if (pb->Count(pb_ps_part_systems) == 0) return;

  // Read at time 0, as in buildPerFrameData and gatherJob, so that all three work with the same
  // mode whatever the frame.
  const int mode = pb->GetInt(pb_ps_mode, 0);
  common->bounces = pb->GetInt(pb_ps_bounces, t);
  common->minw = pb->GetFloat(pb_ps_minw, t);
  common->ri = pb->GetFloat(pb_ps_ri, t);
  common->renderMode = mode;
  common->hlwidth = pb->GetFloat(pb_ps_hlwidth, t);
  common->hlmult = pb->GetFloat(pb_ps_hlmult, t);

  // Starts from the bits the shader already holds, so each switch below must be able to clear its
  // bit as well as set it.
  uint32_t flags = shader->flags | VolumeShader::kProbabilisticBounces | VolumeShader::kIdentityTransforms;
  const bool geometryMode = pb->GetInt(pb_ps_geommode, t) != 0;
  // Geometry mode counts only under the maker's renderer; under any other the shader stays plain
  // volumetric whatever the parameter says. buildPerFrameData tests the same bit before its foam
  // warning.
  if (isMakersRendererCurrent() && geometryMode)
    flags &= ~VolumeShader::kPlainVolumetric;
  else
    flags |= VolumeShader::kPlainVolumetric;
  auto setBit = [&flags](uint32_t bit, bool on) { flags = on ? (flags | bit) : (flags & ~bit); };
  setBit(VolumeShader::kInvertedCut, pb->GetInt(pb_ps_invgizmo, t) != 0);
  setBit(VolumeShader::kNoLiquidShadowsOnParticles, pb->GetInt(pb_ps_nolqshadows, t) != 0);
  setBit(VolumeShader::kLightCache, pb->GetInt(pb_ps_lightcache, t) != 0);
  // Cleared for now; it is set again further down once the liquid shader is known to be plain
  // volumetric.
  setBit(VolumeShader::kStepColorHook, false);
  shader->flags = flags;

  VolumeShaderSettings& settings = shader->settings;
  settings.subtractReduction = pb->GetFloat(pb_ps_subred, t);
  const Point3 colour = pb->GetPoint3(pb_ps_color, t);
  settings.simpleColor[0] = colour.x;
  settings.simpleColor[1] = colour.y;
  settings.simpleColor[2] = colour.z;
  settings.scatterMode = pb->GetInt(pb_ps_scattering, t);
  settings.diffuseMultiplier = pb->GetFloat(pb_ps_difmul, t);
  // No parameter of the block feeds these three values, so they are set to constants for each
  // frame.
  settings.emissionMultiplier = 1.0f;
  settings.fireOpacityMultiplier = 1.0f;
  settings.bias = 0.0f;

  const int subgroup = pb->GetInt(pb_ps_subgroup, t);
  // A map counts only when its switch is on and a map is picked; otherwise the pointer is null,
  // and both the feature bit and the texture slot stay empty.
  Texmap* colourMap = pb->GetInt(pb_ps_usecolormap, t) ? pb->GetTexmap(pb_ps_colormap, t) : nullptr;
  Texmap* envMap = pb->GetInt(pb_ps_useenvmap, t) ? pb->GetTexmap(pb_ps_envmap, t) : nullptr;
  Texmap* reflMap = pb->GetInt(pb_ps_usereflmap, t) ? pb->GetTexmap(pb_ps_reflmap, t) : nullptr;
  uint32_t features = 0;
  if (colourMap) features |= ParticleShaderCommon::kColorMap;
  if (envMap) features |= ParticleShaderCommon::kEnvironmentMap;
  if (reflMap) features |= ParticleShaderCommon::kReflectionMap;
  // The values 1 to 4 of the subgroup choose one filter each, and any other value adds none.
  // Splashes add the outside-liquid filter on their own: splashes with subgroup 3 get both the
  // size limit bit and the outside bit.
  if (subgroup == 3) features |= ParticleShaderCommon::kNotLargerThanLimitOnly;
  if (subgroup == 4) features |= ParticleShaderCommon::kLargerThanLimitOnly;
  if (subgroup == 1) features |= ParticleShaderCommon::kInsideLiquidOnly;
  if (subgroup == 2 || mode == ParticleShaderCommon::kSplashes)
    features |= ParticleShaderCommon::kOutsideLiquidOnly;
  // Assigned as a whole, which drops the motion blur bit that buildPerFrameData may have added in
  // the last frame; the build decides on it anew.
  common->shaderFlags = features;
  common->sphereTree.bubbles = mode == ParticleShaderCommon::kBubbles;

  if (pb->GetInt(pb_ps_useliquid, t)) {
    logMessage(0, "set liquid\n");
    INode* liquidNode = pb->GetINode(pb_ps_liquid, t);
    if (KestrixRendDataInterface* component = liquidNode ? rendDataOf(liquidNode) : nullptr) {
      KestrixFrameData* frame = nullptr;
      VolumeShader* liquid = prepareLiquid(liquidNode, component, t, frame);
      // The new frame is already held at this point, so releasing the old reference does no harm
      // when both are the same frame. The new one may be null, as prepareLiquid holds a frame only
      // in one case.
      if (common->liquidFrame) releaseFrameDataRef(common->liquidFrame);
      common->liquidFrame = frame;
      common->liquidShader = liquid;
    }
  }
  if (common->liquidShader && (common->liquidShader->flags & VolumeShader::kPlainVolumetric))
    shader->flags |= VolumeShader::kStepColorHook;

  record->textures[kReflectionSlot] = reflMap;
  record->textures[kEnvironmentSlot] = envMap;
  record->textures[kColourSlot] = colourMap;
  // The three maps are updated to the frame's time before the render samples them. The validity
  // interval is thrown away, because this is repeated for every prepared frame.
  for (Texmap* map : {reflMap, envMap, colourMap}) {
    if (!map) continue;
    Interval valid = FOREVER;
    map->Update(t, valid);
  }
  rendererShader->nodePrepared(node);
}

// Makes a volume shader for the liquid's node, lets the simulator component fill it and reads the
// mesher settings into the member that gatherJob passes on. The caller owns the returned shader
// until onRenderFrameEnd deletes it, and must release the frame in frameOut.
VolumeShader* ParticleShaderMaxGUI::prepareLiquid(INode* liquidNode, KestrixRendDataInterface* component,
                                                  TimeValue t, KestrixFrameData*& frameOut) {
  // Set first, so that the early return and the case without a held frame both leave the caller
  // with null.
  frameOut = nullptr;
  Object* ref = liquidNode->GetObjectRef();
  IVolumeShader3dsMax* liquid = createVolumeShader3dsMax(liquidNode, ref ? ref->FindBaseObject() : nullptr);
  if (!liquid) return nullptr;
  component->prepareShaderData(liquid, t, true, false, kPrepareParticleShader);
  VolumeShader* volume = liquid->getVolumeShader();
  KestrixFrameData* frame = component->getCurrentFrame();
  if (frame && component->getParams()->getInt("sarg", t, 0) == 1) {
    // The reference keeps the frame alive after this method returns: buildPerFrameData later reads
    // its grid transform and grid box.
    frameOut = addFrameDataRef(frame, false);
    logMessage(0, "liquid frame = %llX\n", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(frame)));
    frame->getGridChannel(1);
    if (volume) volume->settings.surfaceLevel = component->getParams()->getFloat("surflevel", t, 0);
  }
  component->readMesherSettings(liquidNode, t, true, true, frame, mesherParams);
  mesherParams.setCamera(component->createMesherCamera(t, true, mesherParams));
  if (mesherParams.displacement != 0) {
    mesherParams.displacementMap = component->getParams()->getTexmap("displ2", t, 0);
    mesherParams.oceanFlickerSuppression = component->getParams()->getFloat("oceanflickersuppr", t, 0);
    if (mesherParams.displacementMap) {
      Interval valid = FOREVER;
      mesherParams.displacementMap->Update(t, valid);
    } else {
      // Displacement without a map is switched off here. gatherJob tests this value, so the
      // particles are then not displaced either.
      mesherParams.displacement = 0;
    }
  }
  const int rendMode = component->getParams()->getInt("rendMode", t, 0);
  // Runs only for render modes 4, 5 and 6, and only if displacement survived the map check above.
  if (mesherParams.displacement != 0 && rendMode >= 4 && rendMode <= 6) {
    mesherParams.detectMonochromeDisplacement(frameOut, 2, true);
    // The particles are displaced through the component's fade record: its fade objects must be this
    // frame's, not those of the component's last mesh build.
    component->updateFadeObjects(t);
  }
  return volume;
}

// ---------------------------------------------------------------------------------------------------------
// The per-frame build

bool ParticleShaderMaxGUI::buildPerFrameDataOf(Object* object, TimeValue t) {
  // The bridge knows only an Object; a null pointer or an object of another class gives false
  // instead of a bad call.
  auto* self = dynamic_cast<ParticleShaderMaxGUI*>(object);
  return self && self->buildPerFrameData(t);
}

namespace {

// Ends the build after an abort or a failure: the render error once (with the text when given) and the
// renderer shader's frame clean-up.
bool abandonBuild(IParticleShader3dsMax* shader, const char* text) {
  // A null text is passed after an abort: no error is reported on the shader, but
  // reportRenderError is still called, with null.
  if (text && *text) shader->reportError(text);
  reportRenderError(text && *text ? text : nullptr);
  shader->releaseCommonData();
  // Returned as a value so that the build can leave with a single return statement.
  return false;
}

// The jobs of one pass over n items: on one thread or all.
void runParticleJobs(ParticleShaderCommon& common, int64_t n, int stage, bool oneThread,
                     LmUtils::ProgressCallback* progress) {
  // A flag raised by an earlier pass would otherwise look like a failure of this one; the caller
  // reads it after the run to learn whether memory ran out.
  common.stopFlag.store(0);
  common.createJobs(nullptr, oneThread ? 1 : -1, nullptr, nullptr);
  // The range is split among the jobs, so they have to exist first.
  common.distributeRange(n);
  common.run(stage, progress);
}

}  // namespace

// Works in a fixed order: the shutter, the cutter and glass transforms, one gathering pass per
// source system, the optional multiplication, and finally the fog grid or the particle tree. An
// abort or a lack of memory leaves through abandonBuild, and the report is zeroed first so that an
// early return shows nothing built.
bool ParticleShaderMaxGUI::buildPerFrameData(TimeValue t) {
  lastBuild = BuildReport();
  if (!fullRender || !rendererShader || !pblock2) return false;
  ParticleShaderRecord* record = rendererShader->getRecord();
  if (!record->node) return false;
  // prepareRenderData has released its own hold by the time onRenderFrame starts the build, so on
  // that path the lock is not nested.
  ParticleShaderPrepareLock lock;
  IParamBlock2* pb = pblock2;
  INode* node = record->node;
  const std::string nodeName = psNodeName(node);
  VolumeShader* shader = rendererShader->getShader();
  ParticleShaderCommon* common = rendererShader->getCommon();
  // The tree builder needs this side of the shader, so a shader of another kind is turned away
  // before any work is done.
  auto* basic = dynamic_cast<ParticleShaderBasic*>(shader);
  if (!shader || !common || !basic) return false;
  const int mode = pb->GetInt(pb_ps_mode, 0);

  bool showProgress = true, showWarnings = true;
  rendererShader->progressAndWarnings(&showProgress, &showWarnings);
  rendererShader->frameStart();
  const float ticksPerFrame = float(GetTicksPerFrame());
  // Preset to the frame itself: if the renderer leaves them alone, the shutter has no length and
  // its centre is at 0.
  TimeValue open = t, close = t;
  bool intervalFlag = false;
  const bool rendererBlur = rendererShader->motionBlurInterval(
      t, node, record->motionBlurGiven ? &record->motionBlur : nullptr, &open, &close, &intervalFlag);

  // Motion blur: the renderer's, unless the object forces it on or off.
  VolumeShaderSettings& settings = shader->settings;
  const int moblur = pb->GetInt(pb_ps_moblur, t);
  // Value 0 follows the renderer, 1 forces blur on and any other value forces it off.
  settings.motionBlurOn = moblur == 0 ? rendererBlur : moblur == 1;
  constexpr uint32_t kOwnMotionBlur = 0x10;
  if (moblur != 0) {
    // With the setting forced, the shader does its own blur under any renderer but the maker's,
    // and under the maker's only when blur is forced on while the renderer has none. With 0 the
    // bit keeps the cleared state from prepareRenderData.
    const bool own = !isMakersRendererCurrent() || (moblur == 1 && !rendererBlur);
    common->shaderFlags = own ? (common->shaderFlags | kOwnMotionBlur) : (common->shaderFlags & ~kOwnMotionBlur);
  }
  if (!rendererBlur && settings.motionBlurOn && open == close) {
    // Forced on while the renderer blurs nothing: one frame's shutter around the frame.
    open = t - TimeValue(ticksPerFrame / 2.0f);
    close = t + TimeValue(ticksPerFrame / 2.0f);
  }
  // Both values are in frames, the centre relative to t. With 160 ticks per frame, t = 1600, open
  // = 1600 and close = 1680, the centre is 0.25 and the duration 0.5.
  settings.motionBlurCenter = ((float(open) + float(close)) / 2.0f - float(t)) / ticksPerFrame;
  settings.motionBlurDuration = float(close - open) / ticksPerFrame;
  settings.motionBlurMultiplier = pb->GetFloat(pb_ps_velmult, t);
  // The gatherer is passed to each reader's prepare below, so it needs the shutter before the loop
  // over the systems.
  gatherer.motionBlurOn = settings.motionBlurOn;
  gatherer.shutterCentreOffset = settings.motionBlurCenter;
  gatherer.shutterDuration = settings.motionBlurDuration;

  // The cutter stands for the gizmo node at the shutter's close and open; the glass keeps the inverses of its
  // node's transforms at open and close.
  const TimeValue shutterClose = t + TimeValue(std::lround((settings.motionBlurCenter + settings.motionBlurDuration / 2.0f) * ticksPerFrame));
  // Turns the frame-based shutter back into ticks: a centre of 0.25 and a duration of 0.5 at 160
  // ticks per frame give offsets 0 and 80. Rounding keeps small float errors from moving the time
  // by a tick.
  const TimeValue shutterOpen = t + TimeValue(std::lround((settings.motionBlurCenter - settings.motionBlurDuration / 2.0f) * ticksPerFrame));
  // The cast also gives null for an empty reference or one that is not a mesh tree, and the step
  // is then skipped.
  if (auto* cutter = dynamic_cast<MeshTreeMaxNode*>(record->cutter)) {
    logMessage(0, "Setting Particle Shader Cutter\n");
    cutter->Update(t);
    INode* gizmo = cutter->getNode();
    float closeRows[12], openRows[12];
    psMatrixRows(gizmo ? gizmo->GetObjectTM(shutterClose) : Matrix3(), closeRows);
    psMatrixRows(gizmo ? gizmo->GetObjectTM(shutterOpen) : Matrix3(), openRows);
    shader->setCutTransforms(closeRows, openRows);
  }
  if (auto* glass = dynamic_cast<MeshTreeMaxNode*>(record->glass)) {
    logMessage(0, "Setting Particle Shader Glass\n");
    glass->Update(t);
    INode* glassNode = glass->getNode();
    // Index 0 belongs to the shutter's open and index 1 to its close, the reverse of the argument
    // order of setCutTransforms above.
    psMatrixRows(glassNode ? Inverse(glassNode->GetObjectTM(shutterOpen)) : Matrix3(), common->glassInvTm[0]);
    psMatrixRows(glassNode ? Inverse(glassNode->GetObjectTM(shutterClose)) : Matrix3(), common->glassInvTm[1]);
  }

  // A fresh frame of particles.
  common->clearParticleData();
  common->stopFlag.store(0);
  // What every gathering job reads, stored before the jobs start.
  common->cntmulIncMeth = pb->GetInt(pb_ps_cntmul_inc_meth, t) != 0;
  common->cntmulIncNbrs = pb->GetInt(pb_ps_cntmul_inc_nbrs, t);
  common->setPtAlpha(pb->GetFloat(pb_ps_ptAlpha, t));
  common->setPtSize(pb->GetFloat(pb_ps_ptSize, t));
  common->setPtShadStren(pb->GetFloat(pb_ps_ptShadStren, t));
  common->setPtSizeExtra(pb->GetFloat(pb_ps_ptSizeExtra, t));
  const float cntmul = pb->GetFloat(pb_ps_cntmul, t);
  const bool multiply = cntmul > 1.0f;
  // Fog takes the intermediate route even with a multiplier of 1, because the fog grid is built
  // from the mul arrays and not from the finished particles.
  const int gatherStage = mode == ParticleShaderCommon::kFog || multiply ? kStageForMultiply : kStageDirect;

  int total = 0;
  bool foam = false;
  const int entries = pb->Count(pb_ps_part_systems);
  for (int e = 0; e < entries; ++e) {
    INode* system = pb->GetINode(pb_ps_part_systems, t, e);
    // The jobs reach the reader through this member, so there is one at a time. Deleting it here
    // also disposes of one left by a build that was abandoned inside the loop.
    delete reader;
    reader = nullptr;
    // A deleted system leaves an empty entry: nothing to read.
    if (!system) continue;
    reader = createParticleReader(system);
    if (!reader) continue;
    const std::string systemName = psNodeName(system);
    // Goes by the node's name and its exact case: "Foam01" counts and "foam01" does not. One match
    // marks the whole build as foam, which decides the warnings after the loop.
    if (systemName.find("Foam") != std::string::npos) foam = true;
    bool oneThread = false;
    // Also fills the index list and says whether the source must be read on a single thread; both
    // steer the job pass below.
    const int count = reader->prepare(gatherer, t, false, oneThread, indexList);
    if (count <= 0) {
      logMessage(0, "Skipping empty particle system %s\n", systemName.c_str());
      reader->release();
      continue;
    }
    // Counts the particles the reader announced, before the index list or the count multiplier
    // changes their number.
    total += count;
    reader->readChannelFlags();
    if (showWarnings) {
      if (settings.motionBlurOn && !reader->hasVelocities())
        showMessageBoxMutable(
            (nodeName + ": the particle system " + systemName +
             " has no particle velocities, so its motion blur is off for this frame. Enable the velocity "
             "export in the simulator's output settings before simulating again.")
                .c_str(),
            pb, pb_ps_dontshow, kNoVelocitiesBit, 1, nullptr, nullptr, 0, 0);
      if (pb->GetInt(pb_ps_szmul_pa, t) && !reader->hasAges())
        showMessageBoxMutable(
            (nodeName + ": the particle system " + systemName +
             " has no particle ages, so the size animation by age is off. Enable the age export in the "
             "simulator's output settings before simulating again.")
                .c_str(),
            pb, pb_ps_dontshow, kNoAgesBit, 1, nullptr, nullptr, 0, 0);
    }
    logMessage(0, "Particles to collect (without Count Multiplier): %d\n", count);
    LmUtils::ProgressCallback* progress = showProgress ? rendererShader->getShader()->progressBegin() : nullptr;
    if (showProgress) rendererShader->getShader()->progressMessage((nodeName + ": Collecting Particles").c_str());
    // A filled index list sets the number of items: 1000 particles with 200 indices give a pass
    // over 200. The particle data was cleared before the loop, so the passes of all systems add to
    // the same frame.
    runParticleJobs(*common, indexList.count > 0 ? indexList.count : count, gatherStage, oneThread, progress);
    if (showProgress) rendererShader->getShader()->progressEnd();
    // Released before the two checks, so that both ways out of the loop leave the reader released.
    reader->release();
    // Asked before the stop flag, so a render the user cancelled is not reported as a lack of
    // memory.
    if (rendererProgressAborted()) return abandonBuild(rendererShader, nullptr);
    if (common->stopFlag.load() != 0)
      return abandonBuild(rendererShader,
                          "Not enough memory to collect the Kestrix particles! The particles will not be rendered.");
  }
  // From here on gatherJob passes a null reader; the later pass over multiplied particles must do
  // without one.
  delete reader;
  reader = nullptr;
  lastBuild.gathered = total;

  // Goes by the switch and the picked node alone, unlike gatherJob, which asks whether a liquid
  // shader was really made.
  const bool liquidLinked = pb->GetInt(pb_ps_useliquid, t) && pb->GetINode(pb_ps_liquid, t);
  if (total > 0 && showWarnings) {
    if (foam && !liquidLinked && (shader->flags & VolumeShader::kPlainVolumetric)) {
      // Counted before the box is shown, since the user may mute the message there and the warning
      // given now would then be missed.
      if (!isMessageMuted(pb, pb_ps_dontshow, kFoamWithoutLiquidBit)) ++lastBuild.foamWarnings;
      showMessageBoxMutable(
          (nodeName + ": foam rendered without a linked liquid simulator lacks the liquid's colour. Link the "
                      "liquid simulator in the particle shader.")
              .c_str(),
          pb, pb_ps_dontshow, kFoamWithoutLiquidBit, 1, nullptr, nullptr, 0, 0);
    }
    if (!foam && liquidLinked && mesherParams.displacement != 0 && mode == ParticleShaderCommon::kPoints)
      showMessageBoxMutable(
          (nodeName + ": rendering fog or splashes as points with a linked liquid simulator costs extra memory for "
                      "the liquid's displacement. Turn the liquid simulator option off to avoid it.")
              .c_str(),
          pb, pb_ps_dontshow, kPointsWithLiquidBit, 1, nullptr, nullptr, 0, 0);
  }

  // Count multiplier.
  if (multiply && common->mulPositions.count > 0) {
    LmUtils::ProgressCallback* progress = showProgress ? shader->progressBegin() : nullptr;
    if (showProgress) shader->progressMessage((nodeName + ": Multiplying Particle Count").c_str());
    common->stopFlag.store(0);
    const int64_t made = common->multiplyCount(cntmul, common->mulPositions, common->mulVelocities,
                                               common->mulSizes, common->mulIds, progress);
    if (showProgress) shader->progressEnd();
    if (rendererProgressAborted()) return abandonBuild(rendererShader, nullptr);
    // A count of 0 is treated as a failure too, because the multiplication started with at least
    // one particle.
    if (made == 0 || common->stopFlag.load() != 0)
      return abandonBuild(rendererShader, "Not enough memory to multiply the count of Kestrix particles! The "
                                          "particles will not be rendered.");
    // Fog uses the multiplied arrays as they are; the other modes need this second pass to turn
    // them into particles.
    if (mode != ParticleShaderCommon::kFog && made > 0) {
      // The count has 64 bits while the particle arrays count in int, so anything above 2147483647
      // is refused as a lack of memory.
      if (made > int64_t(INT32_MAX))
        return abandonBuild(rendererShader, "Not enough memory to gather the multiplied Kestrix particles! The "
                                            "particles will not be rendered.");
      if (showProgress) shader->progressMessage((nodeName + ": Transferring Multiplied Particles").c_str());
      runParticleJobs(*common, made, kStageMultiplied, false, progress);
      if (rendererProgressAborted()) return abandonBuild(rendererShader, nullptr);
      if (common->stopFlag.load() != 0)
        return abandonBuild(rendererShader, "Not enough memory to gather the multiplied Kestrix particles! The "
                                            "particles will not be rendered.");
    }
  }

  if (mode == ParticleShaderCommon::kFog) {
    // With no particles no grid is made, yet finishFog below still runs.
    if (common->mulPositions.count > 0) {
      const float zero[3] = {0.0f, 0.0f, 0.0f};
      const float voxel = pb->GetFloat(pb_ps_fogres, t);
      common->setupFogGrid(*shader, common->bboxMin, common->bboxMax, zero, voxel, 0.8f);
      // Texture maps see the fog's grid points in the world.
      shader->getInverseTransformAtTime(0.0f, record->transforms[0]);
      Transform12::identity(record->transforms[1]);
      // Copied after setupFogGrid, so that the texture maps get the box of this frame's grid.
      for (int a = 0; a < 6; ++a) record->box[a] = shader->gridBoxF[a];
      // The two multipliers are combined into one density: 0.5 and 2 give 1.
      const float density = pb->GetFloat(pb_ps_fogmult_legacy, t) * pb->GetFloat(pb_ps_fogmult, t);
      LmUtils::ProgressCallback* progress = showProgress ? shader->progressBegin() : nullptr;
      const bool built = common->buildFog(*shader, nodeName.c_str(), voxel, density, common->mulPositions,
                                          common->mulVelocities, common->mulSizes, progress, false, 0);
      if (showProgress) shader->progressEnd();
      if (!built) {
        showMessageBox("Could not allocate enough memory for the Particle Shader Fog! It will be disabled for "
                       "this render!\nPlease increase the Fog Voxel Size and try again.",
                       MB_OK | MB_ICONERROR);
        return abandonBuild(rendererShader, "");
      }
      if (rendererProgressAborted()) return abandonBuild(rendererShader, nullptr);
      // The fog grid now carries the particles' contribution, so the arrays are freed before the
      // render instead of at the frame's end.
      common->mulPositions.freeMem();
      common->mulVelocities.freeMem();
      common->mulSizes.freeMem();
      common->mulIds.freeMem();
    }
    rendererShader->finishFog();
  } else if (!renderGlobalsVersion2OrLater()) {
    // Depends on the order of the mode values: points and fog lie above splashes and are left out.
    // It must come before the tree, which is built from the particles this step changes.
    if (pb->GetInt(pb_ps_optimize, t) && mode <= ParticleShaderCommon::kSplashes && common->prts.count > 0) {
      LmUtils::ProgressCallback* progress = showProgress ? shader->progressBegin() : nullptr;
      if (showProgress) shader->progressMessage((nodeName + ": Optimizing Particle Congestion").c_str());
      common->stopFlag.store(0);
      common->optimizeSizes(progress);
      if (showProgress) shader->progressEnd();
      if (rendererProgressAborted()) return abandonBuild(rendererShader, nullptr);
      if (common->stopFlag.load() != 0)
        return abandonBuild(rendererShader, "Not enough memory to optimize the particle congestion of the Kestrix "
                                            "particles! The particles will not be rendered.");
    }
    if (showProgress) {
      shader->progressBegin();
      shader->progressMessage((nodeName + ": Building Tree").c_str());
    }
    common->stopFlag.store(0);
    common->buildParticleTree(*basic);
    if (showProgress) shader->progressEnd();
    if (rendererProgressAborted()) return abandonBuild(rendererShader, nullptr);
    if (common->stopFlag.load() != 0)
      return abandonBuild(rendererShader,
                          "Not enough memory to prepare the Kestrix particles! The particles will not be rendered.");
    // Set only after the abort and memory checks, so the report never claims a tree for an
    // abandoned build.
    lastBuild.treeBuilt = true;
    rendererShader->finishTree();
    // Needs both the shader and a held frame. prepareLiquid may return a shader without a frame,
    // and the maps then use world space and the particles' own bounding box.
    if (common->liquidShader && common->liquidFrame) {
      // Texture maps see the particles as on the liquid itself: its grid points in the world, in the liquid's
      // object space and within its frame's grid box.
      common->liquidShader->getInverseTransformAtTime(0.0f, record->transforms[0]);
      Transform12::invert(common->liquidFrame->gridTransform, record->transforms[1]);
      for (int a = 0; a < 6; ++a) record->box[a] = float(common->liquidFrame->gridBox[a]);
    } else {
      Transform12::identity(record->transforms[0]);
      Transform12::identity(record->transforms[1]);
      for (int a = 0; a < 3; ++a) {
        // The box holds the three minimum coordinates first and the three maximum coordinates
        // after them.
        record->box[a] = common->bboxMin[a];
        record->box[3 + a] = common->bboxMax[a];
      }
    }
    if (mode == ParticleShaderCommon::kPoints) rendererShader->finishPoints();
  }
  logMessage(0, "#~buildPerFrameData %s ^^^^^^^^^\n", nodeName.c_str());
  return true;
}

// ---------------------------------------------------------------------------------------------------------
// The gathering job

void ParticleShaderMaxGUI::gatherJob(KYXUtils::Job* job, ParticleShaderCommon* common, Object* object) {
  // Runs inside the jobs, so it only reads the object and collects everything in a local input
  // structure; what the jobs share was stored before they started.
  auto* self = dynamic_cast<ParticleShaderMaxGUI*>(object);
  if (!self || !self->rendererShader || !self->pblock2 || !common) return;
  IParamBlock2* pb = self->pblock2;
  const TimeValue t = self->rendererShader->getRecord()->sampleTime;
  const int mode = pb->GetInt(pb_ps_mode, 0);
  ParticleShaderCommon::GatherInput in;
  in.shader = self->rendererShader->getShader();
  in.time = float(t);
  in.reader = self->reader;
  // Asks for the shader itself, so a liquid that is linked but could not be made counts as none,
  // and the jobs get neither displacement nor mesher settings.
  const bool liquidLinked = common->liquidShader != nullptr;
  in.liquidDisplacement = liquidLinked && self->mesherParams.displacement != 0;
  in.vertoffs = pb->GetFloat(pb_ps_vertoffs, t);
  in.liquidParams = liquidLinked ? &self->mesherParams : nullptr;
  in.defaultSize = 1.0f;
  in.indexList = &self->indexList;
  in.upAxis = 2;
  in.ageScale = 1.0f;
  in.szlimit = pb->GetFloat(pb_ps_szlimit, t);
  in.szmulPa = pb->GetInt(pb_ps_szmul_pa, t) != 0;
  in.szmul = pb->GetFloat(pb_ps_szmul, t);
  in.szadd = pb->GetFloat(pb_ps_szadd, t);
  in.cntmul = pb->GetFloat(pb_ps_cntmul, t);
  in.pvar = pb->GetFloat(pb_ps_pvar, t);
  in.szvar = pb->GetFloat(pb_ps_szvar, t);
  in.szdist = pb->GetFloat(pb_ps_szdist, t);
  // Outside points mode the parameter has no effect, even when it is switched on.
  in.ignoresize = mode == ParticleShaderCommon::kPoints && pb->GetInt(pb_ps_ignoresize, t) != 0;
  in.mbstep = pb->GetFloat(pb_ps_mbstep, t);
  in.mblimit = pb->GetInt(pb_ps_mblimit, t);
  // The input lives on this call's stack and points at members of the object, so it is valid only
  // until this call returns.
  common->gatherParticles(job, in);
}
