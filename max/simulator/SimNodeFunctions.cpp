/*
 * Answers questions about scene nodes by looking at the base object under each node and comparing
 * its class id. A particle-system node is tied to its simulator only by the two values in its
 * parameter block, provider and system name, and the lookup, the creation and the resolving
 * functions all depend on that pair. Searches walk the scene's nodes anew on each call and keep no
 * cache. The remaining functions are independent helpers for visibility, thread time, matrix
 * inversion and window text.
 */
#include "max/simulator/SimNodeFunctions.h"

#include <ctime>
#include <string>

#include "max/simulator/KestrixIds.h"
#include "max/simulator/KestrixParamsMax.h"
#include "platform/host/INode.h"
#include "platform/host/Interface.h"
#include "platform/win32/WinUser.h"

using KYXUtils::KyxString;

namespace {

// Goes to the base object so that modifiers applied to the node do not hide its class. A null
// node, or one without an object, gives null.
Object* baseObjectOf(INode* node) {
  Object* obj = node ? node->GetObjectRef() : nullptr;
  return obj ? obj->FindBaseObject() : nullptr;
}

// Null means either that the node is not a particle-system node or that its object has no block,
// so callers need only one test.
IParamBlock2* particleSysBlock(INode* node) {
  Object* base = baseObjectOf(node);
  return base && base->ClassID() == KestrixIds::kParticleSysNode3dsMaxClassId ? base->GetParamBlock(0)
                                                                              : nullptr;
}

}  // namespace

bool isParticleSysNode(INode* node) {
  Object* base = baseObjectOf(node);
  return base && base->ClassID() == KestrixIds::kParticleSysNode3dsMaxClassId;
}

// Null has two meanings here: the node is of another kind, or its provider is not set.
// resolveParticleSysNode tells them apart through its flag.
INode* getParticleSysProviderNode(INode* node) {
  IParamBlock2* pb = particleSysBlock(node);
  return pb ? pb->GetINode(kParticleSysProviderParam) : nullptr;
}

INode* resolveParticleSysNode(INode* node, KyxString& systemName, bool& isParticleSys) {
  IParamBlock2* pb = particleSysBlock(node);
  isParticleSys = pb != nullptr;
  // For any other node systemName keeps whatever the caller had in it, so it may be read only when
  // isParticleSys is true.
  if (!pb) return node;
  const MCHAR* name = pb->GetStr(kParticleSysNameParam);
  systemName = KyxString(name ? name : u"");
  return pb->GetINode(kParticleSysProviderParam);
}

INode* findOrCreateParticleSysNode(INode* simNode, const char* systemName, bool create) {
  if (!simNode || !systemName) return nullptr;
  Interface* ip = GetCOREInterface();
  for (INode* n : ip->sceneNodes()) {
    KyxString name;
    bool isSys = false;
    // Matches on the stored provider and system name, not on the node's own name, so a renamed
    // node is still found. The isSys test is needed because an ordinary node resolves to itself,
    // and the simulator's own node would otherwise pass the first comparison.
    if (resolveParticleSysNode(n, name, isSys) == simNode && isSys && name == systemName) return n;
  }
  if (!create) return nullptr;
  auto* obj = static_cast<Object*>(
      ip->CreateInstance(GEOMOBJECT_CLASS_ID, KestrixIds::kParticleSysNode3dsMaxClassId));
  if (!obj) return nullptr;
  KyxString nodeName = KyxString(simNode->GetName()) + "_" + systemName;
  INode* node = ip->CreateObjectNode(obj, nodeName.getWide());
  // These two values are what the search above compares. Without them the next call would not
  // recognise the node and would create another.
  if (IParamBlock2* pb = obj->GetParamBlock(0)) {
    pb->SetValue(kParticleSysProviderParam, 0, simNode);
    pb->SetValue(kParticleSysNameParam, 0, KyxString(systemName).getWide());
  }
  return node;
}

bool isUsedByParticleShader(INode* particleSystemNode) {
  if (!particleSystemNode) return false;
  for (INode* n : GetCOREInterface()->sceneNodes()) {
    Object* base = baseObjectOf(n);
    if (!base || base->ClassID() != KestrixIds::kParticleShaderMaxGUIClassId) continue;
    for (int b = 0; b < base->NumParamBlocks(); ++b) {
      IParamBlock2* pb = base->GetParamBlock(b);
      // The list is found by name in each block of the shader, and blocks without such a parameter
      // are skipped. The first matching entry ends the search.
      const ParamID id = getParamIdByName(pb, "part_systems");
      if (id == -1) continue;
      for (int i = 0; i < pb->Count(id); ++i)
        if (pb->GetINode(id, 0, i) == particleSystemNode) return true;
    }
  }
  return false;
}

// The host stand-in's nodes carry no transform modifiers: the object transform is the whole answer.
Matrix3 getNodeTMWithXFormGizmos(INode* node, TimeValue t) {
  return node ? node->GetObjectTM(t) : Matrix3();
}

bool isNodeRenderableAndVisible(INode* node) {
  return node && node->Renderable() && !node->IsHidden();
}

double getThreadCpuSeconds() {
  timespec ts{};
  // The clock counts only the time this thread spends running, so differences are meaningful only
  // between calls on the same thread. For example, 2 s and 500,000,000 ns give 2.5.
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return 0.0;
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Divides the adjugate by the determinant, in double precision. All nine inputs are copied first
// because the result overwrites m. For a diagonal of 2, 4, 5 the determinant is 40 and the first
// element becomes 20 / 40 = 0.5.
bool invertMatrix3x3(float* m) {
  const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7], i = m[8];
  const double c00 = e * i - f * h, c01 = f * g - d * i, c02 = d * h - e * g;
  const double det = a * c00 + b * c01 + c * c02;
  // Only a determinant of exactly zero counts as singular.
  if (det == 0.0) {
    for (int k = 0; k < 9; ++k) m[k] = 0.0f;
    return false;
  }
  const double r = 1.0 / det;
  const double out[9] = {c00 * r, (c * h - b * i) * r, (b * f - c * e) * r,
                         c01 * r, (a * i - c * g) * r, (c * d - a * f) * r,
                         c02 * r, (b * g - a * h) * r, (a * e - b * d) * r};
  for (int k = 0; k < 9; ++k) m[k] = static_cast<float>(out[k]);
  return true;
}

void setWindowTextIfChanged(HWND window, const WCHAR* text) {
  if (!window || !text) return;
  const int length = GetWindowTextLengthW(window);
  // One extra character makes room for the terminator that the call writes. The resize afterwards
  // drops it again, as it would otherwise make the comparison with text fail every time.
  std::u16string current(static_cast<size_t>(length) + 1, u'\0');
  GetWindowTextW(window, current.data(), length + 1);
  current.resize(static_cast<size_t>(length));
  if (current != text) SetWindowTextW(window, text);
}
