/*
 * Supplies the shared behaviour of scene components that keep their settings in one parameter
 * block: the rollout, cloning, bounds, creation with the mouse and reactions to parameter changes.
 * Sizes are found by internal parameter name, so the mouse creation code and the bounding box
 * agree through the names "iconsize", "size", "width", "length" and "height". The creation mode, a
 * kind in its low byte plus the kSizeInParams flag, decides whether a drag writes those parameters
 * or scales the node matrix over a unit box. Drag state lives in file-level variables, so one
 * creation can run at a time.
 */
#include "max/simulator/CBaseComponent.h"

#include <cmath>

#include "max/simulator/ParamServices.h"
#include "max/simulator/SceneNodeServices.h"
#include "platform/host/ClassDirectory.h"
#include "platform/host/INode.h"

namespace {

// Time values count as integers here, so they are read and written through the int calls of the
// block.
bool isIntParam(IParamBlock2* block, ParamID id) {
  ParamType2 t = base_type(block->GetParameterType(id));
  return t == TYPE_INT || t == TYPE_BOOL || t == TYPE_TIMEVALUE;
}

// Decides what MinMaxConstrain compares as floats; a parameter of a type in neither this list nor
// the integer one is left unconstrained.
bool isFloatParam(IParamBlock2* block, ParamID id) {
  ParamType2 t = base_type(block->GetParameterType(id));
  return t == TYPE_FLOAT || t == TYPE_WORLD || t == TYPE_ANGLE || t == TYPE_PCNT_FRAC;
}

// A number parameter of the object by internal name; false when no block holds it.
bool readNumber(Animatable* object, const char* name, TimeValue t, float& value) {
  IParamBlock2* block = nullptr;
  ParamID id = -1;
  if (!lookupParamByName(name, object, block, id)) return false;
  value = isIntParam(block, id) ? static_cast<float>(block->GetInt(id, t)) : block->GetFloat(id, t);
  return true;
}

// Integer parameters get the nearest whole number, halves away from zero (2.5 becomes 3). The
// value is written at time 0, whatever the current time is. Returns false when no block holds the
// name, which lets the caller try another one.
bool writeNumber(Animatable* object, const char* name, float value) {
  IParamBlock2* block = nullptr;
  ParamID id = -1;
  if (!lookupParamByName(name, object, block, id)) return false;
  if (isIntParam(block, id))
    block->SetValue(id, 0, static_cast<int>(std::lround(value)));
  else
    block->SetValue(id, 0, value);
  return true;
}

// Creation state that lasts from one mouse event to the next.
Point3 firstClickPoint;
Point3 currentPoint;
Point3 centrePoint;
IPoint2 lastMousePoint;

// Walks the dependents and returns the first one that is a node; with several instances the others
// are not looked at.
INode* nodeOf(ReferenceTarget* object) {
  DependentIterator it(object);
  for (ReferenceMaker* maker = it.Next(); maker; maker = it.Next())
    if (maker->SuperClassID() == BASENODE_CLASS_ID) return static_cast<INode*>(maker);
  return nullptr;
}

}  // namespace

INT_PTR CBaseComponent::DefaultDlgProc::DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg,
                                                WPARAM wParam, LPARAM lParam) {
  // The destructor clears object, so a message arriving after that is dropped here.
  if (!object) return FALSE;
  if (msg == WM_COMMAND) object->onCommand(LOWORD(wParam), t, map);
  object->onDialogMessage(t, map, hWnd, msg, wParam, lParam);
  return FALSE;
}

CBaseComponent::CBaseComponent() : dlgProc(this) {}

CBaseComponent::~CBaseComponent() {
  dlgProc.object = nullptr;
}

SClass_ID CBaseComponent::SuperClassID() {
  ClassDesc2* cd = getClassDesc();
  return cd ? cd->SuperClassID() : 0;
}

Class_ID CBaseComponent::ClassID() {
  ClassDesc2* cd = getClassDesc();
  return cd ? cd->ClassID() : Class_ID();
}

void CBaseComponent::BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) {
  (void)flags, (void)prev;
  if (!pblock2) return;
  ParamBlockDesc2* desc = pblock2->GetDesc();
  const ParamMapDesc* map = desc->GetMap(0);
  // A block description without a map of ID 0 falls back to its first map; with no map at all,
  // rolloutTemplate receives 0.
  if (!map && desc->NumMaps() > 0) map = &desc->GetMapByIndex(0);
  const int dialogTemplate = rolloutTemplate(map ? map->dialog_template : 0);
  ParamMap2UserDlgProc* proc = desc->GetUserDlgProc(0);
  // The description's own dialog procedure wins; dlgProc, which forwards messages to this object,
  // steps in only when there is none.
  if (!proc) proc = &dlgProc;
  ClassDesc2* cd = getClassDesc();
  const MCHAR* title = cd && cd->ClassName() ? cd->ClassName() : u"";
  paramMap =
      CreateCPParamMap2(0, pblock2, ip, cd ? cd->HInstance() : nullptr, MAKEINTRESOURCEW(dialogTemplate),
                        title, 0, proc, nullptr, ROLLUP_CAT_STANDARD);
}

