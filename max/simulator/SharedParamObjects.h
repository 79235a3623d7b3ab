// The accessor and validator objects that the parameter blocks of several classes point to, each made once
// while the library loads and never owned by a block.
#pragma once

#include "max/simulator/IEValidator.h"
#include "max/simulator/MCAccessor.h"
#include "max/simulator/ParticleExpander.h"
#include "max/simulator/SimComponentMax.h"
#include "max/simulator/TriMeshValidator.h"
#include "max/simulator/ValidatorForces.h"

// In their order of construction.
extern IEValidator activeBodyIEValidator;
extern IEValidator simulatorIEValidator;
extern ValidatorForces forceListValidator;
extern TriMeshValidator geometryValidator;
extern SimComponentMax::ParamChangeAccessor simChangeAccessor;
// The render component's validator of a picked simulator or particle-system node and its accessor of the
// input paths: their classes are the component's, which makes them (RendComponentMaxGUI.cpp).
extern PBValidator& renderSourceValidator;
extern PBAccessor& renderChangeAccessor;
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
