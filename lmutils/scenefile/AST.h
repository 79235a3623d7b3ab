// The tree into which lmscene texts are parsed: a program of objects, their properties, and the expression
// that gives each property's value. Nothing is evaluated while parsing; visitors walk the tree later.
//
// Ownership: a node owns the children it names as its own and gives them back with release (pooled classes
// to their pool, the others by delete). Reference targets, parsers and wrapper handles are plain pointers
// that a node never owns. Pooled nodes are destroyed only when their pool's blocks are freed; their
// constructors leave every field empty.
#pragma once

#include <cstdint>

#include "lmutils/base/CharString.h"
#include "lmutils/base/HashMap.h"
#include "lmutils/base/MathTypes.h"
#include "lmutils/base/PtrArray.h"
#include "lmutils/base/Table.h"
#include "lmutils/scenefile/SourcePosition.h"
#include "lmutils/scenefile/Visitor.h"

namespace LmUtils {

class ASTPools;
class CalculationVisitor;
class Parser;
class ObjectImpl;
class PropertyImpl;
class PropertyValue;
class PropertyAST;
class ObjectAST;

class AST {
 public:
  AST() = default;
  AST(const AST&) = delete;
  AST& operator=(const AST&) = delete;
  virtual ~AST() = default;
  // Gives the node back after releasing the children it owns.
  virtual void release() = 0;

  // The pool set of the parser that made the node; null for nodes made with new.
  ASTPools* owner = nullptr;
};

class ExpressionAST : public AST {
 public:
  virtual void accept(Visitor& visitor) = 0;
  // The sub-expression at an index. Classes without elements throw NotIndexableException; an index outside
  // the node's elements gives null, which the evaluator turns into an error.
  virtual ExpressionAST* getElement(int index);
  virtual int isInterpolation() { return 0; }
  // The element count of a list value at a time; -1 for values that are no lists.
  virtual int getCount(double time);
};

// The 24 classes of expression nodes.

class NumberExpressionAST : public ExpressionAST {
 public:
  void release() override;
  void accept(Visitor& visitor) override { visitor.visitNumber(*this); }

  double value = 0.0;
};

class StringExpressionAST : public ExpressionAST {
 public:
  ~StringExpressionAST() override;
  void release() override;
  void accept(Visitor& visitor) override { visitor.visitString(*this); }

  // The text, read from the source on first use when it was kept there. Safe on several threads at once:
  // the first reader loads it under the source's lock, the others wait for it there.
  CharString getText();
  // Removes the backslash of every \' \\ and \# pair from escapePosition on.
  void unescape();

  CharString directory;
  CharString text;
  SourcePosition position;
  int32_t length = 0;
  int32_t loaded = 0;
  int32_t escapePosition = -1;
};

// The Vector (kind 3) and Color (kind 5) constructors.
class VectorExpressionAST : public ExpressionAST {
 public:
  static constexpr int32_t kVector = 3;
  static constexpr int32_t kColor = 5;

  void release() override;
  void accept(Visitor& visitor) override { visitor.visitVector(*this); }
  ExpressionAST* getElement(int index) override;

  ExpressionAST* x = nullptr;
  ExpressionAST* y = nullptr;
  ExpressionAST* z = nullptr;
  int32_t kind = 0;
};

class AColorExpressionAST : public ExpressionAST {
 public:
  void release() override;
  void accept(Visitor& visitor) override { visitor.visitAColor(*this); }
  ExpressionAST* getElement(int index) override;

  ExpressionAST* r = nullptr;
  ExpressionAST* g = nullptr;
  ExpressionAST* b = nullptr;
  ExpressionAST* a = nullptr;
};

class MatrixExpressionAST : public ExpressionAST {
 public:
  void release() override;
  void accept(Visitor& visitor) override { visitor.visitMatrix(*this); }
  ExpressionAST* getElement(int index) override;

  ExpressionAST* vectors[3] = {nullptr, nullptr, nullptr};
};

class TransformExpressionAST : public ExpressionAST {
 public:
  void release() override;
  void accept(Visitor& visitor) override { visitor.visitTransform(*this); }
  ExpressionAST* getElement(int index) override;

  ExpressionAST* matrix = nullptr;
  ExpressionAST* offset = nullptr;
};

// A transform kept in the source as the hex text of its 64 bytes.
class TransformHexExpressionAST : public ExpressionAST {
 public:
  void release() override;
  void accept(Visitor& visitor) override { visitor.visitTransformHex(*this); }

  // The decoded transform; the identity without a text or when the text decodes to fewer than 64 bytes.
  TraceTransform getTransform() const;

  int32_t textFlag = 0;
  SourcePosition position;
  int32_t length = 0;
};

class NegatedExpressionAST : public ExpressionAST {
 public:
  void release() override;
  void accept(Visitor& visitor) override { visitor.visitNegated(*this); }
  // The operand's element, not negated.
  ExpressionAST* getElement(int index) override;

