/*
 * Declares the parameter blocks of four force helpers and turns their values into the fields the
 * simulation reads. The block descriptors are filled during static initialization, and each
 * constructor then makes its object's block from them. Before a step, prepareStep reads the block
 * at the step's time, brings lengths and speeds to grid scale and returns false when a needed
 * block, node or map is missing. The body force also needs onBodiesUpdated after prepareStep,
 * which clears the rigid body pointer. The viewport methods refresh the icons from the block
 * before using them.
 */
#include "max/helpers/ForceObjects.h"

#include <cmath>
#include <new>

#include "max/descriptors/HelperParamStrings.h"
#include "max/helpers/HelperDescriptors.h"
#include "max/helpers/OceanWaveMap.h"
#include "max/runcontrol/TextureSampling.h"
#include "max/simulator/KestrixIds.h"
#include "max/simulator/NodeMeshMeasurer.h"
#include "max/simulator/ObjectIconShapes.h"
#include "max/simulator/SceneMath.h"
#include "max/simulator/TriMeshValidator.h"
#include "platform/host/INode.h"
#include "platform/host/IParamBlock2.h"
#include "platform/host/Interface.h"
#include "platform/host/RolloutControls.h"
#include "platform/host/ShapeObject.h"
#include "platform/host/Texmap.h"
#include "platform/host/Units.h"
#include "sim/core/bodies/SceneRigidBody.h"
#include "sim/core/solver/FluidCoreBase.h"

