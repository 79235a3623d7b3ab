/*
 * Turns the current selection into the parts of a simulation scene. The selection check comes
 * first and yields the usable nodes, their common box and a size vector; the grid fit then takes
 * the cell size from that vector and enlarges the box in place. Sources and helpers are placed
 * relative to the box and the simulator's transform, so they come after the fit. The setters at
 * the end find parameters by name and report a missing one by returning false, which lets a setup
 * go on without it.
 */
#include "max/toolbar/QuickSetupScene.h"

#include <algorithm>
#include <cmath>

#include "gui/win32/MessageBox.h"
#include "max/helpers/KestrixSourceMax.h"
#include "max/helpers/NodeProps.h"
#include "max/simulator/KestrixIds.h"
#include "max/simulator/KestrixObjectInterfaces.h"
#include "max/simulator/KestrixParamsMax.h"
#include "max/simulator/ParticleExpander.h"
#include "max/simulator/SimNodeFunctions.h"
#include "platform/host/Control.h"
#include "platform/host/INode.h"
#include "platform/host/Interface.h"
#include "platform/host/Object.h"
#include "platform/host/Texmap.h"
#include "shading/KestrixParams.h"

using KYXUtils::KyxArray;
using KYXUtils::KyxString;

const char* const kQuickSetupSelectMessage =
    "Please select one or several geometry objects and then choose a Quick Setup preset from the Kestrix "
    "Toolbar.";

namespace {

// The volume a target cell count of the fitted grid covers is the cube of the selection's size vector's
// length times this factor.
constexpr double kQuickSetupCellVolumeFactor = 0.19210005;

bool quickSetupIsSimulatorClass(const Class_ID& cid) {
  return cid == KestrixIds::kFireSimObjMaxClassId || cid == KestrixIds::kLiquidSimObjMaxClassId ||
         cid == KestrixIds::kMixedSimObjMaxClassId;
}

void quickSetupWarn(const KyxString& text, bool quiet) {
  if (!quiet) showMessageBox(text.c_str(), MB_OK | MB_ICONWARNING);
}

}  // namespace

