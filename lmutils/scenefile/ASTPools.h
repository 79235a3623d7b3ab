// The node pools of one parser: one pool per node class that occurs in bulk. A released node goes on its
// pool's free list and is the next one its class hands out; memory goes back to the system only on reset
// or destruction.
#pragma once

#include <cstdint>
#include <type_traits>

#include "lmutils/base/CharString.h"
#include "lmutils/scenefile/AST.h"
#include "lmutils/scenefile/PoolElement.h"
#include "lmutils/scenefile/Sequence.h"
#include "lmutils/scenefile/SourcePosition.h"

namespace LmUtils {

template <typename T>
struct NodePool {
  PoolElement<T>* freeHead = nullptr;
  int32_t liveCount = 0;
  Sequence<PoolElement<T>, 1000> sequence;
};

class ASTPools {
 public:
  ASTPools() = default;
  ASTPools(const ASTPools&) = delete;
  ASTPools& operator=(const ASTPools&) = delete;
  ~ASTPools() { reset(); }

  // A string whose text is in hand (loaded).
  StringExpressionAST* newString(const CharString& text, const CharString& directory);
  // A string kept in the source, read on first use.
  StringExpressionAST* newString(const SourcePosition& position, int length, const CharString& directory,
                                 int escapePosition);
  NumberExpressionAST* newNumber(double value);
  AColorExpressionAST* newAColor(ExpressionAST* r, ExpressionAST* g, ExpressionAST* b, ExpressionAST* a);
  VectorExpressionAST* newVector(int kind, ExpressionAST* x, ExpressionAST* y, ExpressionAST* z);
  MatrixExpressionAST* newMatrix(ExpressionAST* v0, ExpressionAST* v1, ExpressionAST* v2);
  NegatedExpressionAST* newNegated(ExpressionAST* operand);
  ObjectIDExpressionAST* newObjectID(uint64_t identifier);
  ObjectReferenceAST* newObjectReference(const CharString& name);
  TransformExpressionAST* newTransform(ExpressionAST* matrix, ExpressionAST* offset);
  TransformHexExpressionAST* newTransformHex(const SourcePosition& position, int length);
  InterpolateExpressionAST* newInterpolate();
  KeyList* newKeyList();
  PropertyAST* newProperty(const CharString& name, ExpressionAST* value, const CharString& fileName, int line);
  ObjectAST* newObject();

  // Frees every block of every pool; all nodes, taken or free, are destroyed. Objects go first, so that
  // the children they release still find their pools.
  void reset();

  // A released node of a pooled class goes back on its pool's free list.
  template <typename T>
  void giveBack(T* node) {
    NodePool<T>& pool = poolOf<T>();
    auto* element = static_cast<PoolElement<T>*>(node);
    element->freeNext = pool.freeHead;
    pool.freeHead = element;
    --pool.liveCount;
  }

  template <typename T>
  NodePool<T>& poolOf() {
    if constexpr (std::is_same_v<T, StringExpressionAST>) return stringPool;
    else if constexpr (std::is_same_v<T, NumberExpressionAST>) return numberPool;
    else if constexpr (std::is_same_v<T, AColorExpressionAST>) return acolorPool;
    else if constexpr (std::is_same_v<T, VectorExpressionAST>) return vectorPool;
    else if constexpr (std::is_same_v<T, MatrixExpressionAST>) return matrixPool;
    else if constexpr (std::is_same_v<T, NegatedExpressionAST>) return negatedPool;
    else if constexpr (std::is_same_v<T, ObjectIDExpressionAST>) return objectIDPool;
    else if constexpr (std::is_same_v<T, ObjectReferenceAST>) return objectReferencePool;
    else if constexpr (std::is_same_v<T, TransformExpressionAST>) return transformPool;
    else if constexpr (std::is_same_v<T, TransformHexExpressionAST>) return transformHexPool;
    else if constexpr (std::is_same_v<T, InterpolateExpressionAST>) return interpolatePool;
    else if constexpr (std::is_same_v<T, KeyList>) return keyListPool;
    else if constexpr (std::is_same_v<T, PropertyAST>) return propertyPool;
    else return objectPool;
  }

  // Kept in this order.
  NodePool<StringExpressionAST> stringPool;
  NodePool<NumberExpressionAST> numberPool;
  NodePool<AColorExpressionAST> acolorPool;
  NodePool<VectorExpressionAST> vectorPool;
  NodePool<MatrixExpressionAST> matrixPool;
  NodePool<NegatedExpressionAST> negatedPool;
  NodePool<ObjectIDExpressionAST> objectIDPool;
  NodePool<ObjectReferenceAST> objectReferencePool;
  NodePool<TransformExpressionAST> transformPool;
  NodePool<TransformHexExpressionAST> transformHexPool;
  NodePool<InterpolateExpressionAST> interpolatePool;
  NodePool<KeyList> keyListPool;
  NodePool<PropertyAST> propertyPool;
  NodePool<ObjectAST> objectPool;

 private:
  template <typename T>
  T* take();
  template <typename T>
  static void freePool(NodePool<T>& pool);
};

}  // namespace LmUtils