  ExpressionAST* operand = nullptr;
};

class ObjectIDExpressionAST : public ExpressionAST {
 public:
  void release() override;
  void accept(Visitor& visitor) override { visitor.visitObjectID(*this); }

  uint64_t identifier = 0;
};

class ReferenceExpressionAST : public ExpressionAST {};

class ObjectReferenceAST : public ReferenceExpressionAST {
 public:
  ~ObjectReferenceAST() override;
  void release() override;
  void accept(Visitor& visitor) override { visitor.visitObjectReference(*this); }

  CharString name;
  Parser* parser = nullptr;
};

// One key of an interpolation; the keys of one interpolation form a chain.
class KeyList : public AST {
 public:
  ~KeyList() override;
  void release() override;

  ExpressionAST* time = nullptr;
  ExpressionAST* value = nullptr;
  KeyList* next = nullptr;

 private:
  // Releases the expressions of this key and of the keys after it, gives the later keys back and cuts the
  // chain after this key.
  void releaseChain();
};

class InterpolateExpressionAST : public ExpressionAST {
 public:
  struct KeyTime {
    KeyList* key = nullptr;
    double time = 0.0;
  };

  static constexpr double kMissingKeyTime = 1e30;

  void release() override;
  void accept(Visitor& visitor) override { visitor.visitInterpolate(*this); }
  int isInterpolation() override { return 1; }
  // The element count of the value of the key nearest to the time; -1 without keys. The shared key chain is
  // left as it is, so counts may be taken while other threads evaluate.
  int getCount(double time) override;

  // Appends a key; the interpolation takes both expressions over. The key's time is evaluated at once.
  void addKey(ExpressionAST* time, ExpressionAST* value);
  // The key's time, evaluated at the base time (a value that is no number counts 0) and not yet snapped;
  // 1e30 for a null key.
  KeyTime evaluateKeyTime(KeyList* key) const;
  // Applies the time mode: other than 0, only the fractional part of the time counts, added to the base time.
  void snapKeyTime(KeyTime& pair) const;
  // Orders the chain and the table by time.
  void sortKeys();
  static bool keyTimeLess(const KeyTime& pair, double time) { return pair.time < time; }

  KeyList* firstKey = nullptr;
  KeyList* lastKey = nullptr;
  int32_t keyCount = 0;
  int32_t timeMode = 0;
  double baseTime = 0.0;
  Table<KeyTime, -1> keyTimes;
};

// The operator is the lexer's token kind: 13 +, 14 -, 15 /, 16 *.
class BinaryExpressionAST : public ExpressionAST {
 public:
  // Releases whole chains of operators without recursion: "1 + 2 + ... + n" is a tree n deep.
  void release() override;
  void accept(Visitor& visitor) override { visitor.visitBinary(*this); }

  ExpressionAST* left = nullptr;
  ExpressionAST* right = nullptr;
  int32_t op = 0;
};

class BuiltinFunctionAST : public ExpressionAST {
 public:
  static constexpr int kMaxArguments = 4;

  void release() override;
  void accept(Visitor& visitor) override { visitor.visitBuiltinFunction(*this); }

  int32_t argumentCount = 0;
  ExpressionAST* arguments[kMaxArguments] = {nullptr, nullptr, nullptr, nullptr};
  int32_t functionId = 0;
  float randomFraction = 0.0f;
};

class ListExpressionAST : public ExpressionAST {
 public:
  struct Item {
    ExpressionAST* expression = nullptr;
    Item* next = nullptr;
  };

  ~ListExpressionAST() override;
  void release() override;
  void accept(Visitor& visitor) override { visitor.visitList(*this); }
  // Through an index of the items, rebuilt when the item count has changed; safe on several threads.
  ExpressionAST* getElement(int index) override;
  int getCount(double) override { return itemCount; }

  // Appends an item; the list takes the expression over.
  void addItem(ExpressionAST* expression);

  Item* firstItem = nullptr;
  Item* lastItem = nullptr;
  int32_t itemCount = 0;
  int32_t indexSize = 0;
  ExpressionAST** index = nullptr;
};

// Element access: obj.p[i][j] and member names, over a property reference.
class ArrayExpressionAST : public ExpressionAST {
 public:
  void release() override;
  void accept(Visitor& visitor) override { visitor.visitArray(*this); }

  Table<ExpressionAST*, 4> indices;
  ExpressionAST* base = nullptr;
};

class PropertyReferenceAST : public ReferenceExpressionAST {
 public:
  ~PropertyReferenceAST() override;
  void release() override;
  void accept(Visitor& visitor) override { visitor.visitPropertyReference(*this); }
  // The element of the referenced property's value expression. Throws BadRefException while unresolved.
  ExpressionAST* getElement(int index) override;

  CharString objectName;
  CharString propertyName;
  PropertyAST* property = nullptr;
};

class RuntimeValueAST : public ReferenceExpressionAST {
 public:
  ~RuntimeValueAST() override;
  void release() override;
  void accept(Visitor& visitor) override { visitor.visitRuntimeValue(*this); }

