/*
 * Describes the parameter blocks of four force helpers and creates the helper objects. The block
 * descriptions are namespace-scope objects tied to their class descriptors; once they are
 * constructed, forceBlocksBuilt fills them with parameters through the build functions. Later a
 * descriptor's Create makes a force, whose constructor asks the same descriptor to make its
 * blocks. The small add functions keep the parameters that several forces share identical in name,
 * range and default, while each force passes in its own ids.
 */
#include "max/descriptors/ForceObjects.h"

#include <new>

#include "max/descriptors/HelperDescriptors.h"
#include "max/descriptors/HelperParamStrings.h"
#include "max/simulator/TriMeshValidator.h"

namespace {

// The forces' rollouts.
constexpr int kFollowPathDialog = 1401;
constexpr int kPlainForceDialog = 1402;
constexpr int kBodyForceDialog = 1403;
constexpr int kWaveForceDialog = 1404;

// These limits serve as range ends for several parameters, so changing one changes more than one
// control.
constexpr float kIconSizeLimit = 20000000.0f;
constexpr float kStrengthLimit = 100000.0f;
constexpr float kDistanceLimit = 1000000.0f;

// The body force's node picker keeps a pointer to this object, so it has to live as long as the
// block description does.
TriMeshValidator bodyValidator;

// Objects at namespace scope in one source file are constructed from top to bottom, so these four
// must stay above forceBlocksBuilt, which adds parameters to them. P_AUTO_CONSTRUCT is what lets
// MakeAutoParamBlocks make a block from each description.
ParamBlockDesc2 followPathBlock(kForceBlockId, u"follow path desc", 0, getFollowPathObjDesc(),
                                P_AUTO_CONSTRUCT | P_AUTO_UI, 0);
ParamBlockDesc2 plainForceBlock(kForceBlockId, u"plain force desc", 0, getPlainForceObjDesc(),
                                P_AUTO_CONSTRUCT | P_AUTO_UI, 0);
ParamBlockDesc2 bodyForceBlock(kForceBlockId, u"body force desc", 0, getBodyForceObjDesc(),
                               P_AUTO_CONSTRUCT | P_AUTO_UI, 0);
ParamBlockDesc2 waveForceBlock(kWaveForceBlockId, u"WaveForceDescriptor", 0, getWaveForceObjDesc(),
                               P_AUTO_CONSTRUCT | P_AUTO_UI, 0);

// The icon size gets a range but no control in the rollout.
void addIconSize(ParamBlockDesc2& pbd, ParamID id) {
  pbd.AddParam(id, u"iconsize", TYPE_FLOAT).Default(1.0f).Range(0.0f, kIconSizeLimit);
}

// The default is a comma-separated list of names, and it differs from force to force.
void addAffect(ParamBlockDesc2& pbd, ParamID id, const MCHAR* def) {
  pbd.AddParam(id, u"affect", TYPE_STRING).Default(def).Ui(0, TYPE_EDITBOX);
}

// The distance a force reaches and where its fade begins, shared by three of the forces.
void addReach(ParamBlockDesc2& pbd, ParamID maxdist, ParamID fadestart) {
  // The distance is in world units and starts at its upper limit, so a new force has the longest
  // reach the control allows.
  pbd.AddParam(maxdist, u"maxdist", TYPE_WORLD, P_ANIMATABLE)
      .Default(kDistanceLimit)
      .Range(0.0f, kDistanceLimit)
      .Ui(0, TYPE_SPINNER)
      .DisplayName(u"Max Distance");
  // Unlike the distance, this is a plain number from 0 to 1, not a length in world units.
  pbd.AddParam(fadestart, u"fadestart", TYPE_FLOAT, P_ANIMATABLE)
      .Default(1.0f)
      .Range(0.0f, 1.0f)
      .Ui(0, TYPE_SPINNER)
      .DisplayName(u"Fade Start");
}

void buildFollowPath(ParamBlockDesc2& pbd) {
  pbd.AddMap(0, kFollowPathDialog);
  // Only shape objects can be picked as the path.
  pbd.AddParam(fp_spline, u"spline", TYPE_INODE).Ui(0, TYPE_PICKNODEBUTTON).PickSClassID(SHAPE_CLASS_ID);
  // The three speeds accept negative values, so each motion can be reversed; the pipe radius below
  // starts at 0 instead.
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
  pbd.AddParam(fp_subsegments, u"subsegments", TYPE_INT).Default(1).Range(1, 100).Ui(0, TYPE_SPINNER);
  addReach(pbd, fp_maxdist, fp_fadestart);
  // This switch is on by default and has no control in the rollout.
  pbd.AddParam(fp_fade_aff_infl, u"fade_aff_infl", TYPE_BOOL).Default(true);
  addIconSize(pbd, fp_iconsize);
  addAffect(pbd, fp_affect, u"Smoke,Temperature,Liquid");
}

void buildPlainForce(ParamBlockDesc2& pbd) {
  pbd.AddMap(0, kPlainForceDialog);
  // The range here is ten times narrower than kStrengthLimit, and the value is in world units,
  // while the strengths of the other three forces are plain floats.
  pbd.AddParam(plf_strength, u"strength", TYPE_WORLD, P_ANIMATABLE)
      .Default(100.0f)
      .Range(-10000.0f, 10000.0f)
      .Ui(0, TYPE_SPINNER)
      .Accessor(&CBaseComponent::sharedNRC())
      .DisplayName(u"Strength");
  // Strength and drag share one accessor object, so it must not hold state that belongs to a
  // single force.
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
  // The validator decides which nodes the button accepts, in place of the class filter that the
  // path's spline uses.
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
  // Both this threshold and the spreading speed below borrow kDistanceLimit as their upper end,
  // although they are velocities.
  pbd.AddParam(bf_dampstart, u"dampstart", TYPE_WORLD, P_ANIMATABLE)
      .Default(20.0f)
      .Range(0.0f, kDistanceLimit)
      .Ui(0, TYPE_SPINNER)
      .DisplayName(u"Damp Min Velocity");
  pbd.AddParam(bf_insidespreading, u"insidespreading", TYPE_WORLD, P_ANIMATABLE)
      .Default(400.0f)
      .Range(0.0f, kDistanceLimit)
      .Ui(0, TYPE_SPINNER)
      .DisplayName(u"Spreading Speed");
  addAffect(pbd, bf_affect, u"Smoke,Temperature,Liquid");
  addIconSize(pbd, bf_iconsize);
}

void buildWaveForce(ParamBlockDesc2& pbd) {
  // This map is the only one of the four that also passes a title string id. The wave force takes
  // no reach parameters, so it has neither a maximum distance nor a fade start.
  pbd.AddMap(0, kWaveForceDialog, IDS_HP_PARAMETERS);
  pbd.AddParam(wf_ocean, u"ocean", TYPE_TEXMAP).Ui(0, TYPE_TEXMAPBUTTON);
  pbd.AddParam(wf_strength, u"strength", TYPE_FLOAT, P_ANIMATABLE)
      .Default(1.0f)
      .Range(-kStrengthLimit, kStrengthLimit)
      .Ui(0, TYPE_SPINNER)
      .DisplayName(u"Strength");
  pbd.AddParam(wf_massivewave, u"massivewave", TYPE_BOOL).Default(false).Ui(0, TYPE_SINGLECHEKBOX);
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
  // The initialiser runs for its side effect alone; the constant it sets is not read, hence the
  // maybe_unused mark.
  buildFollowPath(followPathBlock);
  buildPlainForce(plainForceBlock);
  buildBodyForce(bodyForceBlock);
  buildWaveForce(waveForceBlock);
  return true;
}();

}  // namespace

BodyForceObj::BodyForceObj() {
  // This makes the block from the description filled above and attaches it to the new object, so a
  // force has its parameters as soon as it is constructed. The other three constructors work the
  // same way, each with its own descriptor.
  getBodyForceObjDesc()->MakeAutoParamBlocks(this);
}

FollowPathObj::FollowPathObj() {
  getFollowPathObjDesc()->MakeAutoParamBlocks(this);
}

PlainForceObj::PlainForceObj() {
  getPlainForceObjDesc()->MakeAutoParamBlocks(this);
}

WaveForceObj::WaveForceObj() {
  getWaveForceObjDesc()->MakeAutoParamBlocks(this);
}

void* BodyForceObj::Descriptor::Create(BOOL) {
  // The nothrow form answers null when memory runs out, so the host gets a null pointer and not an
  // exception from the allocation itself.
  return new (std::nothrow) BodyForceObj;
}

void* FollowPathObj::Descriptor::Create(BOOL) {
  return new (std::nothrow) FollowPathObj;
}

void* PlainForceObj::Descriptor::Create(BOOL) {
  return new (std::nothrow) PlainForceObj;
}

void* WaveForceObj::Descriptor::Create(BOOL) {
  return new (std::nothrow) WaveForceObj;
}
