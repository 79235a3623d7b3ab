// The scene building that every quick setup shares: which selected nodes a setup may use, the simulator whose
// grid is fitted around them, the placement of sources and helpers beside the grid, parameters set by name on
// objects that are not the system's own, and keys set with linear tangents.
#pragma once

#include "kyxutils/KyxArray.h"
#include "kyxutils/KyxString.h"
#include "platform/host/IParamBlock2.h"
#include "platform/host/MaxMath.h"

class INode;
class Object;
class Texmap;
class StdXYZGen;
class KestrixParams;

// The nodes a setup uses, in selection order; B, the union of their world boxes; s, the largest extent of any
// one node's box on each axis.
struct QuickSetupSelection {
  KYXUtils::KyxArray<INode*> nodes;
  Box3 box;
  Point3 size;
};

// The selection check: fills the selection record and message; the number of accepted nodes. Quiet: no
// questions or warnings are shown, and a node that a source already emits from abandons the whole check.
int checkQuickSetupSelection(KYXUtils::KyxArray<INode*>& nodes, Box3& box, Point3& size,
                             KYXUtils::KyxString& message, bool quiet);

// Creates the simulator of the class and its node, enlarges box by the margins (-x, +x, -y, +y, -z, +z) and
// fits the grid: N cells of the size the selection's size vector gives, the node on the box's floor centre,
// the scene scale k over the largest selection extent in metres. Null (and no node) when the host makes
// none.
Object* fitSimulatorGrid(SClass_ID superClass, const Class_ID& classId, Box3& box, const Point3& size,
                         unsigned long long targetCells, float sceneScaleNumerator, const float margins[6],
                         INode*& node);

// An object of the class in a node of its own, at tm moved along tm's row `axis` by box's extent times scale;
// null when the host makes none.
INode* createObjectNode(SClass_ID superClass, const Class_ID& classId, const Matrix3& tm, const Box3& box,
                        int axis, float scale);

// A source placed as createObjectNode places it along axis 0, with an icon a fifth of the box's x and y
// extents together, emitting from every node of the list; null when the host makes none.
Object* createSourceNode(SClass_ID superClass, const Class_ID& classId, const Matrix3& tm,
                         const KYXUtils::KyxArray<INode*>& emitters, const Box3& box, float scale);

// A parameter of block set by its internal name at time t; false when the block has no such name or refuses
// the value.
bool setParamByName(IParamBlock2* block, const char* name, int value, TimeValue t = 0, int tabIndex = 0);
bool setParamByName(IParamBlock2* block, const char* name, float value, TimeValue t = 0, int tabIndex = 0);
bool setParamByName(IParamBlock2* block, const char* name, const Color& value, TimeValue t = 0,
                    int tabIndex = 0);
bool setParamByName(IParamBlock2* block, const char* name, INode* value, TimeValue t = 0, int tabIndex = 0);
bool setParamByName(IParamBlock2* block, const char* name, Texmap* value, TimeValue t = 0, int tabIndex = 0);

// The same on the first of an object's blocks that knows the name. A number goes to a float parameter as it
// is and to an integer or switch parameter rounded.
bool setObjectParam(Animatable* object, const char* name, double value, TimeValue t = 0);
bool setObjectParam(Animatable* object, const char* name, int value, TimeValue t = 0);
bool setObjectParam(Animatable* object, const char* name, const Color& value, TimeValue t = 0);
bool setObjectParam(Animatable* object, const char* name, INode* value, TimeValue t = 0);
bool setObjectParam(Animatable* object, const char* name, Texmap* value, TimeValue t = 0);

// A number set through a simulator's name-keyed side: as a float, or rounded for an integer parameter.
bool setNumber(KestrixParams* params, const char* name, double value, TimeValue t = 0, int element = 0);

// While alive, values set at a time become keys with linear tangents: animate mode on, the default tangents
// of new keys linear; afterwards the tangents as they were and animate mode off.
class AnimateKeysGuard {
 public:
  AnimateKeysGuard();
  ~AnimateKeysGuard();
  AnimateKeysGuard(const AnimateKeysGuard&) = delete;
  AnimateKeysGuard& operator=(const AnimateKeysGuard&) = delete;

 private:
  int savedIn;
  int savedOut;
};

// The map's coordinate generator of the host's standard kind; null when it has none.
StdXYZGen* quickSetupCoordinates(Texmap* map);

// The node's simulation property "solid" at time 0; its properties are made when missing.
void setNodeSolid(INode* node, int value);

// The selection's message when nothing usable is selected.
extern const char* const kQuickSetupSelectMessage;