namespace {

// The forces' rollouts.
constexpr int kFollowPathDialog = 1401;
constexpr int kPlainForceDialog = 1402;
constexpr int kBodyForceDialog = 1403;
constexpr int kWaveForceDialog = 1404;

constexpr float kIconSizeLimit = 20000000.0f;
// Bounds the follow path's speeds and pipe radius as well as the strengths of the body and wave
// forces.
constexpr float kStrengthLimit = 100000.0f;
// Also the default of "maxdist", so a new force reaches as far as the parameter allows until the
// user lowers it.
constexpr float kDistanceLimit = 1000000.0f;

// The body parameter is given this object's address, not a copy, so it needs static lifetime.
TriMeshValidator bodyValidator;

// P_AUTO_CONSTRUCT lets MakeAutoParamBlocks create the block, and the closing 0 is the reference
// slot it is put in. Three descriptors can share kForceBlockId because each belongs to a different
// class descriptor.
ParamBlockDesc2 followPathBlock(kForceBlockId, u"follow path desc", 0, getFollowPathObjDesc(),
                                P_AUTO_CONSTRUCT | P_AUTO_UI, 0);
ParamBlockDesc2 plainForceBlock(kForceBlockId, u"plain force desc", 0, getPlainForceObjDesc(),
                                P_AUTO_CONSTRUCT | P_AUTO_UI, 0);
ParamBlockDesc2 bodyForceBlock(kForceBlockId, u"body force desc", 0, getBodyForceObjDesc(),
                               P_AUTO_CONSTRUCT | P_AUTO_UI, 0);
ParamBlockDesc2 waveForceBlock(kWaveForceBlockId, u"WaveForceDescriptor", 0, getWaveForceObjDesc(),
                               P_AUTO_CONSTRUCT | P_AUTO_UI, 0);

// Neither animatable nor given a rollout control, which is why the loadIcon methods read it
// without a time.
void addIconSize(ParamBlockDesc2& pbd, ParamID id) {
  pbd.AddParam(id, u"iconsize", TYPE_FLOAT).Default(1.0f).Range(0.0f, kIconSizeLimit);
}

// Holds a comma-separated list of what the force acts on. Each prepareStep hands the string to
// parseOperatorAffect, so an edit takes effect at the next step.
void addAffect(ParamBlockDesc2& pbd, ParamID id, const MCHAR* def) {
  pbd.AddParam(id, u"affect", TYPE_STRING).Default(def).Ui(0, TYPE_EDITBOX);
}

// The distance a force reaches and where its fade begins, shared by three of the forces.
void addReach(ParamBlockDesc2& pbd, ParamID maxdist, ParamID fadestart) {
  pbd.AddParam(maxdist, u"maxdist", TYPE_WORLD, P_ANIMATABLE)
      .Default(kDistanceLimit)
      .Range(0.0f, kDistanceLimit)
      .Ui(0, TYPE_SPINNER)
      .DisplayName(u"Max Distance");
  // A fraction of the reach, not a distance. The default 1 puts the start of the fade at the reach
  // itself, which leaves no fading zone.
  pbd.AddParam(fadestart, u"fadestart", TYPE_FLOAT, P_ANIMATABLE)
      .Default(1.0f)
      .Range(0.0f, 1.0f)
      .Ui(0, TYPE_SPINNER)
      .DisplayName(u"Fade Start");
}

void buildFollowPath(ParamBlockDesc2& pbd) {
  pbd.AddMap(0, kFollowPathDialog);
  // The picker takes only nodes of the shape superclass. prepareStep still checks the evaluated
  // object, which can change after the pick.
  pbd.AddParam(fp_spline, u"spline", TYPE_INODE).Ui(0, TYPE_PICKNODEBUTTON).PickSClassID(SHAPE_CLASS_ID);
  // The three speeds accept negative values, so the flow along, around or towards the path can be
  // reversed without a separate switch.
  pbd.AddParam(fp_axsp, u"axsp", TYPE_WORLD, P_ANIMATABLE)
      .Default(100.0f)
      .Range(-kStrengthLimit, kStrengthLimit)
      .Ui(0, TYPE_SPINNER)
      .DisplayName(u"Follow Speed");
  pbd.AddParam(fp_orbsp, u"orbsp", TYPE_WORLD, P_ANIMATABLE)
      .Default(50.0f)
      .Range(-kStrengthLimit, kStrengthLimit)
      .Ui(0, TYPE_SPINNER)
      .DisplayName(u"Rotation Speed");
  pbd.AddParam(fp_radsp, u"radsp", TYPE_WORLD, P_ANIMATABLE)
      .Default(200.0f)
      .Range(-kStrengthLimit, kStrengthLimit)
      .Ui(0, TYPE_SPINNER)
      .DisplayName(u"Pull Speed");
  pbd.AddParam(fp_radius, u"radius", TYPE_WORLD, P_ANIMATABLE)
      .Default(5.0f)
      .Range(0.0f, kStrengthLimit)
      .Ui(0, TYPE_SPINNER)
      .DisplayName(u"Pipe Radius");
  pbd.AddParam(fp_strength, u"strength", TYPE_FLOAT, P_ANIMATABLE)
      .Default(0.5f)
      .Range(0.0f, 1.0f)
      .Ui(0, TYPE_SPINNER)
      .DisplayName(u"Strength");
  // The number of pieces the curve is cut into when sampled. It is a plain count, so unlike the
  // speeds and the radius it is not scaled to the grid.
  pbd.AddParam(fp_subsegments, u"subsegments", TYPE_INT).Default(1).Range(1, 100).Ui(0, TYPE_SPINNER);
  addReach(pbd, fp_maxdist, fp_fadestart);
  // Has no rollout control, but prepareStep reads it on each step like the others.
  pbd.AddParam(fp_fade_aff_infl, u"fade_aff_infl", TYPE_BOOL).Default(true);
  addIconSize(pbd, fp_iconsize);
  addAffect(pbd, fp_affect, u"Smoke,Temperature,Liquid");
}

void buildPlainForce(ParamBlockDesc2& pbd) {
  pbd.AddMap(0, kPlainForceDialog);
  // Strength and drag carry the accessor, and they are the two ids onParamSet reacts to, because
  // the terminal velocity text is computed from both.
  pbd.AddParam(plf_strength, u"strength", TYPE_WORLD, P_ANIMATABLE)
      .Default(100.0f)
      .Range(-10000.0f, 10000.0f)
      .Ui(0, TYPE_SPINNER)
      .Accessor(&CBaseComponent::sharedNRC())
      .DisplayName(u"Strength");
  pbd.AddParam(plf_drag, u"drag", TYPE_FLOAT, P_ANIMATABLE)
      .Default(0.1f)
      .Range(0.0f, 1.0f)
      .Ui(0, TYPE_SPINNER)
      .Accessor(&CBaseComponent::sharedNRC())
      .DisplayName(u"Drag");
  addReach(pbd, plf_maxdist, plf_fadestart);
  addAffect(pbd, plf_affect, u"Liquid,Foam,Splash,Mist");
  pbd.AddParam(plf_applyforcebehind, u"applyforcebehind", TYPE_BOOL).Default(false).Ui(0, TYPE_SINGLECHEKBOX);
  addIconSize(pbd, plf_iconsize);
}

void buildBodyForce(ParamBlockDesc2& pbd) {
  pbd.AddMap(0, kBodyForceDialog);
  // The node is not animatable, so the force methods read it at time 0 whatever the step's time
  // is.
  pbd.AddParam(bf_body, u"body", TYPE_INODE).Ui(0, TYPE_PICKNODEBUTTON).Validator(&bodyValidator);
  pbd.AddParam(bf_strength, u"strength", TYPE_FLOAT, P_ANIMATABLE)
      .Default(100.0f)
      .Range(-kStrengthLimit, kStrengthLimit)
      .Ui(0, TYPE_SPINNER)
      .DisplayName(u"Strength");
  addReach(pbd, bf_maxdist, bf_fadestart);
  pbd.AddParam(bf_orbitsupp, u"orbitsupp", TYPE_FLOAT, P_ANIMATABLE)
      .Default(0.5f)
      .Range(0.0f, 1.0f)
      .Ui(0, TYPE_SPINNER)
      .DisplayName(u"Orbital suppression");
  pbd.AddParam(bf_veldamp, u"veldamp", TYPE_FLOAT, P_ANIMATABLE)
      .Default(0.5f)
      .Range(0.0f, 1.0f)
      .Ui(0, TYPE_SPINNER)
      .DisplayName(u"Inner Damping");
  // A speed in scene units. prepareStep scales it to the grid and stores its square.
  pbd.AddParam(bf_dampstart, u"dampstart", TYPE_WORLD, P_ANIMATABLE)
      .Default(20.0f)
      .Range(0.0f, kDistanceLimit)
      .Ui(0, TYPE_SPINNER)
      .DisplayName(u"Damp Min Velocity");
  // This default is for new objects; updateNodeVersion sets the value to 0 in objects of version 0
  // or lower.
  pbd.AddParam(bf_insidespreading, u"insidespreading", TYPE_WORLD, P_ANIMATABLE)
      .Default(400.0f)
      .Range(0.0f, kDistanceLimit)
      .Ui(0, TYPE_SPINNER)
      .DisplayName(u"Spreading Speed");
  addAffect(pbd, bf_affect, u"Smoke,Temperature,Liquid");
  addIconSize(pbd, bf_iconsize);
}

void buildWaveForce(ParamBlockDesc2& pbd) {
  pbd.AddMap(0, kWaveForceDialog, IDS_HP_PARAMETERS);
  pbd.AddParam(wf_ocean, u"ocean", TYPE_TEXMAP).Ui(0, TYPE_TEXMAPBUTTON);
  pbd.AddParam(wf_strength, u"strength", TYPE_FLOAT, P_ANIMATABLE)
      .Default(1.0f)
      .Range(-kStrengthLimit, kStrengthLimit)
      .Ui(0, TYPE_SPINNER)
      .DisplayName(u"Strength");
  // Off in the descriptor, although the constructor turns it on for newly created objects.
  // Changing this default would alter objects whose constructor ran in loading mode.
  pbd.AddParam(wf_massivewave, u"massivewave", TYPE_BOOL).Default(false).Ui(0, TYPE_SINGLECHEKBOX);
  // prepareStep raises this to the power 0.1, so the simulation does not see the number shown in
  // the rollout.
  pbd.AddParam(wf_fluidfree, u"fluidfree", TYPE_FLOAT, P_ANIMATABLE)
      .Default(0.95f)
      .Range(0.0f, 1.0f)
      .Ui(0, TYPE_SPINNER)
      .DisplayName(u"Fluid Freedom");
  addAffect(pbd, wf_affect, u"Liquid");
  addIconSize(pbd, wf_iconsize);
}

// Fills the blocks once their objects exist, in the unit's order.
[[maybe_unused]] const bool forceBlocksBuilt = [] {
  buildFollowPath(followPathBlock);
  buildPlainForce(plainForceBlock);
  buildBodyForce(bodyForceBlock);
  buildWaveForce(waveForceBlock);
  // The text control is created empty; showTerminalVelocity finds it by the same id and fills it
  // in.
  AddRolloutLayoutControls(kPlainForceDialog, {{kTerminalVelocityTextId, u"Static", u"", 0}});
  return true;
}();

// The fading of the three forces: "fadestart" is a fraction of the reach.
void setForceReach(BaseForce& force, IParamBlock2* pb, ParamID maxdist, ParamID fadestart, TimeValue t,
                   float s) {
  // maxDistance has to be set first, since the fade start is a fraction of the scaled reach. With
  // a reach of 200, a fade start of 0.25 and a scale of 0.5, the force reaches 100 and starts to
  // fade at 25.
  force.maxDistance = pb->GetFloat(maxdist, t) * s;
  force.fadeStart = pb->GetFloat(fadestart, t) * force.maxDistance;
}

}  // namespace

