// The validator of the node pickers that want geometry (cutting, fading and confinement objects): a picked
// node is accepted when its object, evaluated at the current time, is geometry that converts to a triangle
// mesh. A null value is accepted; a value that is not a scene node is refused.
#pragma once

#include "platform/host/IParamBlock2.h"

class TriMeshValidator : public PBValidator {
 public:
  BOOL Validate(PB2Value& v) override;
};