// Only size is reset here: nodes and box are added to, so the caller passes both empty. The
// message can be set even when nodes are accepted, because a node skipped for its source leaves
// its text there.
int checkQuickSetupSelection(KyxArray<INode*>& nodes, Box3& box, Point3& size, KyxString& message, bool quiet) {
  Interface* ip = GetCOREInterface();
  const TimeValue t = ip->GetTime();
  const int selected = ip->GetSelNodeCount();
  size = Point3(0.0f, 0.0f, 0.0f);
  if (selected == 0) {
    message = kQuickSetupSelectMessage;
    quickSetupWarn(message, quiet);
    return 0;
  }
  bool pointLikeSkipped = false;
  for (int i = 0; i < selected; ++i) {
    INode* node = ip->GetSelNode(i);
    if (!node) continue;
    Object* evaluated = node->EvalWorldState(t).obj;
    if (!evaluated) continue;
    // The class tests look at the base object, below the modifiers, since a modifier stack may
    // evaluate to another class; whether the node can become a mesh is asked of the evaluated
    // object.
    Object* base = node->GetObjectRef() ? node->GetObjectRef()->FindBaseObject() : evaluated;
    if (!base) base = evaluated;
    const Class_ID cid = base->ClassID();
    const bool simulator = base->GetInterface(KestrixIds::kRenderComponent) != nullptr;
    const bool particleSysNode = isParticleSysNode(node);
    const bool geometry = base->SuperClassID() == GEOMOBJECT_CLASS_ID &&
                          (evaluated->CanConvertToType(triObjectClassID) || simulator) &&
                          cid != KestrixIds::kParticleShaderMaxGUIClassId &&
                          cid != KestrixIds::kActiveBodySolver3dsMaxClassId && !particleSysNode;
    // A simulator that also answers as a particle system counts as geometry here, unless the node
    // is one of the particle system nodes, which are never geometry.
    const bool particles =
        (base->IsParticleSystem() || base->GetInterface(KestrixIds::kHostParticleObject) != nullptr) &&
        !(simulator && !particleSysNode);
    const KyxString nodeName(node->GetName());
    // Quiet mode takes a simulator as an emitter without asking; otherwise any answer but Yes
    // skips just this node.
    if (quickSetupIsSimulatorClass(cid) && !quiet) {
      const KyxString question = KyxString("Do you really want to use the simulator \"") + nodeName.c_str() +
                                 "\" as an emitter?";
      if (showMessageBox(question.c_str(), MB_YESNO | MB_ICONQUESTION) != IDYES) continue;
    }
    if (INode* source = findSourceEmittingFrom(node, nullptr)) {
      const KyxString sourceName(source->GetName());
      message.format("\"%s\" is already chosen in the source \"%s\" and cannot be used by the Quick Setup presets.",
                     nodeName.c_str(), sourceName.c_str());
      // Earlier nodes may already be in nodes and box at this point, so a quiet caller must go by
      // the returned 0 and not by nodes.count.
      if (quiet) return 0;
      quickSetupWarn(message, quiet);
      continue;
    }
    if (!geometry && !particles) continue;
    Box3 nodeBox;
    evaluated->GetWorldBoundBox(t, node, &ip->GetActiveViewExp(), nodeBox);
    if (nodeBox.IsEmpty()) continue;
    const Point3 extent = nodeBox.Width();
    // A box without extent gives the fitted grid no size: its cells and scale would divide by zero.
    if (!(extent.x > 0.0f || extent.y > 0.0f || extent.z > 0.0f)) {
      pointLikeSkipped = true;
      continue;
    }
    box += nodeBox;
    // The largest extent per axis of single nodes, not of the union: boxes of 2 x 1 x 1 and 1 x 3
    // x 1 give (2, 3, 1) however far apart they stand. Distance between nodes thus enlarges the
    // grid but not its cells.
    size = Point3(std::max(size.x, extent.x), std::max(size.y, extent.y), std::max(size.z, extent.z));
    nodes.append(node);
  }
  if (nodes.count == 0 && pointLikeSkipped) {
    message = kQuickSetupSelectMessage;
    quickSetupWarn(message, quiet);
  }
  return nodes.count;
}

Object* fitSimulatorGrid(SClass_ID superClass, const Class_ID& classId, Box3& box, const Point3& size,
                         unsigned long long targetCells, float sceneScaleNumerator, const float margins[6],
                         INode*& node) {
  Interface* ip = GetCOREInterface();
  // Cleared first, so that the early return leaves the caller no stale node.
  node = nullptr;
  auto* object = static_cast<Object*>(ip->CreateInstance(superClass, classId));
  if (!object) return nullptr;
  node = ip->CreateObjectNode(object);
  box.pmin.x -= margins[0];
  box.pmax.x += margins[1];
  box.pmin.y -= margins[2];
  box.pmax.y += margins[3];
  box.pmin.z -= margins[4];
  box.pmax.z += margins[5];
  const double length = Length(size);
  // With a size vector of (6, 8, 0) the length is 10, the volume about 192.1, and 192,100 target
  // cells give a cell size of 0.1. The box with its margins plays no part, so the real cell count
  // differs from the target, which must be above zero.
  const double cellSize =
      std::cbrt(length * length * length * kQuickSetupCellVolumeFactor / static_cast<double>(targetCells));
  auto* paramsOwner = static_cast<KestrixParamsInterface2*>(object->GetInterface(KestrixIds::kParamsInterface2));
  KestrixParams* sim = paramsOwner ? paramsOwner->getParams(1) : nullptr;
  if (sim) {
    // The cell size first: a later cell size rescales the cell counts.
    setNumber(sim, "cellsz", cellSize);
    const Point3 extent = box.Width();
    const float cells = static_cast<float>(cellSize);
    // Rounds to the nearest whole cell: an extent of 10.26 with cells of 0.1 gives 103. The extent
    // already includes the margins.
    setNumber(sim, "xc", std::floor(extent.x / cells + 0.5f));
    setNumber(sim, "yc", std::floor(extent.y / cells + 0.5f));
    setNumber(sim, "zc", std::floor(extent.z / cells + 0.5f));
    for (const char* name : {"expxneg", "expyneg", "expzneg", "expxpos", "expypos", "expzpos"})
      setNumber(sim, name, 100);
  }
  Matrix3 tm;
  // The node stands at the middle of the box in x and y but at its bottom in z: a box from (-1,
  // -1, 0) to (1, 3, 5) puts it at (0, 1, 0).
  tm.SetTrans(Point3((box.pmin.x + box.pmax.x) / 2, (box.pmin.y + box.pmax.y) / 2, box.pmin.z));
  node->SetNodeTM(0, tm);
  const double largest = std::max({size.x, size.y, size.z});
  // For a numerator of 2, a largest extent of 100 units and a unit of 0.01 m this gives 2; an
  // extent of 50 units gives 4. The selection check admits no node without extent, which keeps the
  // divisor above zero.
  if (sim) setNumber(sim, "scenescale", sceneScaleNumerator / (GetSystemUnitScale(UNITS_METERS) * largest));
  return object;
}

