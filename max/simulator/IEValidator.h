// The validator of the include and exclude node lists: a picked node may go into the list when it has an
// object, is not the list's owner itself and is not already listed. A null value is accepted; a value that is
// not a scene node is refused.
#pragma once

#include "platform/host/IParamBlock2.h"

class INode;

class IEValidator : public PBValidator {
 public:
  BOOL Validate(PB2Value& v) override;
  BOOL Validate(PB2Value& v, ReferenceMaker* owner, ParamID id, int tabIndex) override;
};

// The node a validated value holds: null for a null value; sets isNode false for a value that is not a scene
// node (by its super class).
INode* validatedNode(const PB2Value& v, bool& isNode);
// Whether node is already an entry of parameter id (read at time 0) in any of the owner's blocks that have
// it.
bool nodeInOwnerLists(ReferenceMaker* owner, ParamID id, INode* node);