BodyForceObj::BodyForceObj() {
  // A new object counts as current, so updateNodeVersion does not treat it as an old one and wipe
  // its spreading.
  version = kCurrentVersion;
  // Creates pblock2, so it has to come before loadIcon, which would otherwise fall back to size 1.
  getBodyForceObjDesc()->MakeAutoParamBlocks(this);
  loadIcon();
}

void* BodyForceObj::GetInterface(ULONG id) {
  // The cast to the base comes before the conversion to void*, because with several bases their
  // addresses can differ from this. The caller casts the void* back to that same base.
  if (id == KestrixIds::kOperator) return static_cast<FluidCoreOperator*>(this);
  if (id == KestrixIds::kForcePreview) return static_cast<KestrixForcePreviewInterface*>(this);
  return Versionable<BaseForceObject>::GetInterface(id);
}

void BodyForceObj::loadIcon() {
  refreshObjectIcon(icon, IconShapeId::BodyForce, pblock2 ? pblock2->GetFloat(bf_iconsize) : 1.0f, this);
}

int BodyForceObj::Display(TimeValue t, INode* inode, ViewExp* vpt, int) {
  loadIcon();
  // Refreshing on each viewport call means a changed icon size shows up without any notification
  // handling.
  ObjectIcon* const shown[] = {&icon};
  drawHelperIcons(t, inode, vpt, shown, 1, 1);
  return 0;
}

