// The validator of the force node lists: a picked node may go into the list when its object, evaluated at
// the current time, is a space warp or one of the plug-in's forces, is not the list's owner itself and is not
// already listed. A null value is accepted; a value that is not a scene node is refused.
#pragma once

#include "platform/host/IParamBlock2.h"

class ValidatorForces : public PBValidator {
 public:
  BOOL Validate(PB2Value& v) override;
  BOOL Validate(PB2Value& v, ReferenceMaker* owner, ParamID id, int tabIndex) override;
};
