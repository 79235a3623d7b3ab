// The validator of the simulator pickers: a picked node is accepted when its object is a simulator (offers
// the simulation-component interface). A null value, a value that is not a scene node and a node without an
// object are refused: the pickers expect a simulator.
#pragma once

#include "platform/host/IParamBlock2.h"

class ValidatorSim : public PBValidator {
 public:
  BOOL Validate(PB2Value& v) override;
  BOOL Validate(PB2Value& v, ReferenceMaker* owner, ParamID id, int tabIndex) override;
};