int BodyForceObj::HitTest(TimeValue t, INode* inode, int type, int crossing, int, IPoint2* p, ViewExp* vpt) {
  loadIcon();
  ObjectIcon* const shown[] = {&icon};
  return hitTestHelperIcons(t, inode, type, crossing, p, vpt, shown, 1, 1);
}

void BodyForceObj::GetLocalBoundBox(TimeValue, INode*, ViewExp* vpt, Box3& box) {
  loadIcon();
  ObjectIcon* const shown[] = {&icon};
  box = helperIconsBox(vpt, shown, 1, 1);
}

RefResult BodyForceObj::NotifyRefChanged(const Interval& changeInt, RefTargetHandle hTarget, PartID& partID,
                                         RefMessage message, BOOL propagate) {
  // A new body: the mesh the measurer holds is no longer the body's.
  if (hTarget == pblock2 && message == REFMSG_CHANGE && pblock2->LastNotifyParamID() == bf_body)
    measurerHelper.reset();
  // The base class still gets the message after the reset, so its own handling and the propagation
  // go on as usual.
  return Versionable<BaseForceObject>::NotifyRefChanged(changeInt, hTarget, partID, message, propagate);
}

void BodyForceObj::updateNodeVersion() {
  // Scenes from before the inside spreading existed keep their look: no spreading.
  if (version <= 0 && pblock2) pblock2->SetValue(bf_insidespreading, 0, 0.0f);
  // Once the version is raised, a later call leaves alone any spreading the user has set since.
  version = kCurrentVersion;
}

bool BodyForceObj::prepareStep(FluidCoreBase* core, double time, float dt, int step, float gridScale,
                               const int* gridSize, const LmUtils::Transform& worldToGrid,
                               const LmUtils::Transform& gridToWorld, const LmUtils::Transform& nodeTransform,
                               INode* node) {
  (void)core, (void)dt, (void)step, (void)gridSize, (void)gridToWorld, (void)nodeTransform, (void)node;
  // The body found for the previous step may be gone by now, so the pointer is cleared before any
  // return and stays null until onBodiesUpdated finds it again.
  rigidBody = nullptr;
  if (!pblock2) return false;
  // The step's time can fall between ticks, while parameter blocks and nodes are read at integer
  // ticks.
  const TimeValue t = wholeTick(time);
  const float s = gridScale;
  strength = pblock2->GetFloat(bf_strength, t);
  setForceReach(*this, pblock2, bf_maxdist, bf_fadestart, t, s);
  velocityDamping = pblock2->GetFloat(bf_veldamp, t);
  // Stored squared so that it can be compared with a squared speed without a root. A value of 20
  // at scale 0.5 becomes 10 and is stored as 100.
  const float dampSpeed = pblock2->GetFloat(bf_dampstart, t) * s;
  dampStartSq = dampSpeed * dampSpeed;
  insideSpreading = pblock2->GetFloat(bf_insidespreading, t) * s;
  orbitSuppression = pblock2->GetFloat(bf_orbitsupp, t);
  parseOperatorAffect(*this, pblock2->GetStr(bf_affect, t));
  INode* body = pblock2->GetINode(bf_body, 0);
  if (!body) return false;
  // The mesh is placed with worldToGrid, so distances to it are measured in grid space like the
  // scaled reach. If the mesh cannot be had, the force sits out this step.
  return updateNodeMesh(measurerHelper, &bodyMeasurer, body, toMatrix3(worldToGrid), t);
}

void BodyForceObj::onBodiesUpdated(FluidCoreBase* core) {
  rigidBody = nullptr;
  INode* body = pblock2 ? pblock2->GetINode(bf_body, 0) : nullptr;
  if (!body || !core) return;
  // The node does not know its simulation body, so the search goes through everything that
  // references the node and looks for a scene rigid body among it.
  DependentIterator makers(body);
  for (ReferenceMaker* maker = makers.Next(); maker; maker = makers.Next()) {
    // The class id is a cheap filter that drops most dependents; the dynamic_cast then proves the
    // type before the pointer is used.
    if (maker->ClassID() != KestrixIds::kSceneRigidBody3dsMaxClassId) continue;
    auto* candidate = dynamic_cast<SceneRigidBody*>(maker);
    // Other simulators keep scene bodies of the same node.
    if (candidate && core->findCoreRigidBody(candidate)) {
      rigidBody = candidate;
      return;
    }
  }
}

