// The accessor and validator objects that the parameter blocks of several classes point to, each made once
// while the library loads and never owned by a block.
//
// The simulator's render and simulation components come with later subsystems; until then they are named
// here only for the parameter objects nested in them. Their two change accessors carry no behaviour yet: the
// simulator's parameter blocks give them theirs.
#pragma once

#include "max/simulator/IEValidator.h"
#include "max/simulator/MCAccessor.h"
#include "max/simulator/ParticleExpander.h"
#include "max/simulator/TriMeshValidator.h"
#include "max/simulator/ValidatorForces.h"

class RendComponentMaxGUI {
 public:
  class ValidatorRend;
  class ParamChangeAccessor;
};

class SimComponentMax {
 public:
  class ParamChangeAccessor;
};

// Accepts a simulator node (its object has a render component) or a particle-system node (by its class
// identifier, KestrixIds::kParticleSysNode3dsMaxClassId); refuses an empty
// value, anything that is not a scene node and a node of any other object.
class RendComponentMaxGUI::ValidatorRend : public PBValidator {
 public:
  BOOL Validate(PB2Value& v) override;
};

class RendComponentMaxGUI::ParamChangeAccessor : public PBAccessor {};

class SimComponentMax::ParamChangeAccessor : public PBAccessor {};

// In their order of construction.
extern IEValidator activeBodyIEValidator;
extern IEValidator simulatorIEValidator;
extern ValidatorForces forceListValidator;
extern TriMeshValidator geometryValidator;
extern RendComponentMaxGUI::ValidatorRend renderSourceValidator;
extern RendComponentMaxGUI::ParamChangeAccessor renderChangeAccessor;
extern SimComponentMax::ParamChangeAccessor simChangeAccessor;
// Block 1 of the simulator, keeping a picked simulator's node.
extern ParticleExpander simulatorParticleExpander;
// Selector "adaptive", face "grid_treshold"; the second passes every call on to the simulation's change
// accessor.
extern MCAccessor adaptivityAccessor1;
extern MCAccessor adaptivityAccessor2;
// Selector "sarg", face "surflevel".
extern MCAccessor surfaceLevelAccessor;
// Selector "sm_ch", faces "smoothprm_face" and, through the next accessor, "smoothenable_face".
extern MCAccessor smoothingAccessor;
extern MCAccessor smoothingSwitchAccessor;