INode* createObjectNode(SClass_ID superClass, const Class_ID& classId, const Matrix3& tm, const Box3& box,
                        int axis, float scale) {
  Interface* ip = GetCOREInterface();
  auto* object = static_cast<Object*>(ip->CreateInstance(superClass, classId));
  if (!object) return nullptr;
  INode* node = ip->CreateObjectNode(object);
  if (!node) return nullptr;
  const Point3 extent = box.pmax - box.pmin;
  const Point3 row = tm.GetRow(axis);
  Matrix3 placed = tm;
  // With an unrotated tm, an extent of (10, 20, 30), axis 1 and scale 2, the row is (0, 1, 0) and
  // the object moves by (0, 40, 0). A negative scale puts it on the opposite side.
  placed.SetTrans(tm.GetTrans() + Point3(extent.x * row.x, extent.y * row.y, extent.z * row.z) * scale);
  node->SetNodeTM(0, placed);
  return node;
}

Object* createSourceNode(SClass_ID superClass, const Class_ID& classId, const Matrix3& tm,
                         const KyxArray<INode*>& emitters, const Box3& box, float scale) {
  INode* node = createObjectNode(superClass, classId, tm, box, 0, scale);
  Object* source = node ? node->GetObjectRef() : nullptr;
  if (!source) return nullptr;
  setObjectParam(source, "iconsize",
                 0.2 * ((box.pmax.y - box.pmin.y) + (box.pmax.x - box.pmin.x)));
  // The first block that knows "sources" takes all emitters, one append each, and ends the search.
  for (int b = 0; b < source->NumParamBlocks(); ++b) {
    IParamBlock2* block = source->GetParamBlock(b);
    const ParamID id = getParamIdByName(block, "sources");
    if (id == -1) continue;
    for (INode* emitter : emitters) {
      // The picking dialog of particle systems is the user's; a setup chooses its emitters itself.
      ParticleExpander::setDisabled(true);
      block->Append(id, 1, &emitter);
      ParticleExpander::setDisabled(false);
    }
    break;
  }
  return source;
}

namespace {

template <class T>
bool quickSetupSetByName(IParamBlock2* block, const char* name, T value, TimeValue t, int tabIndex) {
  const ParamID id = getParamIdByName(block, name);
  return id != -1 && block->SetValue(id, t, value, tabIndex);
}

// The first block with the name decides: if it refuses the value, later blocks are not tried.
template <class T>
bool quickSetupSetOnObject(Animatable* object, const char* name, T value, TimeValue t) {
  if (!object) return false;
  for (int b = 0; b < object->NumParamBlocks(); ++b) {
    IParamBlock2* block = object->GetParamBlock(b);
    if (getParamIdByName(block, name) != -1) return quickSetupSetByName(block, name, value, t, 0);
  }
  return false;
}

}  // namespace