  CharString objectName;
  CharString valueName;
  Parser* parser = nullptr;
};

// A typed list: its values held in the node (values flag 1), or its encoded text kept in the source and
// decoded at every use. The element sizes of the decoded bytes are the sizes of T (a TraceTransform is nine
// floats, 4 unused bytes and three doubles); a string list holds each string as its 32-bit length and its
// characters.
template <typename T>
class ListTypeExpressionAST : public ExpressionAST {
 public:
  ~ListTypeExpressionAST() override;
  void release() override { delete this; }
  void accept(Visitor& visitor) override;
  int getCount(double time) override;

  // Whether the node refers to a text in the source.
  bool hasKeptText() const { return valuesFlag == 0 && position.sources != nullptr; }
  // The decoded size of the kept text, from its first characters only; 0 when it cannot be told.
  int getByteSize() const;
  // The decoded elements of the kept text in a new array; empty on any failure.
  PtrArray<T> getValues() const;

  SourcePosition position;
  int32_t length = 0;
  int32_t valuesFlag = 0;
  PtrArray<T> values;
  CharString directory;
};

// Reads and decodes a kept text of length characters into buffer (hex, hex with a count when elementCount
// is given, or a compressed form). The number of decoded bytes, or 0 on any failure (buffer then empty).
int decodeListText(PtrArray<char>& buffer, int length, const SourcePosition& position, int* elementCount);

// A record of the references chain: a property of an object whose value refers to the chain's property.
struct ReferenceRecord {
  ObjectAST* object = nullptr;
  PropertyAST* property = nullptr;
  ReferenceRecord* next = nullptr;
};

class PropertyAST : public AST {
 public:
  ~PropertyAST() override;
  void release() override;

  // The value at the visitor's time and flag; the empty value without a value expression. A property that
  // is evaluated again while its own evaluation runs (through references) fails with InvalidOpException.
  void evaluate(CalculationVisitor& visitor, PropertyValue& result);
  // Replaces the value by nodes that rebuild the given value: 1, or 0 (and no value) for the kinds without
  // a node form.
  int setValue(const PropertyValue& value);
  // Releases the value and frees the references chain; next becomes null.
  void clear();
  // Takes a newer definition's value: it replaces this value when the times lie within 0.001 of each
  // other, else both become keys of one interpolation. The caller releases newer.
  void merge(PropertyAST* newer, double previousTime, double currentTime);

  CharString name;
  ExpressionAST* value = nullptr;
  CharString fileName;
  int32_t line = 0;
  PropertyAST* next = nullptr;
  PropertyImpl* handle = nullptr;
  ReferenceRecord* references = nullptr;
};

class ObjectAST : public AST {
 public:
  ~ObjectAST() override;
  void release() override;

  const char* getType() const { return type.ptr(); }
  const char* getName() const { return name.ptr(); }
  // Adds a parsed property, merging it into a property of the same name (and releasing it) when there is one.
  void addProperty(PropertyAST* property, double previousTime, double currentTime);
  // Takes every property of another definition of this object over; other ends with none.
  void mergeFrom(ObjectAST* other, double previousTime, double currentTime);

  PropertyAST* firstProperty = nullptr;
  CharString type;
  CharString name;
  ObjectAST* next = nullptr;
  ObjectAST* previous = nullptr;
  ObjectImpl* handle = nullptr;
  int32_t flags = 0;

 private:
  void releaseProperties();
};

// The objects of one or more parsed texts. Made with new and released with its objects.
class ProgramAST : public AST {
 public:
  static constexpr uint32_t kInitialTableSize = 10;
  static constexpr float kMaxLoad = 0.8f;
  static constexpr float kMinLoad = 0.25f;

  ProgramAST();
  void release() override;

  // The object that holds the definition afterwards: an earlier object of the same type and name takes the
  // new one's properties (the new one is released and the earlier one noted in changed), else the object is
  // added at the head of the list.
  ObjectAST* addObject(ObjectAST* object, double previousTime, double currentTime,
                       Table<ObjectAST*, 100>* changed);
  // Adds every object of other, which is left empty and reusable.
  void merge(ProgramAST* other, double previousTime, double currentTime, Table<ObjectAST*, 100>* changed);
  // The first object entered under the name; null for a null name or none.
  ObjectAST* findObject(const char* name) const;
  // Takes the object out of the tables and the list and releases it.
  void removeObject(ObjectAST* object);
  void renameObject(ObjectAST* object, const char* newName);

  ObjectSet<ObjectAST> objectSet;
  StringHashMap<ObjectAST*, StringKeys::kCallerOwned> nameIndex;
  ObjectAST* head = nullptr;
  int32_t objectCount = 0;
};

// The id of the built-in function of that exact name, with its argument count stored when asked; 0 for an
// unknown or null name.
int findBuiltinFunction(const char* name, int* argumentCount);

}  // namespace LmUtils
