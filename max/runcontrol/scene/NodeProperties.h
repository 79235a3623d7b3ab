// The per-node simulation properties as the runs read and write them: the ids of the properties' block and
// accessors by id. The block belongs to the node's properties attribute (max/helpers/NodeProps.h), which
// installs how it is found and made as the program starts.
#pragma once

#include "platform/host/MaxTypes.h"

class INode;
class IParamBlock2;

enum NodePropsParamId : ParamID {
  kyxfdObjSolid = 0,
  kyxfdClearInside = 1,
  kyxfdClearChannels = 2,
  kyxfdObjInitialFillup = 3,
  kyxfdObjWetting = 4,
  kyxfdObjVelocity = 5,
  kyxfdObjVelocityMult = 6,
  kyxfdObjVoxels = 7,
  kyxfdObjSpecifyMass = 8,
  kyxfdObjMass = 9,
  kyxfdObjDens = 10,
  kyxfdObjToFluidFriction = 11,
  kyxfdApplyGravityAndBuoyancy = 12,
  kyxfdObjOverrideCenterOfMass = 13,
  kyxfdObjOriginalInfluence = 14,
  kyxfdObjToBodyFriction = 15,
  kyxfdObjStaticAB = 16,
  kyxfdObjElasticity = 17,
};

// Whether the node's object is a particle system: one of the host's, a thinkingParticles or PRT Loader
// object, or any object with the particle-object extension. Such a node's new attribute starts non-solid.
bool isParticleSystemNode(INode* node);

// The node's properties block, the attribute found or (with create) made; installed by the attribute.
using NodePropertyBlockFinder = IParamBlock2* (*)(INode* node, bool create);
void setNodePropertyBlockFinder(NodePropertyBlockFinder finder);
// Null without a node, without a finder installed, or without the attribute when create is false.
IParamBlock2* getNodePropertyBlock(INode* node, bool create);

// A property of the node at time t, its attribute made when missing; 0, 0 or empty without a node.
int getNodePropertyInt(INode* node, ParamID id, TimeValue t);
float getNodePropertyFloat(INode* node, ParamID id, TimeValue t);
const MCHAR* getNodePropertyString(INode* node, ParamID id, TimeValue t);
// Sets an int property of the node at time t, its attribute made when missing; nothing without a node.
void setNodePropertyInt(INode* node, ParamID id, TimeValue t, int value);