// Tests only that a body is picked. A body whose mesh cannot be read passes here and is turned
// down later by prepareStep.
bool BodyForceObj::appliesAt(TimeValue) {
  return pblock2 && pblock2->GetINode(bf_body, 0);
}

FollowPathObj::FollowPathObj() {
  getFollowPathObjDesc()->MakeAutoParamBlocks(this);
  loadIcon();
}

void* FollowPathObj::GetInterface(ULONG id) {
  if (id == KestrixIds::kOperator) return static_cast<FluidCoreOperator*>(this);
  if (id == KestrixIds::kForcePreview) return static_cast<KestrixForcePreviewInterface*>(this);
  return BaseForceObject::GetInterface(id);
}

void FollowPathObj::loadIcon() {
  refreshObjectIcon(icon, IconShapeId::FollowPath, pblock2 ? pblock2->GetFloat(fp_iconsize) : 1.0f, this);
}

int FollowPathObj::Display(TimeValue t, INode* inode, ViewExp* vpt, int) {
  loadIcon();
  ObjectIcon* const shown[] = {&icon};
  drawHelperIcons(t, inode, vpt, shown, 1, 1);
  return 0;
}

int FollowPathObj::HitTest(TimeValue t, INode* inode, int type, int crossing, int, IPoint2* p, ViewExp* vpt) {
  loadIcon();
  ObjectIcon* const shown[] = {&icon};
  return hitTestHelperIcons(t, inode, type, crossing, p, vpt, shown, 1, 1);
}

void FollowPathObj::GetLocalBoundBox(TimeValue, INode*, ViewExp* vpt, Box3& box) {
  loadIcon();
  ObjectIcon* const shown[] = {&icon};
  box = helperIconsBox(vpt, shown, 1, 1);
}

bool FollowPathObj::prepareStep(FluidCoreBase* core, double time, float dt, int step, float gridScale,
                                const int* gridSize, const LmUtils::Transform& worldToGrid,
                                const LmUtils::Transform& gridToWorld,
                                const LmUtils::Transform& nodeTransform, INode* node) {
  if (!pblock2) return false;
  const TimeValue t = wholeTick(time);
  INode* spline = pblock2->GetINode(fp_spline, t);
  if (!spline) return false;
  // The curve's points are sampled in the shape's object space, so its object transform at t is
  // kept beside them.
  pathTransform = toTransform(spline->GetObjectTM(t));
  Object* evaluated = spline->EvalWorldState(t).obj;
  // The evaluated object can differ from the picked one, for instance when a modifier turns the
  // shape into a mesh. The static_cast below relies on this check.
  if (!evaluated || evaluated->SuperClassID() != SHAPE_CLASS_ID) return false;
  auto* shape = static_cast<ShapeObject*>(evaluated);
  // Only the first curve is followed. The negated comparison also refuses a length that is not a
  // number, along with zero.
  if (shape->NumberOfCurves(t) < 1 || !(shape->LengthOfCurve(t, 0) > 0.0f)) return false;
  const int paths = pblock2->GetInt(fp_subsegments, t) < 1 ? 1 : pblock2->GetInt(fp_subsegments, t);
  setPathCount(paths);
  // setPathCount reports nothing here, so the count is compared before measurers is indexed.
  if (measurers.count != paths) return false;
  // Rounds up so that the pieces together hold at least kFollowPathSamples points. If that were
  // 100 with 3 paths, each would get 34 points and the total would be 102.
  const int perPath = (kFollowPathSamples + paths - 1) / paths;
  const double total = double(paths) * double(perPath);
  for (int i = 0; i < paths; ++i) {
    KYXUtils::KyxArray<LmUtils::Vector, int, 0, 1>& points = measurers[i]->points;
    if (!points.setSize(perPath)) return false;
    for (int j = 0; j < perPath; ++j) {
      // All pieces share one running parameter, so they follow each other along the curve. With 2
      // paths of 50 points, path 0 samples 0 to 0.49 and path 1 samples 0.50 to 0.99.
      const Point3 p = shape->InterpCurve3D(t, 0, float(double(i * perPath + j) / total), PARAM_NORMALIZED);
      points[j] = {p.x, p.y, p.z};
    }
  }
  const float s = gridScale;
  // Speeds and the radius are lengths and take the grid scale; strength below is a ratio from 0 to
  // 1 and must not.
  axialSpeed = pblock2->GetFloat(fp_axsp, t) * s;
  orbitalSpeed = pblock2->GetFloat(fp_orbsp, t) * s;
  radialSpeed = pblock2->GetFloat(fp_radsp, t) * s;
  radius = pblock2->GetFloat(fp_radius, t) * s;
  strength = pblock2->GetFloat(fp_strength, t);
  fadeAffectsInfluence = pblock2->GetInt(fp_fade_aff_infl, t) != 0;
  setForceReach(*this, pblock2, fp_maxdist, fp_fadestart, t, s);
  parseOperatorAffect(*this, pblock2->GetStr(fp_affect, t));
  // The base class step comes last, when the sampled points and all the fields belong to this
  // step.
  return FollowPathForce::prepareStep(core, time, dt, step, gridScale, gridSize, worldToGrid, gridToWorld,
                                      nodeTransform, node);
}