void CBaseComponent::EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) {
  (void)ip, (void)flags, (void)next;
  DestroyCPParamMap2(paramMap);
  paramMap = nullptr;
}

// Makes a fresh instance through the class directory, then replaces each of its references with
// the remapped clone. Returns null when the instance can't be created.
RefTargetHandle CBaseComponent::Clone(RemapDir& remap) {
  auto* made = static_cast<Object*>(CreateInstance(SuperClassID(), ClassID()));
  if (!made) return nullptr;
  for (int i = 0; i < NumRefs(); ++i) {
    ReferenceTarget* target = remap.CloneRef(GetReference(i));
    made->ReplaceReference(i, target);
    if (target && target->SuperClassID() == PARAMETER_BLOCK2_CLASS_ID) {
      auto* block = static_cast<IParamBlock2*>(target);
      // A cloned block that already has an owner keeps it; one without is given to the new object.
      if (!block->GetOwner()) block->SetOwner(made);
    }
  }
  BaseClone(this, made, remap);
  return made;
}

Interval CBaseComponent::ObjectValidity(TimeValue t) {
  // The interval spans just two ticks, so a result cached for one frame is not reused for the
  // next.
  return Interval(t, t + 1);
}

void CBaseComponent::GetLocalBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box) {
  (void)inode, (void)vpt;
  box = Box3(Point3(-0.5f, -0.5f, 0.0f), Point3(0.5f, 0.5f, 1.0f));
  int mode = getCreationMode();
  int kind = mode & 0xff;
  // Without sizes in parameters the box stays at one unit, because the node matrix carries the
  // scale set during the drag.
  if (kind == kCreateClick || !(mode & kSizeInParams)) return;
  float v = 0.0f;
  if (kind == kCreateSize) {
    if (readNumber(this, "iconsize", t, v) || readNumber(this, "size", t, v))
      box = Box3(Point3(-v / 2, -v / 2, 0.0f), Point3(v / 2, v / 2, v));
    return;
  }
  // Each dimension is replaced on its own, so a missing parameter leaves the unit extent on that
  // axis.
  if (readNumber(this, "width", t, v)) {
    box.pmin.x = -v / 2;
    box.pmax.x = v / 2;
  }
  if (readNumber(this, "length", t, v)) {
    box.pmin.y = -v / 2;
    box.pmax.y = v / 2;
  }
  if (kind == kCreateBox && readNumber(this, "height", t, v)) {
    box.pmin.z = 0.0f;
    box.pmax.z = v;
  }
}

void CBaseComponent::GetWorldBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box) {
  Box3 local;
  GetLocalBoundBox(t, inode, vpt, local);
  if (!inode) {
    box = local;
    return;
  }
  Matrix3 tm = inode->GetObjectTM(t);
  box.Init();
  // The three bits of corner pick min or max per axis: 5 is max x, min y, max z. All eight are
  // needed since a rotated box can have its extremes at any corner.
  for (int corner = 0; corner < 8; ++corner) {
    Point3 p((corner & 1) ? local.pmax.x : local.pmin.x, (corner & 2) ? local.pmax.y : local.pmin.y,
             (corner & 4) ? local.pmax.z : local.pmin.z);
    box += tm.PointTransform(p);
  }
}

IParamBlock2* CBaseComponent::GetParamBlock(int i) {
  (void)i;
  return pblock2;
}

IParamBlock2* CBaseComponent::GetParamBlockByID(BlockID id) {
  (void)id;
  return pblock2;
}

CBaseComponent::CMCB& CBaseComponent::creationCallback() {
  static CMCB callback;
  return callback;
}

CBaseComponent::NRC& CBaseComponent::sharedNRC() {
  static NRC accessor;
  return accessor;
}

CreateMouseCallBack* CBaseComponent::GetCreateMouseCallBack() {
  CMCB& callback = creationCallback();
  // The callback is one static object, so it must be pointed at this component before each
  // creation.
  callback.object = this;
  return &callback;
}

void CBaseComponent::InitNodeName(MSTR& s) {
  ClassDesc2* cd = getClassDesc();
  s = cd && cd->ClassName() ? cd->ClassName() : u"";
}

