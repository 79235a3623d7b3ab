/*
 * Builds the class descriptor and the parameter block of the Active Bodies object, and creates its
 * instances. The descriptor function is the single way in: its first call fills the static block
 * description with two rollout maps and the parameters, and later calls return the same
 * descriptor. The constructor goes through it, so the description is complete before an object
 * gets its block.
 */
#include "max/descriptors/ActiveBodySolver3dsMax.h"

#include <new>

#include "max/descriptors/HelperDescriptors.h"
#include "max/descriptors/ShaderSolverStrings.h"
#include "max/simulator/SharedParamObjects.h"
#include "platform/host/IParamBlock2.h"
#include "platform/host/Primitives.h"

namespace {

// Parameters are added in an order of their own; the ids come from the enum, so the solver comes
// first here with id 15. Saved scenes refer to parameters by id, so existing ids must keep their
// numbers.
void addActiveBodyParams(ParamBlockDesc2& pbd) {
  // One shared accessor serves the interaction, friction and elasticity parameters; they hold its
  // address, so it must outlive the block description.
  CBaseComponent::NRC* nrc = &CBaseComponent::sharedNRC();
  // Labels and values pair up by position: the default 1 selects the Bullet entry, 0 the default
  // solver.
  pbd.AddParam(pb_ab_solver, u"ab_solver", TYPE_INT)
      .Default(1)
      .Ui(kActiveBodySolverMap, TYPE_INTLISTBOX)
      .Items({IDS_AB_DEFAULT_SOLVER, IDS_AB_BULLET_SOLVER}, {0, 1});
  pbd.AddParam(pb_ab_timestep_mult, u"timestep_mult", TYPE_FLOAT, P_ANIMATABLE)
      .Default(10.0f)
      .Range(1.0f, 1000.0f)
      .Ui(kActiveBodySolverMap, TYPE_SPINNER)
      .DisplayName(u"Physics Timestep Multiplier");
  // The lower bound keeps the multiplier above zero.
  pbd.AddParam(pb_ab_interaction_mult, u"interaction_mult", TYPE_FLOAT, P_ANIMATABLE)
      .Default(1.0f)
      .Range(0.0001f, 10000.0f)
      .Ui(kActiveBodySolverMap, TYPE_SPINNER)
      .DisplayName(u"Active Bodies Interaction Multiplier")
      .Accessor(nrc);
  pbd.AddParam(pb_ab_use_ground_plane, u"use_ground_plane", TYPE_BOOL)
      .Default(false)
      .Ui(kActiveBodySolverMap, TYPE_SINGLECHEKBOX);
  // The pick button accepts only nodes whose object has the plane class id.
  pbd.AddParam(pb_ab_ground_plane, u"ground_plane", TYPE_INODE)
      .Ui(kActiveBodySolverMap, TYPE_PICKNODEBUTTON)
      .PickClassID(PLANE_CLASS_ID);
  pbd.AddParam(pb_ab_ground_friction, u"ground_friction", TYPE_FLOAT, P_ANIMATABLE)
      .Default(0.05f)
      .Range(0.0f, 1.0f)
      .Ui(kActiveBodySolverMap, TYPE_SPINNER)
      .DisplayName(u"Friction Coefficient of the Ground")
      .Accessor(nrc);
  pbd.AddParam(pb_ab_ground_elasticity, u"ground_elasticity", TYPE_FLOAT, P_ANIMATABLE)
      .Default(0.1f)
      .Range(0.0f, 1.0f)
      .Ui(kActiveBodySolverMap, TYPE_SPINNER)
      .DisplayName(u"Elasticity Coefficient of the Ground")
      .Accessor(nrc);
  pbd.AddParam(pb_ab_collision_margin, u"collision_margin", TYPE_FLOAT, P_ANIMATABLE)
      .Default(0.04f)
      .Range(0.000001f, 0.1f)
      .Ui(kActiveBodySolverMap, TYPE_SPINNER)
      .DisplayName(getShaderSolverString(IDS_AB_COLLISION_MARGIN));
  pbd.AddParam(pb_ab_simulate_air_drag, u"simulate_air_drag", TYPE_BOOL)
      .Default(true)
      .Ui(kActiveBodySolverMap, TYPE_SINGLECHEKBOX);
  // This and the next parameter have no control in either rollout, so they change only through
  // code or script.
  pbd.AddParam(pb_ab_layer_name, u"activeBodiesLayerName", TYPE_STRING).Default(u"");
  pbd.AddParam(pb_ab_named_selection, u"activeBodiesNamedSelection", TYPE_STRING).Default(u"");
  pbd.AddParam(pb_ab_iemode, u"iemode", TYPE_INT).Default(0).Ui(kActiveBodyListMap, TYPE_RADIO);
  // The validator is consulted for nodes offered to the list; the table starts empty and grows as
  // needed.
  pbd.AddParam(pb_ab_ielist, u"ielist", TYPE_INODE_TAB, P_VARIABLE_SIZE)
      .Ui(kActiveBodyListMap, TYPE_NODELISTBOX)
      .Validator(&activeBodyIEValidator);
  pbd.AddParam(pb_ab_origintoclone, u"origintoclone", TYPE_INT_TAB, P_VARIABLE_SIZE);
  pbd.AddParam(pb_ab_auto_create_dummies, u"auto_create_dummies", TYPE_BOOL)
      .Default(true)
      .Ui(kActiveBodyListMap, TYPE_SINGLECHEKBOX);
  pbd.AddParam(pb_ab_auto_delete_dummies, u"auto_delete_dummies", TYPE_BOOL)
      .Default(true)
      .Ui(kActiveBodyListMap, TYPE_SINGLECHEKBOX);
  pbd.AddParam(pb_ab_iconsize, u"iconsize", TYPE_FLOAT).Default(1.0f).Range(0.0f, 20000000.0f);
}

}  // namespace