bool FollowPathObj::appliesAt(TimeValue t) {
  return pblock2 && pblock2->GetINode(fp_spline, t);
}

PlainForceObj::PlainForceObj() {
  getPlainForceObjDesc()->MakeAutoParamBlocks(this);
  loadIcon();
}

void* PlainForceObj::GetInterface(ULONG id) {
  if (id == KestrixIds::kOperator) return static_cast<FluidCoreOperator*>(this);
  if (id == KestrixIds::kForcePreview) return static_cast<KestrixForcePreviewInterface*>(this);
  return CBaseComponent::GetInterface(id);
}

void PlainForceObj::loadIcon() {
  // Both icons take the same size, so the tag and the arrow keep their proportions.
  const float size = pblock2 ? pblock2->GetFloat(plf_iconsize) : 1.0f;
  refreshObjectIcon(icons[0], IconShapeId::PlainForceTag, size, this);
  refreshObjectIcon(icons[1], IconShapeId::PlainForceArrow, size, this);
}

int PlainForceObj::Display(TimeValue t, INode* inode, ViewExp* vpt, int) {
  loadIcon();
  // The count passed with this array has to match its two entries, here and in the two methods
  // below.
  ObjectIcon* const shown[] = {&icons[0], &icons[1]};
  drawHelperIcons(t, inode, vpt, shown, 2, 1);
  return 0;
}

int PlainForceObj::HitTest(TimeValue t, INode* inode, int type, int crossing, int, IPoint2* p, ViewExp* vpt) {
  loadIcon();
  ObjectIcon* const shown[] = {&icons[0], &icons[1]};
  return hitTestHelperIcons(t, inode, type, crossing, p, vpt, shown, 2, 1);
}

void PlainForceObj::GetLocalBoundBox(TimeValue, INode*, ViewExp* vpt, Box3& box) {
  loadIcon();
  ObjectIcon* const shown[] = {&icons[0], &icons[1]};
  box = helperIconsBox(vpt, shown, 2, 1);
}

bool PlainForceObj::prepareStep(FluidCoreBase* core, double time, float dt, int step, float gridScale,
                                const int* gridSize, const LmUtils::Transform& worldToGrid,
                                const LmUtils::Transform& gridToWorld,
                                const LmUtils::Transform& nodeTransform, INode* node) {
  if (!pblock2) return false;
  const TimeValue t = wholeTick(time);
  drag = pblock2->GetFloat(plf_drag, t);
  // Strength is a world-unit parameter here and takes the grid scale, unlike the body force's
  // plain float. Drag is a ratio and stays as it is.
  strength = pblock2->GetFloat(plf_strength, t) * gridScale;
  applyBehind = pblock2->GetInt(plf_applyforcebehind, t) != 0;
  setForceReach(*this, pblock2, plf_maxdist, plf_fadestart, t, gridScale);
  parseOperatorAffect(*this, pblock2->GetStr(plf_affect, t));
  // Called after the fields are set, so the base class works with this step's values.
  return PlainForce::prepareStep(core, time, dt, step, gridScale, gridSize, worldToGrid, gridToWorld,
                                 nodeTransform, node);
}

MSTR PlainForceObj::terminalVelocityText(TimeValue t) {
  if (!pblock2) return MSTR();
  const float dragNow = pblock2->GetFloat(plf_drag, t);
  // Keeps a zero or tiny drag out of the division below. Written as a negated comparison, it
  // catches a drag that is not a number too.
  if (!(dragNow > 1e-6f)) return MSTR(u"infinite");
  return MSTR(FormatUniverseValue(pblock2->GetFloat(plf_strength, t) / dragNow));
}

void PlainForceObj::showTerminalVelocity(TimeValue t) {
  // There is a window only while the object's rollout is open; at other times a parameter change
  // has nothing to refresh.
  HWND rollout = paramMap ? paramMap->GetHWnd() : nullptr;
  if (!rollout) return;
  SetDlgItemTextW(rollout, kTerminalVelocityTextId, terminalVelocityText(t).c_str());
}

void PlainForceObj::BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) {
  CBaseComponent::BeginEditParams(ip, flags, prev);
  // The rollout is created by the base class call, so the text can be set only after it. Without
  // an interface to ask, time 0 is used.
  showTerminalVelocity(ip ? ip->GetTime() : 0);
}