int CBaseComponent::CMCB::proc(ViewExp* vpt, int msg, int point, int flags, IPoint2 m, Matrix3& mat) {
  (void)flags;
  if (!object) return CREATE_ABORT;
  if (!vpt) vpt = &getActiveViewExp();
  int mode = object->getCreationMode();
  int kind = mode & 0xff;
  bool inParams = (mode & kSizeInParams) != 0;
  IPoint2 snapped;
  switch (msg) {
    case MOUSE_ABORT:
      count = 0;
      return CREATE_ABORT;
    case MOUSE_POINT:
      if (point == 0) {
        // A wireColor of -1 means no colour was chosen and the node keeps its own.
        if (wireColor != static_cast<DWORD>(-1))
          if (INode* node = nodeOf(object)) node->SetWireColor(wireColor);
        firstClickPoint = vpt->SnapPoint(m, snapped);
        currentPoint = centrePoint = firstClickPoint;
        lastMousePoint = m;
        mat.SetTrans(firstClickPoint);
        if (kind == kCreateClick) {
          count = 0;
          return CREATE_STOP;
        }
        count = 1;
        return CREATE_CONTINUE;
      }
      if (point == 1 && kind == kCreateBox) {
        // Restarts the mouse reference at the second click, so the height is measured from there
        // and begins at zero.
        lastMousePoint = m;
        count = 2;
        return CREATE_CONTINUE;
      }
      count = 0;
      return CREATE_STOP;
    case MOUSE_MOVE:
      if (point == 1) {
        currentPoint = vpt->SnapPoint(m, snapped);
        if (inParams) {
          if (kind == kCreateSize) {
            centrePoint = firstClickPoint;
            // The first click is the centre, so the drag is half the size: dragging 15 units
            // writes 30, which the bounds show as 15 to each side.
            float size = 2.0f * Length(currentPoint - firstClickPoint);
            if (!writeNumber(object, "iconsize", size)) writeNumber(object, "size", size);
          } else {
            // The clicks are opposite corners of the base: from (10, 10) to (30, 50) the centre is
            // (20, 30), width 20 and length 40.
            centrePoint = (firstClickPoint + currentPoint) * 0.5f;
            writeNumber(object, "width", std::fabs(currentPoint.x - firstClickPoint.x));
            writeNumber(object, "length", std::fabs(currentPoint.y - firstClickPoint.y));
          }
          mat.SetTrans(centrePoint);
        } else {
          float d = Length(currentPoint - firstClickPoint);
          mat = Matrix3(Point3(d, 0.0f, 0.0f), Point3(0.0f, d, 0.0f), Point3(0.0f, 0.0f, d), firstClickPoint);
        }
      } else if (point == 2 && kind == kCreateBox) {
        float height =
            vpt->SnapLength(vpt->GetCPDisp(currentPoint, Point3(0.0f, 0.0f, 1.0f), lastMousePoint, m));
        if (inParams)
          writeNumber(object, "height", height);
        else
          mat.SetRow(2, Point3(0.0f, 0.0f, height));
      }
      return CREATE_CONTINUE;
    default:
      return CREATE_CONTINUE;
  }
}

void CBaseComponent::NRC::Set(PB2Value& v, ReferenceMaker* owner, ParamID id, int tabIndex, TimeValue t) {
  auto* object = dynamic_cast<CBaseComponent*>(owner);
  if (!object) return;
  IParamBlock2* block = nullptr;
  if (!lookupParamById(id, object, block)) block = object->pblock2;
  if (!block) return;
  object->onParamSet(id, block, v, tabIndex, t);
}

void CBaseComponent::MinMaxConstrain::Set(PB2Value& v, ReferenceMaker* owner, ParamID id, int tabIndex,
                                          TimeValue t) {
  if (!owner || (id != minId && id != maxId)) return;
  IParamBlock2* block = nullptr;
  if (!lookupParamById(id, owner, block)) block = owner->GetParamBlock(0);
  if (!block) return;
  bool isMin = id == minId;
  ParamID other = isMin ? maxId : minId;
  if (isIntParam(block, id)) {
    int bound = block->GetInt(other, t);
    if (isMin ? v.i > bound : v.i < bound) {
      // The edited side gives way, not its partner: with a maximum of 10, setting the minimum to
      // 12 stores 10. Both v and the block receive the bound, which is read at the same time t.
      v.i = bound;
      block->SetValue(id, t, bound, tabIndex);
    }
  } else if (isFloatParam(block, id)) {
    float bound = block->GetFloat(other, t);
    if (isMin ? v.f > bound : v.f < bound) {
      v.f = bound;
      block->SetValue(id, t, bound, tabIndex);
    }
  }
}
