/*
 * Hands out the syntax tree nodes of one parser from per-class pools and frees them in bulk. Each
 * factory method gets a node through take, which prefers a released node over fresh block memory,
 * and then fills in its fields. Child expressions are stored as plain pointers, not copied, so an
 * expression may be given to one parent only. Nodes come back through giveBack, while reset ends
 * the life of all of them at once.
 */
#include "lmutils/scenefile/ASTPools.h"

namespace LmUtils {

// Works last in, first out: after giving back A and then B, the next take returns B and the one
// after it A. A reused node is not constructed again, so its fields hold what its last use and
// release left, and the factories must write those that matter.
template <typename T>
T* ASTPools::take() {
  NodePool<T>& pool = poolOf<T>();
  PoolElement<T>* element = pool.freeHead;
  if (element != nullptr)
    pool.freeHead = element->freeNext;
  else
    element = pool.sequence.allocate(1);
  // Counted only once the node is in hand: a failed block allocation leaves the pool as it was.
  ++pool.liveCount;
  element->freeNext = nullptr;
  element->owner = this;
  return element;
}

// The free list links elements inside the blocks, so the head must be cleared along with them, or
// the next take would return freed memory. Nodes still in use are destroyed too, so pointers to
// them dangle afterwards.
template <typename T>
void ASTPools::freePool(NodePool<T>& pool) {
  pool.sequence.freeMem();
  pool.freeHead = nullptr;
  pool.liveCount = 0;
}

StringExpressionAST* ASTPools::newString(const CharString& text, const CharString& directory) {
  StringExpressionAST* node = take<StringExpressionAST>();
  node->text = text;
  node->directory = directory;
  // Marks the text as present, so the source position is not needed.
  node->loaded = 1;
  return node;
}

StringExpressionAST* ASTPools::newString(const SourcePosition& position, int length,
                                         const CharString& directory, int escapePosition) {
  StringExpressionAST* node = take<StringExpressionAST>();
  node->position = position;
  node->length = length;
  node->directory = directory;
  node->escapePosition = escapePosition;
  // Must be written even though it is the default, since a reused node may still carry 1 from a
  // loaded text.
  node->loaded = 0;
  return node;
}

NumberExpressionAST* ASTPools::newNumber(double value) {
  NumberExpressionAST* node = take<NumberExpressionAST>();
  node->value = value;
  return node;
}

AColorExpressionAST* ASTPools::newAColor(ExpressionAST* r, ExpressionAST* g, ExpressionAST* b,
                                         ExpressionAST* a) {
  AColorExpressionAST* node = take<AColorExpressionAST>();
  node->r = r;
  node->g = g;
  node->b = b;
  node->a = a;
  return node;
}

VectorExpressionAST* ASTPools::newVector(int kind, ExpressionAST* x, ExpressionAST* y, ExpressionAST* z) {
  VectorExpressionAST* node = take<VectorExpressionAST>();
  node->kind = kind;
  node->x = x;
  node->y = y;
  node->z = z;
  return node;
}

MatrixExpressionAST* ASTPools::newMatrix(ExpressionAST* v0, ExpressionAST* v1, ExpressionAST* v2) {
  MatrixExpressionAST* node = take<MatrixExpressionAST>();
  node->vectors[0] = v0;
  node->vectors[1] = v1;
  node->vectors[2] = v2;
  return node;
}

NegatedExpressionAST* ASTPools::newNegated(ExpressionAST* operand) {
  NegatedExpressionAST* node = take<NegatedExpressionAST>();
  node->operand = operand;
  return node;
}

ObjectIDExpressionAST* ASTPools::newObjectID(uint64_t identifier) {
  ObjectIDExpressionAST* node = take<ObjectIDExpressionAST>();
  node->identifier = identifier;
  return node;
}

ObjectReferenceAST* ASTPools::newObjectReference(const CharString& name) {
  ObjectReferenceAST* node = take<ObjectReferenceAST>();
  node->name = name;
  node->parser = nullptr;
  return node;
}

TransformExpressionAST* ASTPools::newTransform(ExpressionAST* matrix, ExpressionAST* offset) {
  TransformExpressionAST* node = take<TransformExpressionAST>();
  node->matrix = matrix;
  node->offset = offset;
  return node;
}

TransformHexExpressionAST* ASTPools::newTransformHex(const SourcePosition& position, int length) {
  TransformHexExpressionAST* node = take<TransformHexExpressionAST>();
  // Tells the node that it has a text to decode. The length is not checked here: 64 bytes take 128
  // hex digits, and a shorter text later yields the identity.
  node->textFlag = 1;
  node->position = position;
  node->length = length;
  return node;
}

InterpolateExpressionAST* ASTPools::newInterpolate() {
  InterpolateExpressionAST* node = take<InterpolateExpressionAST>();
  node->firstKey = nullptr;
  node->lastKey = nullptr;
  node->keyCount = 0;
  node->keyTimes.count = 0;
  node->timeMode = 0;
  node->baseTime = 0.0;
  return node;
}

KeyList* ASTPools::newKeyList() {
  KeyList* node = take<KeyList>();
  node->time = nullptr;
  node->value = nullptr;
  node->next = nullptr;
  return node;
}

PropertyAST* ASTPools::newProperty(const CharString& name, ExpressionAST* value, const CharString& fileName,
                                   int line) {
  PropertyAST* node = take<PropertyAST>();
  node->name = name;
  node->value = value;
  node->fileName = fileName;
  node->line = line;
  node->next = nullptr;
  node->handle = nullptr;
  node->references = nullptr;
  return node;
}

ObjectAST* ASTPools::newObject() {
  ObjectAST* node = take<ObjectAST>();
  node->firstProperty = nullptr;
  node->next = nullptr;
  node->previous = nullptr;
  node->handle = nullptr;
  node->flags = 0;
  return node;
}

// Runs in the reverse of the pools' declaration order. A child given back meanwhile to a pool
// further down joins that pool's free list, which is dropped when its turn comes.
void ASTPools::reset() {
  freePool(objectPool);
  freePool(propertyPool);
  freePool(keyListPool);
  freePool(interpolatePool);
  freePool(transformHexPool);
  freePool(transformPool);
  freePool(objectReferencePool);
  freePool(objectIDPool);
  freePool(negatedPool);
  freePool(matrixPool);
  freePool(vectorPool);
  freePool(acolorPool);
  freePool(numberPool);
  freePool(stringPool);
}

}  // namespace LmUtils
