/*
 * Resolves names in a parsed expression tree: property references are bound to properties of the
 * program, and the target property records who refers to it. Container nodes pass the walk on to
 * their children, literal nodes end it, and object references and runtime values receive the
 * parser. Program, parser, object and property must be set before the walk, as lookups and records
 * draw on them. A failed lookup throws, which leaves the rest of the tree unvisited.
 */
#include "lmutils/scenefile/DecorationVisitor.h"

#include <cstring>
#include <vector>

#include "lmutils/base/Exception.h"

namespace LmUtils {

namespace {

// Two null names match each other, but a null name does not match a present one, not even an empty
// string.
bool sameDecorationName(const CharString& a, const CharString& b) {
  if (a.ptr() == nullptr || b.ptr() == nullptr) return a.ptr() == b.ptr();
  return strcmp(a.ptr(), b.ptr()) == 0;
}

}  // namespace

void DecorationVisitor::visitBinary(BinaryExpressionAST& node) {
  // Operator chains nest to the left as deep as they are long: the left edge is walked without recursion.
  std::vector<BinaryExpressionAST*> chain;
  BinaryExpressionAST* innermost = &node;
  chain.push_back(innermost);
  // A null left operand ends the descent as well, because the cast of a null pointer yields null.
  while (auto* inner = dynamic_cast<BinaryExpressionAST*>(innermost->left)) {
    innermost = inner;
    chain.push_back(innermost);
  }
  visitChild(innermost->left, *this);
  // For a+b+c, nested as (a+b)+c, the chain holds the outer node and then the inner one. With a
  // already visited, going backwards visits b and then c, the order plain recursion would give.
  for (size_t i = chain.size(); i-- > 0;) visitChild(chain[i]->right, *this);
}

void DecorationVisitor::visitNumber(NumberExpressionAST&) {}

void DecorationVisitor::visitBuiltinFunction(BuiltinFunctionAST& node) {
  // Bounded by the array size as well as the count, so a larger count cannot read past the
  // arguments.
  for (int i = 0; i < node.argumentCount && i < BuiltinFunctionAST::kMaxArguments; ++i)
    visitChild(node.arguments[i], *this);
}

void DecorationVisitor::visitList(ListExpressionAST& node) {
  for (ListExpressionAST::Item* item = node.firstItem; item != nullptr; item = item->next)
    visitChild(item->expression, *this);
}

void DecorationVisitor::visitPropertyReference(PropertyReferenceAST& node) {
  // Without a program every reference fails here as if its object did not exist.
  ObjectAST* target = program != nullptr ? program->findObject(node.objectName.ptr()) : nullptr;
  if (target == nullptr) {
    CharString message("Could not find ");
    message.append(node.objectName);
    message.append(" object.");
    throw BadRefException(message);
  }
  PropertyAST* found = target->firstProperty;
  while (found != nullptr && !sameDecorationName(found->name, node.propertyName)) found = found->next;
  if (found == nullptr) {
    CharString message("Could not find ");
    message.append(node.propertyName);
    message.append(" property of object ");
    message.append(node.objectName);
    throw BadRefException(message);
  }
  node.property = found;
  // The record names the referrer, not the target: if property p of object A refers to B.q, the
  // record hung on q holds A and p. It goes to the head of the list, so the newest comes first,
  // and two references from the same property leave two records.
  auto* record = new ReferenceRecord;
  record->object = object;
  record->property = property;
  record->next = found->references;
  found->references = record;
}

void DecorationVisitor::visitArray(ArrayExpressionAST& node) {
  visitChild(node.base, *this);
  for (int i = 0; i < node.indices.count; ++i) visitChild(node.indices[i], *this);
}

void DecorationVisitor::visitKeys(InterpolateExpressionAST& node) {
  for (KeyList* key = node.firstKey; key != nullptr; key = key->next) {
    visitChild(key->time, *this);
    visitChild(key->value, *this);
  }
}

void DecorationVisitor::visitInterpolate(InterpolateExpressionAST& node) {
  // Key times are expressions that may hold references, so they are bound before the sort needs
  // their order.
  visitKeys(node);
  node.sortKeys();
}

void DecorationVisitor::visitNegated(NegatedExpressionAST& node) { visitChild(node.operand, *this); }

void DecorationVisitor::visitVector(VectorExpressionAST& node) {
  visitChild(node.x, *this);
  visitChild(node.y, *this);
  visitChild(node.z, *this);
}

void DecorationVisitor::visitMatrix(MatrixExpressionAST& node) {
  for (ExpressionAST* vector : node.vectors) visitChild(vector, *this);
}

void DecorationVisitor::visitAColor(AColorExpressionAST& node) {
  visitChild(node.r, *this);
  visitChild(node.g, *this);
  visitChild(node.b, *this);
  visitChild(node.a, *this);
}

void DecorationVisitor::visitTransform(TransformExpressionAST& node) {
  visitChild(node.matrix, *this);
  visitChild(node.offset, *this);
}

void DecorationVisitor::visitTransformHex(TransformHexExpressionAST&) {}
void DecorationVisitor::visitString(StringExpressionAST&) {}
void DecorationVisitor::visitObjectReference(ObjectReferenceAST& node) { node.parser = parser; }
void DecorationVisitor::visitListVector(ListTypeExpressionAST<Vector>&) {}
void DecorationVisitor::visitListInt(ListTypeExpressionAST<int>&) {}
void DecorationVisitor::visitListColor(ListTypeExpressionAST<Color>&) {}
void DecorationVisitor::visitListFloat(ListTypeExpressionAST<float>&) {}
void DecorationVisitor::visitListDouble(ListTypeExpressionAST<double>&) {}
void DecorationVisitor::visitListTransform(ListTypeExpressionAST<TraceTransform>&) {}
void DecorationVisitor::visitListString(ListTypeExpressionAST<CharString>&) {}
void DecorationVisitor::visitRuntimeValue(RuntimeValueAST& node) { node.parser = parser; }
void DecorationVisitor::visitObjectID(ObjectIDExpressionAST&) {}

}  // namespace LmUtils