bool setParamByName(IParamBlock2* block, const char* name, int value, TimeValue t, int tabIndex) {
  return quickSetupSetByName(block, name, value, t, tabIndex);
}

bool setParamByName(IParamBlock2* block, const char* name, float value, TimeValue t, int tabIndex) {
  return quickSetupSetByName(block, name, value, t, tabIndex);
}

bool setParamByName(IParamBlock2* block, const char* name, const Color& value, TimeValue t, int tabIndex) {
  return quickSetupSetByName(block, name, value, t, tabIndex);
}

bool setParamByName(IParamBlock2* block, const char* name, INode* value, TimeValue t, int tabIndex) {
  return quickSetupSetByName(block, name, value, t, tabIndex);
}

bool setParamByName(IParamBlock2* block, const char* name, Texmap* value, TimeValue t, int tabIndex) {
  return quickSetupSetByName(block, name, value, t, tabIndex);
}

bool setObjectParam(Animatable* object, const char* name, double value, TimeValue t) {
  if (!object) return false;
  for (int b = 0; b < object->NumParamBlocks(); ++b) {
    IParamBlock2* block = object->GetParamBlock(b);
    if (getParamIdByName(block, name) == -1) continue;
    // The float goes first, and the rounded integer follows only if the block refuses it. The
    // other order would lose fractions wherever a float parameter accepts an integer.
    return setParamByName(block, name, static_cast<float>(value), t) ||
           setParamByName(block, name, static_cast<int>(std::lround(value)), t);
  }
  return false;
}

bool setObjectParam(Animatable* object, const char* name, int value, TimeValue t) {
  // A double holds every 32-bit int exactly, so large flag values survive the detour, and an int
  // can still reach a float parameter.
  return setObjectParam(object, name, static_cast<double>(value), t);
}

bool setObjectParam(Animatable* object, const char* name, const Color& value, TimeValue t) {
  // A parameter that does not take a Color gets a second try as a Point3 of the same three
  // components.
  if (quickSetupSetOnObject(object, name, value, t)) return true;
  return quickSetupSetOnObject(object, name, Point3(value.r, value.g, value.b), t);
}

bool setObjectParam(Animatable* object, const char* name, INode* value, TimeValue t) {
  return quickSetupSetOnObject(object, name, value, t);
}

bool setObjectParam(Animatable* object, const char* name, Texmap* value, TimeValue t) {
  return quickSetupSetOnObject(object, name, value, t);
}

bool setNumber(KestrixParams* params, const char* name, double value, TimeValue t, int element) {
  // Callers may pass a simulator's missing parameter set unchecked; the call then does nothing.
  if (!params) return false;
  return params->setFloat(name, t, static_cast<float>(value), element) != 0 ||
         params->setInt(name, t, static_cast<int>(std::lround(value)), element) != 0;
}

// The old tangent types are read in the initialiser list, before the body replaces them.
AnimateKeysGuard::AnimateKeysGuard()
    : savedIn(GetDefaultInTangentType()), savedOut(GetDefaultOutTangentType()) {
  AnimateOn();
  SetDefaultTangentType(BEZKEY_LINEAR, BEZKEY_LINEAR);
}

AnimateKeysGuard::~AnimateKeysGuard() {
  SetDefaultTangentType(savedIn, savedOut);
  AnimateOff();
}

StdXYZGen* quickSetupCoordinates(Texmap* map) {
  if (!map) return nullptr;
  for (int i = 0; i < map->NumRefs(); ++i)
    if (auto* coords = dynamic_cast<StdXYZGen*>(map->GetReference(i))) return coords;
  return nullptr;
}

void setNodeSolid(INode* node, int value) {
  KyxNodePropsCustAttrib* props = getNodePropsCustAttrib(node, true);
  if (props && props->pblock) props->pblock->SetValue(kyxfdObjSolid, 0, value);
}
