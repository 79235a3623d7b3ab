// The host's script questions about a node's evaluated mesh: getNumVerts node, getNumFaces node and
// getVert node i (the 1-based vertex in world coordinates, through the node's object transform). The node's
// object is evaluated at the current time and converted to a triangle mesh; an object that cannot be
// converted has no vertices and no faces.
#include "platform/host/INode.h"
#include "platform/host/Interface.h"
#include "platform/host/MAXScript.h"
#include "platform/host/Object.h"

namespace {

// The node's mesh at the current time into out; false when the object has none.
bool scriptNodeMesh(INode* node, Mesh& out) {
  const TimeValue t = GetCOREInterface()->GetTime();
  Object* object = node ? node->EvalWorldState(t).obj : nullptr;
  if (!object || !object->CanConvertToType(triObjectClassID)) return false;
  Object* converted = object->ConvertToType(t, triObjectClassID);
  auto* tri = dynamic_cast<TriObject*>(converted);
  if (tri) out = tri->GetMesh();
  if (converted && converted != object) converted->DeleteThis();
  return tri != nullptr;
}

Value* getNumVerts_cf(Value** arg_list, int count) {
  const int given = positional_count(arg_list, count);
  if (given != 1) throw ArgCountError(u"getNumVerts", 1, given);
  Mesh mesh;
  scriptNodeMesh(arg_list[0]->to_node(), mesh);
  return Value::number(mesh.getNumVerts(), true);
}

Value* getNumFaces_cf(Value** arg_list, int count) {
  const int given = positional_count(arg_list, count);
  if (given != 1) throw ArgCountError(u"getNumFaces", 1, given);
  Mesh mesh;
  scriptNodeMesh(arg_list[0]->to_node(), mesh);
  return Value::number(mesh.getNumFaces(), true);
}

Value* getVert_cf(Value** arg_list, int count) {
  const int given = positional_count(arg_list, count);
  if (given != 2) throw ArgCountError(u"getVert", 2, given);
  INode* node = arg_list[0]->to_node();
  const int i = arg_list[1]->to_int();
  Mesh mesh;
  scriptNodeMesh(node, mesh);
  if (i < 1 || i > mesh.getNumVerts()) throw RuntimeError(u"getVert: vertex index out of range");
  return Value::point(mesh.getVert(i - 1) * node->GetObjectTM(GetCOREInterface()->GetTime()));
}

Primitive getNumVertsFunction(u"getNumVerts", getNumVerts_cf);
Primitive getNumFacesFunction(u"getNumFaces", getNumFaces_cf);
Primitive getVertFunction(u"getVert", getVert_cf);

}  // namespace