// Gives null when memory runs out instead of throwing, as the allocation is nothrow.
void* ActiveBodySolver3dsMax::Descriptor::Create(BOOL) {
  return new (std::nothrow) ActiveBodySolver3dsMax;
}

ClassDesc2* getActiveBodySolver3dsMaxDesc() {
  ClassDesc2* desc = descriptorInstance<ActiveBodySolver3dsMax::Descriptor>();
  // P_AUTO_CONSTRUCT lets MakeAutoParamBlocks create the block, and the last argument puts it at
  // reference 0. P_MULTIMAP is needed because the parameters are spread over two rollouts.
  static ParamBlockDesc2 pbdesc(kActiveBodyBlockId, u"active body settings desc", 0, desc,
                                P_AUTO_CONSTRUCT | P_AUTO_UI | P_MULTIMAP, 0);
  // The static initialiser runs the filling once per process; repeating it would add the same maps
  // and parameters again. Both maps are registered before the parameters that name them.
  static const bool filled = [] {
    pbdesc.AddMap(kActiveBodySolverMap, kActiveBodySolverDialog);
    pbdesc.AddMap(kActiveBodyListMap, kActiveBodyListDialog);
    addActiveBodyParams(pbdesc);
    return true;
  }();
  (void)filled;
  return desc;
}

ActiveBodySolver3dsMax::ActiveBodySolver3dsMax() {
  getActiveBodySolver3dsMaxDesc()->MakeAutoParamBlocks(this);
}

ClassDesc2* ActiveBodySolver3dsMax::getClassDesc() {
  return getActiveBodySolver3dsMaxDesc();
}

// The arguments are not read, so a null node gets the same answer.
bool ActiveBodySolver3dsMax::isActiveBody(INode* node, bool byInclusion, bool byLayer) {
  (void)node, (void)byInclusion, (void)byLayer;
  return false;
}