void PlainForceObj::onParamSet(ParamID id, IParamBlock2*, PB2Value&, int, TimeValue t) {
  if (id == plf_strength || id == plf_drag) showTerminalVelocity(t);
}

WaveForceObj::WaveForceObj(bool loading) {
  getWaveForceObjDesc()->MakeAutoParamBlocks(this);
  // Only a newly created object starts with massive waves on. In loading mode the descriptor's
  // default, off, stays in place, so a file without the value does not gain the new behaviour.
  if (!loading && pblock2) pblock2->SetValue(wf_massivewave, 0, TRUE);
  loadIcon();
}

void* WaveForceObj::GetInterface(ULONG id) {
  if (id == KestrixIds::kOperator) return static_cast<FluidCoreOperator*>(this);
  if (id == KestrixIds::kForcePreview) return static_cast<KestrixForcePreviewInterface*>(this);
  return BaseForceObject::GetInterface(id);
}

bool WaveForceObj::appliesAt(TimeValue t) {
  // Uses the same class and strength tests as prepareStep, so the two must change together. The
  // absolute value lets a negative strength pass; only one within 1e-6 of zero is refused.
  Texmap* map = pblock2 ? pblock2->GetTexmap(wf_ocean, 0) : nullptr;
  return map && map->ClassID() == KestrixIds::kOceanTexClassId &&
         std::fabs(pblock2->GetFloat(wf_strength, t)) >= 1e-6f;
}

void WaveForceObj::loadIcon() {
  refreshObjectIcon(icon, IconShapeId::WaveForce, pblock2 ? pblock2->GetFloat(wf_iconsize) : 1.0f, this);
}

int WaveForceObj::Display(TimeValue t, INode* inode, ViewExp* vpt, int) {
  loadIcon();
  ObjectIcon* const shown[] = {&icon};
  drawHelperIcons(t, inode, vpt, shown, 1, 0);
  return 0;
}

int WaveForceObj::HitTest(TimeValue t, INode* inode, int type, int crossing, int, IPoint2* p, ViewExp* vpt) {
  loadIcon();
  ObjectIcon* const shown[] = {&icon};
  return hitTestHelperIcons(t, inode, type, crossing, p, vpt, shown, 1, 0);
}

void WaveForceObj::GetLocalBoundBox(TimeValue, INode*, ViewExp* vpt, Box3& box) {
  loadIcon();
  ObjectIcon* const shown[] = {&icon};
  box = helperIconsBox(vpt, shown, 1, 0);
}

namespace {

// The 3 x 3 part of a transform, the offset dropped.
LmUtils::Matrix waveLinearPart(const Matrix3& m) {
  LmUtils::Matrix out;
  for (int r = 0; r < 3; ++r) {
    // Matrix3 keeps its axes in rows and the simulation's matrix keeps them in columns, so row r
    // becomes column r.
    const Point3 row = m.GetRow(r);
    out.col[r] = {row.x, row.y, row.z};
  }
  return out;
}

// An inverse formed in double precision and kept in single precision.
LmUtils::Transform waveInverse(const LmUtils::Transform& t) {
  // makeInverse works in place, so it is run on a copy and the caller's transform stays intact.
  LmUtils::Transform inverse = t;
  inverse.makeInverse();
  return inverse;
}

}  // namespace

