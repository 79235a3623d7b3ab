// Node and object functions the simulator shares with the rest of the plug-in: the particle-system nodes that
// stand for a simulator's particle systems, node transforms and visibility, and small numeric and window
// helpers.
#pragma once

#include "kyxutils/KyxString.h"
#include "platform/host/MaxMath.h"
#include "platform/host/MaxTypes.h"

class INode;

// The particle-system node object's block: the provider simulator node, then the system's name.
constexpr ParamID kParticleSysProviderParam = 0;
constexpr ParamID kParticleSysNameParam = 1;

bool isParticleSysNode(INode* node);
// The provider simulator node of a particle-system node; null for any other node.
INode* getParticleSysProviderNode(INode* node);
// A particle-system node gives its provider, its system's name and true; any other node itself and false.
INode* resolveParticleSysNode(INode* node, KYXUtils::KyxString& systemName, bool& isParticleSys);
// The particle-system node of a simulator node's system "<simulator>_<system>"; made when create is set and
// there is none.
INode* findOrCreateParticleSysNode(INode* simNode, const char* systemName, bool create);
// Whether a particle shader of the scene lists the particle-system node.
bool isUsedByParticleShader(INode* particleSystemNode);
// The node's object transform at t; the identity without a node.
Matrix3 getNodeTMWithXFormGizmos(INode* node, TimeValue t);
bool isNodeRenderableAndVisible(INode* node);
// Processor time of the calling thread in seconds; 0 when it cannot be read.
double getThreadCpuSeconds();
// Inverts a row-major 3 x 3 matrix in place; a singular one becomes zeros and the answer is false.
bool invertMatrix3x3(float* m);
// Sets the window's text only when it differs, so that an unchanged control does not flicker.
void setWindowTextIfChanged(HWND window, const WCHAR* text);
