/*
 * Implements the life and access of the syntax tree built from a scene file: nodes hand back their
 * children and then themselves, give out elements by index, load string text on first use and
 * rebuild a property's value from a computed one. Ownership runs down from program to object to
 * property to expression, while a reference does not own the property it names. A node's release
 * ends its life, so it must not be used afterwards. Pooled classes return to their owner or are
 * deleted; operators, built-in calls, lists, element accesses and property references are simply
 * deleted.
 */
#include "lmutils/scenefile/AST.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "lmutils/base/Exception.h"
#include "lmutils/scene/model/PropertyValue.h"
#include "lmutils/scenefile/ASTPools.h"
#include "lmutils/scenefile/CalculationVisitor.h"
#include "lmutils/scenefile/EvaluationGuard.h"
#include "lmutils/scenefile/SourceStack.h"

namespace LmUtils {

namespace {

// Gives a node of a pooled class back: to its pool, or by delete when it was made with new.
template <typename T>
void giveBack(T* node) {
  // Callers pass the concrete type, so the delete branch matches how the node was made. Child
  // nodes must be released before this, and the node must not be touched after it.
  if (node->owner != nullptr)
    node->owner->giveBack(node);
  else
    delete node;
}

// Clears the parent's pointer before releasing the node, so a second call on the same field does
// nothing. That lets a release and a later destructor both run over the same fields. Null children
// are accepted.
void releaseChild(ExpressionAST*& child) {
  if (child != nullptr) {
    ExpressionAST* node = child;
    child = nullptr;
    node->release();
  }
}

// Index arrays of lists are rebuilt rarely and read often; one lock for all of them keeps a rebuild from
// freeing an array that another thread is reading.
std::mutex listIndexLock;

struct BuiltinRow {
  const char* name;
  int id;
  int argumentCount;
};

// The ids start at 1, which leaves 0 free to mean "not found". pow2 and sqr share id 4: they are
// two names for one function.
constexpr BuiltinRow kBuiltins[] = {
    {"time", 1, 0},   {"random", 2, 0}, {"pi", 3, 0},     {"pow2", 4, 1},   {"sqr", 4, 1},
    {"sqrt", 5, 1},   {"sin", 6, 1},    {"cos", 7, 1},    {"length", 8, 1}, {"noise", 9, 1},
    {"pow", 10, 2},   {"cross", 11, 2}, {"uniform", 12, 2},
};

}  // namespace

// ExpressionAST

ExpressionAST* ExpressionAST::getElement(int) { throw NotIndexableException(); }

// Minus one keeps a node without a count apart from an empty list, whose count would be zero.
int ExpressionAST::getCount(double) { return -1; }

// Leaves

void NumberExpressionAST::release() { giveBack(this); }

void ObjectIDExpressionAST::release() { giveBack(this); }

ObjectReferenceAST::~ObjectReferenceAST() = default;

void ObjectReferenceAST::release() { giveBack(this); }

void TransformHexExpressionAST::release() {
  // Reset before the node is given back, because afterwards it may already be deleted or in use
  // again.
  textFlag = 0;
  giveBack(this);
}

// Strings

StringExpressionAST::~StringExpressionAST() = default;

void StringExpressionAST::release() { giveBack(this); }

// Reads the text from the source on first use and keeps it. The flag is checked once without the
// lock, for the common case, and again under it, because another thread may have loaded the text
// while this one waited. A failed read leaves the flag at zero: the caller gets an empty string
// and the next call tries again.
CharString StringExpressionAST::getText() {
  std::atomic_ref<int32_t> state(loaded);
  if (state.load(std::memory_order_acquire) != 0) return text;
  // Without a source the text cannot be had; nothing is written, so concurrent readers stay safe.
  if (position.sources == nullptr) return CharString();
  SourceStack* sources = position.sources;
  sources->lock.enter();
  if (state.load(std::memory_order_relaxed) == 0) {
    CharString read;
    bool ok = true;
    if (length > 0) {
      ok = read.reserve(length, false) && position.read(read.ptr(), length) != 0;
      // The terminator goes to index length, so the reserve above has to provide one byte more
      // than length.
      if (ok) read.ptr()[length] = 0;
    }
    if (ok) {
      text = read;
      unescape();
      // Stored only after the text is complete and unescaped. The release order pairs with the
      // acquire load at the top, so a thread that sees 1 also sees the final text.
      state.store(1, std::memory_order_release);
    }
  }
  sources->lock.leave();
  return state.load(std::memory_order_acquire) != 0 ? text : CharString();
}

// Removes escapes in place, starting at escapePosition; a negative position means there is nothing
// to do. The write index never passes the read index, so no second buffer is needed. With the four
// characters a\'b and position 1, the backslash is skipped, the quote moves to index 1, b to index
// 2, and the result is a'b. A backslash before any other character, or at the very end, is kept.
void StringExpressionAST::unescape() {
  char* chars = text.ptr();
  if (chars == nullptr || escapePosition < 0) return;
  const int size = static_cast<int>(strlen(chars));
  if (escapePosition >= size) return;
  int out = escapePosition;
  for (int in = escapePosition; in < size; ++in) {
    // "\#" protects a line of text that begins with "#" from the preprocessor when the file is read back.
    if (chars[in] == '\\' && in + 1 < size &&
        (chars[in + 1] == '\'' || chars[in + 1] == '\\' || chars[in + 1] == '#'))
      ++in;
    chars[out++] = chars[in];
  }
  chars[out] = 0;
}

// Composites with a fixed number of children

void VectorExpressionAST::release() {
  releaseChild(x);
  releaseChild(y);
  releaseChild(z);
  giveBack(this);
}

// An index outside 0 to 2 gives null instead of the exception of the base class. The returned
// component still belongs to this vector.
ExpressionAST* VectorExpressionAST::getElement(int index) {
  switch (index) {
    case 0:
      return x;
    case 1:
      return y;
    case 2:
      return z;
    default:
      return nullptr;
  }
}

void AColorExpressionAST::release() {
  releaseChild(r);
  releaseChild(g);
  releaseChild(b);
  releaseChild(a);
  giveBack(this);
}

ExpressionAST* AColorExpressionAST::getElement(int index) {
  switch (index) {
    case 0:
      return r;
    case 1:
      return g;
    case 2:
      return b;
    case 3:
      return a;
    default:
      return nullptr;
  }
}

void MatrixExpressionAST::release() {
  for (ExpressionAST*& vector : vectors) releaseChild(vector);
  giveBack(this);
}

ExpressionAST* MatrixExpressionAST::getElement(int index) {
  return index >= 0 && index < 3 ? vectors[index] : nullptr;
}

void TransformExpressionAST::release() {
  releaseChild(matrix);
  releaseChild(offset);
  giveBack(this);
}

ExpressionAST* TransformExpressionAST::getElement(int index) {
  if (index == 0) return matrix;
  if (index == 1) return offset;
  return nullptr;
}

void NegatedExpressionAST::release() {
  releaseChild(operand);
  giveBack(this);
}

ExpressionAST* NegatedExpressionAST::getElement(int index) {
  if (operand == nullptr) return nullptr;
  EvaluationGuard step;
  return operand->getElement(index);
}

// Interpolations and their keys

void KeyList::releaseChain() {
  KeyList* key = this;
  while (key != nullptr) {
    releaseChild(key->time);
    releaseChild(key->value);
    KeyList* following = key->next;
    // Unlinked before it is given back: a key that is deleted runs this method again from its
    // destructor and would otherwise release the rest of the chain a second time.
    key->next = nullptr;
    if (key != this) giveBack(key);
    key = following;
  }
}

KeyList::~KeyList() { releaseChain(); }

void KeyList::release() {
  releaseChain();
  giveBack(this);
}

// lastKey only points into the chain that firstKey owns, so it is cleared and not released.
void InterpolateExpressionAST::release() {
  KeyList* first = firstKey;
  firstKey = nullptr;
  lastKey = nullptr;
  if (first != nullptr) first->release();
  giveBack(this);
}

// Operators: chains of thousands of operators are normal ("a + b + c ..."), so they are taken apart with a
// work list instead of recursion.

void BinaryExpressionAST::release() {
  std::vector<ExpressionAST*> pending;
  BinaryExpressionAST* node = this;
  for (;;) {
    // The children are copied out first because the node is deleted before they are dealt with.
    // For (a + b) + c the root goes first, a + b waits in the list and c is released at once; the
    // next round takes a + b apart.
    ExpressionAST* children[2] = {node->left, node->right};
    node->left = nullptr;
    node->right = nullptr;
    delete node;
    for (ExpressionAST* child : children) {
      if (child == nullptr) continue;
      // Only operator nodes enter the list, which is what makes the static_cast below valid. Other
      // children release themselves by an ordinary call.
      if (dynamic_cast<BinaryExpressionAST*>(child) != nullptr)
        pending.push_back(child);
      else
        child->release();
    }
    if (pending.empty()) break;
    node = static_cast<BinaryExpressionAST*>(pending.back());
    pending.pop_back();
  }
}

void BuiltinFunctionAST::release() {
  // Bounded by the array size as well, so an argumentCount above kMaxArguments cannot lead past
  // the array.
  for (int i = 0; i < argumentCount && i < kMaxArguments; ++i) releaseChild(arguments[i]);
  delete this;
}

// Lists

ListExpressionAST::~ListExpressionAST() { delete[] index; }

// Appends in constant time through lastItem, and the list takes over the expression. The index
// array is not updated here; getElement notices the changed count.
void ListExpressionAST::addItem(ExpressionAST* expression) {
  Item* item = new Item;
  item->expression = expression;
  if (lastItem != nullptr)
    lastItem->next = item;
  else
    firstItem = item;
  lastItem = item;
  ++itemCount;
}

void ListExpressionAST::release() {
  for (Item* item = firstItem; item != nullptr; item = item->next) releaseChild(item->expression);
  for (Item* item = firstItem; item != nullptr;) {
    Item* following = item->next;
    delete item;
    item = following;
  }
  firstItem = nullptr;
  lastItem = nullptr;
  // The index holds borrowed pointers to expressions already released above, so only the array
  // itself is freed. Clearing it keeps the destructor from freeing it again.
  delete[] index;
  index = nullptr;
  indexSize = 0;
  itemCount = 0;
  delete this;
}

// Builds an array from the linked items on the first access, so later ones need no walk. The array
// is rebuilt when its size differs from itemCount: with three items indexed and a fourth added, 3
// against 4 triggers it. Replacing an item's expression without changing the count would go
// unnoticed. An empty list has no array and gives null for every index.
ExpressionAST* ListExpressionAST::getElement(int i) {
  std::lock_guard<std::mutex> hold(listIndexLock);
  if (index == nullptr || indexSize != itemCount) {
    delete[] index;
    index = nullptr;
    indexSize = 0;
    if (itemCount > 0) {
      index = new ExpressionAST*[static_cast<size_t>(itemCount)];
      int n = 0;
      for (Item* item = firstItem; item != nullptr && n < itemCount; item = item->next) index[n++] = item->expression;
      for (; n < itemCount; ++n) index[n] = nullptr;
    }
    indexSize = itemCount;
  }
  return i >= 0 && i < indexSize ? index[i] : nullptr;
}

// Element access

void ArrayExpressionAST::release() {
  for (int i = 0; i < indices.count; ++i) releaseChild(indices[i]);
  indices.freeMem();
  releaseChild(base);
  delete this;
}

// References

PropertyReferenceAST::~PropertyReferenceAST() = default;

// The property is not released here, because it belongs to its object and may be referenced from
// elsewhere.
void PropertyReferenceAST::release() { delete this; }

ExpressionAST* PropertyReferenceAST::getElement(int index) {
  if (property == nullptr) {
    CharString message("Unresolved reference to property ");
    message.append(propertyName);
    message.append(" of object ");
    message.append(objectName);
    throw BadRefException(message);
  }
  if (property->value == nullptr) return nullptr;
  // The guard stays in scope until the nested call returns, so it covers the whole chain when the
  // value is itself a reference.
  EvaluationGuard step(property);
  return property->value->getElement(index);
}

RuntimeValueAST::~RuntimeValueAST() = default;

void RuntimeValueAST::release() { delete this; }

// Properties, objects, programs

PropertyAST::~PropertyAST() { clear(); }

// Releases the value, deletes the reference records and also cuts the link to the next property.
// Code that walks a property chain must therefore read next before releasing a property.
void PropertyAST::clear() {
  releaseChild(value);
  for (ReferenceRecord* record = references; record != nullptr;) {
    ReferenceRecord* following = record->next;
    delete record;
    record = following;
  }
  references = nullptr;
  next = nullptr;
}

void PropertyAST::release() {
  clear();
  giveBack(this);
}

// The visitor computes while it walks the value and holds the outcome until getResult moves it
// into result. A property without a value yields a default PropertyValue and leaves the visitor
// untouched.
void PropertyAST::evaluate(CalculationVisitor& visitor, PropertyValue& result) {
  if (value == nullptr) {
    result = PropertyValue();
    return;
  }
  EvaluationGuard entered(this);
  value->accept(visitor);
  visitor.getResult(result);
}

namespace {

// Nodes of a property's rebuilt value: from its pools, or with new for a property made with new.
NumberExpressionAST* makeNumber(ASTPools* pools, double value) {
  if (pools != nullptr) return pools->newNumber(value);
  auto* node = new NumberExpressionAST;
  node->value = value;
  return node;
}

// The three number nodes are made first and then belong to the vector. The kind tells a colour
// from a plain vector, as both use this node class.
VectorExpressionAST* makeVector(ASTPools* pools, int kind, double x, double y, double z) {
  NumberExpressionAST* nx = makeNumber(pools, x);
  NumberExpressionAST* ny = makeNumber(pools, y);
  NumberExpressionAST* nz = makeNumber(pools, z);
  if (pools != nullptr) return pools->newVector(kind, nx, ny, nz);
  auto* node = new VectorExpressionAST;
  node->kind = kind;
  node->x = nx;
  node->y = ny;
  node->z = nz;
  return node;
}

// Each matrix column becomes one vector node, so element 0 of the result is column 0.
MatrixExpressionAST* makeMatrix(ASTPools* pools, const Matrix& m) {
  ExpressionAST* vectors[3];
  for (int i = 0; i < 3; ++i)
    vectors[i] = makeVector(pools, VectorExpressionAST::kVector, m.col[i].x, m.col[i].y, m.col[i].z);
  if (pools != nullptr) return pools->newMatrix(vectors[0], vectors[1], vectors[2]);
  auto* node = new MatrixExpressionAST;
  for (int i = 0; i < 3; ++i) node->vectors[i] = vectors[i];
  return node;
}

}  // namespace

// Replaces the value by newly built nodes from the property's pools, or from new when it has no
// owner. A transform becomes 18 nodes: itself, a matrix, four vectors and twelve numbers. The old
// value is released before the type is examined, so a return of 0 for an unsupported type leaves
// the property without a value.
int PropertyAST::setValue(const PropertyValue& newValue) {
  releaseChild(value);
  ASTPools* pools = owner;
  switch (newValue.getType()) {
    case pv_number:
      value = makeNumber(pools, newValue.getDouble());
      return 1;
    case pv_point: {
      // The components as the vector's floats.
      const Vector v = newValue.getVector();
      value = makeVector(pools, VectorExpressionAST::kVector, v.x, v.y, v.z);
      return 1;
    }
    case pv_matrix:
      value = makeMatrix(pools, newValue.getMatrix());
      return 1;
    case pv_color: {
      const Color c = newValue.getColor();
      value = makeVector(pools, VectorExpressionAST::kColor, c.r, c.g, c.b);
      return 1;
    }
    case pv_acolor: {
      const AColor c = newValue.getAColor();
      ExpressionAST* parts[4] = {makeNumber(pools, c.r), makeNumber(pools, c.g), makeNumber(pools, c.b),
                                 makeNumber(pools, c.a)};
      if (pools != nullptr) {
        value = pools->newAColor(parts[0], parts[1], parts[2], parts[3]);
      } else {
        auto* node = new AColorExpressionAST;
        node->r = parts[0];
        node->g = parts[1];
        node->b = parts[2];
        node->a = parts[3];
        value = node;
      }
      return 1;
    }
    case pv_transform: {
      const TraceTransform t = newValue.getTransform();
      MatrixExpressionAST* matrix = makeMatrix(pools, t.matrix);
      VectorExpressionAST* offset =
          makeVector(pools, VectorExpressionAST::kVector, t.offset[0], t.offset[1], t.offset[2]);
      if (pools != nullptr) {
        value = pools->newTransform(matrix, offset);
      } else {
        auto* node = new TransformExpressionAST;
        node->matrix = matrix;
        node->offset = offset;
        value = node;
      }
      return 1;
    }
    case pv_object_id:
      if (pools != nullptr) {
        value = pools->newObjectID(newValue.getObjectID());
      } else {
        auto* node = new ObjectIDExpressionAST;
        node->identifier = newValue.getObjectID();
        value = node;
      }
      return 1;
    default:
      return 0;
  }
}

void ObjectAST::releaseProperties() {
  for (PropertyAST* property = firstProperty; property != nullptr;) {
    // Read first, because the property's release clears its next pointer.
    PropertyAST* following = property->next;
    property->release();
    property = following;
  }
  firstProperty = nullptr;
}

ObjectAST::~ObjectAST() { releaseProperties(); }

void ObjectAST::release() {
  releaseProperties();
  giveBack(this);
}

ProgramAST::ProgramAST()
    : objectSet(kInitialTableSize, kMaxLoad, kMinLoad), nameIndex(kInitialTableSize, kMaxLoad, kMinLoad) {}

// Walks the object chain from head, taking each link before its object is released, and finally
// deletes the program, so it must have been made with new.
void ProgramAST::release() {
  for (ObjectAST* object = head; object != nullptr;) {
    ObjectAST* older = object->next;
    object->release();
    object = older;
  }
  head = nullptr;
  objectCount = 0;
  delete this;
}

// Built-in functions

int findBuiltinFunction(const char* name, int* argumentCount) {
  if (name == nullptr) return 0;
  for (const BuiltinRow& row : kBuiltins) {
    if (strcmp(row.name, name) == 0) {
      if (argumentCount != nullptr) *argumentCount = row.argumentCount;
      return row.id;
    }
  }
  return 0;
}

}  // namespace LmUtils