bool WaveForceObj::prepareStep(FluidCoreBase* core, double time, float dt, int step, float gridScale,
                               const int* gridSize, const LmUtils::Transform& worldToGrid,
                               const LmUtils::Transform& gridToWorld, const LmUtils::Transform& nodeTransform,
                               INode* node) {
  (void)core, (void)dt, (void)step, (void)gridScale, (void)nodeTransform, (void)node;
  // Kept as a member because modulateByMap samples the mask later and needs the same time.
  stepTime = wholeTick(time);
  // Clearing these before the first return keeps a refused step from leaving the previous step's
  // ocean or mask in use.
  oceanTexture = nullptr;
  maskMap = nullptr;
  ocean.copyFrom(Ocean());
  if (!pblock2) return false;
  const TimeValue t = stepTime;
  Texmap* map = pblock2->GetTexmap(wf_ocean, 0);
  strength = pblock2->GetFloat(wf_strength, t);
  massiveWave = pblock2->GetInt(wf_massivewave, t) != 0;
  // The small exponent pushes values towards 1: 0.95 becomes about 0.995 and 0.5 about 0.933,
  // while 0 and 1 stay as they are.
  fluidFreedom = std::pow(pblock2->GetFloat(wf_fluidfree, t), 0.1f);
  parseOperatorAffect(*this, pblock2->GetStr(wf_affect, t));
  // Tests the strength as entered, before the factor of 0.1 that the ordinary mode applies further
  // down.
  if (!map || !(std::fabs(strength) >= 1e-6f) || map->ClassID() != KestrixIds::kOceanTexClassId) return false;
  auto* tex = dynamic_cast<OceanWaveMap*>(map);
  if (!tex) return false;
  oceanTexture = map;
  ocean.copyFrom(tex->oceanAt(t));
  // Has to follow the copy, which would otherwise bring the texture's own chop back.
  if (massiveWave) ocean.chopFactor = 0.0f;
  maskMap = tex->waveScaleMap();
  oceanAxis = kAxisZUp;
  const Matrix3 textureTm = toMatrix3(ocean.transform);
  Matrix3 placed;
  if (massiveWave) {
    const Matrix3 C = toMatrix3(ocean.hasTransform ? worldToGrid : gridToWorld);
    // Matrix3 products apply the left factor first: the texture's own transform, then C. fromOcean
    // takes C alone, whereas the other branch takes it from the whole placement.
    placed = textureTm * C;
    fromOcean = waveLinearPart(C);
  } else {
    placed = textureTm * toMatrix3(worldToGrid);
    // A zero scale is skipped to avoid dividing by it. Only the three axis rows are divided, so
    // the ocean's translation stays put.
    if (ocean.useSceneScale && ocean.sceneScale != 0.0f)
      for (int r = 0; r < 3; ++r) placed.SetRow(r, placed.GetRow(r) / ocean.sceneScale);
    fromOcean = waveLinearPart(placed);
    strength *= 0.1f;
  }
  // Inverted only now, because the scene scale may just have changed the placement.
  toOcean = waveInverse(toTransform(placed));
  // There are 4800 ticks in a second, so this is seconds: 2400 ticks give 0.5. It uses the
  // unrounded time, so waves move smoothly between whole ticks.
  oceanTime = time / 4800.0;
  for (int k = 0; k < 3; ++k) WaveForce::gridSize[k] = gridSize ? gridSize[k] : 0;
  mapTransforms[0] = waveInverse(worldToGrid);
  mapTransforms[1] = waveInverse(gridToWorld);
  return true;
}

void WaveForceObj::modulateByMap(LmUtils::Vector* force, const LmUtils::Vector& position, const int* size,
                                 const LmUtils::Transform& firstMap, const LmUtils::Transform& secondMap) {
  // Without a mask the force is left as it is, the same result as a pure white map.
  if (!maskMap || !force) return;
  float first[12], second[12];
  const LmUtils::Transform* maps[2] = {&firstMap, &secondMap};
  float* rows[2] = {first, second};
  for (int k = 0; k < 2; ++k) {
    for (int c = 0; c < 3; ++c) {
      // Flattens each transform into twelve floats, three per axis and then the translation. The
      // sample point holds only pointers to these local arrays, so they have to outlive the
      // sampling call.
      rows[k][3 * c] = maps[k]->matrix.col[c].x;
      rows[k][3 * c + 1] = maps[k]->matrix.col[c].y;
      rows[k][3 * c + 2] = maps[k]->matrix.col[c].z;
    }
    rows[k][9] = maps[k]->offset.x;
    rows[k][10] = maps[k]->offset.y;
    rows[k][11] = maps[k]->offset.z;
  }
  // A null size gives an empty box at the origin instead of a read through the pointer.
  const Box3 box(Point3(0.0f, 0.0f, 0.0f),
                 size ? Point3(float(size[0]), float(size[1]), float(size[2])) : Point3(0.0f, 0.0f, 0.0f));
  const Point3 p(position.x, position.y, position.z);
  TextureSamplePoint at;
  at.coords = p;
  at.point = p;
  at.time = stepTime;
  at.pointTransformRows = first;
  at.objectTransformRows = second;
  at.box = &box;
  const AColor c = sampleTextureColor(maskMap, at);
  // Each colour channel scales one axis, so a coloured map also turns the force. A colour of (0.5,
  // 1, 0) makes (2, 2, 2) into (1, 2, 0).
  force->x *= c.r;
  force->y *= c.g;
  force->z *= c.b;
}

void* BodyForceObj::Descriptor::Create(BOOL) {
  // The nothrow form returns null when memory runs out, so no allocation exception passes into the
  // host.
  return new (std::nothrow) BodyForceObj;
}

void* FollowPathObj::Descriptor::Create(BOOL) {
  return new (std::nothrow) FollowPathObj;
}

void* PlainForceObj::Descriptor::Create(BOOL) {
  return new (std::nothrow) PlainForceObj;
}

void* WaveForceObj::Descriptor::Create(BOOL loading) {
  // The flag is passed on so that the constructor presets massive waves only for objects that are
  // not being loaded.
  return new (std::nothrow) WaveForceObj(loading != FALSE);
}
